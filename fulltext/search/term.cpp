// One query word: its sub-terms, the walk over the segments in which all of
// them have entries, and its evaluation by the one-piece fast path, the
// batch of document bitmaps and position checks, or its groups.
#include "fulltext/search/term.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "fulltext/index/bitcode.h"
#include "fulltext/index/postings.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/search/termeval.h"
#include "fulltext/text/textfile.h"

// ---- shared steps ------------------------------------------------------------

void CTermEvaluation::Check(int rc) {
  if (rc == 0) return;
  if (rc == SUBTERM_NOMEMORY) throw CTextMemoryException(TERM_MEMORY_TEXT);
  throw BAD_DATA();
}

void CTermEvaluation::Need(bool ok) {
  if (!ok) throw CTextMemoryException(TERM_MEMORY_TEXT);
}

const TEXT_SEGMENT* CTermEvaluation::Segments(const CTerm& t, int& count) {
  if (!t.m_core) {
    count = 0;
    return nullptr;
  }
  const std::vector<TEXT_SEGMENT>& segs = t.m_core->GetSegments();
  count = (int)segs.size();
  return segs.data();
}

// The open index keeps the arrays of earlier walks; a term without one
// makes its own.
static CHitArray* NewHitArray(const CTextIndexCore* core) {
  if (core) return core->TakeHitArray();
  return new (std::nothrow) CHitArray(200, 1000);
}

// An array goes back to the index it was taken from, so m_core must still be that index, and still
// open, when the arrays are dropped.
static void DropHitArray(const CTextIndexCore* core, CHitArray* hits) {
  if (!hits) return;
  if (core)
    core->GiveHitArray(hits);
  else
    delete hits;
}

void CTermEvaluation::Prepare(CTerm& t, bool second, bool hits) {
  int count;
  const TEXT_SEGMENT* segs = Segments(t, count);
  int largest = 1;
  // One bitmap serves every segment in turn, so it is sized for the largest. Starting at 1 avoids
  // a request for zero bytes when the index has no segments.
  for (int s = 0; s < count; s++) largest = std::max(largest, SegmentBitmapBytes(segs[s]));
  Need(t.m_bitmap.ReserveUninit((size_t)largest));  // each segment's walk sets it whole
  t.m_bitmapBytes = largest;
  Need(t.m_order.Reserve(t.m_subCount ? (size_t)t.m_subCount : 1));
  // CMonoArray throws its own memory exception when it gets no buffer.
  if (hits && !t.m_hits) {
    t.m_hits = NewHitArray(t.m_core);
    Need(t.m_hits != nullptr);
  }
  if (second && !t.m_hits2) {
    t.m_hits2 = NewHitArray(t.m_core);
    Need(t.m_hits2 != nullptr);
  }
}

void CTermEvaluation::Restrict(BYTE* bitmap, int bytes, const BYTE* restriction, int have) {
  // Documents the restriction does not cover count as excluded, so the bytes past `have` are
  // cleared below. With `have` at 0 the restriction pointer is not read and may be null.
  have = std::max(0, std::min(have, bytes));
  int i = 0;
  for (; i + 8 <= have; i += 8) {
    ULONGLONG a, b;
    memcpy(&a, bitmap + i, 8);
    memcpy(&b, restriction + i, 8);
    a &= b;
    memcpy(bitmap + i, &a, 8);
  }
  for (; i < have; i++) bitmap[i] &= restriction[i];
  if (bytes > have) memset(bitmap + have, 0, (size_t)(bytes - have));
}

// Fills the term's bitmap with the candidates of segment s before the document sets are ANDed in.
// False means no candidate is left, which lets the caller skip the segment without decoding its
// document sets.
bool CTermEvaluation::StartBitmap(CTerm& t, int s, const CSegmentBitmap* restriction, int& bytes) {
  int count;
  const TEXT_SEGMENT* segs = Segments(t, count);
  bytes = SegmentBitmapBytes(segs[s]);
  BYTE* bm = t.m_bitmap.Data();
  if (!restriction) {
    // This also sets the padding bits past the last document, so whoever walks the bitmap must
    // stop at the segment's range size.
    memset(bm, 0xFF, (size_t)bytes);
    return bytes > 0;
  }
  // A restriction made for another shape of index allows only what it
  // covers.
  const BYTE* r = restriction->GetBuffer(s);
  int have = std::max(0, std::min(bytes, restriction->GetByteLength(s)));
  if (have) memcpy(bm, r, (size_t)have);
  if (bytes > have) memset(bm + have, 0, (size_t)(bytes - have));
  ULONGLONG any = 0;
  int i = 0;
  for (; i + 8 <= have; i += 8) {
    ULONGLONG w;
    memcpy(&w, r + i, 8);
    any |= w;
  }
  for (; i < have; i++) any |= r[i];
  return any != 0;
}

