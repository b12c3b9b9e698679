// The full-text evaluation's allocator door and its failure hook.
#include "fulltext/ftmemory.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<FT_ALLOC_HOOK> g_hook{nullptr};
std::atomic<long> g_live{0};
}  // namespace

FT_ALLOC_HOOK FtSetAllocHook(FT_ALLOC_HOOK hook) { return g_hook.exchange(hook); }

void* FtAlloc(size_t size) {
  // malloc(0) may answer null, which callers would take for exhaustion; a one-byte request keeps
  // null for failure alone.
  if (size == 0) size = 1;
  FT_ALLOC_HOOK hook = g_hook.load(std::memory_order_relaxed);
  if (hook && !hook(size)) return nullptr;
  void* block = malloc(size);
  if (block) g_live.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* FtAllocZero(size_t count, size_t size) {
  // Dividing keeps the test itself from overflowing, and a size of 0 must be ruled out before the
  // division. This refusal comes before the hook is asked, so a counting hook does not see it.
  if (size != 0 && count > (size_t)-1 / size) return nullptr;
  size_t total = count * size;
  if (total == 0) total = 1;
  FT_ALLOC_HOOK hook = g_hook.load(std::memory_order_relaxed);
  if (hook && !hook(total)) return nullptr;
  void* block = calloc(1, total);
  if (block) g_live.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void FtFree(void* block) {
  if (!block) return;
  // Only blocks that were really handed out were counted, so null must return before this line.
  g_live.fetch_sub(1, std::memory_order_relaxed);
  free(block);
}

long FtLiveBlocks() { return g_live.load(std::memory_order_relaxed); }
