// Lookups in the sorted dictionary file without loading it: the perfect
// hash with its g table on disk, entries by number, paged iteration that
// writes changed heads back, and pattern and range lookups by binary search.
#include "fulltext/dict/termdict.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "fulltext/text/charclass.h"
#include "fulltext/text/itemlist.h"
#include "fulltext/text/lebytes.h"
#include "fulltext/text/textfile.h"

using namespace ftle;

namespace {

// Asks for one item of `count` bytes, so a short read counts as a failure and callers never have
// to deal with half a buffer.
bool ReadAt(int fd, int64_t offset, void* buffer, size_t count) {
  if (count == 0) return true;
  return ReadItemsAt(buffer, (int)count, 1, fd, offset) == 1;
}

bool WriteAt(int fd, int64_t offset, const void* buffer, size_t count) {
  if (count == 0) return true;
  return Seek64(fd, offset, 0) == offset && WriteItems(buffer, (int)count, 1, fd) == 1;
}

// Entries read at a time by the sequential walks.
const LONG WALK_ENTRIES = 1000;
const LONG WALK_FIRST_ENTRIES = 64;
// A binary search over the sorted entries reads the last ones it needs at
// once.
const LONG SEARCH_TAIL_ENTRIES = 256;

}  // namespace

bool CDict_HashTable::LoadHash() {
  if (!FileSorted()) return false;
  // An empty dictionary returns true with m_hash still null, so a caller must rule out m_wordCount
  // == 0 before it uses the hash; IndexOfBytes does.
  if (m_hash || m_wordCount == 0) return true;
  BYTE head[DICT_HASHHEAD_SIZE];
  if (!ReadAt(m_file, DICT_FILEHEAD_SIZE, head, sizeof head)) return false;
  try {
    auto fn = std::make_unique<CHashFunction>();
    fn->m_keyCount = (LONG)GetU32(head + 0);
    fn->m_tableSize = (LONG)GetU32(head + 4);
    fn->m_classCount = (LONG)GetU32(head + 8);
    fn->m_maxKeyLen = (LONG)GetU32(head + 12);
    // The key length must equal the word width because IndexOfBytes refuses only words longer than
    // m_wordWidth before it hands them to the hash. The sizes are read as signed numbers, so the
    // lower limits also refuse negative ones.
    if (fn->m_keyCount != m_wordCount || fn->m_maxKeyLen != m_wordWidth || fn->m_classCount < 1 ||
        fn->m_classCount > 256 || fn->m_tableSize < 3)
      return false;
    // The tables must fit between the head and the g table, and the g table
    // before the entries.
    const int64_t weights = (int64_t)fn->m_classCount * fn->m_maxKeyLen * 3;
    // The file holds, in order, the file head, the hash head, the weights, the class map, the g
    // table at m_hashOffset and the entries at m_entriesOffset. With 10 classes and a key length
    // of 8 there are 10 * 8 * 3 = 240 weights, or 960 bytes.
    const int64_t weightsAt = DICT_FILEHEAD_SIZE + DICT_HASHHEAD_SIZE;
    if (weightsAt + weights * 4 + DICT_CLASSMAP_SIZE > m_hashOffset) return false;
    if ((int64_t)m_hashOffset + (int64_t)fn->m_tableSize * 4 > m_entriesOffset) return false;
    std::vector<BYTE> raw((size_t)weights * 4);
    if (!ReadAt(m_file, weightsAt, raw.data(), raw.size())) return false;
    fn->m_weights.resize((size_t)weights);
    for (size_t i = 0; i < fn->m_weights.size(); i++) fn->m_weights[i] = (LONG)GetU32(&raw[i * 4]);
    if (!ReadAt(m_file, weightsAt + weights * 4, fn->m_classMap, DICT_CLASSMAP_SIZE)) return false;
    if (!fn->IsConsistent()) return false;
    // m_hash is set only after every read and check has passed, so a failed load leaves it null
    // and the next lookup tries again. A g table belongs to one hash, so the old one is dropped
    // and the count of disk lookups starts over.
    m_hash = std::move(fn);
    m_gTable.reset();
    m_diskLookups = 0;
    m_gTableFailed = false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// ---- entries -------------------------------------------------------------------

bool CDict_HashTable::ReadEntries(LONG first, LONG count, BYTE* out) {
  return ReadAt(m_file, EntryOffset(first), out, (size_t)count * GetEntrySize());
}

int CDict_HashTable::EntryWordLength(const BYTE* entry) const {
  // A word fills at most width + 2 bytes; a damaged entry without its
  // terminator is taken whole rather than read past.
  const int room = m_wordWidth + 2;
  int q = 0;
  // A wide word ends at a zero pair on an even offset. A single zero byte, such as the high half
  // of 41 00, does not end it.
  if (m_wide) {
    while (q + 1 < room && (entry[q] || entry[q + 1])) q += 2;
    return std::min(q, room & ~1);
  }
  while (q < room && entry[q]) q++;
  return q;
}

// Negative when the entry sorts before the word. The binary searches and the '~' range rely on
// this being the order in which the entries are stored.
int CDict_HashTable::CompareEntry(const BYTE* entry, const BYTE* word, int length) const {
  return Compare(entry, EntryWordLength(entry), word, length);
}

// The length test comes first so that bytes after the entry's terminator can't take part in the
// match: the entry "ab" never matches the prefix "abc".
bool CDict_HashTable::StartsWith(const BYTE* entry, const BYTE* prefix, int length) const {
  return EntryWordLength(entry) >= length && memcmp(entry, prefix, (size_t)length) == 0;
}

void CDict_HashTable::EntryWord(const BYTE* entry, CTextString& word) const {
  word.Init(m_wide);
  word.AppendBytes(entry, EntryWordLength(entry));
}

// Gives the entry number the hash yields, or m_wordCount when there is none or a read fails. A
// perfect hash also yields numbers for words it was not built from, so the caller must compare the
// entry at that number with the word.
LONG CDict_HashTable::IndexOfBytes(const BYTE* word, int length) {
  if (!FileSorted() || m_wordCount == 0 || length > m_wordWidth) return m_wordCount;
  if (!m_hash && !LoadHash()) return m_wordCount;
  // The first DICT_GTABLE_LOAD_AFTER lookups read their three g cells from disk; the next one
  // loads the whole table. A failed load is remembered, so later lookups stay on disk instead of
  // trying the load each time.
  if (!m_gTable && !m_gTableFailed && ++m_diskLookups > DICT_GTABLE_LOAD_AFTER && !LoadGTable())
    m_gTableFailed = true;
  DWORD v[3];
  m_hash->Vertices(word, length, v);
  DWORD x = 0;
  if (m_gTable) {
    x = (DWORD)(m_gTable[v[0]] ^ m_gTable[v[1]] ^ m_gTable[v[2]]);
  } else {
    for (int t = 0; t < 3; t++) {
      BYTE g[4];
      if (!ReadAt(m_file, (int64_t)m_hashOffset + (int64_t)v[t] * 4, g, 4)) return m_wordCount;
      x ^= GetU32(g);
    }
  }
  // One subtraction brings the value into range, and what is still too large means not found. With
  // 5 words, 7 becomes entry 2, while 12 becomes 7 and gives 5, the not-found result.
  const DWORD count = (DWORD)m_wordCount;
  if (x >= count) x -= count;
  return x < count ? (LONG)x : m_wordCount;
}

bool CDict_HashTable::LoadGTable() {
  const size_t size = (size_t)m_hash->m_tableSize;  // LoadHash checked that it lies before the entries
  // Read straight into the table, unzeroed: fresh pages are the cost.
  std::unique_ptr<LONG[]> g(new (std::nothrow) LONG[size]);
  if (!g || !ReadAt(m_file, m_hashOffset, g.get(), size * 4)) return false;
  // Each cell is turned from its stored bytes into a number in place. The member is set only
  // afterwards, so a failure leaves lookups on the disk path.
  for (size_t i = 0; i < size; i++) g[i] = (LONG)GetU32(reinterpret_cast<const BYTE*>(&g[i]));
  m_gTable = std::move(g);
  return true;
}

// The number is not checked against the entry, so a word that is not in the dictionary can get the
// number of another word. FindEntry does the comparison.
LONG CDict_HashTable::IndexOf(const void* word) {
  if (!word) return m_wordCount;
  return IndexOfBytes(static_cast<const BYTE*>(word), WordBytes(word, m_wide));
}

DICT_ENTRYHEAD* CDict_HashTable::FindEntry(const void* word, LONG& index) {
  // Cleared before anything can fail, so that WriteBackEntry after an unsuccessful lookup has
  // nothing to write. Zero can stand for "no entry" because the file head lies at offset 0.
  m_lastEntryOffset = 0;
  index = m_wordCount;
  if (!word) return nullptr;
  const BYTE* w = static_cast<const BYTE*>(word);
  int length = WordBytes(word, m_wide);
  LONG i = IndexOfBytes(w, length);
  if (i >= m_wordCount) return nullptr;
  if ((LONG)m_entry.size() != GetEntrySize()) m_entry.assign(GetEntrySize(), 0);
  if (!ReadEntries(i, 1, m_entry.data()) || CompareEntry(m_entry.data(), w, length) != 0) return nullptr;
  // The head follows the word field of width + 2 bytes, at offset 10 for a width of 8. The
  // returned pointer is to the one m_entryHead, which the next successful lookup overwrites.
  m_entryHead.Load(&m_entry[m_wordWidth + 2]);
  m_lastEntryOffset = EntryOffset(i);
  index = i;
  return &m_entryHead;
}

bool CDict_HashTable::GetHead(const void* word, DICT_SHORTHEAD& head) {
  // Heads are remembered only while the dictionary is read-only; in a writable one WriteBackEntry
  // or the paged iteration could change the file behind the cache.
  const bool remember = word && m_readOnly && FileSorted();
  std::string key;
  if (remember) {
    try {
      // The key takes the word's bytes by length, so the zero bytes inside wide words are kept. An
      // empty key later means that nothing is to be stored, which is also how a failed allocation
      // here is passed on.
      key.assign(static_cast<const char*>(word), (size_t)WordBytes(word, m_wide));
      auto it = m_lookups.find(key);
      if (it != m_lookups.end()) {
        head = it->second;
        return true;
      }
    } catch (const std::bad_alloc&) {
      key.clear();
    }
  }
  LONG index;
  DICT_ENTRYHEAD* h = FindEntry(word, index);
  if (!h) return false;
  head = h->Short();
  if (remember && !key.empty()) {
    try {
      // A full cache is emptied as a whole, which keeps it bounded without tracking use. Words
      // that were not found are not stored, so they go to the file each time.
      if (m_lookups.size() >= DICT_LOOKUP_CACHE_WORDS) m_lookups.clear();
      m_lookups.emplace(std::move(key), head);
    } catch (const std::bad_alloc&) {
      m_lookups.clear();
    }
  }
  return true;
}

// Goes past the cache, which holds short heads only. Through FindEntry it also makes this entry
// the one WriteBackEntry will write.
bool CDict_HashTable::GetFullHead(const void* word, DICT_ENTRYHEAD& head) {
  LONG index;
  DICT_ENTRYHEAD* h = FindEntry(word, index);
  if (h) head = *h;
  return h != nullptr;
}

bool CDict_HashTable::GetEntryByNo(LONG n, CTextString& word, DICT_SHORTHEAD& head) {
  // Entries are numbered from 1 here, so n = 1 reads index 0. The entry goes into a local buffer,
  // which leaves the entry held for WriteBackEntry untouched.
  if (!FileSorted() || n < 1 || n > m_wordCount) return false;
  try {
    std::vector<BYTE> entry(GetEntrySize());
    if (!ReadEntries(n - 1, 1, entry.data())) return false;
    EntryWord(entry.data(), word);
    DICT_ENTRYHEAD full;
    full.Load(&entry[m_wordWidth + 2]);
    head = full.Short();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Stores m_entryHead, as changed through FindEntry's pointer, into the entry read by that lookup
// and writes the whole entry back. With no entry found there is nothing to do, and that counts as
// success.
bool CDict_HashTable::WriteBackEntry() {
  if (!m_lastEntryOffset) return true;
  if (m_readOnly || !m_file) return false;
  m_entryHead.Store(&m_entry[m_wordWidth + 2]);
  return WriteAt(m_file, m_lastEntryOffset, m_entry.data(), m_entry.size());
}

// ---- paged iteration -----------------------------------------------------------

bool CDict_HashTable::FlushPage() {
  if (!m_pagePending) return true;
  // Cleared before the write, so a page that fails is not written again later; the failure stays
  // visible in m_writeBackFailures.
  m_pagePending = false;
  if (m_readOnly) return true;
  const LONG entrySize = GetEntrySize();
  // Callers change heads through plain pointers and report nothing, so all heads of the page are
  // stored, changed or not.
  for (LONG i = 0; i < m_pageFill; i++) m_pageHeads[i].Store(&m_page[(size_t)i * entrySize + m_wordWidth + 2]);
  if (WriteAt(m_file, EntryOffset(m_pageStart), m_page.data(), (size_t)m_pageFill * entrySize)) return true;
  m_writeBackFailures++;
  return false;
}

bool CDict_HashTable::Rewind() {
  if (!FileSorted()) return false;
  // A failed write-back does not stop the rewind; it shows only in m_writeBackFailures.
  FlushPage();
  m_cursor = m_pageFill = m_pagePos = 0;
  return true;
}

bool CDict_HashTable::HasNext() {
  if (!FileSorted()) return false;
  if (m_pagePos < m_pageFill || m_cursor < m_wordCount) return true;
  // At the end the last page is written here, so a loop on HasNext needs no closing call for its
  // changes to reach the file.
  FlushPage();
  return false;
}

DICT_ENTRYHEAD* CDict_HashTable::NextEntry(CTextString* word) {
  if (!FileSorted()) return nullptr;
  const LONG entrySize = GetEntrySize();
  if (m_pagePos >= m_pageFill) {
    // The old page must reach the file before its buffers are reused for the next one.
    bool flushed = FlushPage();
    m_pageFill = m_pagePos = 0;
    if (!flushed || m_cursor >= m_wordCount) return nullptr;
    LONG n = std::min<LONG>(DICT_PAGE_ENTRIES, m_wordCount - m_cursor);
    try {
      m_page.resize((size_t)n * entrySize);
      m_pageHeads.resize(n);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    if (!ReadEntries(m_cursor, n, m_page.data())) return nullptr;
    for (LONG i = 0; i < n; i++) m_pageHeads[i].Load(&m_page[(size_t)i * entrySize + m_wordWidth + 2]);
    // The cursor moves only after a good read. After a failed allocation or read the page stays
    // empty, and the next call tries the same entries again.
    m_pageStart = m_cursor;
    m_cursor += n;
    m_pageFill = n;
    m_pagePending = !m_readOnly;
  }
  LONG i = m_pagePos++;
  if (word) EntryWord(&m_page[(size_t)i * entrySize], *word);
  // The pointer is into the page's heads: changes made through it are kept only if made before the
  // page is flushed, and it must not be used once the next page is loaded.
  return &m_pageHeads[i];
}

DICT_ENTRYHEAD* CDict_HashTable::Next() { return NextEntry(nullptr); }

DICT_ENTRYHEAD* CDict_HashTable::NextWithWord(CTextString& word) { return NextEntry(&word); }

// Entries before `lo` sort below the word and those from `hi` on do not, so the two meet at the
// first entry not below it. With 100000 entries that takes 9 single reads and one read of the last
// 195 or fewer. m_wordCount can mean "all are below" or a failed read; only `failed` tells them
// apart, and it is never cleared here, so the caller must start it as false.
LONG CDict_HashTable::LowerBound(const BYTE* word, int length, bool& failed) {
  const LONG entrySize = GetEntrySize();
  std::vector<BYTE> entry(entrySize);
  LONG lo = 0, hi = m_wordCount;
  while (lo < hi) {
    if (hi - lo <= SEARCH_TAIL_ENTRIES) {
      // The last steps inside one read of the entries left.
      std::vector<BYTE> rest((size_t)(hi - lo) * entrySize);
      if (!ReadEntries(lo, hi - lo, rest.data())) {
        failed = true;
        return m_wordCount;
      }
      LONG base = lo, a = 0, b = hi - lo;
      while (a < b) {
        LONG mid = a + (b - a) / 2;
        if (CompareEntry(rest.data() + (size_t)mid * entrySize, word, length) < 0)
          a = mid + 1;
        else
          b = mid;
      }
      return base + a;
    }
    LONG mid = lo + (hi - lo) / 2;
    if (!ReadEntries(mid, 1, entry.data())) {
      failed = true;
      return m_wordCount;
    }
    if (CompareEntry(entry.data(), word, length) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Differs from LowerBound in stepping past an equal entry too, so the result is the first entry
// above the word.
LONG CDict_HashTable::UpperBound(const BYTE* word, int length, bool& failed) {
  const LONG entrySize = GetEntrySize();
  std::vector<BYTE> entry(entrySize);
  LONG lo = 0, hi = m_wordCount;
  while (lo < hi) {
    if (hi - lo <= SEARCH_TAIL_ENTRIES) {
      // The last steps inside one read of the entries left.
      std::vector<BYTE> rest((size_t)(hi - lo) * entrySize);
      if (!ReadEntries(lo, hi - lo, rest.data())) {
        failed = true;
        return m_wordCount;
      }
      LONG base = lo, a = 0, b = hi - lo;
      while (a < b) {
        LONG mid = a + (b - a) / 2;
        if (CompareEntry(rest.data() + (size_t)mid * entrySize, word, length) <= 0)
          a = mid + 1;
        else
          b = mid;
      }
      return base + a;
    }
    LONG mid = lo + (hi - lo) / 2;
    if (!ReadEntries(mid, 1, entry.data())) {
      failed = true;
      return m_wordCount;
    }
    if (CompareEntry(entry.data(), word, length) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool CDict_HashTable::SeekWord(const void* word) {
  if (!FileSorted() || !word) return false;
  FlushPage();
  m_pageFill = m_pagePos = 0;
  // The first entry not below the word: the word itself when present, else
  // the first entry after it.
  bool failed = false;
  LONG at;
  try {
    at = LowerBound(static_cast<const BYTE*>(word), WordBytes(word, m_wide), failed);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (failed) return false;
  // When all words sort below the given one this is m_wordCount, and HasNext then reports the end.
  m_cursor = at;
  return true;
}

// ---- patterns ------------------------------------------------------------------

template <class Take>
bool CDict_HashTable::WalkPattern(const void* pattern, Take take) {
  // `take` gets each matching entry and returns false to stop, which still counts as a successful
  // walk. The entry lies in a buffer the next read overwrites, so `take` must copy what it keeps.
  // Failed allocations are thrown on to the callers, which catch them.
  if (!FileSorted() || !pattern) return false;
  const BYTE* p = static_cast<const BYTE*>(pattern);
  const int length = WordBytes(pattern, m_wide);
  const LONG entrySize = GetEntrySize();

  // The first wildcard, as a byte offset; GBK characters are stepped over
  // whole, since a trail byte may be '~'.
  int k = -1;
  BYTE mark = 0;
  if (m_wide) {
    const WCHAR* w = static_cast<const WCHAR*>(pattern);
    for (int i = 0; w[i]; i++)
      if (w[i] == '*' || w[i] == '?' || w[i] == '~') {
        k = i * 2;
        mark = (BYTE)w[i];
        break;
      }
  } else {
    for (int i = 0; i < length; i++) {
      if (p[i] >= 0x80 && i + 1 < length) {
        i++;
        continue;
      }
      if (p[i] == '*' || p[i] == '?' || p[i] == '~') {
        k = i;
        mark = p[i];
        break;
      }
    }
  }

  std::vector<BYTE> chunk;
  if (k < 0) {
    LONG i = IndexOfBytes(p, length);
    if (i >= m_wordCount) return true;
    chunk.resize(entrySize);
    if (!ReadEntries(i, 1, chunk.data())) return false;
    if (CompareEntry(chunk.data(), p, length) == 0) take(chunk.data());
    return true;
  }

  const int unit = m_wide ? 2 : 1;
  // The rest after the wildcard is the upper end of a '~' range. In "ab~cd" k is 2 and the upper
  // end is "cd", 5 - 2 - 1 = 2 bytes; in wide form k is 4 and the length 10 - 4 - 2 = 4.
  const BYTE* upper = p + k + unit;
  const int upperLength = length - k - unit;
  bool failed = false;
  // The words that begin with the first stretch start at the stretch itself
  // when it is a word (shorter words sort first): one hash lookup then
  // stands for the binary search.
  LONG start = 0;
  // A pattern that begins with its wildcard has no first stretch to search for, so the walk starts
  // at entry 0.
  if (k > 0) {
    start = m_wordCount;
    LONG exact = IndexOfBytes(p, k);
    if (exact < m_wordCount) {
      chunk.resize(entrySize);
      if (!ReadEntries(exact, 1, chunk.data())) return false;
      if (CompareEntry(chunk.data(), p, k) == 0) start = exact;
    }
    if (start == m_wordCount) start = LowerBound(p, k, failed);
  }
  if (failed) return false;

  // A pattern that is its first stretch and one '*' matches every word
  // beginning with that stretch.
  const bool prefixOnly = mark == '*' && k + unit == length;
  std::vector<BYTE> word;   // a terminated copy for the wildcard match
  // The walk's page is kept for the next walk: its memory is touched
  // already, and entries are read over it.
  const size_t pageBytes = (size_t)std::min(WALK_ENTRIES, m_wordCount) * entrySize + 1;
  if (m_walkPage.size() < pageBytes) m_walkPage.resize(pageBytes);
  BYTE* const page = m_walkPage.data();
  // Reads grow from a few entries to the walk's page: most stretches are
  // short.
  LONG step = std::min(WALK_FIRST_ENTRIES, WALK_ENTRIES);
  // With 300 entries left the reads take 64, 128 and 108; a longer walk goes on through 256 and
  // 512 to 1000 and stays there.
  for (LONG first = start, n; first < m_wordCount; first += n, step = std::min(2 * step, WALK_ENTRIES)) {
    n = std::min(step, m_wordCount - first);
    if (!ReadEntries(first, n, page)) return false;
    for (LONG i = 0; i < n; i++) {
      const BYTE* entry = page + (size_t)i * entrySize;
      if (mark == '~') {
        // Both ends of the range belong to it: "ab~cd" takes "cd" itself and stops at "cda".
        if (CompareEntry(entry, upper, upperLength) > 0) return true;
        if (!take(entry)) return true;
        continue;
      }
      // Words with a common beginning stand together in the sorted file, so the first one without
      // it ends the walk.
      if (!StartsWith(entry, p, k)) return true;
      if (prefixOnly) {
        if (!take(entry)) return true;
        continue;
      }
      int wl = EntryWordLength(entry);
      // The matcher needs a terminator, which a damaged entry may lack; the two extra zero bytes
      // supply one in either width.
      word.assign((size_t)wl + 2, 0);
      memcpy(word.data(), entry, (size_t)wl);
      bool match;
      if (m_wide) {
        std::vector<WCHAR> w(wl / 2 + 1, 0);
        memcpy(w.data(), word.data(), (size_t)wl);
        match = MatchWordPatternW(w.data(), static_cast<const WCHAR*>(pattern));
      } else {
        match = MatchWordPattern(reinterpret_cast<const char*>(word.data()), static_cast<const char*>(pattern));
      }
      if (match && !take(entry)) return true;
    }
  }
  return true;
}

bool CDict_HashTable::FindMany(const void* pattern, LONG max, std::vector<DICT_ENTRYHEAD>& heads) {
  heads.clear();
  try {
    return WalkPattern(pattern, [&](const BYTE* entry) {
      DICT_ENTRYHEAD head;
      head.Load(entry + m_wordWidth + 2);
      heads.push_back(head);
      // A `max` of 0 or less sets no limit. With 2, the second head makes the test false and ends
      // the walk, which still returns true.
      return max <= 0 || (LONG)heads.size() < max;
    });
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Unlike FindMany this appends to `heads` without clearing it, so results of several patterns can
// be gathered in one vector.
bool CDict_HashTable::FindManyShort(const void* pattern, std::vector<DICT_SHORTHEAD>& heads) {
  try {
    return WalkPattern(pattern, [&](const BYTE* entry) {
      DICT_ENTRYHEAD head;
      head.Load(entry + m_wordWidth + 2);
      heads.push_back(head.Short());
      return true;
    });
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CDict_HashTable::ListWords(const void* pattern, CTextStringList& list, bool wantHeads,
                                std::vector<DICT_SHORTHEAD>& heads) {
  // WalkPattern returns true when the callback stops it, so a failed list.Add has to be carried
  // out separately. After a false result the list and the heads may hold the words found so far.
  bool ok = true;
  try {
    bool walked = WalkPattern(pattern, [&](const BYTE* entry) {
      CTextString word(m_wide);
      EntryWord(entry, word);
      if (!list.Add(word)) {
        ok = false;
        return false;
      }
      if (wantHeads) {
        DICT_ENTRYHEAD head;
        head.Load(entry + m_wordWidth + 2);
        heads.push_back(head.Short());
      }
      return true;
    });
    return walked && ok;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