// The sub-terms come from `t` but the bitmap belongs to `into`, which may be the same term. The
// bitmap must already hold the candidates from StartBitmap, since this step can only clear bits.
bool CTermEvaluation::AndDocSets(CTerm& t, CTerm& into, const TEXT_SEGMENT& seg, int bytes) {
  BYTE* bm = into.m_bitmap.Data();
  bool any = false;
  for (int k = 0; k < t.m_subCount; k++) {
    CSubTerm& sub = t.m_subs[k];
    Check(sub.DocNODecoding(seg.firstDoc, seg.lastDoc));
    const BYTE* docs = sub.GetDocBitmap();
    int have = std::max(0, std::min(bytes, (int)sub.GetBitmapBytes()));
    // Eight bytes at a time, then the rest; past the sub-term's bitmap
    // nothing is left.
    ULONGLONG seen = 0;
    int i = 0;
    for (; i + 8 <= have; i += 8) {
      ULONGLONG a, d;
      memcpy(&a, bm + i, 8);
      // A word with no candidates stays zero whatever the sub-term holds, so neither the load nor
      // the store is needed and `seen` is unaffected.
      if (!a) continue;
      memcpy(&d, docs + i, 8);
      a &= d;
      memcpy(bm + i, &a, 8);
      seen |= a;
    }
    for (; i < have; i++) {
      bm[i] = (BYTE)(bm[i] & docs[i]);
      seen |= bm[i];
    }
    if (have < bytes) memset(bm + have, 0, (size_t)(bytes - have));
    any = seen != 0;
    // Once nothing survives, the document sets of the remaining sub-terms are not decoded for this
    // segment.
    if (!any) return false;
  }
  return t.m_subCount > 0 ? any : true;
}

// Orders the sub-terms by posting size, smallest first, so that Collect starts from the shortest
// postings and has fewer positions to test against the others. Only indexes are sorted; the
// sub-terms keep their places.
void CTermEvaluation::SortSubTerms(CTerm& t) {
  short* order = t.m_order.Data();
  for (int k = 0; k < t.m_subCount; k++) order[k] = (short)k;
  std::stable_sort(order, order + t.m_subCount,
                   [&t](short a, short b) { return t.m_subs[a].GetPostingBytes() < t.m_subs[b].GetPostingBytes(); });
}

// Gathers the positions at which the whole word stands in one document. The first sub-term in
// sorted order supplies the hits, filtered by field, and each further one narrows them until none
// are left. SortSubTerms must have run for this segment, and there must be at least one sub-term.
bool CTermEvaluation::Collect(CTerm& t, DWORD doc, const TEXT_SEGMENT& seg, CHitArray& out) {
  out.Reset();
  const short* order = t.m_order.Data();
  Check(t.m_subs[order[0]].DecodeOneDoc(doc, seg.firstDoc, out, t.m_fieldCount, t.m_fields.Data()));
  for (int k = 1; k < t.m_subCount && !out.IsEmpty(); k++) Check(t.m_subs[order[k]].MatchPositions(seg.firstDoc, out));
  out.Compact();
  return !out.IsEmpty();
}

