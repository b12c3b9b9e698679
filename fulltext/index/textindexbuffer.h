// CTextIndexBuffer: the document buffer in which a base collects records
// before they are written into the full-text index as one segment. Owns the
// layout of a document record inside the buffer's block:
//   i32 text length, i32 field count k, max(k, 1) x i32 field text lengths
//   (for k = 0 one slot holding the first length of the list, or 0), then the
//   texts of all fields one after another.
#pragma once

#include <vector>

#include "platform/types.h"

// Documents one buffer holds at most.
#define TEXTBUFFER_MAX_DOCS 20000

// One record's document as a base hands it to the buffer.
struct ONEDOC {
  DWORD docNo = 0;                // the record number
  DWORD len = 0;                  // bytes of the document's text
  LONG fieldCount = 0;            // field slots: the base's highest field number
  std::vector<DWORD> fieldLens;   // text bytes of field n at index n - 1
};

class CTextIndexBuffer {
 public:
  // A buffer whose block holds `capacity` bytes. When the block cannot be had
  // the buffer has none and takes no documents.
  explicit CTextIndexBuffer(DWORD capacity);
  ~CTextIndexBuffer();
  CTextIndexBuffer(const CTextIndexBuffer&) = delete;
  CTextIndexBuffer& operator=(const CTextIndexBuffer&) = delete;

  // Appends the record head and field lengths of `doc` and returns where its
  // `doc.len` text bytes must be copied. Null when the buffer holds 20,000
  // documents, when the record does not fit in the free space of a buffer
  // that is not empty (flush and add again), when memory runs out, or when
  // `doc` is inconsistent (fewer lengths than slots, lengths above `len`).
  // An empty buffer whose block is too small takes a block of exactly the
  // record's size.
  BYTE* AddDoc(const ONEDOC& doc);
  // Forgets every document; the whole block is free again.
  void Reset();

  LONG GetCount() const { return m_count; }
  LONG GetFirstDoc() const { return m_firstDoc; }
  // Offsets of the records in the block and the document numbers, in the
  // order added (GetCount entries each).
  const LONG* GetOffsets() const { return m_offsets; }
  const LONG* GetDocNos() const { return m_docNos; }
  const BYTE* GetData() const { return m_data; }
  DWORD GetCapacity() const { return m_capacity; }
  DWORD GetFree() const { return m_free; }

 private:
  LONG m_count;
  LONG m_firstDoc;
  BYTE* m_data;
  DWORD m_capacity;
  DWORD m_free;
  LONG m_offsets[TEXTBUFFER_MAX_DOCS];
  LONG m_docNos[TEXTBUFFER_MAX_DOCS];
};
