// The allocator whose blocks cross library boundaries: zero-filled blocks of
// the C heap that every library of the system shares.
#pragma once

#include <cstddef>

// `size` zero bytes from the shared C heap, or null when the heap is
// exhausted. Mem_Malloc(0) gives a valid block of at least one byte. The
// caller owns the block and frees it with Mem_Free.
void* Mem_Malloc(size_t size);
// Returns a Mem_Malloc block to the heap; null is ignored.
void Mem_Free(void* block);
