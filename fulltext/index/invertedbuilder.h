// CInvertedFileBuilder: one flush of the document buffer into a full-text
// index as a new segment. Cuts every position-indexed field of every
// buffered document into terms, puts the hits of the flush in term order
// and writes per term one postings run at the end of ".inx" and one term
// entry in ".in2" (layouts in postings.h); writes one ".fdx" entry per value
// of a record-indexed field; then registers the segment. Owns the spill file
// (".inx" path + "Tmp"), which holds TEXT_HIT records of 14 bytes,
// little-endian: u32 document, u16 field, u32 position, u32 local number.
//
// Memory stays bounded whatever the flush's size: the terms, in the order
// they are written, are cut into groups of at most GetGroupHits() hits (a
// term with more forms a group alone). When the flush has more than one
// group, the spill file's records are first dealt out to one region per
// group behind them, and the term pass reads one group at a time.
//
// The builder never writes what the decoder cannot read: a field whose
// number does not fit the index's field-number bits is not indexed, a
// position beyond POSTING_POSITION_MAX is dropped, and a document entry is
// cut at POSTING_FIELD_HITS_MAX hits per field and POSTING_DOC_ENTRY_MAX
// bytes; what was dropped is counted and logged.
//
// Memory stays bounded across flushes as well: once the word and token
// tables hold more than GetTableWords() words that segmentation can do
// without, the flush is cut into runs at document boundaries (documents
// given in ascending order). A run writes, per term in the order of the term
// pass, the document entries it encoded to a scratch file and leaves the
// table; those words' heads then live in the tables' stores (termdict.h).
// At the end of the flush the runs are merged term by term with the stores
// into the same postings and term entries one pass over all hits gives, and
// the stores are rewritten with the new heads. A run record: the key (u32
// slot of the character table, or u16 length and the word), u32 local
// number, i8 length hint, u8 1 for a term given no postings (stop word),
// then per document u32 entry length, u32 document, the entry's bytes,
// ended by the length 0xFFFFFFFF. After a run's three tables comes u16 per
// local number: the table (0 characters, 1 words, 2 tokens) << 14 | the
// word's length.
//
// A flush that fails leaves the index as it was: the information record,
// the ".in2" head and the segment table are put back, and so are the entry
// heads of the term tables and value dictionaries, so that the next flush
// chains only to registered entries.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "fulltext/dict/entryhead.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/index/enginemem.h"
#include "fulltext/index/indexhead.h"
#include "fulltext/index/indexrecords.h"
#include "fulltext/index/monoarray.h"
#include "fulltext/text/scratchfile.h"
#include "fulltext/text/textstring.h"
#include "platform/types.h"

class CDict_HashTable;
class CTextIndexBuffer;
class CTextIndexCore;
class CTextSegmenter;

#define TEXT_HIT_SIZE 14
#define FIELD_VALUE_HIT_SIZE 8
// Records gathered before they go to the spill file.
#define BUILDER_HIT_BATCH 100
#define BUILDER_VALUE_BATCH 625000
#define BUILDER_POSTINGS_START 50000
#define BUILDER_INX_BUFFER 500000
#define BUILDER_IN2_BUFFER 200000
#define BUILDER_GROUP_HITS 65536
// Bytes of the buffers that gather the records of the group regions.
#define BUILDER_DEAL_BUFFER 1048576
// Records of full arrays gathered for one write of the spill file.
#define BUILDER_SPILL_RECORDS 4096
// Words the word and token tables may hold beyond the kept ones before the
// flush is cut into a run.
#define BUILDER_TABLE_WORDS 32768
// Bytes of the read buffers of all runs together in the merge.
#define BUILDER_MERGE_BUFFERS 524288

// One hit of a term in the current flush (the spill file's record).
struct TEXT_HIT {
  DWORD docNo;
  WORD fieldNo;
  DWORD position;
  DWORD localNo;  // 1, 2, ... in order of first occurrence; 0xFFFFFFFF ends the sorted array
};

// A hit once the flush's hits are in term order: the term is implied by the
// run the record stands in (10 bytes; fields are read by value).
#pragma pack(push, 2)
struct POSTING_HIT {
  DWORD docNo;
  DWORD position;
  WORD fieldNo;
};
#pragma pack(pop)

