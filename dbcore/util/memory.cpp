// Zero-filling allocator of the shared C heap.
#include "dbcore/util/memory.h"

#include <cstdlib>

void* Mem_Malloc(size_t size) { return calloc(size ? size : 1, 1); }

void Mem_Free(void* block) { free(block); }
