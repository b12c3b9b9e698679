// The document buffer: one heap block of document records with fixed index
// arrays, so adding a document is a copy and two stores.
#include "fulltext/index/textindexbuffer.h"

#include <cstdlib>

#include "dbcore/util/memory.h"
#include "fulltext/text/lebytes.h"

CTextIndexBuffer::CTextIndexBuffer(DWORD capacity)
    : m_count(0), m_firstDoc(-1), m_data(nullptr), m_capacity(0), m_free(0) {
  m_data = static_cast<BYTE*>(Mem_Malloc(capacity));
  // Both sizes stay 0 when the allocation fails, and AddDoc then refuses every document on the
  // null block.
  if (m_data) m_capacity = m_free = capacity;
}

CTextIndexBuffer::~CTextIndexBuffer() { Mem_Free(m_data); }

BYTE* CTextIndexBuffer::AddDoc(const ONEDOC& doc) {
  if (!m_data || m_count >= TEXTBUFFER_MAX_DOCS || doc.fieldCount < 0) return nullptr;
  if (doc.fieldLens.size() < (size_t)doc.fieldCount) return nullptr;
  // Summed in 64 bits, so large 32-bit lengths cannot wrap round and slip under doc.len.
  unsigned long long fieldBytes = 0;
  for (LONG i = 0; i < doc.fieldCount; i++) fieldBytes += doc.fieldLens[i];
  if (fieldBytes > doc.len) return nullptr;  // the fields would run past the record

  unsigned long long slots = doc.fieldCount ? (unsigned long long)doc.fieldCount : 1;
  // Three fields with 5 text bytes need 3 * 4 + 8 + 5 = 25 bytes.
  unsigned long long need = slots * 4 + 8 + doc.len;
  if (need > 0x7FFFFFFFull) return nullptr;  // offsets are 32-bit signed
  if (need > m_free) {
    if (m_count > 0) return nullptr;
    if (need > m_capacity) {
      // The old block is freed only once the new one exists, so a failure leaves the buffer
      // usable. Nothing is copied, as no documents are held here.
      BYTE* block = static_cast<BYTE*>(Mem_Malloc((size_t)need));
      if (!block) return nullptr;
      Mem_Free(m_data);
      m_data = block;
      m_capacity = (DWORD)need;
    }
    m_free = m_capacity;
  }

  // Records are packed from the front: with 1000 bytes and 975 free, the next starts at 25.
  DWORD offset = m_capacity - m_free;
  m_offsets[m_count] = (LONG)offset;
  m_docNos[m_count] = (LONG)doc.docNo;
  if (m_firstDoc == -1) m_firstDoc = (LONG)doc.docNo;
  m_count++;
  m_free -= (DWORD)need;

  BYTE* p = m_data + offset;
  ftle::PutU32(p, doc.len);
  ftle::PutU32(p + 4, (uint32_t)doc.fieldCount);
  if (doc.fieldCount == 0) {
    ftle::PutU32(p + 8, doc.fieldLens.empty() ? 0 : doc.fieldLens[0]);
  } else {
    for (LONG i = 0; i < doc.fieldCount; i++) ftle::PutU32(p + 8 + 4 * i, doc.fieldLens[i]);
  }
  // The record already counts, though its text bytes are still unset until the caller fills them.
  return p + 8 + slots * 4;
}

// Keeps the block, even an enlarged one; later records overwrite the old bytes.
void CTextIndexBuffer::Reset() {
  m_count = 0;
  m_firstDoc = -1;
  m_free = m_capacity;
}