// Turns the hits of one document into list entries; the document number is read from the first
// hit, so the array must not mix documents. Equal fields and positions must be adjacent, because
// runs are what gets counted. Hits at (field 1, position 4), (1, 9) and (2, 4) give one entry of 3
// hits at document level, two entries of 2 and 1 at field level, and three at position level.
void CTermEvaluation::AppendHits(CHitList& list, const CHitArray& hits, int level, int length) {
  const TERM_HIT* h = hits.Items();
  int n = hits.Size();
  if (n == 0) return;
  HIT_ENTRY e;
  e.docNo = h[0].docNo;
  if (level == TEXTLEVEL_DOC) {
    e.hits = (DWORD)n;
    Need(list.Append(e));
    return;
  }
  e.length = (WORD)std::min(length, 0xFFFF);
  for (int i = 0; i < n;) {
    int j = i + 1;
    if (level == TEXTLEVEL_FIELD)
      while (j < n && h[j].fieldNo == h[i].fieldNo) j++;
    else
      while (j < n && h[j].fieldNo == h[i].fieldNo && h[j].position == h[i].position) j++;
    e.fieldNo = h[i].fieldNo;
    e.position = level == TEXTLEVEL_POS ? h[i].position : 0;
    e.hits = (DWORD)(j - i);
    Need(list.Append(e));
    i = j;
  }
}

std::unique_ptr<CHitList> CTermEvaluation::NewList(int level, int bytes) {
  std::unique_ptr<CHitList> list(new (std::nothrow) CHitList);
  Need(list && list->Init(level, bytes));
  return list;
}

int CTermEvaluation::SegmentBlock(int level, const TEXT_SEGMENT& seg, int nominal) {
  // Room for one entry per document, capped at the nominal size, so a small segment does not take
  // a full block. For an entry width of 18 and 3 documents that is 54 bytes. The product is formed
  // in 64 bits because it can exceed an int before the cap applies.
  long long bytes = (long long)HitEntryWidth(level) * std::max<DWORD>(1, seg.docCount);
  return (int)std::min<long long>(bytes, nominal);
}

void CTermEvaluation::Accumulate(std::unique_ptr<CHitList>& acc, std::unique_ptr<CHitList>& segment) {
  // Segments are visited from the last to the first, so the new list holds lower document numbers
  // than `acc`. It therefore adopts `acc`, and not the other way round, to keep its own documents
  // in front.
  if (acc) segment->Adopt(*acc);
  acc = std::move(segment);
}

CHitList* CTermEvaluation::Finish(std::unique_ptr<CHitList>& acc, int level, int nominal) {
  // The segments' lists, chained, are the answer: it only takes the nominal
  // block size for what is appended to it later.
  if (acc && acc->GetLevel() == level && acc->GetEntryWidth() == HitEntryWidth(level)) {
    acc->SetBlockBytes(nominal);
    return acc.release();
  }
  // Reached with a null `acc` when no segment contributed: the caller then gets an empty list,
  // because a null result stands for failure. Ownership passes to the caller on both paths.
  std::unique_ptr<CHitList> result = NewList(level, nominal);
  if (acc) result->Adopt(*acc);
  acc.reset();
  return result.release();
}

int CTermEvaluation::NextCommonSegment(CTerm** terms, int n) {
  // Every term steps once; then the ones ahead (at newer segments) catch up
  // with the one furthest down, until all stand on one segment.
  int low = -1;
  for (int i = 0; i < n; i++) {
    if (!terms[i]->GetCommonBatch()) return -1;
    int s = terms[i]->GetBatchIndex();
    if (i == 0 || s < low) low = s;
  }
  // With the terms on segments 4, 2 and 3, `low` is 2 and the first steps down to it. If the third
  // skips from 3 to 1, `low` becomes 1 and another round brings the first two down. `low` only
  // falls, so the loop ends on a shared segment or with -1 when a term runs out.
  for (;;) {
    bool same = true;
    for (int i = 0; i < n; i++) {
      while (terms[i]->GetBatchIndex() > low) {
        if (!terms[i]->GetCommonBatch()) return -1;
      }
      if (terms[i]->GetBatchIndex() < low) {
        low = terms[i]->GetBatchIndex();
        same = false;
      }
    }
    if (same) return low;
  }
}

// ---- building a term ---------------------------------------------------------

CTerm::CTerm()
    : m_core(nullptr),
      m_info(nullptr),
      m_inx(0),
      m_in2(0),
      m_subs(nullptr),
      m_subCapacity(0),
      m_subCount(0),
      m_fieldCount(0),
      m_error(0),
      m_hits(nullptr),
      m_hits2(nullptr),
      m_bitmapBytes(0),
      m_segment(0),
      m_hasGroups(0),
      m_exactCount(0),
      m_phraseCheck(1) {}

CTerm::CTerm(const CTextIndexCore* core) : CTerm() {
  if (core) Init(core, &core->GetInfo(), core->GetInxFile(), core->GetIn2File());
}

