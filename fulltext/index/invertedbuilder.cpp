// The flush of a document buffer into a new segment: hit collection with the
// spill file, the sort, the term pass writing postings and term entries, and
// the registration of the segment; on failure the index is put back. The
// per-field pass is in fieldvaluepass.cpp.
#include "fulltext/index/invertedbuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "dbcore/util/baselog.h"
#include "fulltext/dict/chartable.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/index/bitcode.h"
#include "fulltext/index/fielddicts.h"
#include "fulltext/index/postings.h"
#include "fulltext/index/textindexbuffer.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/index/textsegmenter.h"
#include "fulltext/text/lebytes.h"
#include "fulltext/text/stopwords.h"
#include "fulltext/text/textfile.h"

using namespace ftle;

namespace {

void StoreHit(const TEXT_HIT& hit, BYTE* out) {
  PutU32(out, hit.docNo);
  PutU16(out + 4, hit.fieldNo);
  PutU32(out + 6, hit.position);
  PutU32(out + 10, hit.localNo);
}

void LoadHit(const BYTE* in, TEXT_HIT& hit) {
  hit.docNo = GetU32(in);
  hit.fieldNo = GetU16(in + 4);
  hit.position = GetU32(in + 6);
  hit.localNo = GetU32(in + 10);
}

// Writes `bytes` at `pos` without asking anything: the putting back of a
// failed flush, which can only try.
void WriteAt(int fd, ULONGLONG pos, const BYTE* bytes, size_t count) {
  if (fd && Seek64(fd, (int64_t)pos, 0) == (int64_t)pos) WriteItems(bytes, 1, (int)count, fd);
}

bool ReadAt(int fd, ULONGLONG pos, BYTE* bytes, size_t count) {
  return fd && Seek64(fd, (int64_t)pos, 0) == (int64_t)pos && ReadItems(bytes, 1, (int)count, fd) == (int)count;
}

}  // namespace

// ---- the core's entry ----------------------------------------------------------

int CTextIndexCore::AddDocuments(CTextIndexBuffer* buffer) {
  if (!buffer || buffer->GetCount() <= 0) return TEXTERR_NULL;
  if (m_mode != TEXTCORE_CREATE && m_mode != TEXTCORE_ADD) return TEXTERR_OPEN;
  CInvertedFileBuilder* builder = new (std::nothrow) CInvertedFileBuilder(this, buffer);
  if (!builder) return TEXTERR_MEMORY;
  int rc = builder->GetError();
  if (!rc) rc = builder->Flush();
  delete builder;
  return rc;
}

// ---- construction ------------------------------------------------------------

CInvertedFileBuilder::CInvertedFileBuilder(CTextIndexCore* core, CTextIndexBuffer* buffer)
    : m_core(core),
      m_buffer(buffer),
      m_error(TEXTERR_NULL),
      m_fieldBits(core->GetInfo().fieldNoBits),
      m_wide(core->GetInfo().wideText != 0),
      m_inx(0),
      m_in2(0),
      m_fdx(0),
      m_spill(0),
      m_segmenter(core->GetSegmenter()),
      m_ownSegmenter(nullptr),
      m_hitCount(0),
      m_hitCapacity(0),
      m_totalHits(0),
      m_runEnd(0),
      m_groupCount(0),
      m_groupLoaded(0),
      m_groupBase(0),
      m_spilled(false),
      m_dealt(false),
      m_valueCount(0),
      m_valueCapacity(0),
      m_totalValues(0),
      m_spillUsed(0),
      m_inxUsed(0),
      m_in2Used(0),
      m_blocks(0, 0),
      m_localCount(0),
      m_inxEnd(TEXTINDEX_MINSIZE_INX),
      m_in2End(TEXTINDEX_MINSIZE_IN2),
      m_fdxEnd(TEXTINDEX_MINSIZE_FDX),
      m_inxFlushed(0),
      m_in2Flushed(0),
      m_fdxFlushed(0),
      m_in2Start(0),
      m_in2Written(false),
      m_in2HeadWritten(false),
      m_fdxHeadWritten(false),
      m_segmentFirst(0),
      m_segmentLast(0),
      m_lowestDoc(0),
      m_registered(false),
      m_committed(false),
      m_valueDict(nullptr),
      m_valueItem(nullptr),
      m_valueLocals(0),
      m_droppedFields(0),
      m_droppedPositions(0),
      m_droppedHits(0),
      m_keptWords{0, 0, 0},
      m_nextStoreBytes{0, 0, 0},
      m_nextStoreWords{0, 0, 0},
      m_countsChanged(false) {
  const TEXT_INDEX_INFO& info = core->GetInfo();
  m_inx = OpenFile(core->GetInxPath().GetBuffer(), "rb+");
  m_in2 = OpenFile(core->GetIn2Path().GetBuffer(), "rb+");
  if (info.perFieldFiles) m_fdx = OpenFile(core->GetFdxPath().GetBuffer(), "rb+");
  try {
    m_spillPath = std::string(core->GetInxPath().GetBuffer()) + "Tmp";
  } catch (const std::bad_alloc&) {
    m_error = TEXTERR_MEMORY;
  }
  if (!m_error) m_spill = OpenFile(m_spillPath.c_str(), "wb+");
  if (!m_inx || !m_in2 || !m_spill || (info.perFieldFiles && !m_fdx)) {
    if (!m_error) m_error = TEXTERR_OPEN;
    return;
  }
  // Field numbers are 16-bit in hits; the field-number width must fit them.
  if (m_fieldBits < 1 || m_fieldBits > 16) {
    m_error = TEXTERR_OPEN;
    return;
  }

  // The logical ends start where the registered data ends, so that what a
  // failed flush left behind is overwritten.
  BYTE raw[TEXT_INDEX_INFO_SIZE];
  if (!ReadAt(m_inx, 0, raw, sizeof raw)) {
    m_error = TEXTERR_SHORTREAD;
    return;
  }
  TEXT_INDEX_INFO stored;
  stored.Load(raw);
  int64_t inxSize = FileSize64(m_inx);
  m_inxEnd = (stored.inxEnd >= TEXTINDEX_MINSIZE_INX && (int64_t)stored.inxEnd <= inxSize) ? stored.inxEnd
                                                                                           : (ULONGLONG)inxSize;
  if (m_fdx) {
    int64_t fdxSize = FileSize64(m_fdx);
    m_fdxEnd = (stored.fdxEnd >= TEXTINDEX_MINSIZE_FDX && (int64_t)stored.fdxEnd <= fdxSize) ? stored.fdxEnd
                                                                                             : (ULONGLONG)fdxSize;
  }
  m_in2Start = m_in2End = core->GetIndexHead().segmentPos;
  m_inxFlushed = m_inxEnd;
  m_in2Flushed = m_in2Start;
  m_fdxFlushed = m_fdxEnd;

  if (!m_segmenter) {  // an index of record-indexed fields only reads values
    m_ownSegmenter = new (std::nothrow) CTextSegmenter(core, info);
    m_segmenter = m_ownSegmenter;
  }
  // A table with a store holds only the words it keeps between flushes.
  for (int t = 1; t < 3; t++)
    if (TableOf(t) && TableOf(t)->HasStore()) m_keptWords[t] = TableOf(t)->GetWordCount();
  if (!m_segmenter || !m_postings.Reserve(BUILDER_POSTINGS_START) || !m_inxBuffer.Reserve(BUILDER_INX_BUFFER) ||
      !m_in2Buffer.Reserve(BUILDER_IN2_BUFFER) || !m_positions.Reserve(POSTING_FIELD_HITS_MAX) ||
      !m_spillRecords.Reserve((size_t)BUILDER_SPILL_RECORDS * TEXT_HIT_SIZE))
    m_error = TEXTERR_MEMORY;
}

