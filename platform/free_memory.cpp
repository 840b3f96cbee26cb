#include "platform/free_memory.h"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void return_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
