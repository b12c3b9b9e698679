// CDict_HashTable: the term dictionary of a full-text index (word table
// ".cdc", token table ".edc", the value dictionaries of the per-field set).
// While an index is built it is an open-addressing hash table in memory,
// saved in a working form; Seriation sorts it and builds a perfect hash, and
// the sorted form is then searched on disk. Owns both stored forms:
//
// Head, 38 bytes at offset 0 of both forms (little-endian, unpadded):
//   off width  field
//     0  i32   node block count
//     4  i32   text block count
//     8  i32   bytes still free in the last text block
//    12  i32   nodes still free in the last node block
//    16  i32   word count
//    20  i32   bucket count (7927 for a new table; the word count once sorted)
//    24  u8    sorted: 1 for the sorted form
//    25  i32   sorted form: offset of the first entry
//    29  i32   sorted form: offset of the g table of the perfect hash
//    33  i32   sorted form: word width, bytes of the longest word
//    37  u8    wide: words are UCS-2
//
// Working form: the head (sorted 0); every node block in chain order, each
// 8192 nodes of 33 bytes (4 bytes that held a word pointer, written 0 and
// ignored on reading, then the 29-byte entry head of entryhead.h); then every
// text block in chain order, 1,000,000 bytes each, holding the words in node
// order, each followed by two zero bytes. A block's words end at its last
// byte or at two zero bytes where a word would begin.
//
// Sorted form:
//   the head (sorted 1, both offsets and the word width set);
//   perfect-hash head, 28 bytes: u32 key count, u32 g-table size m,
//     i32 class count c, i32 longest key L (= word width), 12 bytes of 0;
//   c weight tables of L x 12 bytes: per key position three i32 weights;
//   the class map, 256 bytes: the weight table of each byte value;
//   at the g-table offset: m x i32;
//   at the entries offset: per word in sorted order (bytes, or 16-bit units
//     when wide), the word zero-filled to word width + 2 bytes, then its
//     29-byte entry head.
// An empty sorted dictionary has no perfect-hash part; both offsets are 38.
//
// Words are zero-terminated texts in the dictionary's width (UCS-2 units
// when wide, stored as their bytes in memory order) and never empty.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fulltext/dict/entryhead.h"
#include "fulltext/dict/perfecthash.h"
#include "fulltext/text/scratchfile.h"
#include "fulltext/text/textstring.h"
#include "platform/types.h"

class CTextStringList;

#define DICT_FILEHEAD_SIZE 38
#define DICT_HASHHEAD_SIZE 28
#define DICT_CLASSMAP_SIZE 256
#define DICT_INITIAL_BUCKETS 7927
#define DICT_NODES_PER_BLOCK 8192
#define DICT_NODE_SIZE 33
#define DICT_NODEBLOCK_SIZE (DICT_NODES_PER_BLOCK * DICT_NODE_SIZE)
#define DICT_TEXTBLOCK_SIZE 1000000
// A sorted entry is the word width plus these bytes (terminator and head).
#define DICT_ENTRY_EXTRA 31
#define DICT_PAGE_ENTRIES 1000
// Words given out by NextTouched are cut to this many bytes.
#define DICT_TOUCHED_WORD_MAX 256
// Longest word a word list may contribute: the length hint is one signed byte.
#define DICT_WORDLIST_MAXWORD 127
// Lookups of one open that read the g table's three values from the file;
// the next one reads the whole table in. A search that opens the index for
// itself stays below it; a long-lived one spares three reads a word.
#define DICT_GTABLE_LOAD_AFTER 256
// Words whose heads a read-only sorted file remembers at most.
#define DICT_LOOKUP_CACHE_WORDS 4096

// One word of the table: its text inside a text block and its entry head.
struct DICT_NODE {
  BYTE* word = nullptr;
  LONG length = 0;  // bytes, terminator excluded
  // The word's first four bytes (zeros after a shorter word): a probe
  // compares them before the word, which a bigram then never needs.
  DWORD lead = 0;
  DICT_ENTRYHEAD head;
};

