// CTextIndexCore: the engine behind one opened full-text index. It knows the
// index's files by name, creates a new file set or opens an existing one in
// one core mode, and keeps the information record, the ".in2" head, the field
// table, the stop-word list, the segment table, the term tables and the text
// segmenter. Owns the layout of ".in2" as far as creation writes it and the
// ".fdx" head (indexhead.h has the head's byte table):
//
// ".in2":  +0 the 64-byte head | +64 u32 field count | +68 field count x 64-byte
//          TEXT_FIELD_ITEM | the stop-word list (stopwords.h) | term entries,
//          appended segment by segment | u32 segment count, then 36-byte
//          TEXT_SEGMENT rows (the head's segment position points here).
// ".fdx":  the 64-byte head (version 5, positions 64, end of the used part),
//          then the field-value entries.
//
// Files of an index at folder F and name N are F + N + extension:
// ".inx" (information record, postings), ".in2", ".dic" (character table),
// ".cdc" (word table), ".edc" (token table), ".fdx" and ".f%02x" (per-field
// files). Every engine operation returns an engine result code (TEXTERR_*).
// One core is used by one thread at a time; it takes no locks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fulltext/index/indexhead.h"
#include "fulltext/index/indexrecords.h"
#include "fulltext/index/postings.h"
#include "fulltext/text/textstring.h"
#include "platform/types.h"

class CCharTable;
class CDict_HashTable;
class CDocBitmap;
class CFieldDictSet;
class CHitList;
class COperatorItem;
class COperatorNode;
class CQueryItem;
class CQueryItemList;
class CSegmentBitmap;
class CStopWordList;
class CTerm;
class CTextIndexBuffer;
class CTextPieceList;
class CTextResult;
class CTextSegmenter;
class CWordItem;
class CWordListFile;
class CLongAction;
struct ENTRYINFO;
struct DICT_SHORTHEAD;
struct PATTERN_CHOICE;
struct PATTERN_PART;
struct PATTERN_SUBTERM;
struct DICT_SHORTHEAD;
struct TEXT_PIECE;
struct TEXT_TERM;

// Progress of a long engine operation: the percentage done and the caller's
// progress object; 0 asks the operation to stop.
typedef int (*TEXTINDEX_PROGRESS)(int percent, CLongAction* action);

// Engine result codes.
#define TEXTERR_NULL 0       // success
#define TEXTERR_OPEN 1       // a file cannot be opened or created; a core mode that does not exist
#define TEXTERR_SHORTREAD 2  // the ".in2" head, field table or segment table came up short
#define TEXTERR_WRITE 3      // a write came up short and the user did not choose Retry
#define TEXTERR_NOLIST 4     // an entry list the request needs is absent; a named ".in2" cannot be opened
#define TEXTERR_LISTREAD 5   // reading an entry list failed; a read of a named ".in2" came up short
#define TEXTERR_SERIATE 6    // sorting a term table or the per-field dictionaries failed
#define TEXTERR_NOTABLE 7    // a term table the options require is missing after open
#define TEXTERR_WORKFILE 8   // a work file or a file of a target index cannot be created
#define TEXTERR_EXPRESSION 9 // a search expression does not parse or cannot be evaluated as written
#define TEXTERR_MEMORY 24    // no memory
#define TEXTERR_CANCEL 25    // cancelled through the progress callback

// Core modes.
#define TEXTCORE_CREATE 0     // create a new index
#define TEXTCORE_MERGEBASE 1  // the base index of a merge
#define TEXTCORE_ADD 2        // add documents
#define TEXTCORE_REWRITE 3    // source of an optimisation, target of a merge
#define TEXTCORE_SEARCH 5     // search
#define TEXTCORE_LISTS 6      // entry lists and word listing

// Buffer of the copy that makes a new word table from the system list.
#define TEXTCORE_COPY_BUFFER 1000000

