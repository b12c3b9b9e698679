// Raw buffers of the full-text engine (arrays, postings and entry buffers,
// bitmaps) and the exception that reports their exhaustion inside a term
// evaluation. Tests replace the allocation check to make an allocation fail.
#pragma once

#include <cstddef>
#include <new>

// `bytes` zero bytes, or null when memory runs out (or the test hook
// refuses). EngineAlloc(0) gives a valid block. Free with EngineFree.
void* EngineAlloc(size_t bytes);
void EngineFree(void* block);

// Asked before every EngineAlloc: false makes the allocation fail. Process
// wide; swapped only while no engine object allocates.
typedef bool (*ENGINE_ALLOC_HOOK)(size_t bytes, void* context);
// Installs `hook` (null: every allocation is tried) and returns the previous.
ENGINE_ALLOC_HOOK SetEngineAllocHook(ENGINE_ALLOC_HOOK hook, void* context);

// Memory exhaustion inside the engine, with one of its fixed texts. A
// std::bad_alloc, so a handler of either catches it; it never leaves the
// library: the evaluation that raised it catches it and fails.
class CTextMemoryException : public std::bad_alloc {
 public:
  explicit CTextMemoryException(const char* text) noexcept : m_text(text) {}
  const char* what() const noexcept override { return m_text; }

 private:
  const char* m_text;
};
