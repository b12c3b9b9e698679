// Several query words under one operator. AND and PRE/NEAR intersect the
// words' document bitmaps segment by segment and look at positions only in
// the documents that survive; OR, SUB and XOR evaluate the words one by one,
// at document level on document bitmaps, and restrict every further word to
// the documents that can still change the result.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fulltext/index/bitcode.h"
#include "fulltext/index/postings.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/search/docbitmap.h"
#include "fulltext/search/term.h"
#include "fulltext/search/termeval.h"
#include "fulltext/text/textfile.h"

namespace {

// The first term and the following ones as one array.
struct TermSet {
  std::unique_ptr<CTerm*[]> all;
  int n = 0;
  bool Make(CTerm& first, CTerm** others, int count) {
    n = count + 1;
    all.reset(new (std::nothrow) CTerm*[(size_t)n]);
    if (!all) return false;
    all[0] = &first;
    for (int i = 0; i < count; i++) all[i + 1] = others[i];
    return true;
  }
};

// Keeps the hits of `a` whose document and field occur in `b` (both in
// document, field, position order); the number kept.
int KeepSharedFields(CHitArray& a, const CHitArray& b) {
  const TERM_HIT* hb = b.Items();
  int nb = b.Size(), j = 0;
  for (a.First(); !a.AtEnd(); a.Next()) {
    TERM_HIT h = a.Current();
    while (j < nb && (hb[j].docNo < h.docNo || (hb[j].docNo == h.docNo && hb[j].fieldNo < h.fieldNo))) j++;
    if (j >= nb || hb[j].docNo != h.docNo || hb[j].fieldNo != h.fieldNo) a.RemoveCurrent();
  }
  a.Compact();
  return a.Size();
}

// Keeps the hits of `b` that start within reach of a hit of `a` in the same
// field: PRE from the a hit's start to `reach` bytes after it, NEAR `reach`
// bytes on either side. Every b hit is tested against its nearest a hits,
// so no valid pair is lost.
int KeepWithinReach(const CHitArray& a, CHitArray& b, long long reach, bool near) {
  const TERM_HIT* ha = a.Items();
  int na = a.Size(), i = 0;  // i: first a hit at or after the b hit
  auto before = [](const TERM_HIT& x, const TERM_HIT& y) {
    return x.fieldNo < y.fieldNo || (x.fieldNo == y.fieldNo && x.position < y.position);
  };
  // Whether b hit h (the b hits taken in order) is kept.
  auto keeps = [&](const TERM_HIT& h) {
    while (i < na && before(ha[i], h)) i++;
    // The last a hit at or before h (PRE and NEAR).
    int at = (i < na && ha[i].fieldNo == h.fieldNo && ha[i].position == h.position) ? i : i - 1;
    if (at >= 0 && ha[at].fieldNo == h.fieldNo && (long long)h.position - ha[at].position <= reach) return true;
    // NEAR also takes the first a hit after h.
    return near && i < na && ha[i].fieldNo == h.fieldNo && (long long)ha[i].position - h.position <= reach;
  };
  if (b.LiveCount() == b.Size()) {
    // Nothing removed yet: the kept hits move up in place.
    TERM_HIT* hb = b.Items();
    const int nb = b.Size();
    int kept = 0;
    for (int j = 0; j < nb; j++) {
      const TERM_HIT h = hb[j];
      if (keeps(h)) hb[kept++] = h;
    }
    b.Attach(hb, kept, kept, b.Capacity());
    return kept;
  }
  for (b.First(); !b.AtEnd(); b.Next())
    if (!keeps(b.Current())) b.RemoveCurrent();
  b.Compact();
  return b.Size();
}

// Sets the bits of a list's documents in a bitmap without clearing it.
void MarkDocuments(CDocBitmap& bm, const CHitList& list) {
  CHitList::Cursor c = list.Start();
  while (const BYTE* p = list.NextOf(c)) bm.Set((int)(CHitList::EntryDoc(p) - bm.GetBase()), 1);
}

// A document bitmap over the index's range.
bool MakeRangeBitmap(const CTerm& t, const TEXT_INDEX_INFO* info, CDocBitmap& bm) {
  (void)t;
  DWORD first = info ? info->firstDoc : 0, last = info ? info->lastDoc : 0;
  if (last < first) last = first;
  bm.SetBase(first);
  ULONGLONG bits = (ULONGLONG)last - first + 1;
  return bits <= 0x7FFFFFFF && bm.Allocate((int)bits);
}

// The segment bitmap of a list's documents, inverted, and ANDed into `open`.
bool DropDocuments(CSegmentBitmap& open, const CTextIndexCore* core, const CHitList& list) {
  CSegmentBitmap docs;
  const std::vector<TEXT_SEGMENT>& segs = core->GetSegments();
  if (!docs.BuildFromList((int)segs.size(), segs.data(), list)) return false;
  docs.Not();
  return open.And(docs) != 0;
}

}  // namespace

