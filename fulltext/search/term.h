// CTerm: one word of a full-text query as the index sees it, made of the
// dictionary terms (sub-terms) found inside it at their byte offsets, and its
// evaluation against the segments of an index into a hit list: one word at a
// time (Search) or several words under one operator, combined segment by
// segment on document bitmaps before any hit list is built (AndTerms,
// OrTerms, SubTerms, XorTerms, ProximityTerms). Reads term entries and
// postings through CSubTerm; owns no stored form.
//
// Failures (no memory, an entry or postings block that cannot be read) end an
// evaluation with null and set the term's error flag; no exception leaves
// these functions. A word the index does not hold (no sub-terms) evaluates
// to an empty list.
#pragma once

#include "fulltext/dict/entryhead.h"
#include "fulltext/index/enginemem.h"
#include "fulltext/index/indexrecords.h"
#include "fulltext/index/monoarray.h"
#include "fulltext/index/subterm.h"
#include "fulltext/search/hitlist.h"
#include "fulltext/search/queryitem.h"
#include "fulltext/search/segmentbitmap.h"
#include "platform/types.h"

class CTextIndexCore;

#define TERM_MAX_SUBTERMS 500
#define TERM_SUBTERM_STEP 20
// Distance between the groups of a word that holds a "*" pattern.
#define TERM_GROUP_DISTANCE 10
// Block size of the one-piece fast path on an index whose last document is
// beyond this number: the number itself (in bytes), up to 4,000,000.
#define TERM_LARGE_INDEX_DOC 600000
#define TERM_LARGE_BLOCK_MAX 4000000

#define TERM_BATCH_MEMORY_TEXT "Memeory exception in CTerm::GetCommonBatch!"
#define TERM_MEMORY_TEXT "No enough memory"

class CTerm {
 public:
  // No sub-terms, no fields, no buffers; bound to `core` when given (the
  // core's information record and open .inx and .in2 files are taken).
  CTerm();
  explicit CTerm(const CTextIndexCore* core);
  ~CTerm();
  CTerm(const CTerm&) = delete;
  CTerm& operator=(const CTerm&) = delete;

  // Binds the term to the core's segment table, an information record and
  // the open .inx and .in2 descriptors. The core and the record must
  // outlive the term. Rewinds the segment walk.
  void Init(const CTextIndexCore* core, const TEXT_INDEX_INFO* info, int inxFile, int in2File);
  // Rewinds every sub-term to its newest entry and the segment walk to the
  // newest segment, for another evaluation.
  void Reset();

  // Adds a sub-term: its text (16-bit units when the index is wide), the
  // head its dictionary lookup gave (null: it has no entries), its byte
  // offset in the word and whether it starts a group. Nothing happens while
  // the error flag is set or when 500 sub-terms are held. 0 when memory
  // runs out, which also sets the error flag.
  int AddSubTerm(const void* text, const DICT_SHORTHEAD* entry, int offset, int groupStart);
  // Adds every sub-term of `other` at `offset` + its own offset, with its
  // group flag. 0, adding nothing, when the offset lies inside this term
  // (below GetLength) or the two together would exceed 500 sub-terms; 0 with
  // the error flag when memory runs out.
  int AppendTerm(const CTerm& other, int offset);
  // Restricts the term to the given field numbers (kept ascending); a count
  // of 0 allows every field. 0 (error flag set) when memory runs out.
  int SetFields(int count, const int* numbers);
  // The bytes the word covers: the end of its furthest sub-term (offset +
  // byte length of the text). The distances of PRE and NEAR are counted
  // from a word's start plus this length.
  int GetLength() const;
  // Destroys the sub-terms and frees every buffer.
  void Clear();

  // Evaluates the word at `level` (16, 17 or 18), looking only at the
  // documents set in `restriction` when given. A new list the caller owns,
  // or null on failure (error flag set).
  CHitList* Search(int level, const CSegmentBitmap* restriction);
  // The next segment, going down from the newest, in which every sub-term
  // has a term entry, with those entries read into the sub-terms; null when
  // there is none (or the term has no sub-terms). Used inside an
  // evaluation: it throws CTextMemoryException when an entry cannot be held
  // and CTermEvaluation::BAD_DATA when one cannot be read.
  const TEXT_SEGMENT* GetCommonBatch();
  // Index of the segment GetCommonBatch returned last.
  int GetBatchIndex() const { return m_segment; }

