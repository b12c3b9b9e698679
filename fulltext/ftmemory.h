// The allocator of the full-text evaluation (query items, hit lists, bitmaps,
// term buffers). Every block goes through one door so that tests can make a
// chosen allocation fail and can count the blocks still held.
#pragma once

#include <cstddef>
#include <new>

// Asked before every allocation with its size; answering 0 makes that
// allocation fail. Tests install one; no hook means every allocation is tried.
typedef int (*FT_ALLOC_HOOK)(size_t size);
// Installs `hook` (null removes it) and returns the one it replaces.
FT_ALLOC_HOOK FtSetAllocHook(FT_ALLOC_HOOK hook);

// `size` bytes (at least one) from the C heap, or null when the heap or the
// hook refuses. The caller frees the block with FtFree.
void* FtAlloc(size_t size);
// The same, zero-filled; null also when count * size overflows.
void* FtAllocZero(size_t count, size_t size);
// Frees a block of FtAlloc or FtAllocZero; null is ignored.
void FtFree(void* block);
// Blocks handed out and not yet freed, over the whole process.
long FtLiveBlocks();

// Objects built with `new (std::nothrow)` from this allocator: a class that
// inherits CFtObject gets its storage from FtAlloc, so that injected failures
// reach object creation too, and a failed creation answers null.
class CFtObject {
 public:
  static void* operator new(size_t size, const std::nothrow_t&) noexcept { return FtAlloc(size); }
  static void operator delete(void* p) noexcept { FtFree(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { FtFree(p); }
  static void* operator new[](size_t, const std::nothrow_t&) noexcept = delete;
};