CTerm::~CTerm() { Clear(); }

void CTerm::Init(const CTextIndexCore* core, const TEXT_INDEX_INFO* info, int inxFile, int in2File) {
  m_core = core;
  m_info = info;
  m_inx = inxFile;
  m_in2 = in2File;
  // Sub-terms added earlier are attached again, since they hold their own file handle and index
  // information.
  for (int k = 0; k < m_subCount; k++) m_subs[k].Attach(m_inx, (DWORD)k, m_info);
  // m_segment is one above the next segment to visit, so the segment count means that the walk has
  // not begun.
  m_segment = core ? (int)core->GetSegments().size() : 0;
}

// Puts the segment index and the sub-terms' entry chains back to the start together; moving only
// one would pair entries with the wrong segments. Batch and FastPath consume the chains, so a term
// evaluated before needs this first.
void CTerm::Reset() {
  m_segment = m_core ? (int)m_core->GetSegments().size() : 0;
  for (int k = 0; k < m_subCount; k++) m_subs[k].RewindEntries();
}

void CTerm::DestroySubTerms() {
  // The array is raw engine memory filled by placement new, so each destructor is called by hand
  // before the memory is freed.
  for (int k = 0; k < m_subCount; k++) m_subs[k].~CSubTerm();
  EngineFree(m_subs);
  m_subs = nullptr;
  m_subCount = m_subCapacity = 0;
}

// Drops the words and working buffers but keeps the attached index, the field filter and m_error.
void CTerm::Clear() {
  DestroySubTerms();
  m_bitmap.Free();
  m_bitmapBytes = 0;
  m_order.Free();
  DropHitArray(m_core, m_hits);
  DropHitArray(m_core, m_hits2);
  m_hits = m_hits2 = nullptr;
  m_hasGroups = 0;
}

bool CTerm::GrowSubTerms() {
  int capacity = m_subCapacity + TERM_SUBTERM_STEP;
  // Every element is constructed before use.
  CSubTerm* grown = static_cast<CSubTerm*>(EngineAllocUninit(sizeof(CSubTerm) * (size_t)capacity));
  // On failure the old array is still in place and untouched. On success the sub-terms have moved,
  // so pointers or references to them from before the call no longer hold.
  if (!grown) return false;
  for (int k = 0; k < m_subCount; k++) {
    new (&grown[k]) CSubTerm(std::move(m_subs[k]));
    m_subs[k].~CSubTerm();
  }
  EngineFree(m_subs);
  m_subs = grown;
  m_subCapacity = capacity;
  return true;
}

// Returns 1 without adding anything when the term has already failed or holds TERM_MAX_SUBTERMS
// pieces; 0 means that memory or SetWord failed, which also sets m_error.
int CTerm::AddSubTerm(const void* text, const DICT_SHORTHEAD* entry, int offset, int groupStart) {
  if (m_error || m_subCount >= TERM_MAX_SUBTERMS) return 1;
  if (m_subCount == m_subCapacity && !GrowSubTerms()) {
    m_error = 1;
    return 0;
  }
  CSubTerm* sub = new (&m_subs[m_subCount]) CSubTerm;
  sub->Attach(m_inx, (DWORD)m_subCount, m_info);
  if (!sub->SetWord(text, entry)) {
    sub->~CSubTerm();
    m_error = 1;
    return 0;
  }
  sub->SetPositionOffset((DWORD)(offset < 0 ? 0 : offset));
  sub->SetGroupStart(groupStart ? 1 : 0);
  if (groupStart) m_hasGroups = 1;
  // Counted only once it is complete, so a piece whose SetWord failed, already destroyed above, is
  // not destroyed again by DestroySubTerms.
  m_subCount++;
  return 1;
}

int CTerm::AppendTerm(const CTerm& other, int offset) {
  // The appended word must start at or after the end of this one, and both must fit together; this
  // is checked before anything changes. A term of length 2 refuses offset 1. At offset 2, a piece
  // the other term holds at 3 lands at 5.
  if (offset < GetLength() || m_subCount + other.m_subCount > TERM_MAX_SUBTERMS) return 0;
  for (int k = 0; k < other.m_subCount; k++) {
    const CSubTerm& sub = other.m_subs[k];
    if (!AddSubTerm(sub.GetWord(), &sub.GetShortHead(), offset + (int)sub.GetPositionOffset(),
                    (int)sub.GetGroupStart()))
      return 0;
  }
  if (other.m_hasGroups) m_hasGroups = 1;
  return 1;
}

