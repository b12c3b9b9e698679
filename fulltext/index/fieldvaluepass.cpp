// The per-field pass of a flush: the values of every record-indexed field
// gathered into the field's value dictionary and written as one ".fdx"
// entry per value (layout in postings.h), and the putting back of the value
// heads when the flush fails.
#include <algorithm>
#include <cstring>
#include <new>

#include "fulltext/dict/termdict.h"
#include "fulltext/index/fielddicts.h"
#include "fulltext/index/invertedbuilder.h"
#include "fulltext/index/postings.h"
#include "fulltext/index/textindexbuffer.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/index/textsegmenter.h"
#include "fulltext/text/charclass.h"
#include "fulltext/text/lebytes.h"
#include "fulltext/text/textfile.h"

using namespace ftle;

// Gathers pairs of document number and local value number for one field at a time, sorts them by
// value and writes one entry per value. WriteFieldValues drives this: CollectFieldValues fills
// m_values and spills full batches, ReloadValues fetches them back, and WriteFieldEntries turns
// the sorted runs into entries linked to the value's earlier ones. Dictionary heads carry working
// numbers meanwhile, zeroed as the entries are written. The old position and size of each touched
// head are kept, so RestoreFieldValues can put them back.
bool CInvertedFileBuilder::SpillValues() {
  if (!m_valueCount) return true;
  CEngineArray<BYTE> raw;
  const DWORD chunk = 4096;
  if (!raw.Reserve((size_t)chunk * FIELD_VALUE_HIT_SIZE)) return false;
  for (DWORD done = 0; done < m_valueCount;) {
    DWORD n = std::min(chunk, m_valueCount - done);
    for (DWORD i = 0; i < n; i++) {
      PutU32(raw.Data() + (size_t)i * FIELD_VALUE_HIT_SIZE, m_values[done + i].docNo);
      PutU32(raw.Data() + (size_t)i * FIELD_VALUE_HIT_SIZE + 4, m_values[done + i].localNo);
    }
    if (WriteItems(raw.Data(), FIELD_VALUE_HIT_SIZE, (int)n, m_spill) != (int)n) return false;
    done += n;
  }
  // Reset only after every chunk is written; m_totalValues goes on counting the spilled pairs.
  m_valueCount = 0;
  return true;
}

int CInvertedFileBuilder::ReloadValues() {
  // Spills the rest first, so that the file holds all m_totalValues pairs and one read from its
  // start finds them.
  if (!SpillValues()) return TEXTERR_WRITE;
  CEngineArray<FIELD_VALUE_HIT> all;
  CEngineArray<BYTE> raw;
  const DWORD chunk = 4096;
  if (!all.Reserve(m_totalValues) || !raw.Reserve((size_t)chunk * FIELD_VALUE_HIT_SIZE)) return 16;
  if (Seek64(m_spill, 0, 0) != 0) return TEXTERR_SHORTREAD;
  for (DWORD done = 0; done < m_totalValues;) {
    DWORD n = std::min(chunk, m_totalValues - done);
    if (ReadItems(raw.Data(), FIELD_VALUE_HIT_SIZE, (int)n, m_spill) != (int)n) return TEXTERR_SHORTREAD;
    for (DWORD i = 0; i < n; i++) {
      all[done + i].docNo = GetU32(raw.Data() + (size_t)i * FIELD_VALUE_HIT_SIZE);
      all[done + i].localNo = GetU32(raw.Data() + (size_t)i * FIELD_VALUE_HIT_SIZE + 4);
    }
    done += n;
  }
  // Replaces the batch only once everything was read. The capacity becomes this field's total,
  // which is why WriteFieldValues sets it anew for each field.
  m_values = std::move(all);
  m_valueCapacity = m_valueCount = m_totalValues;
  return TEXTERR_NULL;
}