// Frees the search room's objects a core holds while it searches; defined
// beside the search executor, so this room needs only their names.
struct SearchStateDeleter {
  void operator()(CSegmentBitmap* bitmap) const;
  void operator()(CDocBitmap* bitmap) const;
};

class CTextIndexCore {
 public:
  // Information record: version 5, 20 record-number and 8 field-number bits,
  // no documents or segments, ends 128/64/64, options 50, 51 and 54 to 57
  // set and the rest clear; ".in2" head version 5 with every position 64.
  CTextIndexCore();
  // Closes the open files; in the modes that write (create, add, rewrite)
  // saves the character table and closes the current field dictionary;
  // frees everything (a term table opened writable as a table saves itself).
  ~CTextIndexCore();
  CTextIndexCore(const CTextIndexCore&) = delete;
  CTextIndexCore& operator=(const CTextIndexCore&) = delete;

  // Opens the index at `folder` (ending with a path separator) + `name` in
  // `mode`, taking a copy of `info` in every mode. Creation (mode 0) writes
  // every file the options require: the field table of `fieldCount` items,
  // the stop words of the list file `stopList`, a word table copied from the
  // dictionary file `sysWordList` and/or filled from the word-list text
  // `userWordList` (each may be null or empty, and is read only when it
  // opens), and sets information bytes 48, 51 (clear under 52), 59 and 60.
  // An index without position-indexed fields gets ".inx", ".in2" and, with
  // record-indexed fields, ".fdx" and the ".f" files. The other modes open
  // what they need (see the mode constants); searching opens nothing.
  // Returns 0 or an engine result code: 1 for a file that cannot be opened
  // or made and for a mode that does not exist, 2 for a short ".in2", 3 for
  // a write given up, 4 in the list mode for a term table that cannot be
  // opened, 7 when a table the options require is missing, 24. A failed open
  // leaves what it made in the core (the caller deletes it) and may leave
  // files of a new index on disk. Call once per core.
  int Open(const char* folder, const char* name, const char* sysWordList, const char* userWordList,
           const char* stopList, const TEXT_INDEX_INFO& info, DWORD mode, int fieldCount,
           const TEXT_FIELD_ITEM* items);

  // Writes the documents of `buffer` into the index as one new segment
  // (invertedbuilder.h), in the create and add modes. 0 for a null or empty
  // buffer; otherwise the flush's engine result code.
  int AddDocuments(CTextIndexBuffer* buffer);

  // The documents of a search result or of a document-level hit list as one
  // bitmap per segment of this index (segmentbitmap.h), the restriction of a
  // later word evaluation. A new bitmap the caller deletes, or null when
  // memory runs out; documents outside every segment are left out.
  CSegmentBitmap* ResultToSegmentBitmaps(const CTextResult& result) const;
  CSegmentBitmap* HitListToSegmentBitmaps(const CHitList& list) const;

  // Sorts the word table, the token table and the per-field dictionaries of
  // an index opened to create or add documents, so that closing writes their
  // sorted forms. 0, or 6 when one of them fails. Does nothing in the other
  // modes.
  int Finish();
  // Closes the files and drops the term tables and value dictionaries
  // without sorting or saving them, so that the index stays as its last
  // completed close left it: the way out after a failed flush. The core is
  // then good only for deleting.
  void Abandon();

  // Copies a file in blocks of `bufferSize` bytes, asking the disk-full
  // question after a short write (Retry writes the block again). 0; 1 when
  // either file cannot be opened; 3 when a write was given up; 24 without a
  // buffer.
  static int CopyIndexFile(const char* source, const char* target, int bufferSize);

  // Reads the ".in2" head, the field table, the stop-word list and the
  // segment table from the open descriptor into the core. 0; 2 when a read
  // comes up short or a count does not fit the file; 24. What was read
  // before a failure stays in the core (a new index without a segment table
  // keeps its field table and stop words and answers 2).
  int LoadIndexHead(int fd);
  // Reads the segment table of the ".in2" at `path` into the core (replacing
  // it). 0; 4 when the file cannot be opened; 5 for a short read; 24.
  int LoadSegmentTable(const char* in2Path);
  // The field table of the ".in2" at `path` (a head whose field-table
  // position is 0 gives no items). 0; 4 when the file cannot be opened; 5
  // when a read or seek fails; 24.
  static int ReadFieldTable(const char* in2Path, std::vector<TEXT_FIELD_ITEM>& items);

