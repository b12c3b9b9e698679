// The stop-word list: loading from a word-list text file, the
// case-insensitive sorted search and the stored form.
#include "fulltext/text/stopwords.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "fulltext/text/lebytes.h"
#include "fulltext/text/textfile.h"
#include "fulltext/text/ucs2text.h"

namespace {

// Longest word an item keeps: 15 bytes, or 15 units when wide.
const int STOPWORD_MAX_UNITS = 15;

// Folds by plain arithmetic, 'a' (97) to 'A' (65), so the result does not depend on the locale and
// bytes of 0x80 and above stay as they are.
inline int UpperByte(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Unit i of a wide word held as little-endian bytes.
inline int UnitAt(const BYTE* p, int i) { return p[2 * i] | (p[2 * i + 1] << 8); }

// Case-insensitive order of two words given as unit readers.
template <class A, class B>
int CompareUnits(A a, B b, bool narrow) {
  // There is no length limit here: the loop ends at a zero unit or a difference, so both words
  // must be terminated. The zero tests come before folding and make "alpha" sort ahead of
  // "alphabet".
  for (int i = 0;; i++) {
    int x = a(i), y = b(i);
    if (!x) return y ? -1 : 0;
    if (!y) return 1;
    x = narrow ? UpperByte(x) : Ucs2UpperUnit((WCHAR)x);
    y = narrow ? UpperByte(y) : Ucs2UpperUnit((WCHAR)y);
    if (x != y) return x - y;
  }
}

}  // namespace

CStopWordList::CStopWordList(bool wide)
    : m_wide(wide), m_itemWidth(wide ? STOPWORD_ITEM_WIDE : STOPWORD_ITEM_NARROW), m_count(0), m_sorted(false) {}

CStopWordList::~CStopWordList() = default;

const BYTE* CStopWordList::GetItem(DWORD n) const {
  // The pointer leads into m_items, so sorting, adding, resizing or reading the list makes it
  // stale.
  return n < m_count ? m_items.data() + (size_t)n * m_itemWidth : nullptr;
}

int CStopWordList::CompareItems(const BYTE* a, const BYTE* b) const {
  if (m_wide) return CompareUnits([a](int i) { return UnitAt(a, i); }, [b](int i) { return UnitAt(b, i); }, false);
  return CompareUnits([a](int i) { return (int)a[i]; }, [b](int i) { return (int)b[i]; }, true);
}

int CStopWordList::CompareWord(const BYTE* item, const void* word) const {
  if (m_wide) {
    const WCHAR* w = static_cast<const WCHAR*>(word);
    return CompareUnits([item](int i) { return UnitAt(item, i); }, [w](int i) { return (int)w[i]; }, false);
  }
  const BYTE* w = static_cast<const BYTE*>(word);
  return CompareUnits([item](int i) { return (int)item[i]; }, [w](int i) { return (int)w[i]; }, true);
}

// Sorts item numbers rather than items, because the item width is known only at run time, then
// copies the items into a second array in that order. The stable sort keeps words that differ only
// in case in the order they were added.
void CStopWordList::Sort() {
  if (m_count < 2) {
    m_sorted = true;
    return;
  }
  try {
    std::vector<DWORD> order(m_count);
    for (DWORD i = 0; i < m_count; i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](DWORD x, DWORD y) {
      return CompareItems(m_items.data() + (size_t)x * m_itemWidth, m_items.data() + (size_t)y * m_itemWidth) < 0;
    });
    std::vector<BYTE> sorted(m_items.size());
    for (DWORD i = 0; i < m_count; i++)
      memcpy(sorted.data() + (size_t)i * m_itemWidth, m_items.data() + (size_t)order[i] * m_itemWidth,
             (size_t)m_itemWidth);
    // The swap comes after everything that can throw, so running out of memory leaves the items
    // whole in their old order.
    m_items.swap(sorted);
    m_sorted = true;
  } catch (const std::bad_alloc&) {
    // Stays unsorted; Contains then searches item by item.
  }
}

