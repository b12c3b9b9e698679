// Raw buffers of the full-text engine (arrays, postings and entry buffers,
// bitmaps) and the exception that reports their exhaustion inside a term
// evaluation. Tests replace the allocation check to make an allocation fail.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

// `bytes` zero bytes, or null when memory runs out (or the test hook
// refuses). EngineAlloc(0) gives a valid block. Free with EngineFree.
void* EngineAlloc(size_t bytes);
// The same without zeroing, for blocks whose owner tracks the bytes in use
// (hit-list blocks are large and mostly filled only in part).
void* EngineAllocUninit(size_t bytes);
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

// An owned block of `T` from EngineAlloc that grows on request. Moving it
// hands the block over; the source is left empty.
template <class T>
class CEngineArray {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");

 public:
  CEngineArray() = default;
  ~CEngineArray() { EngineFree(m_data); }
  CEngineArray(const CEngineArray&) = delete;
  CEngineArray& operator=(const CEngineArray&) = delete;
  CEngineArray(CEngineArray&& o) noexcept : m_data(o.m_data), m_capacity(o.m_capacity) {
    o.m_data = nullptr;
    o.m_capacity = 0;
  }
  CEngineArray& operator=(CEngineArray&& o) noexcept {
    if (this != &o) {
      EngineFree(m_data);
      m_data = o.m_data;
      m_capacity = o.m_capacity;
      o.m_data = nullptr;
      o.m_capacity = 0;
    }
    return *this;
  }

  // Room for at least `count` elements. A new block is zeroed; with `keep`
  // the old elements are copied into it. False, with the block unchanged,
  // on no memory.
  bool Reserve(size_t count, bool keep = false) {
    if (count <= m_capacity && m_data) return true;
    if (count > (size_t)-1 / sizeof(T)) return false;
    T* data = static_cast<T*>(EngineAlloc(sizeof(T) * (count ? count : 1)));
    if (!data) return false;
    if (keep && m_capacity) memcpy((void*)data, (const void*)m_data, sizeof(T) * m_capacity);
    EngineFree(m_data);
    m_data = data;
    m_capacity = count ? count : 1;
    return true;
  }
  // Room for at least `count` elements that the caller fills before it
  // reads them: a new block is not zeroed and keeps nothing.
  bool ReserveUninit(size_t count) {
    if (count <= m_capacity && m_data) return true;
    if (count > (size_t)-1 / sizeof(T)) return false;
    T* data = static_cast<T*>(EngineAllocUninit(sizeof(T) * (count ? count : 1)));
    if (!data) return false;
    EngineFree(m_data);
    m_data = data;
    m_capacity = count ? count : 1;
    return true;
  }
  void Free() {
    EngineFree(m_data);
    m_data = nullptr;
    m_capacity = 0;
  }
  T* Data() { return m_data; }
  const T* Data() const { return m_data; }
  size_t Capacity() const { return m_capacity; }
  T& operator[](size_t i) { return m_data[i]; }
  const T& operator[](size_t i) const { return m_data[i]; }

 private:
  T* m_data = nullptr;
  size_t m_capacity = 0;
};