class CDict_HashTable {
 public:
  // Empty dictionary: no file, read-only, nothing loaded.
  CDict_HashTable();
  // Constructs, then creates (`create`) or opens the file; the outcome is
  // not reported: the next operation finds out (IsOpen tells).
  CDict_HashTable(const char* path, bool create, bool asTable, bool readOnly, bool wide);
  // Closes (saving a loaded writable table).
  ~CDict_HashTable();
  CDict_HashTable(const CDict_HashTable&) = delete;
  CDict_HashTable& operator=(const CDict_HashTable&) = delete;

  // ---- life ----------------------------------------------------------------

  // Closes any file, then makes `path` a new empty dictionary of 7927
  // buckets, opened for update; the table is loaded and modified. False when
  // the file cannot be created.
  bool Create(const char* path, bool wide);
  // Closes any file, then opens `path` ("rb" when read-only, else "rb+").
  // `asTable` loads every word into the hash table (either stored form);
  // otherwise only the head is read and a sorted file is ready for lookups
  // on disk. False, with nothing open, when the file cannot be opened or
  // does not hold a well-formed dictionary.
  bool Open(const char* path, bool readOnly, bool asTable);
  // Open on the stored path.
  bool Reopen(bool readOnly, bool asTable);
  // Sorted form opened for lookups: reads the perfect-hash head, weight
  // tables and class map (the g table stays on disk until this open has
  // made DICT_GTABLE_LOAD_AFTER lookups, then it is read whole). True for an empty
  // dictionary, which has none; false for a working-form or loaded table,
  // or tables that do not fit the file. Lookups load it themselves on need.
  bool LoadHash();
  // Saves when the table is loaded and the file is writable (working form
  // while unsorted, sorted form after Seriation), closes the file and frees
  // every block, table and buffer. False when the save failed; the file is
  // closed anyway.
  bool Close();
  // Closes the file and frees everything without saving: the file stays as
  // the last save left it.
  void Discard();

  // ---- the table in memory -------------------------------------------------

  // The word's head, inserting the word with a zeroed head when absent (the
  // table grows once the word count exceeds half the bucket count). Null
  // when no table is loaded, the word is empty or longer than a text block
  // allows, memory runs out, or the word is new and the table was put in
  // sorted order by Seriation (it then takes no new words until closed and
  // reopened). The head stays valid until the table is closed.
  DICT_ENTRYHEAD* Add(const void* word);
  // Add for a text of `length` bytes whose length the caller knows: the
  // word is the text up to its first terminator, as Add takes it.
  DICT_ENTRYHEAD* AddBytes(const BYTE* text, int length);
  // Indexing: starts loading the first bucket of a word (1 to 4 bytes)
  // that a lookup a few words later reads, and queues its place for that
  // lookup; lookups take the queued places in the order they were queued
  // (a word looked up without one, or a place never taken, costs nothing
  // but the queue's compare). The bucket of the word queued
  // PREFETCH_NODE_LAG calls before is at hand by then: the node it names
  // starts loading too. At most PREFETCH_QUEUE places wait; an older one
  // gives way.
  void Prefetch(const BYTE* word, int length) const;
  static constexpr unsigned PREFETCH_QUEUE = 8;
  static constexpr unsigned PREFETCH_NODE_LAG = 2;
  // Add, then copies all 29 bytes of `head` into the word's head.
  DICT_ENTRYHEAD* AddWithHead(const void* word, const DICT_ENTRYHEAD& head);
  // The word's head in the loaded table, or null.
  DICT_ENTRYHEAD* Find(const void* word);
  // Sorts the words and builds the perfect hash; Close then writes the
  // sorted form. Reopens the file as a writable table first when it is not
  // loaded. Returns the builder's try count (1 for an empty dictionary,
  // which only becomes sorted); 0 on failure, after printing
  // "CDict_HashTable::Seriation: m_pH == NULL, nTry=%d" to standard output,
  // and the table stays unsorted and takes words as before.
  int Seriation();

