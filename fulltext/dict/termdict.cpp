// The term dictionary's hash table in memory, its sorting with the perfect
// hash, and its two stored forms (saving, and loading as a table).
#include "fulltext/dict/termdict.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "fulltext/text/lebytes.h"
#include "fulltext/text/textfile.h"

using namespace ftle;

// Wide words are stored as the bytes of their units in memory, which the
// stored forms define as little-endian.
static_assert(std::endian::native == std::endian::little, "stored UCS-2 words are the host's units");

namespace {

// Collects output into large writes; remembers the first failure.
class CBlockWriter {
 public:
  // The buffer is reserved at its full size once and Put does not let it grow beyond that, so
  // filling it causes no further allocation. The class has no destructor: bytes still buffered at
  // the end reach the file only through a last call of Flush.
  explicit CBlockWriter(int fd) : m_fd(fd) { m_buffer.reserve(BUFFER); }
  void Put(const void* bytes, size_t count) {
    const BYTE* p = static_cast<const BYTE*>(bytes);
    // A long run is cut at the buffer's end and continued after the flush. Once a write has failed
    // the loop stops, so callers may go on calling Put and look at the result of the last Flush
    // alone.
    while (count && m_ok) {
      size_t room = BUFFER - m_buffer.size();
      size_t n = count < room ? count : room;
      m_buffer.insert(m_buffer.end(), p, p + n);
      p += n;
      count -= n;
      if (m_buffer.size() == BUFFER) Flush();
    }
  }
  void PutZeros(size_t count) {
    static const BYTE zeros[64] = {};
    while (count) {
      size_t n = count < sizeof zeros ? count : sizeof zeros;
      Put(zeros, n);
      count -= n;
    }
  }
  bool Flush() {
    if (m_ok && !m_buffer.empty())
      m_ok = WriteItems(m_buffer.data(), (int)m_buffer.size(), 1, m_fd) == 1;
    // The buffer is emptied after a failure too, which keeps the room computed in Put above zero.
    m_buffer.clear();
    return m_ok;
  }

 private:
  static const size_t BUFFER = 1 << 20;
  int m_fd;
  bool m_ok = true;
  std::vector<BYTE> m_buffer;
};

bool ReadAt(int fd, int64_t offset, void* buffer, size_t count) {
  // An empty read succeeds without touching the file. Otherwise the range is asked for as a single
  // item, so a partly read range counts as a failure.
  if (count == 0) return true;
  return ReadItemsAt(buffer, (int)count, 1, fd, offset) == 1;
}

// The working-form hash of a word: h = h * 128 + byte.
// The first four bytes of a word, zeros after a shorter one.
inline DWORD WordLead(const BYTE* word, int length) {
  // Starting from zero matters for words under four bytes: the bytes not copied stay zero, and
  // words such as "a" and "ab" get different leads.
  DWORD lead = 0;
  if (length >= 4)
    memcpy(&lead, word, 4);  // one load, for every bigram
  else
    memcpy(&lead, word, (size_t)length);
  return lead;
}

inline DWORD WordHash(const BYTE* word, int length) {
  // This is the loop below written out for four bytes, the length of a bigram. The two must give
  // the same number, since a node is placed and later searched by it. For "ab" the loop gives 97 *
  // 128 + 98 = 12,514.
  if (length == 4) return ((DWORD)word[0] << 21) + ((DWORD)word[1] << 14) + ((DWORD)word[2] << 7) + word[3];
  DWORD h = 0;
  for (int i = 0; i < length; i++) h = h * 128 + word[i];
  return h;
}

// Four bytes hold no zero byte (no zero unit when wide): one word checked.
inline bool NoTerminatorIn4(const BYTE* text, bool wide) {
  // The narrow test finds a zero byte without a loop: subtracting 1 from each byte sets the top
  // bit of a zero byte, and ~v discards bytes whose top bit was set already. The wide test needs
  // both 16-bit halves to be nonzero.
  DWORD v;
  memcpy(&v, text, 4);
  if (wide) return (v & 0xFFFF) && (v >> 16);
  return !((v - 0x01010101u) & ~v & 0x80808080u);
}

bool PassesDivisorTest(LONG n) {
  // Even numbers are refused here, so the loop tries odd divisors alone. Numbers below 3 are
  // refused because the probe step is taken modulo the size minus 2.
  if (n < 3 || n % 2 == 0) return false;
  for (LONG i = 3; (int64_t)(i - 1) * (i - 1) <= n; i += 2)
    if (n % i == 0) return false;
  return true;
}

}  // namespace

// ---- life ----------------------------------------------------------------------

CDict_HashTable::CDict_HashTable() = default;

// The result of Create or Open is not passed on; after a failure the object holds no file and no
// loaded table.
CDict_HashTable::CDict_HashTable(const char* path, bool create, bool asTable, bool readOnly, bool wide) {
  if (create)
    Create(path, wide);
  else
    Open(path, readOnly, asTable);
}

// Destruction goes through Close, so a table open for writing is saved here, but a failed save
// goes unnoticed. Callers who need the result must call Close themselves.
CDict_HashTable::~CDict_HashTable() { Close(); }

int CDict_HashTable::WordBytes(const void* word, bool wide) {
  // A null word counts as empty. The result is in bytes for both widths: a wide word of two units
  // gives 4.
  if (!word) return 0;
  if (!wide) return (int)strlen(static_cast<const char*>(word));
  const WCHAR* w = static_cast<const WCHAR*>(word);
  size_t n = 0;
  while (w[n]) n++;
  return (int)(n * 2);
}

LONG CDict_HashTable::GrownSize(LONG count) {
  // The sum is taken in 64 bits because doubling a large count would overflow a LONG.
  // GrownSize(10) starts at 21, which 3 divides, and returns 23. The search ends at 0x7FFFFFFF at
  // the latest.
  int64_t n = 2 * (int64_t)count + 1;
  if (n < 3) n = 3;
  while (n < 0x7FFFFFFF && !PassesDivisorTest((LONG)n)) n += 2;
  return (LONG)n;
}