CInvertedFileBuilder::~CInvertedFileBuilder() {
  CloseFiles();
  if (m_fdx) CloseFile(m_fdx);
  if (m_spill) {
    CloseFile(m_spill);
    std::remove(m_spillPath.c_str());
  }
  delete m_ownSegmenter;
}

void CInvertedFileBuilder::CloseFiles() {
  m_postings.Free();
  if (m_inx) CloseFile(m_inx);
  if (m_in2) CloseFile(m_in2);
  m_inx = m_in2 = 0;
}

// ---- the document records ------------------------------------------------------

bool CInvertedFileBuilder::ReadDocRecord(LONG index, DOC_RECORD& record) const {
  const BYTE* data = m_buffer->GetData();
  LONG used = (LONG)(m_buffer->GetCapacity() - m_buffer->GetFree());
  LONG at = m_buffer->GetOffsets()[index];
  if (!data || at < 0 || at > used - 8) return false;
  LONG textLength = (LONG)GetU32(data + at);
  LONG count = (LONG)GetU32(data + at + 4);
  LONG slots = count > 0 ? count : 1;
  if (count < 0 || slots > (used - at - 8) / 4) return false;
  record.fieldCount = count;
  record.lengths = data + at + 8;
  record.textStart = at + 8 + slots * 4;
  if (textLength < 0 || textLength > used - record.textStart) return false;
  record.textEnd = record.textStart + textLength;
  return true;
}

bool CInvertedFileBuilder::FieldTextAt(const DOC_RECORD& record, DWORD fieldNo, LONG& start, LONG& end) const {
  // Field n's text follows the texts of fields 1 .. n - 1.
  const BYTE* slots = record.lengths;
  LONG slotCount = record.fieldCount > 0 ? record.fieldCount : 1;
  if (fieldNo < 1 || (LONG)fieldNo > slotCount) return false;
  LONG at = record.textStart;
  for (DWORD i = 1; i < fieldNo; i++) {
    LONG len = (LONG)GetU32(slots + 4 * (i - 1));
    if (len < 0 || len > record.textEnd - at) return false;
    at += len;
  }
  LONG len = (LONG)GetU32(slots + 4 * (fieldNo - 1));
  if (len < 0 || len > record.textEnd - at) return false;
  start = at;
  end = at + len;
  return true;
}

// ---- hit collection ------------------------------------------------------------

bool CInvertedFileBuilder::SpillHits(bool flush) {
  // The full arrays gather in stored form and go to the file in large
  // writes; `flush` writes out what is gathered.
  for (DWORD i = 0; i < m_hitCount; i++) {
    if (m_spillUsed == BUILDER_SPILL_RECORDS && !WriteSpill()) return false;
    StoreHit(m_hits[i], m_spillRecords.Data() + (size_t)m_spillUsed++ * TEXT_HIT_SIZE);
  }
  m_hitCount = 0;
  return !flush || WriteSpill();
}

bool CInvertedFileBuilder::WriteSpill() {
  if (!m_spillUsed) return true;
  bool ok = WriteItems(m_spillRecords.Data(), TEXT_HIT_SIZE, (int)m_spillUsed, m_spill) == (int)m_spillUsed;
  m_spillUsed = 0;
  return ok;
}

