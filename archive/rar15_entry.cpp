// A version-15 entry of an archive through the RAR 1.5 decoder: its packed
// bytes come through the reader's packed input (which decrypts them), and
// the wanted entry's bytes go to the reader's output buffer.
#include "archive/rar_internal.h"

void rar15_unpack_entry(RarState& st, bool continues) {
    auto source = [](void* context, unsigned char* dest, uint32_t count) {
        return rar_read_packed(*static_cast<RarState*>(context), dest, count);
    };
    unsigned char* out = st.found && st.out_size ? st.out : nullptr;
    uint32_t got = rar15_unpack(st.rar15, source, &st, out, st.unpacked_size, continues);
    if (out) *st.out_size = got;
}