  // Frees the stop-word list and takes `list` (may be null).
  void SetStopList(CStopWordList* list);
  // Makes `path` folder + name + `extension`. False when memory runs out.
  bool FormPath(CTextString& path, const char* extension) const;

  // ---- state -----------------------------------------------------------------
  const TEXT_INDEX_INFO& GetInfo() const { return m_info; }
  TEXT_INDEX_INFO& Info() { return m_info; }
  const TEXT_FILE_HEAD& GetIndexHead() const { return m_head; }
  DWORD GetMode() const { return m_mode; }
  const std::vector<TEXT_FIELD_ITEM>& GetFields() const { return m_fields; }
  DWORD GetLargestFieldWidth() const { return m_largestWidth; }
  const std::vector<TEXT_SEGMENT>& GetSegments() const { return m_segments; }
  // What a flush changes: the ".in2" head and the segment table.
  TEXT_FILE_HEAD& IndexHead() { return m_head; }
  std::vector<TEXT_SEGMENT>& Segments() { return m_segments; }
  CStopWordList* GetStopList() const { return m_stopList.get(); }
  CTextSegmenter* GetSegmenter() const { return m_segmenter.get(); }
  CFieldDictSet* GetFieldDicts() const { return m_fieldDicts.get(); }
  // Open descriptors of ".inx", ".in2" and ".fdx"; 0 when not open.
  int GetInxFile() const { return m_inx; }
  int GetIn2File() const { return m_in2; }
  int GetFdxFile() const { return m_fdx; }

  // The term tables (null when absent). The setters give a table to the
  // core, which owns it from then on (a table it held before is freed); the
  // searching segmenter opens tables on first need and hands them over.
  CCharTable* GetCharTable() const { return m_charTable.get(); }
  CDict_HashTable* GetWordTable() const { return m_wordTable.get(); }
  CDict_HashTable* GetTokenTable() const { return m_tokenTable.get(); }
  void SetCharTable(CCharTable* table);
  void SetWordTable(CDict_HashTable* table);
  void SetTokenTable(CDict_HashTable* table);

  const CTextString& GetFolder() const { return m_folder; }
  const CTextString& GetName() const { return m_name; }
  const CTextString& GetDicPath() const { return m_dicPath; }
  const CTextString& GetCdcPath() const { return m_cdcPath; }
  const CTextString& GetEdcPath() const { return m_edcPath; }
  const CTextString& GetInxPath() const { return m_inxPath; }
  const CTextString& GetIn2Path() const { return m_in2Path; }
  const CTextString& GetFieldPrefix() const { return m_fieldPrefix; }
  const CTextString& GetFdxPath() const { return m_fdxPath; }

 private:
  int FormPaths(const char* folder, const char* name);
  int TakeFieldTable(int fieldCount, const TEXT_FIELD_ITEM* items);
  int Create(const char* sysWordList, const char* userWordList, const char* stopList);
  int CreateFieldFiles();
  int WriteNewIn2();
  int WriteNewInx();
  int MakeWordTable(const char* sysWordList, const char* userWordList);
  int OpenMergeBase();
  int OpenForAdd();
  int OpenForRewrite();
  int OpenForLists();
  int OpenIndexFile(int& fd, const CTextString& path, const char* mode, bool loadHead, bool keepOpen,
                    bool needSegments);
  int LoadIndexHeadFrom(int fd, bool needSegments);
  int LoadIndexHeadAtOnce(int fd);
  int OpenFieldDicts();
  // `withStores`: a large sorted word or token table is opened with its
  // words in a store (adding documents keeps memory bounded).
  void OpenTermTables(bool charsInMemory, bool asTable, bool readOnly, bool withStores = false);
  bool TablesPresent() const;
  bool Wide() const { return m_info.wideText != 0; }