// Returns the number of pairs added, -1 when spilling fails and -2 when memory or the dictionary
// does; WriteFieldValues maps these to its error codes.
LONG CInvertedFileBuilder::CollectFieldValues(LONG start, LONG end, DWORD docNo, DWORD fieldNo) {
  const TEXT_INDEX_INFO& info = m_core->GetInfo();
  m_segmenter->SetFieldText(m_buffer->GetData() + start, end - start);
  // The two extra bytes take the terminator of a wide value, and the alignment allows the bytes to
  // be used as WCHAR.
  alignas(4) BYTE value[SEGMENTER_VALUE_SIZE + 2];
  int length = 0;
  LONG taken = 0;
  while (m_segmenter->NextValue(*m_valueItem, value, &length)) {
    if (m_wide) {
      WCHAR* w = reinterpret_cast<WCHAR*>(value);
      if (info.foldFullWidth) FoldFullWidthW(w, length / 2);
      if (info.lowerCase) LowerTextW(w, length / 2);
    } else {
      // Folding narrow text can change its length, so the returned one replaces it; the wide form
      // folds in place at the same length.
      if (info.foldFullWidth) length = FoldFullWidth(reinterpret_cast<char*>(value), length);
      if (info.lowerCase) LowerText(reinterpret_cast<char*>(value), length);
    }
    value[length] = value[length + 1] = 0;
    DICT_ENTRYHEAD* head = m_valueDict->Add(value);
    if (!head) return -2;
    if (head->largestBlock == (LONG)docNo) continue;  // one record per document
    // First sight of the value in this pass. Its old state is saved before it changes, and it gets
    // the next local number, counted from 1 so that 0 can mean none.
    if (head->flushHits <= 0) {
      try {
        // The two zero bytes are kept with the word, because RestoreFieldValues hands the stored
        // data to Find as terminated text.
        m_touchedValues.push_back(TOUCHED_VALUE{fieldNo, std::string((const char*)value, (size_t)length + 2),
                                                head->postingBytes, head->newestEntry});
      } catch (const std::bad_alloc&) {
        return -2;
      }
      head->localNo = (LONG)++m_valueLocals;
      head->flushHits = 0;
    }
    // During the pass this field marks the last document seen with the value: a second occurrence
    // in document 7 finds 7 here and is skipped.
    head->largestBlock = (LONG)docNo;
    m_values[m_valueCount++] = FIELD_VALUE_HIT{docNo, (DWORD)head->localNo};
    head->flushHits++;
    m_totalValues++;
    taken++;
    // Spilling right after the batch fills guarantees room for the next pair.
    if (m_valueCount == m_valueCapacity && !SpillValues()) return -1;
  }
  return taken;
}

int CInvertedFileBuilder::WriteFieldValues() {
  CFieldDictSet* dicts = m_core->GetFieldDicts();
  if (!dicts) return TEXTERR_OPEN;
  m_hits.Free();
  if (!m_values.Reserve(BUILDER_VALUE_BATCH)) return TEXTERR_MEMORY;
  m_fdxFlushed = m_fdxEnd;
  LONG count = m_buffer->GetCount();
  const LONG* docNos = m_buffer->GetDocNos();
  // The items with the record-index flag, by their field numbers.
  for (const TEXT_FIELD_ITEM& item : m_core->GetFields()) {
    if (!item.recIndex) continue;
    m_valueCapacity = BUILDER_VALUE_BATCH;
    if (m_values.Capacity() < m_valueCapacity && !m_values.Reserve(m_valueCapacity)) return TEXTERR_MEMORY;
    m_valueCount = m_totalValues = m_valueLocals = 0;
    // The spill file is reused from its start for each field; leftovers behind the new pairs do no
    // harm, as only m_totalValues are read back.
    if (Seek64(m_spill, 0, 0) != 0) return TEXTERR_SHORTREAD;
    m_valueDict = dicts->GetField(item.fieldNo, false, true);
    m_valueItem = &item;
    if (!m_valueDict) return TEXTERR_OPEN;

    for (LONG d = 0; d < count; d++) {
      DOC_RECORD record;
      LONG start, end;
      if (!ReadDocRecord(d, record) || !FieldTextAt(record, item.fieldNo, start, end) || start == end) continue;
      LONG taken = CollectFieldValues(start, end, (DWORD)docNos[d], item.fieldNo);
      if (taken < 0) return taken == -1 ? TEXTERR_WRITE : TEXTERR_MEMORY;
    }
    // A total equal to the capacity also needs the reload, since the batch was spilled the moment
    // it filled and memory holds nothing.
    if (m_totalValues >= m_valueCapacity || m_valueCount != m_totalValues) {
      int rc = ReloadValues();
      if (rc) return rc;
    }
    // WriteFieldEntries needs each value's pairs together with documents ascending. As (document,
    // local), the pairs (9,1), (3,2), (4,1) become (4,1), (9,1), (3,2).
    std::sort(m_values.Data(), m_values.Data() + m_totalValues, [](const FIELD_VALUE_HIT& a, const FIELD_VALUE_HIT& b) {
      if (a.localNo != b.localNo) return (LONG)a.localNo < (LONG)b.localNo;
      return a.docNo < b.docNo;
    });
    int rc = WriteFieldEntries(m_valueDict, m_fdx, m_fdxEnd);
    if (rc) return rc;
    dicts->CloseCurrent();
    m_valueDict = nullptr;
  }
  return TEXTERR_NULL;
}