  // Nodes whose working hit count is above 0, in word order: SortTouched
  // collects them (false when no table is loaded or memory runs out),
  // NextTouched gives each head with its word cut to 256 bytes (128 units).
  bool SortTouched();
  bool HasMoreTouched() const { return m_touchedPos < m_touched.size(); }
  // Starts the iteration over the same sorted words again.
  void RewindTouched() { m_touchedPos = 0; }
  DICT_ENTRYHEAD* NextTouched(CTextString& word);
  // The same with the whole word in place (valid until the table changes).
  DICT_ENTRYHEAD* NextTouchedWord(const BYTE*& word, int& length) {
    if (m_touchedPos >= m_touched.size()) return nullptr;
    if (m_touchedPos + TOUCHED_AHEAD < m_touched.size())
      __builtin_prefetch(&m_touched[m_touchedPos + TOUCHED_AHEAD]->head);
    DICT_NODE* node = m_touched[m_touchedPos++];
    word = node->word;
    length = node->length;
    return &node->head;
  }
  // The same without copying the word.
  DICT_ENTRYHEAD* NextTouchedHead() {
    if (m_touchedPos >= m_touched.size()) return nullptr;
    if (m_touchedPos + TOUCHED_AHEAD < m_touched.size())
      __builtin_prefetch(&m_touched[m_touchedPos + TOUCHED_AHEAD]->head);
    return &m_touched[m_touchedPos++]->head;
  }
  // The walk in word order meets nodes all over memory: the one a few
  // steps ahead starts loading. (The prefetch stays in the walk itself: a
  // function holding nothing but a prefetch counts to GCC as one without
  // effects, and its calls are dropped.)
  static constexpr size_t TOUCHED_AHEAD = 8;

  // ---- the sorted file -----------------------------------------------------
  // These work on a sorted file opened without `asTable`; on anything else
  // they find nothing. A failed read also finds nothing.

  // The word's entry index by the perfect hash, or the word count when the
  // word cannot be present (longer than the word width: then nothing is
  // read). The caller still compares the word stored at the index.
  LONG IndexOf(const void* word);
  // Reads entry IndexOf(word) into the entry buffer and checks its word;
  // returns the head inside the buffer (valid until the next FindEntry) and
  // remembers the entry for WriteBackEntry, or null (forgetting it).
  // `index` receives the index, the word count when absent.
  DICT_ENTRYHEAD* FindEntry(const void* word, LONG& index);
  // The short head alone. On a read-only sorted file the heads found are
  // remembered (up to DICT_LOOKUP_CACHE_WORDS words, then forgotten at
  // once) until ForgetLookups: an owner that sees the index change calls it.
  bool GetHead(const void* word, DICT_SHORTHEAD& head);
  void ForgetLookups() { m_lookups.clear(); }
  bool GetFullHead(const void* word, DICT_ENTRYHEAD& head);
  // Entry n (1-based) in sorted order: its word (in the dictionary's width)
  // and short head. Leaves the entry buffer alone.
  bool GetEntryByNo(LONG n, CTextString& word, DICT_SHORTHEAD& head);
  // Writes the entry buffer back where FindEntry read it. True when nothing
  // is remembered; false when the file is read-only or the write fails.
  bool WriteBackEntry();

  // Paged iteration over the entries (1000 per page). Rewind fails unless
  // the file is sorted. Next returns the head inside the page, which the
  // caller may change; unless the file is read-only each page is written
  // back when it is left and when HasNext reaches the end (a failed write is
  // counted in WriteBackFailures). Null at the end.
  bool Rewind();
  bool HasNext();
  DICT_ENTRYHEAD* Next();
  DICT_ENTRYHEAD* NextWithWord(CTextString& word);
  // Positions the iteration at the word, or at the first entry after it.
  // False when the file is not sorted or a read fails.
  bool SeekWord(const void* word);

  // Lookups by pattern (zero-terminated, in the dictionary's width). The
  // first '*', '?' or '~' decides: none, the exact word; '~', every entry
  // from the text before it to the text after it, both included; '*' or
  // '?', every entry that begins with the text before it and matches the
  // whole pattern ('*' any run, '?' one character). Results in sorted order.
  // FindMany gives at most `max` heads (0 = no limit); ListWords adds each
  // word to `list` and, when `wantHeads`, its short head to `heads`. False
  // when a read fails or memory runs out (what was found stays).
  bool FindMany(const void* pattern, LONG max, std::vector<DICT_ENTRYHEAD>& heads);
  // The short heads of every match appended to `heads`.
  bool FindManyShort(const void* pattern, std::vector<DICT_SHORTHEAD>& heads);
  bool ListWords(const void* pattern, CTextStringList& list, bool wantHeads, std::vector<DICT_SHORTHEAD>& heads);

