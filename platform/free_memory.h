// Giving the C library's freed memory back to the system.
//
// Loading leaves a lot of freed memory behind in the heap: decoded pictures
// whose pixels have moved to the device, the scratch of the shader compiler,
// archive buffers. The allocator keeps it for later requests, so it still
// counts in the process's resident size, and a program that loads once and
// then only draws never asks for it again.
//
// return_free_memory() hands every whole free page back (malloc_trim). It
// walks the heap, so it belongs after a loading step, not in a frame. Where
// the C library has no such call it does nothing.
#pragma once

void return_free_memory();