// The batch walk of AND and PRE/NEAR: common segments, ANDed document
// bitmaps, then `perDocument` for every document left.
template <class F>
static CHitList* WalkCommonDocuments(TermSet& set, int level, const CSegmentBitmap* restriction, F perDocument) {
  CTerm& first = *set.all[0];
  std::unique_ptr<CHitList> acc;
  for (int i = 0; i < set.n; i++) {
    CTermEvaluation::Prepare(*set.all[i], i == 0);
  }
  for (int i = 0; i < set.n; i++)
    if (set.all[i]->GetSubTermCount() == 0) return CTermEvaluation::Finish(acc, level, HITLIST_BLOCK);
  int count;
  const TEXT_SEGMENT* segs = CTermEvaluation::Segments(first, count);
  for (int s; (s = CTermEvaluation::NextCommonSegment(set.all.get(), set.n)) >= 0;) {
    const TEXT_SEGMENT& seg = segs[s];
    int bytes;
    if (!CTermEvaluation::StartBitmap(first, s, restriction, bytes)) continue;
    bool any = true;
    for (int i = 0; i < set.n && any; i++) any = CTermEvaluation::AndDocSets(*set.all[i], first, seg, bytes);
    if (!any) continue;
    for (int i = 0; i < set.n; i++) CTermEvaluation::SortSubTerms(*set.all[i]);
    std::unique_ptr<CHitList> list =
        CTermEvaluation::NewList(level, CTermEvaluation::SegmentBlock(level, seg, HITLIST_BLOCK));
    CTermEvaluation::ForEachBit(CTermEvaluation::Bitmap(first), bytes, CTermEvaluation::RangeSize(seg),
                                [&](DWORD i) { perDocument(seg, seg.firstDoc + i, *list); });
    CTermEvaluation::Accumulate(acc, list);
  }
  return CTermEvaluation::Finish(acc, level, HITLIST_BLOCK);
}