LONG CInvertedFileBuilder::CollectField(LONG start, LONG end, DWORD docNo, DWORD fieldNo) {
  if (!m_segmenter->StartText(m_buffer->GetData() + start, end - start)) return 0;
  LONG taken = 0;
  TEXT_TERM term;
  while (m_segmenter->NextTerm(term)) {
    DICT_ENTRYHEAD* head = term.entryHead;
    if (!head) continue;
    if (term.position > POSTING_POSITION_MAX) {
      m_droppedPositions++;
      continue;
    }
    if (head->flushHits <= 0) {
      // Only a term with entries before has values to put back; the old
      // values are kept first, so a failure never loses them.
      if ((head->postingBytes || head->largestBlock || head->termEntryBytes || head->newestEntry) &&
          !m_oldHeads.Append(TOUCHED_TERM{m_localCount + 1, head->postingBytes, head->largestBlock,
                                          head->termEntryBytes, head->newestEntry}))
        return -2;
      if (!m_touchedHeads.Append(head)) return -2;
      head->localNo = (LONG)++m_localCount;
      head->flushHits = 0;
    }
    m_hits[m_hitCount++] = TEXT_HIT{docNo, (WORD)fieldNo, term.position, (DWORD)head->localNo};
    head->flushHits++;
    m_totalHits++;
    taken++;
    if (m_hitCount == m_hitCapacity && !SpillHits()) return -1;
  }
  return taken;
}

namespace {

bool PostingBefore(const POSTING_HIT& a, const POSTING_HIT& b) {
  if (a.docNo != b.docNo) return a.docNo < b.docNo;
  if (a.fieldNo != b.fieldNo) return a.fieldNo < b.fieldNo;
  return a.position < b.position;
}

}  // namespace

DWORD CInvertedFileBuilder::s_groupHits = BUILDER_GROUP_HITS;

template <class VISIT, class TABLE_DONE>
int CInvertedFileBuilder::WalkTerms(bool withWords, VISIT&& visit, TABLE_DONE&& tableDone) {
  CTextString word;
  int rc = TEXTERR_NULL;
  CCharTable* chars = m_core->GetCharTable();
  if (chars && chars->IsInMemory()) {
    chars->Rewind();
    for (LONG slot = 0; chars->HasNext() && !rc; slot++) {
      DICT_ENTRYHEAD* head = chars->Next();
      if (head->flushHits <= 0) continue;
      BYTE ch[4];
      if (withWords) {
        CCharTable::SlotCharacter(slot, m_wide, ch);
        word.Init(m_wide);
        word.AppendBytes(ch, 2);
      }
      rc = visit(head, word);
    }
    if (!rc) rc = tableDone();
  }
  for (int table = 1; table < 3 && !rc; table++) {
    CDict_HashTable* dict = table == 1 ? m_core->GetWordTable() : m_core->GetTokenTable();
    if (!dict || !dict->IsTableLoaded()) continue;
    dict->RewindTouched();
    while (dict->HasMoreTouched() && !rc) {
      DICT_ENTRYHEAD* head = withWords ? dict->NextTouched(word) : dict->NextTouchedHead();
      if (head && head->flushHits > 0) rc = visit(head, word);
    }
    if (!rc) rc = tableDone();
  }
  return rc;
}

int CInvertedFileBuilder::PlanGroups() {
  // The hits still in the first array go to the spill file when some went
  // there before; a flush of fewer than one array keeps them in memory.
  m_spilled = m_totalHits >= BUILDER_HIT_BATCH || m_hitCount != m_totalHits;
  if (m_spilled && !SpillHits(true)) return TEXTERR_WRITE;
  // The tables are sorted before the places are taken, so that the sort's
  // scratch memory is given back first.
  for (CDict_HashTable* dict : {m_core->GetWordTable(), m_core->GetTokenTable()})
    if (dict && dict->IsTableLoaded() && !dict->SortTouched()) return TEXTERR_MEMORY;
  if (!m_firstHit.Reserve((size_t)m_localCount + 2) || !m_next.Reserve((size_t)m_localCount + 2)) return 16;
  for (DWORD k = 0; k <= m_localCount + 1; k++) m_firstHit[k] = m_next[k] = 0xFFFFFFFF;

  // The terms in the order of the term pass; a group ends before the term
  // that would take it past the limit.
  const DWORD limit = s_groupHits;
  DWORD at = 0, groupHits = 0;
  m_groupStart.clear();
  int rc = WalkTerms(false, [&](DICT_ENTRYHEAD* head, const CTextString&) {
    DWORD local = (DWORD)head->localNo;
    if (local < 1 || local > m_localCount || m_firstHit[local] != 0xFFFFFFFF) return TEXTERR_NULL;
    DWORD hits = (DWORD)head->flushHits;
    if ((ULONGLONG)at + hits > m_totalHits) return TEXTERR_SHORTREAD;
    if (m_groupStart.empty() || (groupHits && groupHits + (ULONGLONG)hits > limit)) {
      try {
        m_groupStart.push_back(at);
      } catch (const std::bad_alloc&) {
        return 16;
      }
      groupHits = 0;
    }
    groupHits += hits;
    m_firstHit[local] = m_next[local] = at;
    at += hits;
    return TEXTERR_NULL;
  }, [] { return TEXTERR_NULL; });
  if (rc) return rc;
  if (at != m_totalHits || m_groupStart.empty()) return TEXTERR_SHORTREAD;
  try {
    m_groupStart.push_back(m_totalHits);
  } catch (const std::bad_alloc&) {
    return 16;
  }
  m_groupCount = (DWORD)m_groupStart.size() - 1;
  DWORD largest = 0;
  for (DWORD g = 0; g < m_groupCount; g++) largest = std::max(largest, m_groupStart[g + 1] - m_groupStart[g]);
  if (!m_sorted.Reserve(largest ? largest : 1)) return 16;
  m_groupLoaded = m_groupCount;
  m_groupBase = 0;
  if (!m_spilled) return TEXTERR_NULL;
  m_hits.Free();
  m_hitCount = 0;
  return m_groupCount > 1 ? DealOutHits() : TEXTERR_NULL;
}

namespace {

// The group of the place `at` in the term order.
DWORD GroupOf(const DWORD* starts, DWORD groups, DWORD at) {
  return (DWORD)(std::upper_bound(starts, starts + groups, at) - starts) - 1;
}

}  // namespace