// Elements in blocks of 4,096 from the engine allocator: growing never
// copies, so never holds the old and the new copy at once.
template <class T>
class CChunkArray {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");

 public:
  CChunkArray() = default;
  ~CChunkArray() { Free(); }
  CChunkArray(const CChunkArray&) = delete;
  CChunkArray& operator=(const CChunkArray&) = delete;

  // False, with the array unchanged, on no memory.
  bool Append(const T& item) {
    if (m_size == m_chunks.size() * CHUNK) {
      T* chunk = static_cast<T*>(EngineAllocUninit(sizeof(T) * CHUNK));
      if (!chunk) return false;
      try {
        m_chunks.push_back(chunk);
      } catch (const std::bad_alloc&) {
        EngineFree(chunk);
        return false;
      }
    }
    m_chunks[m_size / CHUNK][m_size % CHUNK] = item;
    m_size++;
    return true;
  }
  T& operator[](size_t i) { return m_chunks[i / CHUNK][i % CHUNK]; }
  size_t Size() const { return m_size; }
  void Free() {
    for (T* chunk : m_chunks) EngineFree(chunk);
    m_chunks.clear();
    m_size = 0;
  }

 private:
  static constexpr size_t CHUNK = 4096;
  std::vector<T*> m_chunks;
  size_t m_size = 0;
};

// One value of a record-indexed field in one document.
struct FIELD_VALUE_HIT {
  DWORD docNo;
  DWORD localNo;
};

class CInvertedFileBuilder {
 public:
  // Opens ".inx", ".in2", ".fdx" (per-field indexes only) read-write and
  // creates the spill file; allocates the buffers. GetError tells the
  // outcome: 0; 1 when a file cannot be opened (those opened are closed
  // with the builder) or when the information record's field-number width is not 1 to
  // 16 bits (field numbers are 16-bit); 2 when the record cannot be read;
  // 24 when memory runs out.
  CInvertedFileBuilder(CTextIndexCore* core, CTextIndexBuffer* buffer);
  // Frees the buffers, closes and deletes the spill file. After a successful
  // flush the core's information record holds the new ends and counts.
  ~CInvertedFileBuilder();
  CInvertedFileBuilder(const CInvertedFileBuilder&) = delete;
  CInvertedFileBuilder& operator=(const CInvertedFileBuilder&) = delete;

  int GetError() const { return m_error; }

  // The whole flush. 0; 2 when the spill file gives back fewer records than
  // it took; 3 when a write was given up after the disk-full question; 16 or
  // 24 when memory runs out; 1 or 24 when the constructor failed. On any
  // failure the index is left as it was.
  int Flush();

  // Cuts the text at [start, end) of the buffer's block into hits of
  // document `docNo`, field `fieldNo`. Returns the number of hits taken, or
  // -1 when the spill file cannot be written.
  LONG CollectField(LONG start, LONG end, DWORD docNo, DWORD fieldNo);
  // The term pass over the sorted hits; sets the highest document written.
  int WriteTerms(DWORD& highestDoc);
  // Writes the document entry that begins at sorted hit `firstHit` of the
  // term in hand at the cursor (a cleared buffer with room for the term's
  // bound) and returns the number of hit records it consumed; `docNo`
  // receives the document.
  DWORD EncodeDocument(BYTE*& cursor, short& bitPos, DWORD firstHit, DWORD& docNo);

  // The per-field pass over the record-indexed fields.
  int WriteFieldValues();
  // Gathers the values of field `fieldNo` of one document at [start, end)
  // into the current field's dictionary. Returns the values taken, or -1
  // when the spill file cannot be written.
  LONG CollectFieldValues(LONG start, LONG end, DWORD docNo, DWORD fieldNo);
  // Writes one entry per touched value of `dict` at the end of ".fdx",
  // moving `fdxEnd`. 0, 3 or 24.
  int WriteFieldEntries(CDict_HashTable* dict, int fdx, ULONGLONG& fdxEnd);

  // Frees the postings buffer and closes ".inx" and ".in2".
  void CloseFiles();

  // What the flush dropped to stay inside the codes.
  DWORD GetDroppedFields() const { return m_droppedFields; }
  DWORD GetDroppedPositions() const { return m_droppedPositions; }
  DWORD GetDroppedHits() const { return m_droppedHits; }

