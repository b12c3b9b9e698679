// Raw buffers of the full-text engine over the C heap, with the test hook.
#include "fulltext/index/enginemem.h"

#include <cstdlib>

namespace {
ENGINE_ALLOC_HOOK g_hook = nullptr;
void* g_hookContext = nullptr;
}  // namespace

void* EngineAlloc(size_t bytes) {
  if (g_hook && !g_hook(bytes, g_hookContext)) return nullptr;
  return calloc(bytes ? bytes : 1, 1);
}

void* EngineAllocUninit(size_t bytes) {
  if (g_hook && !g_hook(bytes, g_hookContext)) return nullptr;
  return malloc(bytes ? bytes : 1);
}

void EngineFree(void* block) { free(block); }

ENGINE_ALLOC_HOOK SetEngineAllocHook(ENGINE_ALLOC_HOOK hook, void* context) {
  ENGINE_ALLOC_HOOK old = g_hook;
  g_hook = hook;
  g_hookContext = context;
  return old;
}