int CInvertedFileBuilder::DealOutHits() {
  // Group g's region holds its records from the place of its first hit on,
  // behind the records as they were gathered.
  const ULONGLONG regions = (ULONGLONG)m_totalHits * TEXT_HIT_SIZE;
  DWORD perGroup = std::max<DWORD>(64, BUILDER_DEAL_BUFFER / TEXT_HIT_SIZE / m_groupCount);
  CEngineArray<BYTE> buffers, raw;
  CEngineArray<DWORD> filled, written;  // records in each buffer, and already in each region
  const DWORD chunk = 4096;
  if (!buffers.Reserve((size_t)perGroup * m_groupCount * TEXT_HIT_SIZE) || !filled.Reserve(m_groupCount) ||
      !written.Reserve(m_groupCount) || !raw.Reserve((size_t)chunk * TEXT_HIT_SIZE))
    return 16;
  for (DWORD g = 0; g < m_groupCount; g++) filled[g] = written[g] = 0;
  // While the records are dealt out m_next holds each term's group.
  for (DWORD k = 1; k <= m_localCount; k++)
    if (m_firstHit[k] != 0xFFFFFFFF) m_next[k] = GroupOf(m_groupStart.data(), m_groupCount, m_firstHit[k]);
  auto writeOut = [&](DWORD g) {
    if (!filled[g]) return true;
    ULONGLONG pos = regions + ((ULONGLONG)m_groupStart[g] + written[g]) * TEXT_HIT_SIZE;
    if ((ULONGLONG)written[g] + filled[g] > m_groupStart[g + 1] - m_groupStart[g]) return false;
    if (Seek64(m_spill, (int64_t)pos, 0) != (int64_t)pos ||
        WriteItems(buffers.Data() + (size_t)g * perGroup * TEXT_HIT_SIZE, TEXT_HIT_SIZE, (int)filled[g], m_spill) !=
            (int)filled[g])
      return false;
    written[g] += filled[g];
    filled[g] = 0;
    return true;
  };
  for (DWORD done = 0; done < m_totalHits;) {
    DWORD n = std::min(chunk, m_totalHits - done);
    ULONGLONG pos = (ULONGLONG)done * TEXT_HIT_SIZE;
    if (Seek64(m_spill, (int64_t)pos, 0) != (int64_t)pos ||
        ReadItems(raw.Data(), TEXT_HIT_SIZE, (int)n, m_spill) != (int)n)
      return TEXTERR_SHORTREAD;
    for (DWORD i = 0; i < n; i++) {
      const BYTE* record = raw.Data() + (size_t)i * TEXT_HIT_SIZE;
      DWORD k = GetU32(record + 10);
      if (k < 1 || k > m_localCount || m_firstHit[k] == 0xFFFFFFFF) return TEXTERR_SHORTREAD;
      DWORD g = m_next[k];
      memcpy(buffers.Data() + ((size_t)g * perGroup + filled[g]) * TEXT_HIT_SIZE, record, TEXT_HIT_SIZE);
      if (++filled[g] == perGroup && !writeOut(g)) return TEXTERR_WRITE;
    }
    done += n;
  }
  for (DWORD g = 0; g < m_groupCount; g++)
    if (!writeOut(g)) return TEXTERR_WRITE;
  for (DWORD g = 0; g < m_groupCount; g++)
    if (written[g] != m_groupStart[g + 1] - m_groupStart[g]) return TEXTERR_SHORTREAD;
  for (DWORD k = 1; k <= m_localCount; k++) m_next[k] = m_firstHit[k];
  m_dealt = true;
  return TEXTERR_NULL;
}

int CInvertedFileBuilder::LoadGroup(DWORD g) {
  // Each record goes straight to its term's run, whose length the term's
  // hit count gives; a run is in gathering order, which is document order
  // as a rule (WriteOneTerm sorts one that is not).
  const DWORD begin = m_groupStart[g], end = m_groupStart[g + 1];
  m_groupBase = begin;
  m_groupLoaded = g;
  auto place = [&](const TEXT_HIT& hit) {
    DWORD k = hit.localNo;
    // A record the file cannot have been given: the spill file is damaged.
    if (k < 1 || k > m_localCount || m_firstHit[k] == 0xFFFFFFFF) return false;
    DWORD at = m_next[k];
    // A run that overflows into the next one is found when the term is
    // written (its count of records placed).
    if (at < begin || at >= end) return false;
    m_sorted[at - begin] = POSTING_HIT{hit.docNo, hit.position, hit.fieldNo};
    m_next[k]++;
    return true;
  };
  if (!m_spilled) {
    for (DWORD i = 0; i < m_hitCount; i++) {
      DWORD k = m_hits[i].localNo;
      if (k >= 1 && k <= m_localCount && m_firstHit[k] != 0xFFFFFFFF &&
          (m_firstHit[k] < begin || m_firstHit[k] >= end))
        continue;
      if (!place(m_hits[i])) return TEXTERR_SHORTREAD;
    }
    return TEXTERR_NULL;
  }
  ULONGLONG from = m_dealt ? ((ULONGLONG)m_totalHits + begin) * TEXT_HIT_SIZE : 0;
  DWORD count = m_dealt ? end - begin : m_totalHits;
  if (Seek64(m_spill, (int64_t)from, 0) != (int64_t)from) return TEXTERR_SHORTREAD;
  CEngineArray<BYTE> raw;
  const DWORD chunk = 4096;
  if (!raw.Reserve((size_t)chunk * TEXT_HIT_SIZE)) return 16;
  for (DWORD done = 0; done < count;) {
    DWORD n = std::min(chunk, count - done);
    if (ReadItems(raw.Data(), TEXT_HIT_SIZE, (int)n, m_spill) != (int)n) return TEXTERR_SHORTREAD;
    for (DWORD i = 0; i < n; i++) {
      TEXT_HIT hit;
      LoadHit(raw.Data() + (size_t)i * TEXT_HIT_SIZE, hit);
      if (!place(hit)) return TEXTERR_SHORTREAD;
    }
    done += n;
  }
  return TEXTERR_NULL;
}