CHitList* CTerm::AndTerms(CTerm& first, CTerm** others, int count, const COperatorItem& op,
                          const CSegmentBitmap* restriction) {
  int level = op.GetLevel();
  if (count <= 0) return first.Search(level, restriction);
  TermSet set;
  try {
    CTermEvaluation::Need(set.Make(first, others, count));
    bool sameField = op.GetQualifier() == TEXTQUAL_SAMEFIELD;
    bool countOnly = level == TEXTLEVEL_DOC && !sameField && !first.m_exactCount;
    for (int i = 0; i < set.n; i++) countOnly = countOnly && set.all[i]->m_fieldCount == 0;
    CHitList* result =
        WalkCommonDocuments(set, level, restriction, [&](const TEXT_SEGMENT& seg, DWORD doc, CHitList& list) {
          CHitArray* hits = nullptr;  // "the array": whose hits stand for the document
          int length = 0;
          DWORD total;
          if (countOnly && first.m_subCount == 1) {
            total = 1;
          } else {
            if (!CTermEvaluation::Collect(first, doc, seg, *first.m_hits)) return;
            hits = first.m_hits;
            length = first.GetLength();
            total = (DWORD)hits->Size();
          }
          for (int i = 1; i < set.n; i++) {
            CTerm& t = *set.all[i];
            if (countOnly && t.m_subCount == 1) {
              total += 1;
            } else if (sameField) {
              if (!CTermEvaluation::Collect(t, doc, seg, *first.m_hits2)) return;
              int kept = KeepSharedFields(*hits, *first.m_hits2);
              if (kept == 0) return;
              total += (DWORD)kept;
            } else {
              if (!CTermEvaluation::Collect(t, doc, seg, *t.m_hits)) return;
              hits = t.m_hits;
              length = t.GetLength();
              total += (DWORD)hits->Size();
            }
          }
          if (level == TEXTLEVEL_DOC) {
            HIT_ENTRY e;
            e.docNo = doc;
            e.hits = total;
            CTermEvaluation::Need(list.Append(e));
          } else {
            CTermEvaluation::AppendHits(list, *hits, level, length);
          }
        });
    return result;
  } catch (...) {
    first.m_error = 1;
    return nullptr;
  }
}

CHitList* CTerm::ProximityTerms(CTerm& first, CTerm** others, int count, const COperatorItem& op,
                                const CSegmentBitmap* restriction, const int* distances, int distanceCount) {
  int level = op.GetLevel();
  if (count <= 0) return first.Search(level, restriction);
  bool near = op.GetCode() == TEXTOP_NEAR;
  TermSet set;
  try {
    CTermEvaluation::Need(set.Make(first, others, count));
    return WalkCommonDocuments(set, level, restriction, [&](const TEXT_SEGMENT& seg, DWORD doc, CHitList& list) {
      if (!CTermEvaluation::Collect(first, doc, seg, *first.m_hits)) return;
      CHitArray* a = first.m_hits;
      int length = first.GetLength();
      for (int i = 1; i < set.n; i++) {
        CTerm& t = *set.all[i];
        if (!CTermEvaluation::Collect(t, doc, seg, *t.m_hits)) return;
        long long d = (distances && i - 1 < distanceCount) ? distances[i - 1] : op.GetDistance();
        if (near && d < 0) d = -d;
        if (KeepWithinReach(*a, *t.m_hits, length + d, near) == 0) return;
        a = t.m_hits;
        length = t.GetLength();
      }
      if (level == TEXTLEVEL_DOC) {
        HIT_ENTRY e;
        e.docNo = doc;
        e.hits = (DWORD)a->Size();
        CTermEvaluation::Need(list.Append(e));
      } else {
        CTermEvaluation::AppendHits(list, *a, level, length);
      }
    });
  } catch (...) {
    first.m_error = 1;
    return nullptr;
  }
}

// OR and XOR finer than documents: every further word is looked up under
// the caller's restriction alone and its hits combined into `result`.
// False when a lookup or a combination fails.
static bool CombineEachWord(CHitList& result, CTerm** others, int count, int level,
                            const CSegmentBitmap* restriction, int (CHitList::*combine)(const CHitList&, int)) {
  for (int i = 0; i < count; i++) {
    std::unique_ptr<CHitList> next(others[i]->Search(level, restriction));
    if (!next || !(result.*combine)(*next, level)) return false;
  }
  return true;
}