  // The most hits of one group (65,536 unless set; at least 1). Tests set
  // it low to make many groups of a small flush.
  static DWORD GetGroupHits() { return s_groupHits; }
  static void SetGroupHits(DWORD hits) { s_groupHits = hits ? hits : 1; }
  // The words beyond the kept ones that make a run (32,768 unless set; at
  // least 1). Tests set it low to make many runs and stores of a small build.
  static DWORD GetTableWords() { return s_tableWords; }
  static void SetTableWords(DWORD words) { s_tableWords = words ? words : 1; }

 private:
  // A term of this flush that had entries before: its head and the
  // persistent values it had.
  struct TOUCHED_TERM {
    DWORD localNo;  // the head is m_touchedHeads[localNo - 1]
    LONG postingBytes;
    LONG largestBlock;
    LONG termEntryBytes;
    ULONGLONG newestEntry;
  };
  // A value of a field dictionary met in this flush, to put back.
  struct TOUCHED_VALUE {
    DWORD fieldNo;
    std::string word;  // the value and its terminator
    LONG postingBytes;
    ULONGLONG newestEntry;
  };
  struct DOC_RECORD {
    LONG fieldCount;
    const BYTE* lengths;  // the record's i32 length slots, at least one
    LONG textStart;       // offset of the first field's text in the block
    LONG textEnd;
  };

  bool ReadDocRecord(LONG index, DOC_RECORD& record) const;
  bool FieldTextAt(const DOC_RECORD& record, DWORD fieldNo, LONG& start, LONG& end) const;
  bool SpillHits(bool flush = false);
  bool WriteSpill();
  // Visits every term of the flush in the order of the term pass: the
  // character table slot by slot, then the word and token tables in word
  // order. `visit(head, word)` and `tableDone()`, called after each table
  // walked, return a code; the first that is not 0 ends the walk; the word
  // is only given `withWords`. The word and token tables' touched words
  // must have been sorted (PlanGroups).
  template <class VISIT, class TABLE_DONE>
  int WalkTerms(bool withWords, VISIT&& visit, TABLE_DONE&& tableDone);
  // Gives every term its place in the term order and cuts the order into
  // groups.
  int PlanGroups();
  // Deals the spill file's records out to the regions of their groups.
  int DealOutHits();
  // Puts the hits of group `g` into m_sorted.
  int LoadGroup(DWORD g);
  int SortedRunOf(DWORD local, DWORD hits, DWORD& first);
  int WriteOneTerm(DICT_ENTRYHEAD* head, const CTextString& word, DWORD& highestDoc);
  int AppendToInx(const BYTE* data, DWORD bytes);
  // Writes the buffer's `used` bytes at `flushed`, asking the disk-full
  // question on a short write; moves `flushed`. 0 or 3 (files closed).
  int WriteOut(int fd, CEngineArray<BYTE>& buffer, DWORD& used, ULONGLONG& flushed);
  int RegisterSegment(DWORD highestDoc);
  void RestoreIndex();
  void RestoreFieldValues();
  bool SpillValues();
  int ReloadValues();
  void LogDropped() const;

  // The runs.
  struct RUN {
    int64_t start[3], end[3];  // the three tables' records
    int64_t lengthsAt;         // the u16 per local number
    DWORD locals;
    size_t bitsAt;  // its first bit in m_newBits
  };
  // Cuts the terms gathered so far into a run (see above).
  int CutRun();
  int WriteRunTerm(DICT_ENTRYHEAD* head, const CTextString& word);
  // The tables hold enough words that segmentation can do without.
  bool RunDue() const;
  // The merge of the runs with the stores into the segment's postings and
  // entries; the new stores wait in m_nextStore until the segment is
  // registered.
  int MergeRuns(DWORD& highestDoc);
  int MergeTable(int table, DWORD& highestDoc);
  // The words new to the tables counted in the order they met the tables.
  int CountNewWords();
  // The term entry of the postings run just written; updates the head.
  int PutTermEntry(DICT_ENTRYHEAD* head, DWORD docCount, ULONGLONG runLength, ULONGLONG runStart, DWORD largest);
  CDict_HashTable* TableOf(int table) const;
  bool KeepLong(int table) const;
  bool StoreActive() const;

