// The steps that the word evaluations of CTerm share: buffers, the document
// bitmap of a segment, collecting the hits of one document, turning hits
// into hit-list entries by level, and joining the lists of the segments.
// Internal to term.cpp and termbatch.cpp. Failures are thrown (memory as
// CTextMemoryException, unreadable index data as BAD_DATA) and caught where
// an evaluation returns.
#pragma once

#include <memory>

#include "fulltext/search/term.h"

class CTermEvaluation {
 public:
  struct BAD_DATA {};

  // A CSubTerm result: 0 passes, SUBTERM_NOMEMORY throws memory, anything
  // else BAD_DATA.
  static void Check(int rc);
  // Throws memory when `ok` is false.
  static void Need(bool ok);

  static const TEXT_SEGMENT* Segments(const CTerm& t, int& count);
  // The term's bitmap buffer, sized for its largest segment, its hit array
  // unless `hits` is false (walks that never collect positions) and, when
  // asked, its second hit array.
  static void Prepare(CTerm& t, bool second, bool hits = true);
  // Fills t's bitmap for segment `s` from the restriction (ones without
  // one) and returns its byte count. False when no bit is set.
  static bool StartBitmap(CTerm& t, int s, const CSegmentBitmap* restriction, int& bytes);
  // Decodes the document sets of `t`'s sub-terms for `seg` and ANDs them
  // into `into`'s bitmap (`bytes` bytes); false when no document is left.
  static bool AndDocSets(CTerm& t, CTerm& into, const TEXT_SEGMENT& seg, int bytes);
  // Orders t's sub-terms by their postings bytes in the segment at hand.
  static void SortSubTerms(CTerm& t);
  // The hits of `doc` that t's allowed fields hold and every sub-term
  // confirms at its offset, into `out`, compacted. False when none.
  static bool Collect(CTerm& t, DWORD doc, const TEXT_SEGMENT& seg, CHitArray& out);
  // Entries of one document's hits by level: one per document (hits = the
  // count), per field, or per distinct position, with `length`.
  static void AppendHits(CHitList& list, const CHitArray& hits, int level, int length);
  // A new list at `level` with `bytes`-byte blocks.
  static std::unique_ptr<CHitList> NewList(int level, int bytes);
  // Block size for the list of one segment.
  static int SegmentBlock(int level, const TEXT_SEGMENT& seg, int nominal);
  // `segment` (an earlier segment) takes the blocks of the later ones
  // behind its own and becomes the accumulated list.
  static void Accumulate(std::unique_ptr<CHitList>& acc, std::unique_ptr<CHitList>& segment);
  // The accumulated lists as the answer, its blocks to come of the
  // nominal size.
  static CHitList* Finish(std::unique_ptr<CHitList>& acc, int level, int nominal);
  // The next segment in which every one of the `n` terms has all its
  // entries, the terms stepped together from the newest; -1 when there is
  // none.
  static int NextCommonSegment(CTerm** terms, int n);

  // Keeps in the `bytes` bytes of `bitmap` only what the first `have` bytes
  // of `restriction` allow (nothing past them); eight bytes at a time.
  static void Restrict(BYTE* bitmap, int bytes, const BYTE* restriction, int have);

  // Calls f(index) for every set bit among the first `bits` of `bitmap`.
  template <class F>
  static void ForEachBit(const BYTE* bitmap, int bytes, ULONGLONG bits, F f) {
    // Eight bytes at a time, the tail byte by byte; bit j of byte i is
    // index 8i + j either way.
    int i = 0;
    for (; i + 8 <= bytes; i += 8) {
      ULONGLONG w = 0;
      for (int k = 0; k < 8; k++) w |= (ULONGLONG)bitmap[i + k] << (8 * k);
      while (w) {
        DWORD index = (DWORD)(8 * i + __builtin_ctzll(w));
        w &= w - 1;
        if (index >= bits) return;
        f(index);
      }
    }
    for (; i < bytes; i++) {
      unsigned b = bitmap[i];
      while (b) {
        DWORD index = (DWORD)(8 * i + __builtin_ctz(b));
        b &= b - 1;
        if (index >= bits) return;
        f(index);
      }
    }
  }
  // The term's bitmap buffer (documents of the segment at hand).
  static BYTE* Bitmap(CTerm& t) { return t.m_bitmap.Data(); }
  static ULONGLONG RangeSize(const TEXT_SEGMENT& seg) {
    return seg.lastDoc < seg.firstDoc ? 0 : (ULONGLONG)seg.lastDoc - seg.firstDoc + 1;
  }
};