// ---- the flush -------------------------------------------------------------------

int CInvertedFileBuilder::Flush() {
  if (m_error) return m_error;
  int rc = TEXTERR_NULL;
  const std::vector<TEXT_FIELD_ITEM>& items = m_core->GetFields();

  // Which field numbers go into the main index.
  DWORD maxField = 0;
  for (const TEXT_FIELD_ITEM& item : items)
    if (item.posIndex && item.fieldNo > maxField) maxField = item.fieldNo;
  std::vector<bool> positional;
  try {
    positional.assign((size_t)maxField + 1, false);
  } catch (const std::bad_alloc&) {
    return TEXTERR_MEMORY;
  }
  for (const TEXT_FIELD_ITEM& item : items)
    if (item.posIndex) positional[item.fieldNo] = true;
  ULONGLONG fieldLimit = 1ull << m_fieldBits;

  const LONG* docNos = m_buffer->GetDocNos();
  LONG count = m_buffer->GetCount();
  m_segmentFirst = m_segmentLast = (DWORD)docNos[0];
  for (LONG d = 1; d < count; d++) {
    m_segmentFirst = std::min(m_segmentFirst, (DWORD)docNos[d]);
    m_segmentLast = std::max(m_segmentLast, (DWORD)docNos[d]);
  }

  do {
    if (Seek64(m_spill, 0, 0) != 0) {
      rc = TEXTERR_SHORTREAD;
      break;
    }
    if (!m_hits.Reserve(BUILDER_HIT_BATCH)) {
      rc = TEXTERR_MEMORY;
      break;
    }
    m_hitCapacity = BUILDER_HIT_BATCH;
    m_hitCount = m_totalHits = m_localCount = 0;

    // Runs are cut between documents given in ascending order, so that
    // the runs' entries of a term follow one another.
    bool ascending = true;
    for (LONG d = 1; d < count; d++)
      if (docNos[d] <= docNos[d - 1]) ascending = false;
    DWORD droppedFields = 0;
    for (LONG d = 0; d < count && !rc && m_core->GetInfo().positional; d++) {
      DOC_RECORD record;
      if (!ReadDocRecord(d, record)) continue;
      LONG fields = record.fieldCount > 0 ? record.fieldCount : 1;
      for (LONG f = 1; f <= fields; f++) {
        LONG start, end;
        if (!FieldTextAt(record, (DWORD)f, start, end)) break;
        if (end == start || (DWORD)f > maxField || !positional[f]) continue;
        if ((ULONGLONG)f >= fieldLimit) {  // its number does not fit the postings
          droppedFields++;
          continue;
        }
        LONG taken = CollectField(start, end, (DWORD)docNos[d], (DWORD)f);
        if (taken < 0) {
          rc = taken == -1 ? TEXTERR_WRITE : TEXTERR_MEMORY;
          break;
        }
      }
      if (!rc && ascending && m_totalHits > 0 && RunDue()) rc = CutRun();
    }
    m_droppedFields += droppedFields;
    if (rc) break;

    DWORD highestDoc = 0;
    if (!m_runs.empty() || StoreActive()) {
      if (m_totalHits > 0 && (rc = CutRun()) != 0) break;
      if (!m_runs.empty() && (rc = MergeRuns(highestDoc)) != 0) break;
    } else if (m_totalHits > 0 && ((rc = PlanGroups()) != 0 || (rc = WriteTerms(highestDoc)) != 0)) {
      break;
    }
    m_sorted.Free();
    m_next.Free();
    m_hits.Free();
    if (m_core->GetInfo().perFieldFiles && (rc = WriteFieldValues()) != 0) break;
    rc = RegisterSegment(highestDoc);
    if (rc) break;
    // The segment is in: the stores take the new heads.
    for (int t = 1; t < 3; t++)
      if (m_nextStore[t] && TableOf(t))
        TableOf(t)->ReplaceStore(std::move(m_nextStore[t]), m_nextStoreBytes[t], m_nextStoreWords[t]);
    m_changedHeads.clear();
    m_countsChanged = false;
  } while (false);

  if (m_droppedFields || m_droppedPositions || m_droppedHits) LogDropped();
  if (rc) RestoreIndex();
  return rc;
}

void CInvertedFileBuilder::LogDropped() const {
  LogMessage(
      "全文索引: 文档 %lu-%lu 中字段号超出 %d 位的字段 %lu 个, 超出位置编码的命中 %lu 个, 超出文档条目的命中 %lu "
      "个未写入\n",
      (unsigned long)m_segmentFirst, (unsigned long)m_segmentLast, m_fieldBits, (unsigned long)m_droppedFields,
      (unsigned long)m_droppedPositions, (unsigned long)m_droppedHits);
}

// ---- the term pass ---------------------------------------------------------------