CHitList* CTerm::OrTerms(CTerm& first, CTerm** others, int count, const COperatorItem& op,
                         const CSegmentBitmap* restriction) {
  int level = op.GetLevel();
  std::unique_ptr<CHitList> result(first.Search(level, restriction));
  if (!result) return nullptr;
  if (count <= 0) return result.release();
  auto fail = [&first]() -> CHitList* {
    first.m_error = 1;
    return nullptr;
  };
  if (level != TEXTLEVEL_DOC) {
    // Positions and fields of every word count, also in documents an earlier
    // word has found already: no word is restricted to the open documents.
    if (!CombineEachWord(*result, others, count, level, restriction, &CHitList::Or)) return fail();
    return result.release();
  }
  // Document level: a document found once is not looked up again.
  const std::vector<TEXT_SEGMENT>& segs = first.m_core->GetSegments();
  CSegmentBitmap open;
  CDocBitmap found;
  if (!open.BuildFromList((int)segs.size(), segs.data(), *result)) return fail();
  open.Not();
  if (restriction && !open.And(*restriction)) return fail();
  if (!MakeRangeBitmap(first, first.m_info, found)) return fail();
  found.FromList(*result);
  for (int i = 0; i < count; i++) {
    std::unique_ptr<CHitList> next(others[i]->Search(TEXTLEVEL_DOC, &open));
    if (!next) return fail();
    MarkDocuments(found, *next);
    if (i + 1 < count && !DropDocuments(open, first.m_core, *next)) return fail();
  }
  if (!found.ToList(*result)) return fail();
  return result.release();
}

CHitList* CTerm::SubTerms(CTerm& first, CTerm** others, int count, const COperatorItem& op,
                          const CSegmentBitmap* restriction) {
  int level = op.GetLevel();
  std::unique_ptr<CHitList> result(first.Search(level, restriction));
  if (!result) return nullptr;
  if (count <= 0) return result.release();
  auto fail = [&first]() -> CHitList* {
    first.m_error = 1;
    return nullptr;
  };
  // Each further word is looked up only among the documents of the result.
  // At document level a document leaves the result with the first word
  // that has it, so later words skip it; at the finer levels it keeps the
  // entries that no word has matched yet, so every word looks at it.
  const std::vector<TEXT_SEGMENT>& segs = first.m_core->GetSegments();
  CSegmentBitmap left;
  if (!left.BuildFromList((int)segs.size(), segs.data(), *result)) return fail();
  if (restriction && !left.And(*restriction)) return fail();
  CDocBitmap kept;
  if (level == TEXTLEVEL_DOC) {
    if (!MakeRangeBitmap(first, first.m_info, kept)) return fail();
    kept.FromList(*result);
  }
  for (int i = 0; i < count; i++) {
    std::unique_ptr<CHitList> next(others[i]->Search(level, &left));
    if (!next) return fail();
    if (level == TEXTLEVEL_DOC) {
      CHitList::Cursor c = next->Start();
      while (const BYTE* p = next->NextOf(c)) kept.Set((int)(CHitList::EntryDoc(p) - kept.GetBase()), 0);
    } else if (!result->Sub(*next, level)) {
      return fail();
    }
    if (level == TEXTLEVEL_DOC && i + 1 < count && !DropDocuments(left, first.m_core, *next)) return fail();
  }
  if (level == TEXTLEVEL_DOC && !kept.ToList(*result)) return fail();
  return result.release();
}

CHitList* CTerm::XorTerms(CTerm& first, CTerm** others, int count, const COperatorItem& op,
                          const CSegmentBitmap* restriction) {
  int level = op.GetLevel();
  std::unique_ptr<CHitList> result(first.Search(level, restriction));
  if (!result) return nullptr;
  if (count <= 0) return result.release();
  auto fail = [&first]() -> CHitList* {
    first.m_error = 1;
    return nullptr;
  };
  if (level != TEXTLEVEL_DOC) {
    if (!CombineEachWord(*result, others, count, level, restriction, &CHitList::Xor)) return fail();
    return result.release();
  }
  CDocBitmap odd, docs;
  if (!MakeRangeBitmap(first, first.m_info, odd) || !MakeRangeBitmap(first, first.m_info, docs)) return fail();
  odd.FromList(*result);
  for (int i = 0; i < count; i++) {
    std::unique_ptr<CHitList> next(others[i]->Search(TEXTLEVEL_DOC, restriction));
    if (!next) return fail();
    docs.FromList(*next);
    odd.Xor(docs);
  }
  if (!odd.ToList(*result)) return fail();
  return result.release();
}