  // ---- filling -------------------------------------------------------------

  // Closes this dictionary, reopens it as a writable table, adds every word
  // of the sorted dictionary `other` (new words get zeroed heads, existing
  // ones keep theirs), seriates and closes it. False when either step fails;
  // when `other` cannot be walked this file is left as it was.
  bool CopyWords(CDict_HashTable& other);
  // Adds the words of a word-list text file (`wide`: UCS-2 after a two-byte
  // mark, which must match the dictionary's width): every run of at least
  // two ideographs is a word, and its first two characters get the length
  // hint. Runs longer than 127 bytes are skipped and counted in `skipped`.
  // Opens the dictionary as a writable table first when it is not. When the
  // dictionary changed it is seriated; when nothing changed a file that was
  // already saved is left untouched. The dictionary is closed afterwards.
  // Returns the number of entries added (0 also when the list cannot be
  // read).
  LONG LoadWordList(const char* path, bool wide, LONG* skipped = nullptr);

  // ---- words held on disk while an index is built --------------------------
  // The builder keeps memory bounded by moving words out of the table into
  // the store, a scratch file of records in word order: u16 byte length, the
  // word, its 29-byte head (working fields 0). A word stays in the table when
  // segmentation reads more of it than its presence: a length hint other
  // than 0 and -4 and, with `keepLong`, any word longer than four bytes (the
  // words of word lists). The builder keeps the store up to date; Seriation
  // and saving take the store's words beside the table's, and the stored
  // head counts blocks as if every word had stayed in memory.

  bool IsKept(const BYTE* word, int length, const DICT_ENTRYHEAD& head, bool keepLong) const;
  // Open as a writable table (asTable) for adding to an index, except that
  // the words of a sorted file of more than `storeAbove` words that are not
  // kept go straight to a new store instead of the table. False as Open.
  bool OpenWithStore(const char* path, bool keepLong, LONG storeAbove);
  // The first move: a new store of every word that is not kept, with its
  // head; the block counts so far are remembered. False, with nothing
  // changed, when the file cannot be written or memory runs out.
  bool StartStore(bool keepLong);
  // Drops every word that is not kept from the table; the kept ones keep
  // their heads (at new places). False when memory runs out: before the
  // table changed, or, with kept words, while they were entered again, when
  // the table holds only some of them.
  bool EvictWords(bool keepLong);
  bool HasStore() const { return m_store != nullptr; }
  int StoreFd() const { return m_store ? m_store->Fd() : 0; }
  int64_t StoreBytes() const { return m_storeBytes; }
  // The store becomes `file`, whose [0, bytes) holds `words` records; the
  // old one is removed.
  void ReplaceStore(std::unique_ptr<CScratchFile> file, int64_t bytes, LONG words);
  // A word new to the whole dictionary, in the order the table would have
  // taken it in: counted into the block counts of the stored head.
  void CountNewWord(int length);
  // Words in the table and the store together.
  LONG GetTotalWords() const { return m_wordCount + (m_store ? m_storeWords : 0); }
  // The block counts the stored head gives while there is a store.
  struct BLOCK_COUNTS {
    LONG nodeBlocks = 0, nodeFree = 0, textBlocks = 0, textFree = 0, words = 0, buckets = 0;
  };
  BLOCK_COUNTS GetBlockCounts() const { return m_counts; }
  void SetBlockCounts(const BLOCK_COUNTS& counts) { m_counts = counts; }
  // <0, 0, >0 as word a orders before, with or after word b.
  int CompareWords(const BYTE* a, int alen, const BYTE* b, int blen) const { return Compare(a, alen, b, blen); }

  // ---- state ---------------------------------------------------------------