DWORD CInvertedFileBuilder::EncodeDocument(BYTE*& cursor, short& bitPos, DWORD firstHit, DWORD& docNo) {
  const POSTING_HIT* hits = m_sorted.Data();
  const DWORD end = m_runEnd;
  docNo = hits[firstHit].docNo;
  DWORD* pos = m_positions.Data();
  const int fieldBits = m_fieldBits;  // 1 to 16 (the constructor checks)
  // Bits left for field groups once the terminating field number and the
  // alignment are set aside.
  long long budget = (long long)POSTING_DOC_ENTRY_MAX * 8 - fieldBits - 7;
  LONG prevCount = 0;
  DWORD i = firstHit;
  ZEROED_BITS out{cursor, bitPos};
  while (i < end && hits[i].docNo == docNo) {
    WORD field = hits[i].fieldNo;
    DWORD n = 0;
    for (; i < end && hits[i].docNo == docNo && hits[i].fieldNo == field; i++) {
      DWORD p = hits[i].position;
      if (n && p == pos[n - 1]) continue;  // the same hit twice is one hit
      if (n == POSTING_FIELD_HITS_MAX) {
        m_droppedHits++;
        continue;
      }
      pos[n++] = p;
    }
    // A group that fits even at the widest codes (a 16-bit count change, 27
    // bits a position) is written at once, as WriteFieldGroupZeroed writes
    // it; its bits are what it took.
    if ((long long)fieldBits + 20 + 27ll * n <= budget) {
      budget -= PutFieldGroupZeroed(out, fieldBits, field, (LONG)n - prevCount, pos, n);
      prevCount = (LONG)n;
      continue;
    }
    out.Flush();
    cursor = out.cursor;
    bitPos = (short)out.bitPos;
    long long bits = FieldGroupBits(fieldBits, (LONG)n - prevCount, pos, n);
    if (bits > budget) {
      // Keep the longest front of the group that fits.
      DWORD keep = 0;
      long long values = 0;
      for (DWORD k = 0; k < n; k++) {
        DWORD v = k ? pos[k] - pos[k - 1] - 1 : pos[0];
        long long more = values + 3 + CodeWidth(v, 3);
        LONG delta = (LONG)(k + 1) - prevCount;
        long long head = fieldBits + 4 + CodeWidth((ULONGLONG)(delta < 0 ? -(long long)delta : delta), 2);
        if (head + more > budget) break;
        values = more;
        keep = k + 1;
      }
      m_droppedHits += n - keep;
      n = keep;
      if (!n) continue;
      bits = FieldGroupBits(fieldBits, (LONG)n - prevCount, pos, n);
    }
    WriteFieldGroupZeroed(cursor, bitPos, fieldBits, field, (LONG)n - prevCount, pos, n);
    out.cursor = cursor;
    out.bitPos = bitPos;
    budget -= bits;
    prevCount = (LONG)n;
  }
  out.Flush();
  cursor = out.cursor;
  bitPos = (short)out.bitPos;
  EndDocumentEntryZeroed(cursor, bitPos, fieldBits);
  return i - firstHit;
}

int CInvertedFileBuilder::WriteOut(int fd, CEngineArray<BYTE>& buffer, DWORD& used, ULONGLONG& flushed) {
  if (!used) return TEXTERR_NULL;
  if (fd && fd == m_in2) m_in2Written = true;
  if (Seek64(fd, (int64_t)flushed, 0) != (int64_t)flushed || !WriteOrAskDiskFull(fd, buffer.Data(), used)) {
    CloseFiles();
    return TEXTERR_WRITE;
  }
  flushed += used;
  used = 0;
  return TEXTERR_NULL;
}

int CInvertedFileBuilder::AppendToInx(const BYTE* data, DWORD bytes) {
  if (m_inxUsed + (ULONGLONG)bytes > m_inxBuffer.Capacity()) {
    int rc = WriteOut(m_inx, m_inxBuffer, m_inxUsed, m_inxFlushed);
    if (rc) return rc;
    if (bytes > m_inxBuffer.Capacity()) {
      m_inxBuffer.Free();
      if (!m_inxBuffer.Reserve(bytes)) return TEXTERR_MEMORY;
    }
  }
  memcpy(m_inxBuffer.Data() + m_inxUsed, data, bytes);
  m_inxUsed += bytes;
  m_inxEnd += bytes;
  return TEXTERR_NULL;
}

// The hits of term `local` (`hits` of them) in the sorted buffer, from
// `first` to m_runEnd, with the spill-file group holding them loaded; sorted
// only when out of order (documents given out of order, the same document
// twice).
int CInvertedFileBuilder::SortedRunOf(DWORD local, DWORD hits, DWORD& first) {
  DWORD place = m_firstHit[local];
  if (place == 0xFFFFFFFF || place < m_groupBase) return TEXTERR_SHORTREAD;
  while (m_groupLoaded == m_groupCount || place >= m_groupStart[m_groupLoaded + 1]) {
    DWORD g = m_groupLoaded == m_groupCount ? 0 : m_groupLoaded + 1;
    if (g >= m_groupCount) return TEXTERR_SHORTREAD;
    int rc = LoadGroup(g);
    if (rc) return rc;
  }
  first = place - m_groupBase;
  m_runEnd = first + hits;
  if (m_next[local] != place + hits) return TEXTERR_SHORTREAD;  // records missing from the spill file
  POSTING_HIT* run = m_sorted.Data();
  for (DWORD i = first + 1; i < m_runEnd; i++)
    if (PostingBefore(run[i], run[i - 1])) {
      std::sort(run + first, run + m_runEnd, PostingBefore);
      break;
    }
  return TEXTERR_NULL;
}