// ---- the union of many one-term alternatives ----------------------------------------

namespace {

// Bytes read at once for one entry: its head and, mostly, its document set.
const DWORD UNION_FIRST_READ = 256;
// Entries of one segment are read in position order, neighbours closer than
// the gap in one read of at most the window.
const ULONGLONG UNION_READ_GAP = 4096;
const ULONGLONG UNION_READ_WINDOW = 256 * 1024;

// Checks the head of the entry at `pos`.
bool ValidHead(const TERM_ENTRY_HEAD& head, ULONGLONG pos) {
  // The chain runs from newer to older segments; anything else would loop.
  return head.length >= TERM_ENTRY_HEAD_SIZE && head.dirOffset <= head.length - TERM_ENTRY_HEAD_SIZE &&
         (head.prevEntry == 0 || head.prevEntry < pos);
}

// The bytes [pos, pos + length) of .in2 into `buffer`; the count read,
// which may fall short at the file's end, or -1.
int ReadSpan(int in2, ULONGLONG pos, DWORD length, CEngineArray<BYTE>& buffer) {
  if (pos == 0 || pos > (ULONGLONG)INT64_MAX) return -1;
  CTermEvaluation::Need(buffer.ReserveUninit(length ? length : 1));
  return ReadItemsAt(buffer.Data(), 1, (int)length, in2, (int64_t)pos);
}

// Sorts entries (position, term) by position, the positions being
// distinct. Where positions and term numbers fit one 64-bit key together,
// the keys are sorted instead of the pairs.
void SortByPosition(std::vector<std::pair<ULONGLONG, int>>& at, std::vector<ULONGLONG>& keys) {
  const int termBits = 24;
  bool packed = true;
  for (const auto& e : at)
    packed = packed && (e.first >> (64 - termBits)) == 0 && e.second >= 0 && e.second < (1 << termBits);
  if (!packed) {
    std::sort(at.begin(), at.end());
    return;
  }
  keys.resize(at.size());
  for (size_t i = 0; i < at.size(); i++) keys[i] = at[i].first << termBits | (ULONGLONG)at[i].second;
  if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < at.size(); i++)
    at[i] = {keys[i] >> termBits, (int)(keys[i] & ((1u << termBits) - 1))};
}

}  // namespace