  bool IsOpen() const { return m_file != 0; }
  bool IsWide() const { return m_wide != 0; }
  // The stored sorted flag: the file is (or, after Seriation, will be
  // saved) in sorted form.
  bool IsSorted() const { return m_sorted != 0; }
  bool IsReadOnly() const { return m_readOnly; }
  bool IsTableLoaded() const { return m_tableLoaded; }
  bool IsModified() const { return m_modified; }
  bool IsHashLoaded() const { return m_hash != nullptr; }
  LONG GetWordCount() const { return m_wordCount; }
  LONG GetBucketCount() const { return m_bucketCount; }
  LONG GetWordWidth() const { return m_wordWidth; }
  LONG GetEntrySize() const { return m_wordWidth + DICT_ENTRY_EXTRA; }
  LONG GetEntriesOffset() const { return m_entriesOffset; }
  LONG GetHashTableOffset() const { return m_hashOffset; }
  LONG GetNodeBlockCount() const { return (LONG)m_nodeBlocks.size(); }
  LONG GetTextBlockCount() const { return (LONG)m_textBlocks.size(); }
  const std::string& GetPath() const { return m_path; }
  LONG WriteBackFailures() const { return m_writeBackFailures; }

  // Bucket count after growing from `count`: the smallest odd n at least
  // 2 count + 1 that no odd i from 3 to floor(sqrt(n)) + 1 divides.
  static LONG GrownSize(LONG count);
  // Byte length of a zero-terminated word of the given width.
  static int WordBytes(const void* word, bool wide);

 private:
  // Table.
  void FreeAll();
  void StartTable(LONG bucketCount);
  DICT_NODE* FindNode(const BYTE* word, int length) const;
  DICT_NODE* AddNode(const BYTE* word, int length, bool& added);
  bool InsertNode(DICT_NODE* node, std::vector<DICT_NODE*>& buckets, LONG bucketCount) const;
  bool Grow();
  int Compare(const BYTE* a, int alen, const BYTE* b, int blen) const;
  // Sorts nodes by word (byte order, or unit order when wide).
  void SortNodes(std::vector<DICT_NODE*>& nodes) const;

  // Every word of the table and the store in word order: `take(word,
  // length, head)`; false when the store cannot be read or `take` says so.
  // The table's words must be in m_sortedNodes, sorted.
  template <class Take>
  bool WalkAllWords(Take take);
  int SeriateWithStore();
  bool SaveWorkingWithStore(int fd);

  // Stored forms.
  bool ReadFileHead();
  bool Save();
  bool SaveWorking(int fd);
  bool SaveSorted(int fd);
  void StoreHead(BYTE out[DICT_FILEHEAD_SIZE]) const;
  bool LoadWorking();
  bool LoadSorted();
  bool LoadSortedWithStore(bool keepLong);
  bool PrepareEntryBuffer();

  // Sorted file.
  bool FileSorted() const { return m_file != 0 && m_sorted && !m_tableLoaded; }
  int64_t EntryOffset(LONG index) const { return (int64_t)m_entriesOffset + (int64_t)index * GetEntrySize(); }
  bool ReadEntries(LONG first, LONG count, BYTE* out);
  int EntryWordLength(const BYTE* entry) const;
  // <0, 0, >0 as the entry's word compares with the given word.
  int CompareEntry(const BYTE* entry, const BYTE* word, int length) const;
  bool StartsWith(const BYTE* entry, const BYTE* prefix, int length) const;
  LONG LowerBound(const BYTE* word, int length, bool& failed);
  LONG UpperBound(const BYTE* word, int length, bool& failed);
  LONG IndexOfBytes(const BYTE* word, int length);
  // Reads the g table of the open sorted file into m_gTable; false, leaving
  // it on disk, when the read fails or memory runs out.
  bool LoadGTable();
  bool FlushPage();
  DICT_ENTRYHEAD* NextEntry(CTextString* word);
  void EntryWord(const BYTE* entry, CTextString& word) const;
  // Walks the matches of a pattern; `take` gets each entry and answers
  // false to stop.
  template <class Take>
  bool WalkPattern(const void* pattern, Take take);

  // Head fields.
  LONG m_textFree = 0;
  LONG m_nodeFree = 0;
  LONG m_wordCount = 0;
  LONG m_bucketCount = 0;
  BYTE m_sorted = 0;
  LONG m_entriesOffset = 0;
  LONG m_hashOffset = 0;
  LONG m_wordWidth = 0;
  BYTE m_wide = 0;