int CInvertedFileBuilder::WriteOneTerm(DICT_ENTRYHEAD* head, const CTextString& word, DWORD& highestDoc) {
  if (head->flushHits <= 0) return TEXTERR_NULL;
  CStopWordList* stops = m_core->GetStopList();
  DWORD local = (DWORD)head->localNo;
  if ((stops && stops->Contains(word.IsWide() ? (const void*)word.GetWide() : (const void*)word.GetBuffer())) ||
      local < 1 || local > m_localCount) {
    head->postingBytes = 0;
    head->flushHits = head->localNo = 0;
    return TEXTERR_NULL;
  }
  DWORD hits = (DWORD)head->flushHits;
  DWORD first = 0;
  if (int rc = SortedRunOf(local, hits, first)) return rc;

  if (!m_docs.Reserve(hits)) {
    CloseFiles();
    return 16;
  }

  // The run is encoded document by document into the postings buffer, which
  // goes to the ".inx" buffer whenever the next document might not fit, so
  // that a term of any size needs no more than its largest document entry.
  CPostingBlockCutter cutter(m_blocks);
  cutter.Start();
  const ULONGLONG runStart = m_inxEnd;
  const POSTING_HIT* sorted = m_sorted.Data();
  ULONGLONG runLength = 0;
  size_t used = 0;
  DWORD docCount = 0;
  int rc = TEXTERR_NULL;
  for (DWORD i = first; i < m_runEnd;) {
    DWORD docHits = 1;
    while (i + docHits < m_runEnd && sorted[i + docHits].docNo == sorted[i].docNo) docHits++;
    // At most 27 bits a hit, a group head and a document end for every hit.
    ULONGLONG need = ((ULONGLONG)docHits * (2 * m_fieldBits + 55) + 7) / 8 + 16;
    if (runLength + need > 0x7FFFFFFFull) {
      CloseFiles();
      return 16;
    }
    if (used + need > m_postings.Capacity()) {
      if (used && (rc = AppendToInx(m_postings.Data(), (DWORD)used)) != 0) return rc;
      used = 0;
      if (need > m_postings.Capacity() && !m_postings.Reserve((size_t)need)) {
        CloseFiles();
        return 16;
      }
    }
    BYTE* start = m_postings.Data() + used;
    memset(start, 0, (size_t)need);
    BYTE* cursor = start;
    short bit = 0;
    DWORD doc;
    i += EncodeDocument(cursor, bit, i, doc);
    DWORD length = (DWORD)(cursor - start);
    if (!cutter.AddEntry(doc, (DWORD)runLength, length)) {
      CloseFiles();
      return 16;
    }
    used += length;
    runLength += length;
    m_docs[docCount++] = doc;
    if (doc > highestDoc) highestDoc = doc;
    if (m_lowestDoc == 0 || doc < m_lowestDoc) m_lowestDoc = doc;
  }
  if (!cutter.Finish()) {
    CloseFiles();
    return 16;
  }
  if (used && (rc = AppendToInx(m_postings.Data(), (DWORD)used)) != 0) return rc;
  if ((rc = PutTermEntry(head, docCount, runLength, runStart, cutter.Largest())) != 0) return rc;
  head->flushHits = head->localNo = 0;
  return TEXTERR_NULL;
}

int CInvertedFileBuilder::PutTermEntry(DICT_ENTRYHEAD* head, DWORD docCount, ULONGLONG runLength,
                                       ULONGLONG runStart, DWORD largest) {
  int rc;
  TERM_ENTRY_FIELDS fields;
  fields.docCount = docCount;
  fields.postingBytes = (DWORD)runLength;
  fields.blockCount = (WORD)m_blocks.Size();
  fields.postingsStart = runStart;
  if (head->postingBytes == 0 || head->largestBlock < (LONG)largest) head->largestBlock = (LONG)largest;
  head->postingBytes += (LONG)runLength;

  ULONGLONG entryBound = TermEntryBound(docCount, fields.blockCount, m_segmentFirst, m_segmentLast);
  if (m_in2Used + entryBound > m_in2Buffer.Capacity()) {
    if ((rc = WriteOut(m_in2, m_in2Buffer, m_in2Used, m_in2Flushed)) != 0) return rc;
    if (entryBound > m_in2Buffer.Capacity()) {
      m_in2Buffer.Free();
      if (entryBound > 0x7FFFFFFFull || !m_in2Buffer.Reserve((size_t)entryBound)) return TEXTERR_MEMORY;
    }
  }
  ULONGLONG prev = head->termEntryBytes != 0 ? head->newestEntry : 0;
  DWORD length = WriteTermEntry(m_in2Buffer.Data() + m_in2Used, prev, fields, m_docs.Data(), m_segmentFirst,
                                m_segmentLast, m_blocks.Items());
  if (!length) return TEXTERR_MEMORY;  // documents outside the segment cannot happen
  m_in2Used += length;
  head->newestEntry = m_in2End;
  head->termEntryBytes += (LONG)length;
  m_in2End += length;
  return TEXTERR_NULL;
}

int CInvertedFileBuilder::WriteTerms(DWORD& highestDoc) {
  highestDoc = 0;
  m_inxFlushed = m_inxEnd;
  m_in2Flushed = m_in2End = m_in2Start;
  if (!m_blocks.Reserve(100, 100)) return 16;
  // Both write buffers go out after each table.
  return WalkTerms(
      true, [&](DICT_ENTRYHEAD* head, const CTextString& word) { return WriteOneTerm(head, word, highestDoc); },
      [&] {
        int rc = WriteOut(m_inx, m_inxBuffer, m_inxUsed, m_inxFlushed);
        return rc ? rc : WriteOut(m_in2, m_in2Buffer, m_in2Used, m_in2Flushed);
      });
}

// ---- registration ------------------------------------------------------------------