int CTerm::SetFields(int count, const int* numbers) {
  // A null or empty list removes the filter and counts as success.
  if (!numbers || count < 1) {
    m_fieldCount = 0;
    return 1;
  }
  if (!m_fields.Reserve((size_t)count)) {
    m_error = 1;
    m_fieldCount = 0;
    return 0;
  }
  std::copy(numbers, numbers + count, m_fields.Data());
  // The numbers are kept ascending whatever order the caller gave, and are handed to DecodeOneDoc
  // that way.
  std::sort(m_fields.Data(), m_fields.Data() + count);
  m_fieldCount = count;
  return 1;
}

// The length is the furthest end of any piece, not the sum of the lengths, so gaps count: a piece
// of length 2 at 0 and one of length 1 at 5 give 6.
int CTerm::GetLength() const {
  long long end = 0;
  for (int k = 0; k < m_subCount; k++)
    end = std::max(end, (long long)m_subs[k].GetPositionOffset() + m_subs[k].WordLength());
  return (int)std::min<long long>(end, 0x7FFFFFFF);
}

// ---- the walk over segments ------------------------------------------------------

const TEXT_SEGMENT* CTerm::GetCommonBatch() {
  int count;
  const TEXT_SEGMENT* segs = CTermEvaluation::Segments(*this, count);
  // With no sub-terms the loop below would accept every segment, so the walk is ended at once.
  if (m_subCount == 0) m_segment = 0;
  // Goes down from the newest segment. Each sub-term has a chain of entries whose positions tell
  // which segment they belong to, and a segment qualifies when every chain has an entry in it.
  while (m_segment > 0) {
    int s = m_segment - 1;
    bool all = true;
    for (int k = 0; k < m_subCount; k++) {
      CSubTerm& sub = m_subs[k];
      ULONGLONG pos = sub.GetNextEntryPos();
      if (pos == 0) {
        m_segment = 0;  // a chain has ended: no segment below has them all
        return nullptr;
      }
      // The next entry lies before this segment's data, so it belongs to an older segment and
      // stays unread until the walk gets there. With segments starting at 1000 and 5000, an entry
      // at 1200 is missing from the second and found in the first.
      if (pos < segs[s].in2Pos) {
        all = false;
        continue;
      }
      // The head is read even when another sub-term is already missing here, because that moves
      // the chain past this entry; otherwise it would be taken for part of an older segment. Only
      // the body can be skipped.
      CTermEvaluation::Check(sub.ReadEntryHead(m_in2));
      if (!all) continue;
      int rc = sub.ReadEntryBody(m_in2, true);
      if (rc == SUBTERM_NOMEMORY) throw CTextMemoryException(TERM_BATCH_MEMORY_TEXT);
      CTermEvaluation::Check(rc);
    }
    // Stored before returning: the next call continues below this segment, and Batch uses the
    // value as the segment's index.
    m_segment = s;
    if (all) return &segs[s];
  }
  return nullptr;
}

// ---- evaluation --------------------------------------------------------------

CHitList* CTerm::Search(int level, const CSegmentBitmap* restriction) {
  // A level without an entry width is refused as an error, whereas a term with no words gives an
  // empty list below.
  if (m_error || !HitEntryWidth(level)) {
    m_error = 1;
    return nullptr;
  }
  if (m_subCount == 0) {
    CHitList* empty = new (std::nothrow) CHitList;
    if (!empty || !empty->Init(level, HITLIST_BLOCK)) {
      delete empty;
      m_error = 1;
      return nullptr;
    }
    return empty;
  }
  if (m_hasGroups) return Groups(level, restriction);
  // The fast path reads document sets only, so anything that needs positions, fields, exact counts
  // or several pieces goes through Batch.
  if (m_subCount > 1 || level != TEXTLEVEL_DOC || m_exactCount || m_fieldCount) return Batch(level, restriction);
  return FastPath(restriction);
}

