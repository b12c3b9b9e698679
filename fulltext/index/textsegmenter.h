// CTextSegmenter: cuts a GBK or UCS-2 text into runs of one character class
// and the runs into index terms (single ideographs, bigrams, dictionary
// words, letter words, full-width pieces, symbols), each found in or added to
// the index's term tables when indexing, or looked up when searching; it also
// reads the values of a record-indexed field. Nothing here is stored: the
// options come from the index's information record (indexrecords.h).
//
// Runs: walking the text character by character, a run is a stretch of one
// class (charclass.h); CR, LF and spaces only separate. With the join option,
// "a.b" (a class-4 joining character between two class-3 characters) stays
// one class-3 run.
#pragma once

#include <cstddef>

#include "fulltext/dict/entryhead.h"
#include "fulltext/index/indexrecords.h"
#include "platform/types.h"

class CTextIndexCore;
class CCharTable;
class CDict_HashTable;

// One run of the current text: byte offsets of its first and last byte
// (inclusive; -1 while open) and its character class (255: none).
struct TEXT_RUN {
  LONG start;
  LONG end;
  BYTE charClass;
};

#define SEGMENTER_RUN_STEP 1000      // the run list starts with and grows by this many runs
#define SEGMENTER_PENDING_MAX 256    // terms waiting on the pending stack
#define TEXT_TERM_MAXLEN 500         // bytes of a term's text
#define TEXT_TERM_TEXT_SIZE 502      // the text and two zero bytes
#define SEGMENTER_VALUE_MAXLEN 500   // bytes of a field value
#define SEGMENTER_VALUE_SIZE 502     // a value and two zero bytes
#define CHARCLASS_NONE 255

// Kinds of terms.
enum TEXT_TERMKIND {
  TERMKIND_IDEOGRAPH = 0,   // single character, bigram or dictionary word
  TERMKIND_FULLALNUM = 1,   // full-width letters or digits
  TERMKIND_FULLSYMBOL = 2,  // one full-width symbol
  TERMKIND_ALNUM = 3,       // ASCII letters or digits, or full-width ones folded to ASCII
  TERMKIND_OTHER = 4,       // one other symbol
  TERMKIND_WILDCARD = 7     // a wildcard character of a query
};

// One term as NextTerm gives it.
struct TEXT_TERM {
  // The term's text, at most 500 bytes, followed by at least two zero bytes
  // (terminated for either width).
  alignas(4) BYTE text[TEXT_TERM_TEXT_SIZE];
  DWORD position;  // byte offset of the first byte within the bound text
  DWORD kind;      // TEXT_TERMKIND
  BYTE notFound;   // searching: the index's table does not hold the term
  // Indexing: the term's head in its table (owned by the table, valid while
  // it stays open); the builder counts the term's hits in it.
  DICT_ENTRYHEAD* entryHead;
  // Searching: the head the lookup returned.
  DICT_SHORTHEAD shortHead;
  DWORD length;    // bytes of `text`
};

class CTextSegmenter {
 public:
  // Takes the segmentation options from `info` (bytes 48 to 58 and the
  // joining characters), adjusting them: bigrams clear single ideographs;
  // without dictionary words there is neither "continue after the longest
  // word" nor "unmatched ideograph as a term"; dictionary words with single
  // ideographs or bigrams clear the latter. Indexing when `core` was opened
  // to create or to add documents: the segmenter then works on the core's
  // term tables as they are now. When searching (any other mode) the tables
  // are opened on first need and handed to the core, which owns them. The
  // core must outlive the segmenter.
  CTextSegmenter(CTextIndexCore* core, const TEXT_INDEX_INFO& info);
  ~CTextSegmenter();
  CTextSegmenter(const CTextSegmenter&) = delete;
  CTextSegmenter& operator=(const CTextSegmenter&) = delete;

  // Binds a document text of `size` bytes (the caller keeps it alive and
  // unchanged while terms are taken), empties the pending stack, splits the
  // runs with the document classes and puts the cursor at the first run.
  // Searching, opens the tables that the runs need. False when memory for
  // the run list runs out (the text is then unbound). A wide text's odd last
  // byte is not part of any run.
  bool StartText(const void* text, int size);
  // The same with the query classes (wildcards '*', '?', '~' are class 7).
  bool StartQuery(const void* text, int size);
  // Binds a field's text for NextValue without splitting it.
  void SetFieldText(const void* text, int size);

