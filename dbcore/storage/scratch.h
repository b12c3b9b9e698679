// Scratch blocks of the storage code: zero-filled heap blocks that free
// themselves. Allocation failure gives an empty block instead of an
// exception, so that no exception leaves the library.
#pragma once

#include <cstddef>
#include <cstring>

#include "dbcore/util/memory.h"
#include "platform/types.h"

class CScratch {
 public:
  // Small blocks (the entries of a node of short keys) stay on the stack.
  explicit CScratch(size_t size)
      : m_pData(size <= sizeof m_inline ? m_inline : (BYTE*)Mem_Malloc(size)), m_nSize(m_pData ? size : 0) {
    if (m_pData == m_inline) memset(m_inline, 0, size);
  }
  // A block whose bytes the caller writes before it reads them: not filled.
  enum NoFill { NOFILL };
  CScratch(size_t size, NoFill)
      : m_pData(size <= sizeof m_inline ? m_inline : (BYTE*)Mem_Malloc(size)), m_nSize(m_pData ? size : 0) {}
  // A copy of `size` bytes, or an empty block when memory is short.
  CScratch(const void* from, size_t size) : CScratch(size) {
    if (m_pData && size) memcpy(m_pData, from, size);
  }
  ~CScratch() {
    if (m_pData != m_inline) Mem_Free(m_pData);
  }
  CScratch(const CScratch&) = delete;
  CScratch& operator=(const CScratch&) = delete;

  BYTE* Get() const { return m_pData; }
  size_t Size() const { return m_nSize; }
  explicit operator bool() const { return m_pData != nullptr; }

 private:
  BYTE m_inline[1024];
  BYTE* m_pData;
  size_t m_nSize;
};