// A one-piece word at document level: the document sets alone, hits 1.
CHitList* CTerm::FastPath(const CSegmentBitmap* restriction) {
  int nominal = HITLIST_BLOCK;
  if (m_info && m_info->lastDoc > TERM_LARGE_INDEX_DOC)
    nominal = (int)std::min<DWORD>(m_info->lastDoc & ~7u, TERM_LARGE_BLOCK_MAX);
  std::unique_ptr<CHitList> acc;
  try {
    int count;
    const TEXT_SEGMENT* segs = CTermEvaluation::Segments(*this, count);
    CTermEvaluation::Prepare(*this, false, false);
    CSubTerm& sub = m_subs[0];
    CEngineArray<BYTE> body;
    int index = count;
    // Follows the single chain directly instead of testing each segment. Entries come from newer
    // to older, so `index` only moves down, to the last segment that starts at or before the
    // entry.
    for (ULONGLONG pos = sub.GetNextEntryPos(); pos != 0; pos = sub.GetNextEntryPos()) {
      while (index > 0 && segs[index - 1].in2Pos > pos) index--;
      // The entry lies before the first segment, so the chain and the segment table do not agree.
      if (index == 0) throw CTermEvaluation::BAD_DATA();
      const TEXT_SEGMENT& seg = segs[index - 1];
      CTermEvaluation::Check(sub.ReadEntryHead(m_in2));
      // The part of the entry before its block directory is enough.
      DWORD bytes = sub.GetEntryHead().dirOffset;
      const BYTE* cursor = sub.EntryAhead(bytes);
      // The bytes after the head may already have been read along with it; only if they were not
      // are they fetched from the file, right behind the head.
      if (!cursor) {
        CTermEvaluation::Need(body.ReserveUninit(bytes ? bytes : 1));
        int64_t at = (int64_t)(sub.GetEntryPos() + TERM_ENTRY_HEAD_SIZE);
        if (bytes && ReadItemsAt(body.Data(), 1, (int)bytes, m_in2, at) != (int)bytes)
          throw CTermEvaluation::BAD_DATA();
        cursor = body.Data();
      }
      const BYTE* end = cursor + bytes;
      short bit = 0;
      TERM_ENTRY_FIELDS fields;
      ULONGLONG range = CTermEvaluation::RangeSize(seg);
      // A document count above the segment's range can only come from damaged data, and is
      // rejected before the set is decoded into the bitmap.
      if (!ReadTermEntryFields(cursor, bit, end, fields) || range == 0 || fields.docCount > range)
        throw CTermEvaluation::BAD_DATA();
      int bitmapBytes = SegmentBitmapBytes(seg);
      BYTE* bm = m_bitmap.Data();
      // The buffer is shared by all segments and still holds the previous one's bits.
      memset(bm, 0, (size_t)bitmapBytes);
      if (!ReadDocSetToBitmap(cursor, bit, end, fields.docCount, seg.firstDoc, seg.lastDoc, bm))
        throw CTermEvaluation::BAD_DATA();
      if (restriction) {
        // For a segment the restriction does not have, the buffer is null and the length 0, so
        // Restrict clears the whole bitmap.
        const BYTE* r = restriction->GetBuffer(index - 1);
        int have = std::min(bitmapBytes, restriction->GetByteLength(index - 1));
        CTermEvaluation::Restrict(bm, bitmapBytes, r, have);
      }
      std::unique_ptr<CHitList> list =
          CTermEvaluation::NewList(TEXTLEVEL_DOC, CTermEvaluation::SegmentBlock(TEXTLEVEL_DOC, seg, nominal));
      CTermEvaluation::Need(list->AppendBitmapDocs(bm, bitmapBytes, range, seg.firstDoc));
      CTermEvaluation::Accumulate(acc, list);
    }
    return CTermEvaluation::Finish(acc, TEXTLEVEL_DOC, nominal);
  } catch (...) {
    // Every exception ends here as a null result with m_error set; the lists gathered so far are
    // freed by their owners.
    m_error = 1;
    return nullptr;
  }
}