  // Several words under one operator: `first`, then `count` further terms;
  // the operator item gives the level. A new list the caller owns, or null
  // on failure with the first term's error flag set. Every word is taken
  // with its own allowed fields and a phrase check of its pieces.
  //
  // AND: the documents that hold every word. At document level the hits
  // are the words' hits added up, a one-piece word counting 1 unless
  // fields, the same-field qualifier or the exact-count switch ask for its
  // hits; at the finer levels the entries are the last word's hits. With
  // the same-field qualifier (2) the first word's hits are kept in the
  // fields every further word has hits in, and those are the entries.
  // OR, SUB, XOR: the words evaluated one after another and combined as
  // CHitList does; at document level on bitmaps, hits 1, every further word
  // looked up only where it can still change the result.
  // PRE, NEAR (ProximityTerms): a chain; a hit of word k survives when a
  // surviving hit of word k-1 in the same field starts at most its length
  // plus the distance before it (NEAR: or after it); `distances` holds one
  // distance per further word (a missing one is the operator's own). The
  // entries are the survivors of the last word; at document level, their
  // number.
  static CHitList* AndTerms(CTerm& first, CTerm** others, int count, const COperatorItem& op,
                            const CSegmentBitmap* restriction);
  static CHitList* OrTerms(CTerm& first, CTerm** others, int count, const COperatorItem& op,
                           const CSegmentBitmap* restriction);
  static CHitList* SubTerms(CTerm& first, CTerm** others, int count, const COperatorItem& op,
                            const CSegmentBitmap* restriction);
  static CHitList* XorTerms(CTerm& first, CTerm** others, int count, const COperatorItem& op,
                            const CSegmentBitmap* restriction);
  static CHitList* ProximityTerms(CTerm& first, CTerm** others, int count, const COperatorItem& op,
                                  const CSegmentBitmap* restriction, const int* distances, int distanceCount);

  // The documents holding any of `count` dictionary terms of the core's
  // index, given by their short heads: the expansion of a pattern word
  // whose every alternative is one term, evaluated at document level
  // without field limits. Segment by segment the terms' document sets are
  // ORed into one bitmap within the restriction, so no term costs more than
  // reading its entry. A new document-level list (hits 1) the caller owns,
  // or null when an entry cannot be read or memory runs out.
  static CHitList* UnionDocuments(const CTextIndexCore* core, const DICT_SHORTHEAD* heads, int count,
                                  const CSegmentBitmap* restriction);

  // The evaluation switches the search entry sets before each search: exact
  // hit counts for one-piece words (off by default), the phrase check of
  // many-piece words at document level (on by default).
  void SetSwitches(int exactCount, int phraseCheck) {
    m_exactCount = exactCount;
    m_phraseCheck = phraseCheck;
  }

  int GetSubTermCount() const { return m_subCount; }
  CSubTerm& GetSubTerm(int i) { return m_subs[i]; }
  const CSubTerm& GetSubTerm(int i) const { return m_subs[i]; }
  int GetFieldCount() const { return m_fieldCount; }
  const int* GetFields() const { return m_fields.Data(); }
  int HasError() const { return m_error; }
  int HasGroups() const { return m_hasGroups; }

 private:
  friend class CTermEvaluation;
  bool GrowSubTerms();
  void DestroySubTerms();
  CHitList* FastPath(const CSegmentBitmap* restriction);
  CHitList* Batch(int level, const CSegmentBitmap* restriction);
  CHitList* Groups(int level, const CSegmentBitmap* restriction);

  const CTextIndexCore* m_core;
  const TEXT_INDEX_INFO* m_info;
  int m_inx;
  int m_in2;
  CSubTerm* m_subs;
  int m_subCapacity;
  int m_subCount;
  int m_fieldCount;
  CEngineArray<int> m_fields;
  int m_error;
  CHitArray* m_hits;
  CHitArray* m_hits2;
  CEngineArray<BYTE> m_bitmap;  // the documents of the segment at hand
  int m_bitmapBytes;
  CEngineArray<short> m_order;  // sub-terms by rising postings bytes in that segment
  int m_segment;                // segments still to visit below this index; 0 = none
  int m_hasGroups;
  int m_exactCount;
  int m_phraseCheck;
};