void* CDict_HashTable::TakeBlock(size_t bytes) {
  // Anonymous mappings arrive filled with zeros, and AddNode counts on that: it copies a word
  // without writing its two terminating bytes. A failed mapping is thrown as bad_alloc, so the
  // handlers around the callers deal with it like any other lack of memory.
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void CDict_HashTable::FreeBlock(void* block, size_t bytes) {
  if (block) munmap(block, bytes);
}

// Returns the object to its state without a table. The path and the width stay, and the path is
// what Reopen uses afterwards. Pointers to nodes or heads handed out earlier are dead after this
// call.
void CDict_HashTable::FreeAll() {
  m_buckets.clear();
  m_buckets.shrink_to_fit();
  m_textBlocks.clear();
  m_nodeBlocks.clear();
  m_sortedNodes.clear();
  m_sortedNodes.shrink_to_fit();
  m_seriated = false;
  m_hash.reset();
  m_gTable.reset();
  m_lookups.clear();
  m_diskLookups = 0;
  m_gTableFailed = false;
  m_entry.clear();
  m_lastEntryOffset = 0;
  m_page.clear();
  m_page.shrink_to_fit();
  m_pageHeads.clear();
  m_pageHeads.shrink_to_fit();
  m_cursor = m_pageStart = m_pageFill = m_pagePos = 0;
  m_pagePending = false;
  m_touched.clear();
  m_touchedPos = 0;
  m_store.reset();
  m_storeBytes = 0;
  m_storeWords = 0;
  m_counts = BLOCK_COUNTS();
  m_evicted = false;
  m_keptWords = m_keptNodeBlocks = m_keptTextBlocks = 0;
  m_textFree = m_nodeFree = m_wordCount = m_bucketCount = 0;
  m_entriesOffset = m_hashOffset = m_wordWidth = 0;
  m_sorted = 0;
  m_tableLoaded = false;
  m_modified = false;
  m_unsaved = false;
}

bool CDict_HashTable::Create(const char* path, bool wide) {
  Close();
  if (!path) return false;
  m_path = path;
  // Opening with "wb+" empties an existing file at once. Nothing is written here; head and blocks
  // follow when Save runs, at the latest in Close.
  m_file = OpenFile(path, "wb+");
  if (!m_file) return false;
  try {
    StartTable(DICT_INITIAL_BUCKETS);
  } catch (const std::bad_alloc&) {
    CloseFile(m_file);
    m_file = 0;
    FreeAll();
    return false;
  }
  m_wide = wide ? 1 : 0;
  m_readOnly = false;
  m_tableLoaded = true;
  m_modified = true;
  m_unsaved = true;
  m_entriesOffset = m_hashOffset = DICT_FILEHEAD_SIZE;
  return true;
}

// The head is read first because it decides the rest: with asTable the sorted or the working form
// is loaded whole, otherwise just the buffer for single entries is prepared. Any failure,
// including lack of memory halfway through, ends in Discard, which does not save, so a half-filled
// table is not written back over the file.
bool CDict_HashTable::Open(const char* path, bool readOnly, bool asTable) {
  Close();
  if (!path) return false;
  m_path = path;
  m_file = OpenFile(path, readOnly ? "rb" : "rb+");
  if (!m_file) return false;
  m_readOnly = readOnly;
  bool ok = false;
  try {
    ok = ReadFileHead();
    if (ok && asTable) {
      ok = m_sorted ? LoadSorted() : LoadWorking();
      if (ok) m_tableLoaded = true;
    } else if (ok) {
      ok = PrepareEntryBuffer();
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    Discard();
    return false;
  }
  return true;
}

bool CDict_HashTable::Reopen(bool readOnly, bool asTable) {
  // The path is copied first, because Open closes this dictionary and assigns m_path while it
  // still uses the pointer it was given. That Close also saves a writable table before the file is
  // read again.
  std::string path = m_path;
  return Open(path.c_str(), readOnly, asTable);
}

bool CDict_HashTable::Close() {
  bool ok = true;
  // A loaded, writable table is written out in full, whether or not it was changed. A sorted file
  // opened without its table has at most a page of changed heads to write, which FlushPage does.
  // Everything is released afterwards even when writing failed.
  if (m_file && m_tableLoaded && !m_readOnly) {
    try {
      ok = Save();
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  } else if (m_file && !m_readOnly && FileSorted()) {
    ok = FlushPage();
  }
  Discard();
  return ok;
}

// Drops table and file without saving. Open uses it after a failure, and Close once it has saved.
void CDict_HashTable::Discard() {
  if (m_file) CloseFile(m_file);
  m_file = 0;
  FreeAll();
  m_readOnly = true;
}

// ---- the table ---------------------------------------------------------------

void CDict_HashTable::StartTable(LONG bucketCount) {
  m_buckets.assign(bucketCount, nullptr);
  m_bucketCount = bucketCount;
}

int CDict_HashTable::Compare(const BYTE* a, int alen, const BYTE* b, int blen) const {
  if (!m_wide) {
    int c = memcmp(a, b, (size_t)std::min(alen, blen));
    if (c) return c;
    return alen < blen ? -1 : alen > blen ? 1 : 0;
  }
  // Units are compared as numbers, not as bytes in memory. U+00FF is stored as FF 00 and U+0100 as
  // 00 01, so memcmp would put U+0100 first. When all common units agree, the shorter word comes
  // first.
  int units = std::min(alen, blen) / 2;
  for (int i = 0; i < units; i++) {
    WCHAR x = (WCHAR)(a[2 * i] | (a[2 * i + 1] << 8));
    WCHAR y = (WCHAR)(b[2 * i] | (b[2 * i + 1] << 8));
    if (x != y) return x < y ? -1 : 1;
  }
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}

namespace {

// Most words sorted by bytes of their numbers rather than by comparisons:
// above it, the second array the byte passes need would cost more memory
// than the time is worth.
const size_t SORT_RADIX_MAX = 131072;

}  // namespace

void CDict_HashTable::SortNodes(std::vector<DICT_NODE*>& nodes) const {
  // Sorting by the words' first bytes packed into a number settles almost
  // every comparison without touching the words, which lie scattered over
  // the text blocks; equal prefixes fall back to the whole words. Words hold
  // no zero byte (unit), so the zero padding orders a shorter word first.
  std::vector<std::pair<uint64_t, DICT_NODE*>> keyed(nodes.size());
  // The given vector is changed only in the last loop, so a bad_alloc on the way leaves its order
  // as it was.
  for (size_t i = 0; i < nodes.size(); i++) {
    const DICT_NODE* node = nodes[i];
    uint64_t key = 0;
    if (node->length >= 8) {
      // Eight bytes of the word in one load.
      const uint64_t v = GetU64(node->word);
      // The first character must end up in the highest bits for the number to sort like the word.
      // The wide form reverses the order of the units but keeps each unit's value; the narrow form
      // reverses all eight bytes.
      key = m_wide ? (v & 0xFFFF) << 48 | (v >> 16 & 0xFFFF) << 32 | (v >> 32 & 0xFFFF) << 16 | v >> 48
                   : __builtin_bswap64(v);
    } else if (node->length == 4) {
      const uint64_t v = GetU32(node->word);
      // The wide word 2D 4E 87 65 loads as 0x65874E2D and becomes 0x4E2D658700000000: first unit
      // on top, second below it, zeros for the missing rest.
      key = m_wide ? (v & 0xFFFF) << 48 | (v >> 16) << 32 : (uint64_t)__builtin_bswap32((uint32_t)v) << 32;
    } else if (m_wide) {
      for (int u = 0; u < 4; u++) {
        WCHAR unit = 2 * u + 1 < node->length ? (WCHAR)(node->word[2 * u] | (node->word[2 * u + 1] << 8)) : 0;
        key = (key << 16) | unit;
      }
    } else {
      for (int b = 0; b < 8; b++) key = (key << 8) | (b < node->length ? node->word[b] : 0);
    }
    keyed[i] = {key, nodes[i]};
  }
  auto before = [this](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return Compare(a.second->word, a.second->length, b.second->word, b.second->length) < 0;
  };
  // Small sets do not repay eight counting passes, and very large ones would need too big a second
  // array. Both paths lead to the same order.
  if (keyed.size() < 256 || keyed.size() > SORT_RADIX_MAX) {
    std::sort(keyed.begin(), keyed.end(), before);
  } else {
    // The numbers by bytes, lowest first, passing over the bytes every
    // number shares (a bigram's four low ones); then the words of equal
    // numbers, which only words longer than the number can share.
    std::vector<std::pair<uint64_t, DICT_NODE*>> other(keyed.size());
    for (int shift = 0; shift < 64; shift += 8) {
      size_t count[256] = {};
      for (const auto& k : keyed) count[(k.first >> shift) & 0xFF]++;
      // When all numbers have the same byte at this shift, the pass could not change the order and
      // is skipped.
      if (count[(keyed[0].first >> shift) & 0xFF] == keyed.size()) continue;
      size_t at = 0;
      // Turns the counts into start positions: counts 2, 0, 3 become 0, 2, 2.
      for (size_t& c : count) {
        size_t n = c;
        c = at;
        at += n;
      }
      // Elements are moved in their present order, so those with equal bytes keep the order of the
      // earlier passes. Sorting from the lowest byte up works only because of this.
      for (const auto& k : keyed) other[count[(k.first >> shift) & 0xFF]++] = k;
      keyed.swap(other);
    }
    // Finds runs of equal numbers and sorts each by whole words. "international" and
    // "internationalize" share their first eight bytes and meet in such a run.
    for (size_t i = 0; i + 1 < keyed.size();) {
      size_t j = i + 1;
      while (j < keyed.size() && keyed[j].first == keyed[i].first) j++;
      if (j - i > 1) std::sort(keyed.begin() + (std::ptrdiff_t)i, keyed.begin() + (std::ptrdiff_t)j, before);
      i = j;
    }
  }
  for (size_t i = 0; i < nodes.size(); i++) nodes[i] = keyed[i].second;
}

DICT_NODE* CDict_HashTable::FindNode(const BYTE* word, int length) const {
  // The probe step divides by the size minus 2, so a table without buckets, or with fewer than 3,
  // must stop here.
  if (m_bucketCount < 3) return nullptr;
  const DWORD lead = WordLead(word, length);
  DWORD n = (DWORD)m_bucketCount;
  DWORD h = 0, pos = 0;
  bool queued = false;
  // The first waiting place of this word; the places before it were never
  // taken and are dropped.
  for (unsigned i = m_queueHead; i != m_queueTail; i++) {
    const QUEUED_WORD& q = m_queue[i % PREFETCH_QUEUE];
    // The bucket count is part of the match because a position worked out before the table changed
    // size points to the wrong bucket. If nothing matches, the queue stays as it is and the hash
    // is computed afresh.
    if (q.length == length && q.lead == lead && q.buckets == m_bucketCount) {
      h = q.hash;  // at most four bytes: the lead is the word
      pos = q.pos;
      m_queueHead = i + 1;
      queued = true;
      break;
    }
  }
  if (!queued) {
    h = WordHash(word, length);
    pos = h % n;
  }
  DWORD step = 0;  // worked out at the first collision: most probes end at once
  // Load stays at most one half, so an empty bucket ends every probe; the
  // bound only guards a table that broke that promise.
  for (DWORD probes = 0; probes < n; probes++) {
    DICT_NODE* node = m_buckets[pos];
    if (!node) return nullptr;
    // The lead already covers the first four bytes, so memcmp starts at the fifth and is needed
    // for longer words only. Most mismatches are settled without reading the word's text.
    if (node->length == length && node->lead == lead &&
        (length <= 4 || memcmp(node->word + 4, word + 4, (size_t)length - 4) == 0))
      return node;
    // The step lies between 1 and n - 2, and n is prime, so the probes reach every bucket before
    // one repeats. "ab" (12,514) in 23 buckets starts at 2 with step 12,514 % 21 + 1 = 20 and goes
    // on to 22, then 19. InsertNode must follow the same path.
    if (!step) step = h % (n - 2) + 1;
    pos += step;
    // Position and step are both below n, so one subtraction brings the sum back into range.
    if (pos >= n) pos -= n;
  }
  return nullptr;
}

void CDict_HashTable::Prefetch(const BYTE* word, int length) const {
  // Purely a hint for a lookup expected soon; leaving it out changes no result. Words over four
  // bytes are not queued, because FindNode recognises a waiting word by lead and length alone.
  if (length < 1 || length > 4 || m_bucketCount < 3 || !m_tableLoaded) return;
  // Head and tail count upwards and are reduced only when indexing, so their difference is the
  // number waiting. A full queue gives up its oldest place.
  if (m_queueTail - m_queueHead == PREFETCH_QUEUE) m_queueHead++;
  QUEUED_WORD& q = m_queue[m_queueTail % PREFETCH_QUEUE];
  q.hash = WordHash(word, length);
  q.pos = q.hash % (DWORD)m_bucketCount;
  q.lead = WordLead(word, length);
  q.length = length;
  q.buckets = m_bucketCount;
  m_queueTail++;
  __builtin_prefetch(&m_buckets[q.pos]);
  // The node behind a bucket asked for a few calls ago is the lookup's
  // other wait on memory; a node spans up to two lines.
  if (m_queueTail - m_queueHead > PREFETCH_NODE_LAG) {
    const QUEUED_WORD& older = m_queue[(m_queueTail - 1 - PREFETCH_NODE_LAG) % PREFETCH_QUEUE];
    // The size check comes before the bucket is read: a position from a larger table could lie
    // outside the present array.
    if (older.buckets == m_bucketCount)
      if (const DICT_NODE* node = m_buckets[older.pos]) {
        __builtin_prefetch(node);
        __builtin_prefetch(reinterpret_cast<const BYTE*>(node) + sizeof(DICT_NODE) - 1);
      }
  }
}

// Does not look for the word first, so the caller must know that it is new; AddNode asks FindNode
// before. False means that every bucket on the probe path was taken. Nothing but the bucket array
// is changed.
bool CDict_HashTable::InsertNode(DICT_NODE* node, std::vector<DICT_NODE*>& buckets, LONG bucketCount) const {
  DWORD h = WordHash(node->word, node->length);
  DWORD n = (DWORD)bucketCount;
  DWORD pos = h % n;
  DWORD step = h % (n - 2) + 1;
  for (DWORD probes = 0; probes < n; probes++) {
    if (!buckets[pos]) {
      buckets[pos] = node;
      return true;
    }
    pos += step;
    if (pos >= n) pos -= n;
  }
  return false;
}

bool CDict_HashTable::Grow() {
  // The new array is filled aside and swapped in at the end, so a failure leaves the old one
  // working. With 23 buckets the twelfth word brings growth to 47. Nodes stay where they are, so
  // pointers to their heads remain good.
  LONG size = GrownSize(m_bucketCount);
  std::vector<DICT_NODE*> buckets(size, nullptr);
  for (DICT_NODE* node : m_buckets)
    if (node && !InsertNode(node, buckets, size)) return false;
  m_buckets.swap(buckets);
  m_bucketCount = size;
  return true;
}

DICT_NODE* CDict_HashTable::AddNode(const BYTE* word, int length, bool& added) {
  added = false;
  // An empty word is refused because LoadWorking takes two zero bytes at a word's start as the end
  // of a block. The upper limit leaves room for the terminator within one text block.
  if (!m_tableLoaded || length <= 0 || length > DICT_TEXTBLOCK_SIZE - 2) return nullptr;
  if (DICT_NODE* node = FindNode(word, length)) return node;
  // After Seriation the perfect hash covers a fixed set of words: existing ones are still found
  // above, new ones are refused.
  if (m_seriated) return nullptr;
  if (m_wordCount == 0x7FFFFFFF) return nullptr;

  // Blocks are taken before anything is linked, so a failure leaves the
  // table as it was.
  if (m_nodeFree == 0) {
    NODE_BLOCK block = NewNodeBlock();
    m_nodeBlocks.push_back(std::move(block));
    m_nodeFree = DICT_NODES_PER_BLOCK;
  }
  if (m_textFree < length + 2) {
    // A word is not split between blocks. The unused tail of the previous block stays zero, which
    // is how LoadWorking finds where its words end.
    TEXT_BLOCK block = NewTextBlock();
    m_textBlocks.push_back(std::move(block));
    m_textFree = DICT_TEXTBLOCK_SIZE;
  }
  DICT_NODE* node = &m_nodeBlocks.back()[DICT_NODES_PER_BLOCK - m_nodeFree];
  BYTE* text = m_textBlocks.back().get() + (DICT_TEXTBLOCK_SIZE - m_textFree);
  memcpy(text, word, (size_t)length);  // the two zero bytes after it are already there
  node->word = text;
  node->length = length;
  node->lead = WordLead(text, length);
  node->head = DICT_ENTRYHEAD();
  // The counters are moved only after the node is linked, so a failed insertion leaves the node
  // and its text space free for the next word.
  if (!InsertNode(node, m_buckets, m_bucketCount)) return nullptr;
  m_nodeFree--;
  m_textFree -= length + 2;
  m_wordCount++;
  m_modified = true;
  m_sorted = 0;
  added = true;
  // Growing as soon as more than half of the buckets are taken keeps probes short and leaves the
  // empty bucket that ends an unsuccessful search.
  if (m_wordCount > m_bucketCount / 2) {
    // A failed growth leaves the table usable, only fuller; the next word
    // tries again.
    try {
      Grow();
    } catch (const std::bad_alloc&) {
    }
  }
  return node;
}

DICT_ENTRYHEAD* CDict_HashTable::AddBytes(const BYTE* text, int length) {
  if (!text) return nullptr;
  // Only a terminator inside the text shortens it.
  int bytes = 0;
  // A text of four bytes without a terminator skips the loops, which would give 4 as well. In the
  // wide loop an odd last byte is ignored: a length of 3 yields at most one unit. A text with a
  // terminator at its start gives length 0, and AddNode refuses it.
  if (length == 4 && NoTerminatorIn4(text, m_wide)) {
    bytes = 4;  // every bigram
  } else if (m_wide) {
    while (bytes + 1 < length && (text[bytes] || text[bytes + 1])) bytes += 2;
  } else {
    while (bytes < length && text[bytes]) bytes++;
  }
  bool added;
  try {
    DICT_NODE* node = AddNode(text, bytes, added);
    return node ? &node->head : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

DICT_ENTRYHEAD* CDict_HashTable::Add(const void* word) {
  if (!word) return nullptr;
  bool added;
  try {
    DICT_NODE* node = AddNode(static_cast<const BYTE*>(word), WordBytes(word, m_wide), added);
    return node ? &node->head : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

DICT_ENTRYHEAD* CDict_HashTable::AddWithHead(const void* word, const DICT_ENTRYHEAD& head) {
  DICT_ENTRYHEAD* h = Add(word);
  // The head replaces the old one when the word was already there, so this also serves to
  // overwrite an entry.
  if (h) *h = head;
  return h;
}

DICT_ENTRYHEAD* CDict_HashTable::Find(const void* word) {
  if (!word || !m_tableLoaded) return nullptr;
  DICT_NODE* node = FindNode(static_cast<const BYTE*>(word), WordBytes(word, m_wide));
  return node ? &node->head : nullptr;
}

int CDict_HashTable::Seriation() {
  if (m_store) return SeriateWithStore();
  // A dictionary opened without its table is loaded first, and writable, since the sorted form has
  // to be saved afterwards.
  if (!m_tableLoaded && !Reopen(false, true)) return 0;
  m_modified = true;
  // Without words there is no function to build; the flag alone makes Save write the sorted form,
  // with empty hash and entry parts.
  if (m_wordCount == 0) {
    m_sorted = 1;
    return 1;
  }
  int tries = 0;
  try {
    std::vector<DICT_NODE*> nodes;
    nodes.reserve(m_wordCount);
    for (DICT_NODE* node : m_buckets)
      if (node) nodes.push_back(node);
    SortNodes(nodes);
    std::vector<const void*> keys(nodes.size());
    // The keys point straight into the text blocks, where each word is followed by its terminator
    // as the builder requires. Position i of the hash is the i-th word in sorted order, and
    // SaveSorted writes the entries in that same order.
    for (size_t i = 0; i < nodes.size(); i++) keys[i] = nodes[i]->word;
    CPerfectHash builder;
    std::unique_ptr<CHashFunction> fn;
    tries = builder.Build((LONG)keys.size(), keys.data(), m_wide != 0, fn);
    if (tries > 0) {
      m_hash = std::move(fn);
      m_sortedNodes.swap(nodes);
      m_wordWidth = m_hash->m_maxKeyLen;
      m_sorted = 1;
      // The members are set together once the hash exists. A failed build therefore leaves the
      // hash table usable for lookups and additions.
      m_seriated = true;
      return tries;
    }
  } catch (const std::bad_alloc&) {
    tries = 0;
  }
  printf("CDict_HashTable::Seriation: m_pH == NULL, nTry=%d\n", tries);
  fflush(stdout);
  return 0;
}

// Collects the words with hits in the current flush, in word order, and rewinds NextTouched. The
// list holds pointers to nodes, so it is good only until the blocks are freed; EvictWords clears
// it for that reason.
bool CDict_HashTable::SortTouched() {
  m_touched.clear();
  m_touchedPos = 0;
  if (!m_tableLoaded) return false;
  try {
    for (DICT_NODE* node : m_buckets)
      if (node && node->head.flushHits > 0) m_touched.push_back(node);
  } catch (const std::bad_alloc&) {
    m_touched.clear();
    return false;
  }
  try {
    SortNodes(m_touched);
  } catch (const std::bad_alloc&) {
    m_touched.clear();
    return false;
  }
  return true;
}

DICT_ENTRYHEAD* CDict_HashTable::NextTouched(CTextString& word) {
  if (m_touchedPos >= m_touched.size()) return nullptr;
  DICT_NODE* node = m_touched[m_touchedPos++];
  // Only the text handed out is cut at the limit; the head returned is still that of the whole
  // word.
  int length = std::min<int>(node->length, DICT_TOUCHED_WORD_MAX);
  word.Init(m_wide);
  word.AppendBytes(node->word, length);
  return &node->head;
}

// ---- words held on disk -----------------------------------------------------

namespace {

// Bytes read or written at a time through the store.
const size_t STORE_BUFFER = 65536;

}  // namespace

bool CDict_HashTable::IsKept(const BYTE*, int length, const DICT_ENTRYHEAD& head, bool keepLong) const {
  // Any hint other than 0 and -4 keeps the word in memory. A four-byte word with hint 8 stays, one
  // with hint -4 goes to the store, and a six-byte word with hint 0 stays only with keepLong.
  if (head.lengthHint != 0 && head.lengthHint != -4) return true;
  return keepLong && length > 4;
}

// Writes the words that need not stay in memory to a scratch file in word order, each as a 16-bit
// length, its bytes and a 29-byte head. They remain in the table as well until EvictWords. The
// members are set after the flush, so a failure changes nothing.
bool CDict_HashTable::StartStore(bool keepLong) {
  if (m_store || !m_tableLoaded || m_seriated) return false;
  try {
    std::vector<DICT_NODE*> nodes;
    for (DICT_NODE* node : m_buckets)
      if (node && !IsKept(node->word, node->length, node->head, keepLong)) nodes.push_back(node);
    SortNodes(nodes);
    auto file = std::make_unique<CScratchFile>();
    if (!file->Create()) return false;
    CScratchWriter out;
    if (!out.Start(file->Fd(), 0, STORE_BUFFER)) return false;
    BYTE raw[DICT_HEAD_SIZE];
    for (const DICT_NODE* node : nodes) {
      DICT_ENTRYHEAD head = node->head;
      // The local number and the hits belong to the flush in progress and would be stale when the
      // store is read later.
      head.localNo = head.flushHits = 0;
      head.Store(raw);
      out.PutU16((WORD)node->length);
      out.Put(node->word, (size_t)node->length);
      out.Put(raw, sizeof raw);
    }
    if (!out.Flush()) return false;
    // From here on m_counts follows the table as it would be with every word in memory; StoreHead
    // writes these numbers once a store exists.
    m_counts.nodeBlocks = (LONG)m_nodeBlocks.size();
    m_counts.nodeFree = m_nodeFree;
    m_counts.textBlocks = (LONG)m_textBlocks.size();
    m_counts.textFree = m_textFree;
    m_counts.words = m_wordCount;
    m_counts.buckets = m_bucketCount;
    m_storeBytes = out.Position();
    m_storeWords = (LONG)nodes.size();
    m_store = std::move(file);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Removes from memory the words that IsKept does not hold back. They are not written anywhere
// here, so the caller must have them in the store first, together with their newest heads.
// Pointers to the removed heads are dead afterwards.
bool CDict_HashTable::EvictWords(bool keepLong) {
  if (!m_tableLoaded || m_seriated) return false;
  try {
    if (m_evicted) {
      // The kept words are the first nodes of the first blocks, and the only
      // ones there: the blocks after them go. The buckets stay as many as
      // the table grew to, which it will grow to again before the next
      // eviction.
      std::fill(m_buckets.begin(), m_buckets.end(), nullptr);
      // AddNode filled the blocks in order, so the kept words are nodes 0 to m_keptWords - 1 and
      // can be addressed by number. The buckets were emptied just before, so none points into the
      // blocks freed below.
      for (LONG i = 0; i < m_keptWords; i++)
        if (!InsertNode(&m_nodeBlocks[i / DICT_NODES_PER_BLOCK][i % DICT_NODES_PER_BLOCK], m_buckets, m_bucketCount))
          return false;
      m_nodeBlocks.resize((size_t)m_keptNodeBlocks);
      m_textBlocks.resize((size_t)m_keptTextBlocks);
      m_wordCount = m_keptWords;
    } else {
      // The first time the kept words are copied out, the blocks freed and
      // the table started again with them alone.
      std::vector<BYTE> texts;
      // Texts and heads are copied, not pointed to, because the blocks that hold them are freed
      // before the words are entered again. All these copies and the new bucket array are taken
      // before anything is freed.
      std::vector<std::pair<int, DICT_ENTRYHEAD>> kept;
      for (DICT_NODE* node : m_buckets)
        if (node && IsKept(node->word, node->length, node->head, keepLong)) {
          texts.insert(texts.end(), node->word, node->word + node->length);
          kept.emplace_back(node->length, node->head);
        }
      std::vector<DICT_NODE*> fresh(DICT_INITIAL_BUCKETS, nullptr);
      m_textBlocks.clear();
      m_nodeBlocks.clear();
      m_buckets.swap(fresh);
      m_bucketCount = DICT_INITIAL_BUCKETS;
      m_textFree = m_nodeFree = m_wordCount = 0;
      size_t at = 0;
      for (auto& [length, head] : kept) {
        bool added;
        DICT_NODE* node = AddNode(texts.data() + at, length, added);
        if (!node) return false;
        node->head = head;
        at += (size_t)length;
      }
      m_evicted = true;
      m_keptWords = m_wordCount;
      m_keptNodeBlocks = (LONG)m_nodeBlocks.size();
      m_keptTextBlocks = (LONG)m_textBlocks.size();
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Words added from now on take blocks of their own.
  m_textFree = m_nodeFree = 0;
  m_touched.clear();
  m_touchedPos = 0;
  // Drops the lookups still waiting, whose places were worked out before the buckets were
  // refilled.
  m_queueHead = m_queueTail;
  return true;
}

// Like Open with a table for writing, except that a sorted file of more than storeAbove words has
// its dispensable words copied to a store instead of memory. A file in the working form is loaded
// whole whatever its size.
bool CDict_HashTable::OpenWithStore(const char* path, bool keepLong, LONG storeAbove) {
  Close();
  if (!path) return false;
  m_path = path;
  m_file = OpenFile(path, "rb+");
  if (!m_file) return false;
  m_readOnly = false;
  bool ok = false;
  try {
    ok = ReadFileHead();
    if (ok && m_sorted)
      ok = m_wordCount > storeAbove ? LoadSortedWithStore(keepLong) : LoadSorted();
    else if (ok)
      ok = LoadWorking();
    if (ok) m_tableLoaded = true;
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    Discard();
  }
  return ok;
}

bool CDict_HashTable::LoadSortedWithStore(bool keepLong) {
  // LoadSorted's walk; the block counts follow every word as LoadSorted
  // enters it.
  LONG count = m_wordCount;
  LONG stored = m_bucketCount;
  // The stored bucket count is a wish, not a fact: a negative or far too large one is replaced by
  // the word count, so that it cannot ask for an absurd array.
  if (stored < 0 || (int64_t)stored > 8 * (int64_t)count + 2 * DICT_INITIAL_BUCKETS) stored = count;
  const LONG entrySize = GetEntrySize();
  const int64_t entries = m_entriesOffset;
  m_wordCount = 0;
  m_textFree = m_nodeFree = 0;
  StartTable(GrownSize(stored / 2));
  // AddNode refuses to work on a table that is not loaded, so the flag is set before the first
  // word. If loading fails, the caller's Discard clears it again.
  m_tableLoaded = true;
  m_counts = BLOCK_COUNTS();
  m_counts.buckets = m_bucketCount;
  auto file = std::make_unique<CScratchFile>();
  CScratchWriter out;
  if (!file->Create() || !out.Start(file->Fd(), 0, STORE_BUFFER)) return false;
  LONG storeWords = 0;
  // Reads whole entries, about a mebibyte at a time and at least one. With entries of 35 bytes
  // that makes 29,959 per read.
  const LONG perRead = std::max<LONG>(1, (1 << 20) / entrySize);
  std::vector<BYTE> chunk((size_t)perRead * entrySize);
  BYTE raw[DICT_HEAD_SIZE];
  for (LONG first = 0; first < count; first += perRead) {
    LONG n = std::min(perRead, count - first);
    if (!ReadAt(m_file, entries + (int64_t)first * entrySize, chunk.data(), (size_t)n * entrySize)) return false;
    for (LONG i = 0; i < n; i++) {
      const BYTE* entry = &chunk[(size_t)i * entrySize];
      int length = EntryWordLength(entry);
      // The store keeps a length in 16 bits, so a longer word could not be written faithfully; an
      // empty one is no valid entry.
      if (length <= 0 || length > 0xFFFF) return false;
      DICT_ENTRYHEAD head;
      head.Load(entry + m_wordWidth + 2);
      // Counts every word, kept or stored, so that the totals match a table that had taken all of
      // them. The entries come in word order, so the store needs no sorting.
      CountNewWord(length);
      if (IsKept(entry, length, head, keepLong)) {
        bool added;
        DICT_NODE* node = AddNode(entry, length, added);
        if (!node) return false;
        node->head = head;
      } else {
        head.localNo = head.flushHits = 0;
        head.Store(raw);
        out.PutU16((WORD)length);
        out.Put(entry, (size_t)length);
        out.Put(raw, sizeof raw);
        storeWords++;
      }
    }
  }
  if (!out.Flush()) return false;
  m_store = std::move(file);
  m_storeBytes = out.Position();
  m_storeWords = storeWords;
  // The kept words own their blocks, as after a first eviction.
  m_evicted = true;
  m_keptWords = m_wordCount;
  m_keptNodeBlocks = (LONG)m_nodeBlocks.size();
  m_keptTextBlocks = (LONG)m_textBlocks.size();
  m_textFree = m_nodeFree = 0;
  // Cleared only now, because the loop needs the word width to find the head within each entry.
  // These values describe the sorted file just read, not the table in memory.
  m_wordWidth = 0;
  m_entriesOffset = m_hashOffset = 0;
  return true;
}

// Takes over the new file and lets go of the old one. The records must have the layout StartStore
// writes and be in word order, since WalkAllWords merges them without sorting.
void CDict_HashTable::ReplaceStore(std::unique_ptr<CScratchFile> file, int64_t bytes, LONG words) {
  m_store = std::move(file);
  m_storeBytes = bytes;
  m_storeWords = words;
}

// Must stay in step with AddNode, or the saved head describes another table than intended. With 3
// bytes left, a word of four needs 6 with its terminator: a new block is counted and the 3 bytes
// are given up.
void CDict_HashTable::CountNewWord(int length) {
  // What AddNode takes for a new word, and the growth at half load.
  if (m_counts.nodeFree == 0) {
    m_counts.nodeBlocks++;
    m_counts.nodeFree = DICT_NODES_PER_BLOCK;
  }
  if (m_counts.textFree < length + 2) {
    m_counts.textBlocks++;
    m_counts.textFree = DICT_TEXTBLOCK_SIZE;
  }
  m_counts.nodeFree--;
  m_counts.textFree -= length + 2;
  m_counts.words++;
  if (m_counts.words > m_counts.buckets / 2) m_counts.buckets = GrownSize(m_counts.buckets);
}

// Merges the stored words with those in memory and passes each to `take` in word order; a false
// from `take` or a read error ends the walk with false. Callers must first set m_sortedNodes to
// the sorted words in memory. Each call starts again at the beginning of the store.
template <class Take>
bool CDict_HashTable::WalkAllWords(Take take) {
  CScratchReader in;
  if (!in.Start(m_store->Fd(), 0, m_storeBytes, STORE_BUFFER)) return false;
  // Large enough for any length a 16-bit field can hold, so the record's length needs no check
  // before the read.
  BYTE word[65536];
  BYTE raw[DICT_HEAD_SIZE];
  int length = -1;  // the store's word in hand; -1 none, -2 the store is done
  DICT_ENTRYHEAD head;
  size_t next = 0;
  for (;;) {
    if (length == -1) {
      WORD n;
      if (in.AtEnd()) {
        length = -2;
      } else {
        if (!in.GetU16(n) || !in.Get(word, n) || !in.Get(raw, sizeof raw)) return false;
        length = n;
        head.Load(raw);
      }
    }
    const DICT_NODE* node = next < m_sortedNodes.size() ? m_sortedNodes[next] : nullptr;
    if (length == -2 && !node) return true;
    // Takes the smaller of the two front words. Words equal on both sides would be passed twice,
    // so a word must be either in memory or in the store.
    if (node && (length == -2 || Compare(node->word, node->length, word, length) < 0)) {
      if (!take(node->word, node->length, node->head)) return false;
      next++;
    } else {
      if (!take(word, length, head)) return false;
      length = -1;
    }
  }
}

// The counterpart of Seriation when part of the words is on disk. The builder needs all keys in
// memory at once, so the texts are gathered for the build and freed on return; the stored heads
// stay on disk until SaveSorted walks them.
int CDict_HashTable::SeriateWithStore() {
  if (!m_tableLoaded) return 0;
  m_modified = true;
  int tries = 0;
  try {
    std::vector<DICT_NODE*> nodes;
    for (DICT_NODE* node : m_buckets)
      if (node) nodes.push_back(node);
    SortNodes(nodes);
    m_sortedNodes.swap(nodes);
    // Every word with its terminator in one block, then the keys into it.
    std::vector<BYTE> texts;
    // Offsets are kept instead of pointers because the text block may move while it grows; the
    // pointers are made once it is complete.
    std::vector<size_t> starts;
    texts.reserve((size_t)m_storeBytes);
    starts.reserve((size_t)GetTotalWords());
    bool ok = WalkAllWords([&](const BYTE* word, int length, const DICT_ENTRYHEAD&) {
      starts.push_back(texts.size());
      texts.insert(texts.end(), word, word + length);
      texts.push_back(0);
      texts.push_back(0);
      return true;
    });
    if (ok && !starts.empty()) {
      std::vector<const void*> keys(starts.size());
      for (size_t i = 0; i < starts.size(); i++) keys[i] = texts.data() + starts[i];
      CPerfectHash builder;
      std::unique_ptr<CHashFunction> fn;
      tries = builder.Build((LONG)keys.size(), keys.data(), m_wide != 0, fn);
      if (tries > 0) {
        m_hash = std::move(fn);
        m_wordWidth = m_hash->m_maxKeyLen;
        // Until here m_wordCount covered the words in memory; the sorted form needs the number
        // from both sources.
        m_wordCount = (LONG)starts.size();
        m_sorted = 1;
        m_seriated = true;
        return tries;
      }
    } else if (ok) {
      m_sorted = 1;
      return 1;
    }
  } catch (const std::bad_alloc&) {
    tries = 0;
  }
  m_sortedNodes.clear();
  printf("CDict_HashTable::Seriation: m_pH == NULL, nTry=%d\n", tries);
  fflush(stdout);
  return 0;
}

// Walks all words three times, because the file wants the block counts first, then all heads, then
// all texts. The first walk only counts, the second writes nodes and the third text blocks.
bool CDict_HashTable::SaveWorkingWithStore(int fd) {
  // Every word in word order, packed into blocks as a table that took them
  // in that order holds them.
  try {
    std::vector<DICT_NODE*> nodes;
    for (DICT_NODE* node : m_buckets)
      if (node) nodes.push_back(node);
    SortNodes(nodes);
    m_sortedNodes.swap(nodes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  LONG words = 0, textBlocks = 0, textFree = 0;
  bool ok = WalkAllWords([&](const BYTE*, int length, const DICT_ENTRYHEAD&) {
    // The same packing rule as in the third walk below. If they differed, the block count and free
    // space in the head would not fit the blocks written.
    if (textFree < length + 2) {
      textBlocks++;
      textFree = DICT_TEXTBLOCK_SIZE;
    }
    textFree -= length + 2;
    words++;
    return true;
  });
  if (!ok) return false;
  LONG nodeBlocks = (words + DICT_NODES_PER_BLOCK - 1) / DICT_NODES_PER_BLOCK;
  LONG buckets = DICT_INITIAL_BUCKETS;
  while (words > buckets / 2) buckets = GrownSize(buckets);
  m_entriesOffset = m_hashOffset = m_wordWidth = 0;
  m_counts.nodeBlocks = nodeBlocks;
  m_counts.nodeFree = nodeBlocks * DICT_NODES_PER_BLOCK - words;
  m_counts.textBlocks = textBlocks;
  m_counts.textFree = textFree;
  m_counts.buckets = buckets;
  // StoreHead writes m_wordCount, so the total must be in place before it is called.
  m_wordCount = words;
  BYTE head[DICT_FILEHEAD_SIZE];
  StoreHead(head);
  CBlockWriter out(fd);
  out.Put(head, sizeof head);
  // The first four bytes of a stored node are written as zeros and passed over by LoadWorking,
  // which finds the words again from the texts.
  BYTE node[DICT_NODE_SIZE] = {};
  ok = WalkAllWords([&](const BYTE*, int, const DICT_ENTRYHEAD& h) {
    h.Store(node + 4);
    out.Put(node, sizeof node);
    return true;
  });
  memset(node, 0, sizeof node);
  // Fills the last node block with empty nodes, since LoadWorking reads whole blocks.
  for (LONG i = 0; i < m_counts.nodeFree; i++) out.Put(node, sizeof node);
  LONG left = 0;
  ok = ok && WalkAllWords([&](const BYTE* word, int length, const DICT_ENTRYHEAD&) {
    if (left < length + 2) {
      // Pads the finished block with zeros. Before the first word nothing is left, so nothing is
      // written.
      out.PutZeros((size_t)left);
      left = DICT_TEXTBLOCK_SIZE;
    }
    out.Put(word, (size_t)length);
    out.PutZeros(2);
    left -= length + 2;
    return true;
  });
  out.PutZeros((size_t)left);
  return out.Flush() && ok;
}

// ---- stored forms --------------------------------------------------------------

void CDict_HashTable::StoreHead(BYTE out[DICT_FILEHEAD_SIZE]) const {
  if (m_store) {
    // The blocks the table would hold had every word stayed in memory.
    PutU32(out + 0, (uint32_t)m_counts.nodeBlocks);
    PutU32(out + 4, (uint32_t)m_counts.textBlocks);
    PutU32(out + 8, (uint32_t)m_counts.textFree);
    PutU32(out + 12, (uint32_t)m_counts.nodeFree);
    PutU32(out + 16, (uint32_t)m_wordCount);
    PutU32(out + 20, (uint32_t)(m_sorted && m_wordCount ? m_wordCount : m_counts.buckets));
    // The flag takes a single byte, so the fields after it begin at the odd offsets 25, 29 and 33.
    // ReadFileHead uses the same offsets.
    out[24] = m_sorted;
    PutU32(out + 25, (uint32_t)m_entriesOffset);
    PutU32(out + 29, (uint32_t)m_hashOffset);
    PutU32(out + 33, (uint32_t)m_wordWidth);
    out[37] = m_wide;
    return;
  }
  PutU32(out + 0, (uint32_t)m_nodeBlocks.size());
  PutU32(out + 4, (uint32_t)m_textBlocks.size());
  PutU32(out + 8, (uint32_t)m_textFree);
  PutU32(out + 12, (uint32_t)m_nodeFree);
  PutU32(out + 16, (uint32_t)m_wordCount);
  // The sorted form has no free bucket: the entries are the buckets.
  PutU32(out + 20, (uint32_t)(m_sorted && m_wordCount ? m_wordCount : m_bucketCount));
  out[24] = m_sorted;
  PutU32(out + 25, (uint32_t)m_entriesOffset);
  PutU32(out + 29, (uint32_t)m_hashOffset);
  PutU32(out + 33, (uint32_t)m_wordWidth);
  out[37] = m_wide;
}

bool CDict_HashTable::ReadFileHead() {
  BYTE head[DICT_FILEHEAD_SIZE];
  if (!ReadAt(m_file, 0, head, sizeof head)) return false;
  LONG nodeBlocks = (LONG)GetU32(head + 0);
  LONG textBlocks = (LONG)GetU32(head + 4);
  m_textFree = (LONG)GetU32(head + 8);
  m_nodeFree = (LONG)GetU32(head + 12);
  m_wordCount = (LONG)GetU32(head + 16);
  m_bucketCount = (LONG)GetU32(head + 20);
  m_sorted = head[24] ? 1 : 0;
  m_entriesOffset = (LONG)GetU32(head + 25);
  m_hashOffset = (LONG)GetU32(head + 29);
  m_wordWidth = (LONG)GetU32(head + 33);
  m_wide = head[37] ? 1 : 0;

  // The counts from the head are checked against the real file size before anything is allocated
  // by them, so a damaged count cannot ask for more blocks than the file contains.
  int64_t size = FileSize64(m_file);
  if (m_wordCount < 0 || size < DICT_FILEHEAD_SIZE) return false;
  if (m_sorted) {
    if (m_wordWidth < 0 || m_wordWidth > DICT_TEXTBLOCK_SIZE) return false;
    if (m_entriesOffset < DICT_FILEHEAD_SIZE || m_hashOffset < DICT_FILEHEAD_SIZE || m_hashOffset > m_entriesOffset)
      return false;
    if (EntryOffset(m_wordCount) > size) return false;
    // With words present, the g table can begin no earlier than after the file head, the hash head
    // and the class map.
    if (m_wordCount > 0 && m_hashOffset < DICT_FILEHEAD_SIZE + DICT_HASHHEAD_SIZE + DICT_CLASSMAP_SIZE) return false;
    m_nodeFree = m_textFree = 0;
  } else {
    if (nodeBlocks < 0 || textBlocks < 0 || m_nodeFree < 0 || m_nodeFree > DICT_NODES_PER_BLOCK || m_textFree < 0 ||
        m_textFree > DICT_TEXTBLOCK_SIZE)
      return false;
    // Every node outside the free ones of the last block must be a word, so blocks and free count
    // have to give exactly the word count. The product is taken in 64 bits so that a large count
    // does not overflow.
    int64_t nodes = (int64_t)nodeBlocks * DICT_NODES_PER_BLOCK - (nodeBlocks ? m_nodeFree : 0);
    if (nodes != m_wordCount || (nodeBlocks == 0 && m_nodeFree != 0)) return false;
    if (DICT_FILEHEAD_SIZE + (int64_t)nodeBlocks * DICT_NODEBLOCK_SIZE + (int64_t)textBlocks * DICT_TEXTBLOCK_SIZE > size)
      return false;
    if (m_wordCount > 0 && textBlocks == 0) return false;
    // The blocks are read when the table is loaded; keep their counts there.
    m_nodeBlocks.resize(nodeBlocks);
    m_textBlocks.resize(textBlocks);
    m_wordWidth = 0;
  }
  return true;
}

bool CDict_HashTable::PrepareEntryBuffer() {
  // Only the head is held; the node and text blocks stay on disk.
  m_nodeBlocks.clear();
  m_textBlocks.clear();
  // One entry's worth of space for the sorted form, whose entries all have the same size. The
  // working form gets no such buffer.
  if (m_sorted) m_entry.assign(GetEntrySize(), 0);
  return true;
}

bool CDict_HashTable::Save() {
  // The file is rewritten from its start; whatever it held is cut off.
  CloseFile(m_file);
  m_file = OpenFile(m_path.c_str(), "wb+");
  if (!m_file) return false;
  // The sorted flag alone is not enough: SaveSorted needs the hash and the sorted nodes that
  // Seriation leaves behind. Without them the flag is cleared, so that the head names the form
  // really written.
  bool sortedForm = m_sorted && (m_wordCount == 0 || m_seriated);
  if (!sortedForm) m_sorted = 0;
  bool ok = sortedForm ? SaveSorted(m_file) : SaveWorking(m_file);
  if (ok) m_unsaved = false;
  return ok;
}

bool CDict_HashTable::SaveWorking(int fd) {
  if (m_store) return SaveWorkingWithStore(fd);
  m_entriesOffset = m_hashOffset = m_wordWidth = 0;
  BYTE head[DICT_FILEHEAD_SIZE];
  StoreHead(head);
  CBlockWriter out(fd);
  out.Put(head, sizeof head);
  BYTE node[DICT_NODE_SIZE];
  // Whole blocks are written, free nodes included. The words themselves are not linked to their
  // nodes in the file; LoadWorking pairs them by order, which holds because AddNode takes nodes
  // and text space in the same sequence.
  for (auto& block : m_nodeBlocks) {
    for (int i = 0; i < DICT_NODES_PER_BLOCK; i++) {
      memset(node, 0, 4);
      block[i].head.Store(node + 4);
      out.Put(node, sizeof node);
    }
  }
  for (auto& block : m_textBlocks) out.Put(block.get(), DICT_TEXTBLOCK_SIZE);
  return out.Flush();
}

bool CDict_HashTable::SaveSorted(int fd) {
  // The parts follow in this order: file head, hash head, weights, class map, g table, entries.
  // m_hashOffset marks the start of the g table, so a table of 150 values puts the entries 600
  // bytes after it. Without words both offsets point just behind the file head.
  int64_t hashOffset = DICT_FILEHEAD_SIZE, entriesOffset = DICT_FILEHEAD_SIZE;
  if (m_wordCount > 0) {
    const CHashFunction& fn = *m_hash;
    hashOffset += DICT_HASHHEAD_SIZE + (int64_t)fn.m_weights.size() * 4 + DICT_CLASSMAP_SIZE;
    entriesOffset = hashOffset + (int64_t)fn.m_tableSize * 4;
  }
  // Offsets are 32-bit in the head.
  if (entriesOffset + (int64_t)m_wordCount * (m_wordWidth + DICT_ENTRY_EXTRA) > 0x7FFFFFFF) return false;
  // Both offsets must be set before StoreHead, which copies them into the head.
  m_hashOffset = (LONG)hashOffset;
  m_entriesOffset = (LONG)entriesOffset;

  BYTE head[DICT_FILEHEAD_SIZE];
  StoreHead(head);
  CBlockWriter out(fd);
  out.Put(head, sizeof head);
  if (m_wordCount > 0) {
    const CHashFunction& fn = *m_hash;
    BYTE hashHead[DICT_HASHHEAD_SIZE] = {};
    PutU32(hashHead + 0, (uint32_t)fn.m_keyCount);
    PutU32(hashHead + 4, (uint32_t)fn.m_tableSize);
    PutU32(hashHead + 8, (uint32_t)fn.m_classCount);
    PutU32(hashHead + 12, (uint32_t)fn.m_maxKeyLen);
    out.Put(hashHead, sizeof hashHead);
    BYTE v[4];
    for (LONG w : fn.m_weights) {
      PutU32(v, (uint32_t)w);
      out.Put(v, 4);
    }
    out.Put(fn.m_classMap, DICT_CLASSMAP_SIZE);
    for (LONG g : fn.m_g) {
      PutU32(v, (uint32_t)g);
      out.Put(v, 4);
    }
    BYTE entryHead[DICT_HEAD_SIZE];
    auto put = [&](const BYTE* word, int length, const DICT_ENTRYHEAD& head) {
      if (length > m_wordWidth) return false;
      out.Put(word, (size_t)length);
      // Pads each word to the common width plus a two-byte terminator, so entry n can be found by
      // multiplication. At width 6 a word of four bytes is followed by four zeros.
      out.PutZeros((size_t)(m_wordWidth + 2 - length));
      head.Store(entryHead);
      out.Put(entryHead, sizeof entryHead);
      return true;
    };
    // With a store, the words in memory are only part of the dictionary and the merged walk
    // supplies them all in hash order.
    if (m_store) {
      if (!WalkAllWords(put)) return false;
    } else {
      for (const DICT_NODE* node : m_sortedNodes) put(node->word, node->length, node->head);
    }
  }
  if (!out.Flush()) return false;
  // The head once more, now that the file is complete.
  return Seek64(fd, 0, 0) == 0 && WriteItems(head, sizeof head, 1, fd) == 1;
}

bool CDict_HashTable::LoadWorking() {
  // Node blocks: the heads; the word pointers are rebuilt from the texts.
  std::vector<BYTE> raw(DICT_NODEBLOCK_SIZE);
  int64_t offset = DICT_FILEHEAD_SIZE;
  for (auto& block : m_nodeBlocks) {
    if (!ReadAt(m_file, offset, raw.data(), raw.size())) return false;
    block = NewNodeBlock();
    // Loads all nodes of the block, used or not; the offset of 4 passes over the zeros at the
    // start of each stored node.
    for (int i = 0; i < DICT_NODES_PER_BLOCK; i++) block[i].head.Load(&raw[(size_t)i * DICT_NODE_SIZE + 4]);
    offset += DICT_NODEBLOCK_SIZE;
  }
  for (auto& block : m_textBlocks) {
    block = NewTextBlock();
    if (!ReadAt(m_file, offset, block.get(), DICT_TEXTBLOCK_SIZE)) return false;
    offset += DICT_TEXTBLOCK_SIZE;
  }

  // Words follow each other in node order; each has two zero bytes after it.
  LONG next = 0;
  for (auto& block : m_textBlocks) {
    const BYTE* b = block.get();
    int p = 0;
    // Two zero bytes where a word should begin mark the unused rest of the block. In "ab", 0, 0,
    // "cd", 0, 0, 0, 0 the words are found at 0 and 4, and the scan stops at 8.
    while (p + 1 < DICT_TEXTBLOCK_SIZE && !(b[p] == 0 && b[p + 1] == 0)) {
      int q = p;
      if (m_wide) {
        while (q + 1 < DICT_TEXTBLOCK_SIZE && (b[q] || b[q + 1])) q += 2;
      } else {
        while (q < DICT_TEXTBLOCK_SIZE && b[q]) q++;
      }
      if (q + 1 >= DICT_TEXTBLOCK_SIZE || b[q] || b[q + 1]) return false;  // no terminator inside the block
      // More words than the head announced would run past the node blocks; fewer are caught after
      // the loop. Either way the pairing of words and heads could not be relied on.
      if (next >= m_wordCount) return false;
      DICT_NODE& node = m_nodeBlocks[next / DICT_NODES_PER_BLOCK][next % DICT_NODES_PER_BLOCK];
      // The node points into the text block instead of holding a copy, so the block must live as
      // long as the node.
      node.word = const_cast<BYTE*>(b + p);
      node.length = q - p;
      node.lead = WordLead(node.word, node.length);
      next++;
      p = q + 2;
    }
  }
  if (next != m_wordCount) return false;

  // A stored size that is not a proper table (too small, not prime, absurd
  // for the count) would make probing loop; such a file gets a fresh size.
  LONG size = m_bucketCount;
  if (!PassesDivisorTest(size) || m_wordCount > size / 2 || (int64_t)size > 8 * (int64_t)m_wordCount + 2 * DICT_INITIAL_BUCKETS)
    size = std::max<LONG>(DICT_INITIAL_BUCKETS, GrownSize(m_wordCount));
  StartTable(size);
  // The buckets are not in the file, so every word is hashed and entered again.
  for (LONG i = 0; i < m_wordCount; i++)
    if (!InsertNode(&m_nodeBlocks[i / DICT_NODES_PER_BLOCK][i % DICT_NODES_PER_BLOCK], m_buckets, m_bucketCount))
      return false;
  m_sorted = 0;
  return true;
}

// Fills an ordinary hash table from the sorted entries; the stored perfect hash is not read.
// AddNode clears the sorted flag with the first new word, so a later Save writes the working form
// unless Seriation runs before it.
bool CDict_HashTable::LoadSorted() {
  LONG count = m_wordCount;
  LONG stored = m_bucketCount;
  if (stored < 0 || (int64_t)stored > 8 * (int64_t)count + 2 * DICT_INITIAL_BUCKETS) stored = count;
  const LONG entrySize = GetEntrySize();
  const int64_t entries = m_entriesOffset;
  // The table starts empty and is filled through AddWithHead.
  m_wordCount = 0;
  m_textFree = m_nodeFree = 0;
  // GrownSize doubles its argument, so half the stored count gives about that many buckets. For
  // 100 words this is 101; the 51st word then makes the table grow to 211.
  StartTable(GrownSize(stored / 2));
  m_tableLoaded = true;
  const LONG perRead = std::max<LONG>(1, (1 << 20) / entrySize);
  std::vector<BYTE> chunk((size_t)perRead * entrySize);
  for (LONG first = 0; first < count; first += perRead) {
    LONG n = std::min(perRead, count - first);
    if (!ReadAt(m_file, entries + (int64_t)first * entrySize, chunk.data(), (size_t)n * entrySize)) return false;
    for (LONG i = 0; i < n; i++) {
      const BYTE* entry = &chunk[(size_t)i * entrySize];
      int length = EntryWordLength(entry);
      DICT_ENTRYHEAD head;
      head.Load(entry + m_wordWidth + 2);
      bool added;
      DICT_NODE* node = AddNode(entry, length, added);
      if (!node) return false;  // an empty word: not a dictionary this system wrote
      // AddNode starts a new word with an empty head, so the stored one is put in afterwards.
      node->head = head;
    }
  }
  // These fields describe the sorted file and are needed until the last entry is read; the working
  // form has no use for them.
  m_wordWidth = 0;
  m_entriesOffset = m_hashOffset = 0;
  return true;
}