  CTextString m_folder, m_name, m_dicPath, m_cdcPath, m_edcPath, m_inxPath, m_in2Path, m_fieldPrefix, m_fdxPath;
  std::unique_ptr<CCharTable> m_charTable;
  std::unique_ptr<CDict_HashTable> m_wordTable;
  std::unique_ptr<CDict_HashTable> m_tokenTable;
  std::unique_ptr<CFieldDictSet> m_fieldDicts;
  TEXT_INDEX_INFO m_info;
  TEXT_FILE_HEAD m_head;
  std::vector<TEXT_FIELD_ITEM> m_fields;
  DWORD m_largestWidth;
  DWORD m_mode;
  std::unique_ptr<CTextSegmenter> m_segmenter;
  std::unique_ptr<CStopWordList> m_stopList;
  int m_inx, m_in2, m_fdx;
  std::vector<TEXT_SEGMENT> m_segments;
  // The head and segments the last search read (NoteIndexShape).
  std::vector<BYTE> m_searchShape;
  // Kept for the next head read (LoadIndexHeadAtOnce, NoteIndexShape).
  std::vector<BYTE> m_headFront, m_headBack, m_shapeScratch;
  // The heads of a one-part pattern's words, kept for the next pattern
  // (unless they grew large).
  std::vector<DICT_SHORTHEAD> m_patternHeads;
  std::vector<TEXT_FIELD_ITEM> m_loadFields;
  std::vector<TEXT_SEGMENT> m_loadSegments;
  // Hit arrays of finished word walks, handed to the next walks on this
  // index (TakeHitArray, GiveHitArray); a term gives its own back when it is
  // cleared. Used by one search at a time, like the buffers above.
  mutable std::vector<std::unique_ptr<CHitArray>> m_hitPool;

 public:
  // A hit array with nothing in it, from the pool or new; nullptr when
  // memory runs out.
  CHitArray* TakeHitArray() const;
  // Keeps `hits` (owned by the caller until now) for the next walk; freed
  // when the pool is full or memory runs out.
  void GiveHitArray(CHitArray* hits) const;

 private:

  // ---- search (textsearch.cpp, searchfields.cpp, searchpatterns.cpp) -------
 public:
  // Answers one full-text expression (zero-terminated, 16-bit units when the
  // index is wide) over an index opened to search: the matching documents in
  // ascending order with their hit counts; the result's text holds every
  // stop word the search dropped, each followed by two blanks, and its
  // statistic 0 is 1 when there was one. The words of the expression are
  // appended to `terms` when given. A `restriction` with documents limits
  // every word to them. Returns a new result (the caller owns it), or null:
  // when there is nothing to search (an empty expression, words that can
  // match no field) GetSearchError is 0; otherwise it tells the failure
  // (TEXTERR_EXPRESSION with GetSearchErrorText for an expression that does
  // not parse, 1 or 2 for index files, 5 for damaged entries or a word
  // evaluation that failed, 24 for memory).
  CTextResult* Search(const void* query, CTextString* terms, const CTextResult* restriction);
  // Upper-cases `word` in place and takes it as the operator that joins
  // adjacent words in the next search: "AND", "OR", "SUB", "XOR", "PRE" or
  // "NEAR"; any other word changes nothing.
  void SetDefaultOperator(char* word);
  DWORD GetDefaultOperator() const { return m_defaultOp; }
  // The evaluation switches of words (set before each search): count every
  // occurrence of a one-piece word at document level, and check that the
  // pieces of a many-piece word stand in their places.
  void SetExactCount(int on) { m_exactCount = on ? 1 : 0; }
  void SetPhraseCheck(int on) { m_phraseCheck = on ? 1 : 0; }
  int GetExactCount() const { return m_exactCount; }
  int GetPhraseCheck() const { return m_phraseCheck; }
  int GetSearchError() const { return m_searchError; }
  const char* GetSearchErrorText() const;