  // Table.
  std::vector<DICT_NODE*> m_buckets;
  // The places Prefetch queued: a word (its length, 0 for none, and
  // lead), its hash and first bucket in a table of `buckets` buckets.
  // Slots m_queueHead to m_queueTail (counting on, modulo the queue) wait.
  struct QUEUED_WORD {
    LONG length = 0;
    DWORD lead = 0, hash = 0, pos = 0;
    LONG buckets = 0;
  };
  mutable QUEUED_WORD m_queue[PREFETCH_QUEUE];
  mutable unsigned m_queueHead = 0, m_queueTail = 0;
  // Node and text blocks come from the system as zero pages, which become
  // resident only where words are written: a table that holds few words, as
  // the builder's between runs, holds few pages of its 1 MB text blocks.
  template <size_t Bytes>
  struct BLOCK_FREE {
    void operator()(void* block) const { FreeBlock(block, Bytes); }
  };
  using TEXT_BLOCK = std::unique_ptr<BYTE[], BLOCK_FREE<DICT_TEXTBLOCK_SIZE>>;
  using NODE_BLOCK = std::unique_ptr<DICT_NODE[], BLOCK_FREE<DICT_NODES_PER_BLOCK * sizeof(DICT_NODE)>>;
  // Zeroed bytes; throws std::bad_alloc when the system has none.
  static void* TakeBlock(size_t bytes);
  static void FreeBlock(void* block, size_t bytes);
  static TEXT_BLOCK NewTextBlock() { return TEXT_BLOCK(static_cast<BYTE*>(TakeBlock(DICT_TEXTBLOCK_SIZE))); }
  // Zero bytes are an empty node (no word, a cleared head).
  static NODE_BLOCK NewNodeBlock() {
    return NODE_BLOCK(static_cast<DICT_NODE*>(TakeBlock(DICT_NODES_PER_BLOCK * sizeof(DICT_NODE))));
  }
  std::vector<TEXT_BLOCK> m_textBlocks;
  std::vector<NODE_BLOCK> m_nodeBlocks;
  // After a successful Seriation: every node in word order, and the hash.
  std::vector<DICT_NODE*> m_sortedNodes;
  bool m_seriated = false;

  std::string m_path;
  int m_file = 0;
  std::unique_ptr<CHashFunction> m_hash;
  // The g table once read whole (m_hash->m_tableSize values), the lookups
  // that read g values from the file before, and whether reading the whole
  // table failed (it is not tried again).
  std::unique_ptr<LONG[]> m_gTable;
  LONG m_diskLookups = 0;
  bool m_gTableFailed = false;
  bool m_readOnly = true;
  bool m_tableLoaded = false;
  bool m_modified = false;
  // Created in this session and not yet saved: the file is still empty.
  bool m_unsaved = false;

  // Heads GetHead found on a read-only sorted file, by word bytes.
  std::unordered_map<std::string, DICT_SHORTHEAD> m_lookups;

  // The page of entries a pattern walk reads, kept between walks.
  std::vector<BYTE> m_walkPage;

  // The entry FindEntry read, and where.
  std::vector<BYTE> m_entry;
  DICT_ENTRYHEAD m_entryHead;
  int64_t m_lastEntryOffset = 0;

  // Paged iteration: the next entry to read, and the page of entries from
  // m_pageStart (raw bytes and their heads).
  LONG m_cursor = 0;
  std::vector<BYTE> m_page;
  std::vector<DICT_ENTRYHEAD> m_pageHeads;
  LONG m_pageStart = 0;
  LONG m_pageFill = 0;
  LONG m_pagePos = 0;
  bool m_pagePending = false;  // read and not yet written back
  LONG m_writeBackFailures = 0;

  std::vector<DICT_NODE*> m_touched;
  size_t m_touchedPos = 0;

  // The store and the block counts of the stored head while there is one.
  std::unique_ptr<CScratchFile> m_store;
  int64_t m_storeBytes = 0;
  LONG m_storeWords = 0;
  BLOCK_COUNTS m_counts;
  // Once words were evicted the kept ones are the first m_keptWords nodes,
  // in blocks that hold nothing else.
  bool m_evicted = false;
  LONG m_keptWords = 0, m_keptNodeBlocks = 0, m_keptTextBlocks = 0;
};