// Document bitmaps of every sub-term ANDed per segment, then, where the
// answer needs them, the positions of the surviving documents.
CHitList* CTerm::Batch(int level, const CSegmentBitmap* restriction) {
  std::unique_ptr<CHitList> acc;
  try {
    int length = GetLength();
    // Positions are needed for phrase checking, for any level finer than the document, for a field
    // filter and for an exact count of a single piece. Otherwise a document counts as a match when
    // it holds every piece, wherever they stand, with hits 1.
    bool collect = m_phraseCheck || level != TEXTLEVEL_DOC || m_fieldCount || (m_exactCount && m_subCount == 1);
    CTermEvaluation::Prepare(*this, false, collect);
    while (const TEXT_SEGMENT* seg = GetCommonBatch()) {
      int bytes;
      if (!CTermEvaluation::StartBitmap(*this, m_segment, restriction, bytes)) continue;
      if (!CTermEvaluation::AndDocSets(*this, *this, *seg, bytes)) continue;
      // Repeated for each segment because the posting sizes belong to the entries just read.
      CTermEvaluation::SortSubTerms(*this);
      std::unique_ptr<CHitList> list =
          CTermEvaluation::NewList(level, CTermEvaluation::SegmentBlock(level, *seg, HITLIST_BLOCK));
      HIT_ENTRY e;
      e.hits = 1;
      CTermEvaluation::ForEachBit(m_bitmap.Data(), bytes, CTermEvaluation::RangeSize(*seg), [&](DWORD i) {
        DWORD doc = seg->firstDoc + i;
        if (!collect) {
          e.docNo = doc;
          CTermEvaluation::Need(list->Append(e));
        } else if (CTermEvaluation::Collect(*this, doc, *seg, *m_hits)) {
          CTermEvaluation::AppendHits(*list, *m_hits, level, length);
        }
      });
      CTermEvaluation::Accumulate(acc, list);
    }
    return CTermEvaluation::Finish(acc, level, HITLIST_BLOCK);
  } catch (...) {
    m_error = 1;
    return nullptr;
  }
}

// A word cut into groups by its "*" sub-terms: each group a term of its own,
// consecutive groups within TERM_GROUP_DISTANCE of each other.
CHitList* CTerm::Groups(int level, const CSegmentBitmap* restriction) {
  // The first sub-term opens a group even without the flag, so flags 0, 0, 1, 0 make two groups. A
  // single group is an ordinary word and goes to Batch.
  int groups = 0;
  for (int k = 0; k < m_subCount; k++)
    if (k == 0 || m_subs[k].GetGroupStart()) groups++;
  if (groups == 1) return Batch(level, restriction);
  std::unique_ptr<CTerm[]> parts(new (std::nothrow) CTerm[groups]);
  std::unique_ptr<CTerm*[]> rest(new (std::nothrow) CTerm*[groups]);
  std::unique_ptr<int[]> distances(new (std::nothrow) int[groups]);
  if (!parts || !rest || !distances) {
    m_error = 1;
    return nullptr;
  }
  int g = -1;
  DWORD base = 0;
  for (int k = 0; k < m_subCount; k++) {
    const CSubTerm& sub = m_subs[k];
    if (k == 0 || sub.GetGroupStart()) {
      g++;
      // Offsets inside a group count from its first piece: pieces at 0, 2, 7 and 9 with a group
      // starting at 7 become 0, 2 and 0, 2.
      base = sub.GetPositionOffset();
      parts[g].Init(m_core, m_info, m_inx, m_in2);
      parts[g].SetSwitches(m_exactCount, m_phraseCheck);
      if (!parts[g].SetFields(m_fieldCount, m_fields.Data())) {
        m_error = 1;
        return nullptr;
      }
      rest[g] = &parts[g];
      distances[g] = TERM_GROUP_DISTANCE;
    }
    // The group flag is passed as 0, so a part is evaluated as a plain word and does not come back
    // here.
    if (!parts[g].AddSubTerm(sub.GetWord(), &sub.GetShortHead(), (int)(sub.GetPositionOffset() - base), 0)) {
      m_error = 1;
      return nullptr;
    }
  }
  // The groups are joined by an ordered distance operator: the first is the left side, the others
  // follow from rest + 1, and groups - 1 distances cover the gaps between them.
  COperatorItem pre;
  pre.Set(TEXTOP_PRE, TEXTQUAL_DISTANCE, 1, distances.get());
  pre.SetLevel(level);
  CHitList* result =
      ProximityTerms(parts[0], rest.get() + 1, groups - 1, pre, restriction, distances.get(), groups - 1);
  if (!result) m_error = 1;
  return result;
}