 private:
  int SearchFail(int code, const char* text = nullptr);
  CTextResult* Evaluate(CQueryItemList& items);
  CTextResult* EvaluateSingle(CWordItem* item);
  CTextResult* Complement(CHitList* list);
  CHitList* NegatedList(CHitList* list, int level);
  int PushOperand(CQueryItemList& stack, CQueryItem* item);
  CHitList* EvaluateWord(CWordItem& item, int level);
  CHitList* EvaluateOperand(CQueryItem* operand, int level);
  int OpenTermReader();
  // Keeps the shape of the index a search has read; a new one, or none
  // (ForgetIndexShape), makes the dictionaries forget the heads they hold.
  void NoteIndexShape();
  void ForgetIndexShape();
  int OpenFieldFiles();
  int ExpandTerm(const CWordItem& item, CTerm& term);
  int ExpandText(const CTextString& text, std::vector<PATTERN_SUBTERM>& out);
  int ApplyOperator(COperatorItem* op, CQueryItemList& stack);
  int ApplyNot(COperatorItem* op, CQueryItemList& stack);
  int ApplySub(COperatorItem* op, CQueryItemList& stack);
  int ApplyDistance(COperatorItem* op, CQueryItemList& stack);
  int ApplyPair(COperatorItem* op, CQueryItemList& stack);
  CHitList* EvaluateGroup(COperatorNode& node);
  CHitList* CombineLists(CQueryItemList& lists, const COperatorItem& op, int level);
  CHitList* EvaluateTermBatch(COperatorNode& node);
  CHitList* CombineTerms(int code, CTerm** terms, int count, const COperatorItem& op, const int* distances);
  CHitList* NewHitList(int level);
  CTerm* NewTerm();
  CDocBitmap* NewRangeBitmap();
  // Field terms.
  CDocBitmap* EvaluateFieldTerm(const CWordItem& item);
  int MarkFieldWords(const CWordItem& item, CDict_HashTable& dict, CDocBitmap& bitmap);
  int MarkFieldRange(int compare, const CTextString& value, CDict_HashTable& dict, CDocBitmap& bitmap);
  int DecodeFieldEntry(ULONGLONG newest, CDocBitmap& bitmap);
  void FoldValue(CTextString& value, bool fold) const;
  // Pattern terms.
  bool IsPatternTerm(CWordItem& item) const;
  CHitList* EvaluatePatternTerm(const CWordItem& item, int level);
  CHitList* EvaluatePatternAlternatives(const CWordItem& item, int level);
  int PatternHeads(const PATTERN_PART& part, std::vector<DICT_SHORTHEAD>& heads);
  CTerm* NewAlternative(const std::vector<PATTERN_SUBTERM>& subterms, int fieldCount, const int* fields);
  int SplitPattern(const TEXT_PIECE& piece, std::vector<PATTERN_PART>& parts);
  int ExpandPattern(const PATTERN_PART& part, std::vector<PATTERN_CHOICE>& choices);
  int AddReportedStop(const TEXT_TERM& t);

  DWORD m_defaultOp = 0;
  int m_exactCount = 0;
  int m_phraseCheck = 1;
  int m_searchError = 0;
  std::string m_searchErrorText;
  // The restriction of the running search: per segment for the terms, and
  // over the index's range for field terms and complements.
  std::unique_ptr<CSegmentBitmap, SearchStateDeleter> m_termRestriction;
  std::unique_ptr<CDocBitmap, SearchStateDeleter> m_restrictionBitmap;
  // Stop words dropped by the running search.
  int m_stopDropped = 0;
  CTextString m_stopReport;