int CInvertedFileBuilder::WriteFieldEntries(CDict_HashTable* dict, int fdx, ULONGLONG& fdxEnd) {
  if (!m_firstHit.Reserve((size_t)m_valueLocals + 1)) return TEXTERR_MEMORY;
  // Notes where each value's run begins: local numbers 1, 1, 2 give 0 for value 1 and 2 for value
  // 2.
  for (DWORD i = 0; i < m_totalValues; i++)
    if (i == 0 || m_values[i].localNo != m_values[i - 1].localNo) m_firstHit[m_values[i].localNo] = i;
  if (!m_docs.Reserve(std::max<DWORD>(m_totalValues, 1)) || !dict->SortTouched()) return TEXTERR_MEMORY;
  m_in2Used = 0;
  CTextString word;
  while (dict->HasMoreTouched()) {
    DICT_ENTRYHEAD* head = dict->NextTouched(word);
    if (!head) continue;
    DWORD local = (DWORD)head->localNo;
    DWORD m = 0;
    // A touched head without a local number from this field has no run to read, and the test keeps
    // the index inside m_firstHit.
    if (local >= 1 && local <= m_valueLocals)
      for (DWORD i = m_firstHit[local]; i < m_totalValues && m_values[i].localNo == local; i++)
        if (m == 0 || m_docs[m - 1] != m_values[i].docNo)  // a document given twice is listed once
          m_docs[m++] = m_values[i].docNo;
    // Done before the skip below, so heads without documents lose their working numbers too.
    head->flushHits = head->localNo = 0;
    head->largestBlock = 0;
    if (!m) continue;
    ULONGLONG bound = FieldValueEntryBound(m, m_segmentFirst, m_segmentLast);
    // The exact length is known only after writing, so room is made for the bound. Buffered
    // entries go out first, which lets a buffer too small for one entry be freed and replaced.
    if (m_in2Used + bound > m_in2Buffer.Capacity()) {
      int rc = WriteOut(fdx, m_in2Buffer, m_in2Used, m_fdxFlushed);
      if (rc) return rc;
      if (bound > m_in2Buffer.Capacity()) {
        m_in2Buffer.Free();
        if (bound > 0x7FFFFFFFull || !m_in2Buffer.Reserve((size_t)bound)) return TEXTERR_MEMORY;
      }
    }
    // newestEntry counts only when the value already has stored bytes; otherwise 0 is written as
    // the previous entry.
    ULONGLONG prev = head->postingBytes != 0 ? head->newestEntry : 0;
    DWORD length =
        WriteFieldValueEntry(m_in2Buffer.Data() + m_in2Used, prev, m_docs.Data(), m, m_segmentFirst, m_segmentLast);
    if (!length) return TEXTERR_MEMORY;
    m_in2Used += length;
    // Takes the position before fdxEnd moves on. The head now names this entry, which itself names
    // the older one, so the entries form a chain from newest to oldest.
    head->newestEntry = fdxEnd;
    head->postingBytes += (LONG)length;
    fdxEnd += length;
  }
  return WriteOut(fdx, m_in2Buffer, m_in2Used, m_fdxFlushed);
}

void CInvertedFileBuilder::RestoreFieldValues() {
  CFieldDictSet* dicts = m_core->GetFieldDicts();
  if (!dicts || m_touchedValues.empty()) return;
  // Field by field, in the order they were met.
  for (size_t i = 0; i < m_touchedValues.size();) {
    DWORD fieldNo = m_touchedValues[i].fieldNo;
    CDict_HashTable* dict = dicts->GetField(fieldNo, false, true);
    for (; i < m_touchedValues.size() && m_touchedValues[i].fieldNo == fieldNo; i++) {
      // With no dictionary the loop still runs, so that i passes this field's values and the outer
      // loop ends.
      DICT_ENTRYHEAD* head = dict ? dict->Find(m_touchedValues[i].word.data()) : nullptr;
      if (!head) continue;
      head->postingBytes = m_touchedValues[i].postingBytes;
      head->newestEntry = m_touchedValues[i].newestEntry;
      head->flushHits = head->localNo = 0;
      head->largestBlock = 0;
    }
    // Closing saves the restored heads.
    if (dict) dicts->CloseCurrent();
  }
  m_valueDict = nullptr;
}