  // The next value of the bound field text into `out` (502 bytes), ended by
  // two zero bytes; `length` (when given) receives its bytes. A value takes
  // at most min(field width, 500) bytes; CR and LF are left out. A
  // single-valued field gives one value. A multi-valued field ends a value at
  // a character of the item's separator set (consumed; at the start of a
  // value it is part of the value) and goes on with the next value where one
  // would pass the limit. False when no character was taken.
  bool NextValue(const TEXT_FIELD_ITEM& item, BYTE* out, int* length = nullptr);

  // The next term of the bound text; false when the text is exhausted.
  // Searching, a term the index lacks comes back with `notFound` set,
  // except a bigram, which ends the production: false with `notFound` set.
  bool NextTerm(TEXT_TERM& term);

  // ---- state, for callers and tests ----------------------------------------
  int GetRunCount() const { return m_runCount; }
  const TEXT_RUN* GetRuns() const { return m_runs; }
  bool IsIndexing() const { return m_indexing; }
  bool IsWide() const { return m_wide; }
  int GetUnmatchedUnit() const { return m_unmatchedUnit; }
  int GetBigramStep() const { return m_bigramStep; }
  int GetLongestLetterTerm() const { return m_longestLetter; }
  // The options after the adjustments, as information bytes 48..58 (index 0
  // is byte 48).
  const BYTE* GetOptions() const { return m_opt; }

 private:
  typedef int (*CLASSIFY)(const BYTE* text, int bytesLeft, int& charLen);

  bool Start(const void* text, int size, bool query);
  int SplitRuns(CLASSIFY classify);
  bool AddRun(LONG start, BYTE charClass);
  bool IsJoining(const BYTE* ch) const;
  void OpenSearchTables(bool query);
  int CharLength(LONG pos) const;
  bool IsSplitChar(const TEXT_FIELD_ITEM& item, LONG pos, int len) const;

  // Term production.
  bool IdeographTerm(TEXT_TERM& term, const TEXT_RUN& run);
  bool SingleCharacter(TEXT_TERM& term, const TEXT_RUN& run);
  bool Bigram(TEXT_TERM& term, const TEXT_RUN& run);
  bool MatchWord(TEXT_TERM& term, const TEXT_RUN& run);
  bool AllWords(TEXT_TERM& term, const TEXT_RUN& run);
  bool FullWidthCharacter(TEXT_TERM& term);
  bool FullWidthPiece(TEXT_TERM& term, const TEXT_RUN& run);
  bool FullWidthSymbol(TEXT_TERM& term);
  bool LetterCharacter(TEXT_TERM& term);
  bool LetterWord(TEXT_TERM& term, const TEXT_RUN& run);
  bool OtherCharacter(TEXT_TERM& term, const TEXT_RUN& run);
  bool BindToken(TEXT_TERM& term);
  bool LookUpCharacter(TEXT_TERM& term);
  bool LookUpWord(TEXT_TERM& term);
  void FoldAndLower(TEXT_TERM& term, bool fold);
  void SetTerm(TEXT_TERM& term, LONG pos, int len, DWORD kind) const;
  bool Push(const TEXT_TERM& term);
  bool Pop(TEXT_TERM& term);
  LONG RunBytesLeft(const TEXT_RUN& run) const { return run.end + 1 - m_cursor; }
  void NextRun();

  CTextIndexCore* m_core;
  // Information bytes 48..58 after the adjustments.
  BYTE m_opt[11];
  bool m_wide;
  bool m_indexing;
  int m_unit;           // bytes of one unit: 2 wide, 1 narrow
  int m_unmatchedUnit;  // 2, 4 or 0
  int m_bigramStep;     // 2 indexing, 4 searching, 0 without bigrams
  int m_longestLetter;  // full-width piece: 32 bytes when folding, else 16
  int m_letterWord;     // letter word: 16 bytes, 32 when wide
  char m_joinChars[TEXT_INDEX_JOINCHARS_SIZE + 2];
  WCHAR m_joinCharsW[TEXT_INDEX_JOINCHARS_SIZE / 2 + 1];

  const BYTE* m_text;
  LONG m_size;
  LONG m_cursor;
  TEXT_RUN* m_runs;
  int m_runCount;
  int m_runCapacity;
  int m_curRun;
  int m_runState;  // 0 first pass over an ideograph run, 1 dictionary pass
  bool m_seen[8];  // classes met by the last split

  TEXT_TERM m_pending[SEGMENTER_PENDING_MAX];
  int m_pendingCount;

  CCharTable* m_charTable;
  CDict_HashTable* m_wordTable;
  CDict_HashTable* m_tokenTable;
  // Searching: tables whose open failed are not tried again.
  bool m_charTableFailed, m_wordTableFailed, m_tokenTableFailed;

};