  // ---- optimisation (entrymerge.cpp, optimize.cpp) -------------------------
 public:
  // Rewrites an index opened in the rewrite mode into one segment at
  // `folder` (ending with a separator) + `name`, in batches of terms bounded
  // by `budget` bytes (a term larger than the budget grows its batch), every
  // term and field value with one entry. Reports progress after each batch;
  // a 0 answer stops (at the 0 % report, once the first term table is done).
  // The source's ".inx", ".in2" and ".fdx" are closed afterwards whatever
  // the result. 0; 1 or 3 when copying a table failed; 3 (write given up);
  // 5 (a source entry cannot be read or merged); 8 (a work file or target
  // file cannot be made); 24 (no memory, or no segment); 25 (stopped).
  int Optimize(const char* folder, const char* name, DWORD budget, TEXTINDEX_PROGRESS progress,
               CLongAction* action);
  // The per-field part of Optimize: copies the value dictionaries, merges
  // every value's ".fdx" entries into one and writes the target ".fdx";
  // `fdxEnd` receives its end. The same codes.
  int OptimizeFieldFiles(DWORD budget, const char* folder, const char* name, ULONGLONG& fdxEnd,
                         TEXTINDEX_PROGRESS progress, CLongAction* action);

  // The merged entry of one term from its entries of several segments (oldest
  // first, each as stored but with the previous-entry position holding its
  // segment's index): writes at the cursor the document set over the R =
  // `rangeSize` documents from the first segment's first document, then the
  // block directory with neighbouring blocks joined up to 1,000 bytes, and
  // aligns. Raises `head`'s directory offset by the document set's bytes,
  // sets `summary`'s block count and returns the largest merged block; -1
  // when an entry cannot be decoded or the merged entry cannot be coded.
  // The output holds MergedEntryBound bytes at the cursor.
  LONG MergeTermEntries(BYTE*& cursor, short& bitPos, const BYTE* entries, DWORD length, TERM_ENTRY_HEAD& head,
                        TERM_ENTRY_FIELDS& summary, DWORD rangeSize);
  // The same for the ".fdx" entries of one field value: L(4,2) of the
  // document count, align, the merged document set; `head`'s second word
  // gets the bytes written. The advanced cursor, or null on bad entries.
  BYTE* MergeFieldEntries(BYTE* cursor, short& bitPos, const BYTE* entries, DWORD length, TERM_ENTRY_HEAD& head,
                          DWORD rangeSize);
  // Room the merged entries of `docs` documents and `blocks` blocks over R
  // documents can take at the cursor.
  static ULONGLONG MergedEntryBound(DWORD docs, DWORD blocks, DWORD rangeSize);
  // Sizes the mergers' scratch for the segment table: one record per
  // segment, one number per document. False when memory runs out.
  bool ReserveMergeScratch();
  void FreeMergeScratch();

 private:
  std::vector<DWORD> m_mergeDocs;
  std::vector<TERM_ENTRY_FIELDS> m_mergeEntries;

  // ---- entry lists (entrylists.cpp) ----------------------------------------
 public:
  // The number of entries of a list: kind 0 the character table's slots (0
  // without one), 1 the word table (0 without one), 2 the token table, any
  // other kind the value dictionary of field `fieldNo` (0 when absent).
  LONG GetEntryCount(int kind, DWORD fieldNo);
  // Entry `n` (from 1, in the list's stored order) with its documents and
  // hits: with `countHits` hits are counted at field level, otherwise each
  // document counts one hit; a value counts its documents as hits. 0; 4 when
  // the list is absent; 5 when the entry cannot be read; 24.
  int GetEntryInfo(int kind, LONG n, int countHits, ENTRYINFO& info, DWORD fieldNo);
  // Writes the words of a list that match `text` (a pattern when it holds
  // "*", "?" or "~"; the character table takes exact characters only) into a
  // new word-list file at `path`, with their document counts when asked.
  // The closed file, owned by the caller, or null on failure.
  CWordListFile* ListWords(const void* text, int kind, int withCounts, const char* path, DWORD fieldNo);

 private:
  int CountEntry(const void* text, const DICT_SHORTHEAD& head, int level, DWORD& docs, DWORD& hits);
  bool CountValue(ULONGLONG newest, CDocBitmap& bitmap, DWORD& docs);
};