bool CStopWordList::Contains(const void* word) {
  if (!m_count || !word) return false;
  if (!m_sorted) Sort();
  if (!m_sorted) {
    for (DWORD i = 0; i < m_count; i++)
      if (CompareWord(GetItem(i), word) == 0) return true;
    return false;
  }
  // The word can only be in [lo, hi). With 4 items the first probe is item 2; if that sorts before
  // the word, lo becomes 3 and item 3 is the last one tried.
  DWORD lo = 0, hi = m_count;
  while (lo < hi) {
    DWORD mid = lo + (hi - lo) / 2;
    int c = CompareWord(GetItem(mid), word);
    if (c == 0) return true;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return false;
}

bool CStopWordList::Resize(DWORD count) {
  try {
    m_items.resize((size_t)count * m_itemWidth, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Set only after the array has its new size, so a failure leaves count and items in agreement.
  m_count = count;
  return true;
}

int CStopWordList::AddWords(CTextStringList& words) {
  try {
    // Each word as it would be stored; those already present are skipped.
    std::vector<BYTE> fresh;
    // New items gather in `fresh` and join the list after the loop. Contains therefore sees only
    // the older words, which is why repeats within one call are all added, and the list is sorted
    // at most once while the loop runs, memory permitting.
    int added = 0;
    words.RewindFront();
    while (const CTextString* text = static_cast<const CTextString*>(words.NextItem())) {
      BYTE item[STOPWORD_ITEM_WIDE] = {};
      const BYTE* src = reinterpret_cast<const BYTE*>(text->GetBuffer());
      // GetLength counts bytes, so a wide word has half as many units.
      int units = m_wide ? text->GetLength() / 2 : text->GetLength();
      // Cutting at 15 leaves the last unit of the zeroed item as terminator: 20 letters x are
      // stored as 15 and a zero. The search below uses the cut form too, so a long word loaded
      // again is found.
      if (units > STOPWORD_MAX_UNITS) units = STOPWORD_MAX_UNITS;
      int bytes = 0;
      for (int i = 0; i < units; i++) {
        int unit = m_wide ? (src[2 * i] | (src[2 * i + 1] << 8)) : src[i];
        if (!unit) break;
        bytes += m_wide ? 2 : 1;
      }
      memcpy(item, src, (size_t)bytes);
      // Contains takes a wide word as WCHAR units, not as stored bytes, so the units are rebuilt
      // here; the extra zero element ends the word.
      WCHAR wideWord[STOPWORD_MAX_UNITS + 1] = {};
      for (int i = 0; m_wide && i < bytes / 2; i++) wideWord[i] = (WCHAR)UnitAt(item, i);
      if (Contains(m_wide ? static_cast<const void*>(wideWord) : static_cast<const void*>(item))) continue;
      fresh.insert(fresh.end(), item, item + m_itemWidth);
      added++;
    }
    if (!added) return 0;
    m_items.insert(m_items.end(), fresh.begin(), fresh.end());
    m_count += (DWORD)added;
    // The new items sit behind the sorted ones, so a binary search must not run before the next
    // Sort.
    m_sorted = false;
    return added;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int CStopWordList::Load(const char* path) {
  if (!path || !*path) return 1;
  FILE* file = fopen(path, "rb");
  if (!file) return 0;
  std::vector<BYTE> data;
  bool ok = true;
  try {
    BYTE chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) data.insert(data.end(), chunk, chunk + n);
    // fread also returns 0 on an error; without this test a partly read file would pass for a
    // complete one.
    ok = !ferror(file);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  fclose(file);
  if (!ok) return 0;

  int unit = m_wide ? 2 : 1;
  // An odd last byte of a wide file is not a whole unit and is left out.
  size_t units = data.size() / unit;
  auto at = [&](size_t i) { return m_wide ? (int)(data[2 * i] | (data[2 * i + 1] << 8)) : (int)data[i]; };
  CTextStringList lines;
  // Each pass takes one line. In "the\n THE\r\n" the second line starts at 4 with its line end at
  // 9; trimming narrows it to [5, 8), "THE", and the next pass starts at 10.
  for (size_t start = 0; start < units;) {
    size_t end = start;
    while (end < units && at(end) != '\n') end++;
    // Taken before trimming moves `end`. For a last line without a line end it lies past `units`,
    // which stops the loop.
    size_t next = end + 1;
    while (end > start && (at(end - 1) == '\n' || at(end - 1) == '\r' || at(end - 1) == ' ')) end--;
    while (start < end && at(start) == ' ') start++;
    if (end > start) {
      CTextString line(m_wide ? 1 : 0);
      // Giving up here leaves the list untouched, since AddWords runs only once all lines are
      // gathered.
      if (!line.GetCapacity() || !line.AppendBytes(data.data() + start * unit, (int)((end - start) * unit)) ||
          !lines.Add(line))
        return 0;
    }
    start = next;
  }
  return AddWords(lines);
}

bool CStopWordList::Read(int fd) {
  BYTE head[4];
  if (ReadItems(head, 4, 1, fd) != 1) return false;
  DWORD count = ftle::GetU32(head);
  int64_t pos = Tell64(fd), size = FileSize64(fd);
  // The count comes from the file, so it is held against the bytes left before any memory is asked
  // for.
  if (pos < 0 || size < pos || (int64_t)count * m_itemWidth > size - pos) return false;
  // Keeps the whole array within a positive int: at most 134217727 narrow or 67108863 wide items.
  if (count > (DWORD)(0x7FFFFFFF / m_itemWidth)) return false;
  try {
    std::vector<BYTE> items((size_t)count * m_itemWidth);
    if (count && ReadItems(items.data(), m_itemWidth, (int)count, fd) != (int)count) return false;
    // Keep every word terminated inside its item.
    for (DWORD i = 0; i < count; i++) {
      // Points just past item i, so item[-1] is its last byte and, when wide, item[-2] and
      // item[-1] are its last unit. The comparisons rely on this zero to stop.
      BYTE* item = items.data() + (size_t)(i + 1) * m_itemWidth;
      item[-1] = 0;
      if (m_wide) item[-2] = 0;
    }
    m_items.swap(items);
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_count = count;
  // The stored form is in sorted order, so no sort is done before the first search.
  m_sorted = true;
  return true;
}

bool CStopWordList::ReadFrom(const BYTE* raw, size_t bytes) {
  if (!raw || bytes < 4) return false;
  DWORD count = ftle::GetU32(raw);
  // The product is formed in 64 bits so that it cannot wrap; `bytes - 4` cannot either, as shorter
  // input was turned away above.
  if (count > (DWORD)(0x7FFFFFFF / m_itemWidth) || (ULONGLONG)count * m_itemWidth > bytes - 4) return false;
  try {
    std::vector<BYTE> items(raw + 4, raw + 4 + (size_t)count * m_itemWidth);
    for (DWORD i = 0; i < count; i++) {
      BYTE* item = items.data() + (size_t)(i + 1) * m_itemWidth;
      item[-1] = 0;
      if (m_wide) item[-2] = 0;
    }
    m_items.swap(items);
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_count = count;
  m_sorted = true;
  return true;
}

bool CStopWordList::Write(int fd) {
  if (m_count && !m_sorted) Sort();
  BYTE head[4];
  ftle::PutU32(head, m_count);
  if (WriteItems(head, 4, 1, fd) != 1) return false;
  // An empty list ends after its count, since WriteItems returns 0 for a count of 0 and cannot
  // report success there.
  return m_count == 0 || WriteItems(m_items.data(), m_itemWidth, (int)m_count, fd) == (int)m_count;
}