CHitList* CTerm::UnionDocuments(const CTextIndexCore* core, const DICT_SHORTHEAD* heads, int count,
                                const CSegmentBitmap* restriction) {
  std::unique_ptr<CHitList> acc;
  try {
    const std::vector<TEXT_SEGMENT>& segs = core->GetSegments();
    int in2 = core->GetIn2File();
    // Next entry of every term, newest first; 0 once its chain has ended.
    CEngineArray<ULONGLONG> next;
    CTermEvaluation::Need(next.ReserveUninit(count > 0 ? (size_t)count : 1));
    for (int i = 0; i < count; i++) next.Data()[i] = heads[i].newestEntry;
    int largest = 1;
    for (const TEXT_SEGMENT& seg : segs) largest = std::max(largest, SegmentBitmapBytes(seg));
    CEngineArray<BYTE> bitmap, window, single;
    CTermEvaluation::Need(bitmap.ReserveUninit((size_t)largest));
    BYTE* bm = bitmap.Data();
    std::vector<std::pair<ULONGLONG, int>> at;  // the segment's entries by position
    std::vector<ULONGLONG> keys;
    for (int s = (int)segs.size() - 1; s >= 0; s--) {
      const TEXT_SEGMENT& seg = segs[(size_t)s];
      int bytes = SegmentBitmapBytes(seg);
      ULONGLONG range = CTermEvaluation::RangeSize(seg);
      at.clear();
      for (int i = 0; i < count; i++) {
        ULONGLONG pos = next.Data()[i];
        if (pos == 0 || pos < seg.in2Pos) continue;  // no entry in this segment
        // An entry of a newer segment left over: the chain is damaged.
        if (s + 1 < (int)segs.size() && pos >= segs[(size_t)s + 1].in2Pos) throw CTermEvaluation::BAD_DATA();
        at.emplace_back(pos, i);
      }
      if (at.empty()) continue;
      SortByPosition(at, keys);
      memset(bm, 0, (size_t)std::max(bytes, 1));
      bool any = false;
      ULONGLONG windowStart = 0, windowEnd = 0;  // bytes of .in2 in the window
      for (size_t k = 0; k < at.size(); k++) {
        ULONGLONG pos = at[k].first;
        if (pos < windowStart || pos + TERM_ENTRY_HEAD_SIZE > windowEnd) {
          // The next neighbours close enough share one read.
          size_t last = k;
          while (last + 1 < at.size() && at[last + 1].first - at[last].first < UNION_READ_GAP &&
                 at[last + 1].first + UNION_FIRST_READ - pos <= UNION_READ_WINDOW)
            last++;
          DWORD length = (DWORD)(at[last].first + UNION_FIRST_READ - pos);
          int got = ReadSpan(in2, pos, length, window);
          if (got < TERM_ENTRY_HEAD_SIZE) throw CTermEvaluation::BAD_DATA();
          windowStart = pos;
          windowEnd = pos + (ULONGLONG)got;
        }
        const BYTE* entry = window.Data() + (pos - windowStart);
        TERM_ENTRY_HEAD head;
        head.Load(entry);
        if (!ValidHead(head, pos)) throw CTermEvaluation::BAD_DATA();
        next.Data()[at[k].second] = head.prevEntry;
        ULONGLONG need = TERM_ENTRY_HEAD_SIZE + (ULONGLONG)head.dirOffset;
        const BYTE* readable = window.Data() + (windowEnd - windowStart);  // bytes read, past the set too
        if (pos + need > windowEnd) {
          // A long document set: the entry alone.
          if (ReadSpan(in2, pos, (DWORD)need, single) != (int)need) throw CTermEvaluation::BAD_DATA();
          entry = single.Data();
          readable = entry + need;
        }
        const BYTE* cursor = entry + TERM_ENTRY_HEAD_SIZE;
        const BYTE* end = cursor + head.dirOffset;
        short bit = 0;
        TERM_ENTRY_FIELDS fields;
        if (!ReadTermEntryFields(cursor, bit, end, readable, fields) || range == 0 || fields.docCount > range ||
            !OrDocSetIntoBitmap(cursor, bit, end, fields.docCount, seg.firstDoc, seg.lastDoc, bm, readable))
          throw CTermEvaluation::BAD_DATA();
        any = any || fields.docCount > 0;
      }
      if (!any) continue;
      if (restriction) {
        const BYTE* r = restriction->GetBuffer(s);
        int have = std::min(bytes, restriction->GetByteLength(s));
        CTermEvaluation::Restrict(bm, bytes, r, have);
      }
      std::unique_ptr<CHitList> list =
          CTermEvaluation::NewList(TEXTLEVEL_DOC, CTermEvaluation::SegmentBlock(TEXTLEVEL_DOC, seg, HITLIST_BLOCK));
      CTermEvaluation::Need(list->AppendBitmapDocs(bm, bytes, range, seg.firstDoc));
      CTermEvaluation::Accumulate(acc, list);
    }
    return CTermEvaluation::Finish(acc, TEXTLEVEL_DOC, HITLIST_BLOCK);
  } catch (...) {
    return nullptr;
  }
}