  CTextIndexCore* m_core;
  CTextIndexBuffer* m_buffer;
  int m_error;
  int m_fieldBits;
  bool m_wide;
  int m_inx, m_in2, m_fdx, m_spill;
  std::string m_spillPath;
  CTextSegmenter* m_segmenter;  // the core's, or m_ownSegmenter
  CTextSegmenter* m_ownSegmenter;

  // Hits: the batch being gathered, then those of one group in term order:
  // term k's run starts at m_firstHit[k] - m_groupBase and has the term's
  // hit count.
  CEngineArray<TEXT_HIT> m_hits;
  DWORD m_hitCount;  // in m_hits
  DWORD m_hitCapacity;
  DWORD m_totalHits;  // gathered in this flush
  CEngineArray<POSTING_HIT> m_sorted;
  DWORD m_runEnd;  // end of the term's run in hand
  CEngineArray<DWORD> m_next;        // by local number: the next free place
  std::vector<DWORD> m_groupStart;  // in the term order; one more ends the last group
  DWORD m_groupCount;
  DWORD m_groupLoaded;  // the group in m_sorted, m_groupCount before the first
  DWORD m_groupBase;
  bool m_spilled;  // the hits went through the spill file
  bool m_dealt;    // ... and were dealt out to the group regions
  CEngineArray<FIELD_VALUE_HIT> m_values;
  DWORD m_valueCount;
  DWORD m_valueCapacity;
  DWORD m_totalValues;
  CEngineArray<BYTE> m_spillRecords;  // full arrays in stored form, not yet written
  DWORD m_spillUsed;                  // records in m_spillRecords

  // The term pass.
  CEngineArray<BYTE> m_postings;
  CEngineArray<BYTE> m_inxBuffer;
  DWORD m_inxUsed;
  CEngineArray<BYTE> m_in2Buffer;
  DWORD m_in2Used;
  CEngineArray<BYTE> m_entry;       // one term or value entry
  CEngineArray<DWORD> m_firstHit;   // by local number: its place in the term order
  CEngineArray<DWORD> m_docs;       // the documents of the term in hand
  CEngineArray<DWORD> m_positions;  // one field group
  CBlockArray m_blocks;
  CChunkArray<DICT_ENTRYHEAD*> m_touchedHeads;  // by local number - 1
  CChunkArray<TOUCHED_TERM> m_oldHeads;         // those that had entries before
  DWORD m_localCount;
  std::vector<TOUCHED_VALUE> m_touchedValues;

  // Logical ends (the data gathered so far) and the positions where the
  // next write of each buffer goes.
  ULONGLONG m_inxEnd, m_in2End, m_fdxEnd;
  ULONGLONG m_inxFlushed, m_in2Flushed, m_fdxFlushed;
  ULONGLONG m_in2Start;   // where this flush's term entries begin
  bool m_in2Written;      // this flush has written over the old segment table
  bool m_in2HeadWritten;  // ... and the ".in2" head
  bool m_fdxHeadWritten;
  TEXT_FILE_HEAD m_oldFdxHead;
  DWORD m_segmentFirst, m_segmentLast;
  DWORD m_lowestDoc;  // lowest document written
  bool m_registered;  // the core's segment table holds the new row
  bool m_committed;

  // The per-field pass: the dictionary and item in hand, local numbers.
  CDict_HashTable* m_valueDict;
  const TEXT_FIELD_ITEM* m_valueItem;
  DWORD m_valueLocals;

  DWORD m_droppedFields, m_droppedPositions, m_droppedHits;

  std::vector<RUN> m_runs;
  CScratchFile m_runFile;
  CScratchWriter m_runOut;
  LONG m_keptWords[3];                         // by table: the words an eviction kept
  std::vector<uint64_t> m_newBits;             // by run and local number: new to its table
  std::unique_ptr<CScratchFile> m_nextStore[3];  // by table
  int64_t m_nextStoreBytes[3];
  LONG m_nextStoreWords[3];
  std::vector<std::pair<DICT_ENTRYHEAD*, DICT_ENTRYHEAD>> m_changedHeads;  // kept heads the merge changed
  CDict_HashTable::BLOCK_COUNTS m_oldCounts[3];
  bool m_countsChanged;

  static DWORD s_groupHits;
  static DWORD s_tableWords;
};