int CInvertedFileBuilder::RegisterSegment(DWORD highestDoc) {
  BYTE raw[TEXT_INDEX_INFO_SIZE];
  if (!m_inx || !m_in2) return TEXTERR_WRITE;
  if (!ReadAt(m_inx, 0, raw, sizeof raw)) return TEXTERR_SHORTREAD;
  TEXT_INDEX_INFO info;
  info.Load(raw);
  ULONGLONG inxStart = info.inxEnd, fdxStart = info.fdxEnd;
  if (highestDoc > info.lastDoc) info.lastDoc = highestDoc;
  if (highestDoc && (info.firstDoc == 0 || m_lowestDoc < info.firstDoc)) info.firstDoc = m_lowestDoc;
  info.inxEnd = m_inxEnd;
  info.in2End = m_in2End;
  if (m_fdx) info.fdxEnd = m_fdxEnd;
  info.segmentCount++;

  TEXT_SEGMENT row;
  row.firstDoc = m_segmentFirst;
  row.lastDoc = m_segmentLast;
  row.docCount = (DWORD)m_buffer->GetCount();
  row.inxPos = inxStart;
  row.in2Pos = m_in2Start;
  row.fdxPos = fdxStart;
  std::vector<TEXT_SEGMENT>& segments = m_core->Segments();
  std::vector<BYTE> table;
  try {
    segments.push_back(row);
    table.resize(4 + segments.size() * TEXT_SEGMENT_SIZE);
  } catch (const std::bad_alloc&) {
    if (segments.size() && segments.back().in2Pos == row.in2Pos) segments.pop_back();
    return 16;
  }
  m_registered = true;  // the core's table holds the new row from here on
  PutU32(table.data(), (DWORD)segments.size());
  for (size_t s = 0; s < segments.size(); s++) segments[s].Store(table.data() + 4 + s * TEXT_SEGMENT_SIZE);

  // ".in2": the table after the new entries, then its head.
  TEXT_FILE_HEAD head = m_core->GetIndexHead();
  head.segmentPos = m_in2End;
  head.endPos = m_in2End + table.size();
  BYTE rawHead[TEXT_FILE_HEAD_SIZE];
  head.Store(rawHead);
  m_in2Written = true;
  if (Seek64(m_in2, (int64_t)m_in2End, 0) != (int64_t)m_in2End ||
      !WriteOrAskDiskFull(m_in2, table.data(), table.size()) || Seek64(m_in2, 0, 0) != 0 ||
      !WriteOrAskDiskFull(m_in2, rawHead, sizeof rawHead))
    return TEXTERR_WRITE;
  m_in2HeadWritten = true;

  // ".fdx": its end of data.
  if (m_fdx) {
    BYTE fdxRaw[TEXT_FILE_HEAD_SIZE];
    if (!ReadAt(m_fdx, 0, fdxRaw, sizeof fdxRaw)) return TEXTERR_SHORTREAD;
    TEXT_FILE_HEAD fdxHead;
    fdxHead.Load(fdxRaw);
    m_oldFdxHead = fdxHead;
    fdxHead.endPos = m_fdxEnd;
    fdxHead.Store(fdxRaw);
    m_fdxHeadWritten = true;
    if (Seek64(m_fdx, 0, 0) != 0 || !WriteOrAskDiskFull(m_fdx, fdxRaw, sizeof fdxRaw)) return TEXTERR_WRITE;
  }

  // The information record last: once it is written the segment exists.
  info.Store(raw);
  if (Seek64(m_inx, 0, 0) != 0 || !WriteOrAskDiskFull(m_inx, raw, sizeof raw)) return TEXTERR_WRITE;

  m_core->IndexHead() = head;
  m_core->Info().lastDoc = info.lastDoc;
  m_core->Info().firstDoc = info.firstDoc;
  m_core->Info().segmentCount = info.segmentCount;
  m_core->Info().inxEnd = info.inxEnd;
  m_core->Info().in2End = m_in2End;
  m_core->Info().fdxEnd = info.fdxEnd;
  m_committed = true;
  CloseFiles();
  return TEXTERR_NULL;
}

void CInvertedFileBuilder::RestoreIndex() {
  // What the merge of runs changed in memory; the stores stay as they were.
  for (size_t i = m_changedHeads.size(); i-- > 0;) *m_changedHeads[i].first = m_changedHeads[i].second;
  m_changedHeads.clear();
  for (int t = 1; t < 3; t++) {
    if (m_countsChanged && TableOf(t)) TableOf(t)->SetBlockCounts(m_oldCounts[t]);
    m_nextStore[t].reset();
  }
  // The term heads: persistent values as before, working values cleared.
  for (size_t k = 0; k < m_touchedHeads.Size(); k++) {
    DICT_ENTRYHEAD* head = m_touchedHeads[k];
    head->postingBytes = head->largestBlock = head->termEntryBytes = 0;
    head->newestEntry = 0;
    head->localNo = head->flushHits = 0;
  }
  for (size_t k = 0; k < m_oldHeads.Size(); k++) {
    TOUCHED_TERM& t = m_oldHeads[k];
    if (t.localNo < 1 || t.localNo > m_touchedHeads.Size()) continue;  // never given its number
    DICT_ENTRYHEAD* head = m_touchedHeads[t.localNo - 1];
    head->postingBytes = t.postingBytes;
    head->largestBlock = t.largestBlock;
    head->termEntryBytes = t.termEntryBytes;
    head->newestEntry = t.newestEntry;
  }
  RestoreFieldValues();

  if (m_registered) m_core->Segments().pop_back();
  int in2 = m_in2 ? m_in2 : OpenFile(m_core->GetIn2Path().GetBuffer(), "rb+");
  if (m_in2Written && in2) {
    // The old segment count and table where they stood, and the old head.
    const std::vector<TEXT_SEGMENT>& segments = m_core->Segments();
    std::vector<BYTE> table(4 + segments.size() * TEXT_SEGMENT_SIZE);
    PutU32(table.data(), (DWORD)segments.size());
    for (size_t s = 0; s < segments.size(); s++) segments[s].Store(table.data() + 4 + s * TEXT_SEGMENT_SIZE);
    WriteAt(in2, m_in2Start, table.data(), table.size());
    if (m_in2HeadWritten) {
      BYTE rawHead[TEXT_FILE_HEAD_SIZE];
      m_core->GetIndexHead().Store(rawHead);
      WriteAt(in2, 0, rawHead, sizeof rawHead);
    }
  }
  if (in2 && in2 != m_in2) CloseFile(in2);
  if (m_fdxHeadWritten && m_fdx) {
    BYTE fdxRaw[TEXT_FILE_HEAD_SIZE];
    m_oldFdxHead.Store(fdxRaw);
    WriteAt(m_fdx, 0, fdxRaw, sizeof fdxRaw);
  }
}
