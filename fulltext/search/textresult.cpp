// The result set of a full-text search and its saved form.
#include "fulltext/search/textresult.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fulltext/text/lebytes.h"
#include "fulltext/text/textfile.h"

// Keeps search hits in one calloc'ed array that grows by a fixed step, sorts them, and writes them
// to or reads them from an open file. Both constructors go through Allocate. Add then appends and
// calls Resize when the array is full, and a failed growth sets a flag that stops further appends.
// Save and Load move the items through an 8 KB buffer, and Load builds a complete replacement
// before it touches the members.
CTextResult::CTextResult() : m_items(nullptr) { Allocate(10000, 20000); }

CTextResult::CTextResult(LONG capacity, LONG step) : m_items(nullptr) { Allocate(capacity, step); }

void CTextResult::Allocate(LONG capacity, LONG step) {
  m_totalHits = 0;
  m_count = 0;
  // A step of 0 or less means the array never grows by itself, so Add fails once it is full.
  m_step = step > 0 ? step : 0;
  m_outOfMemory = 0;
  memset(m_stats, 0, sizeof m_stats);
  if (capacity < 1) capacity = 1;
  m_items = static_cast<TEXT_RESULT_ITEM*>(calloc((size_t)capacity, sizeof(TEXT_RESULT_ITEM)));
  if (!m_items) {
    capacity = 1;
    m_items = static_cast<TEXT_RESULT_ITEM*>(calloc(1, sizeof(TEXT_RESULT_ITEM)));
  }
  // If even the one-item fallback fails, the capacity is 0 and the flag is set, so Add returns
  // before it touches the null array.
  m_capacity = m_items ? capacity : 0;
  if (!m_items) m_outOfMemory = 1;
}

CTextResult::~CTextResult() { free(m_items); }

void CTextResult::Add(const TEXT_RESULT_ITEM& item) {
  if (m_outOfMemory) return;
  if (m_count >= m_capacity) {
    // The sum is taken in 64 bits so that it cannot wrap before it is compared with the limit,
    // which keeps the array's byte size within 31 bits.
    long long grown = (long long)m_count + m_step;
    if (m_step == 0 || grown > 0x7FFFFFFF / (long long)sizeof(TEXT_RESULT_ITEM) || !Resize((LONG)grown)) {
      m_outOfMemory = 1;
      return;
    }
  }
  m_items[m_count++] = item;
}

bool CTextResult::GetAt(LONG n, TEXT_RESULT_ITEM& item) const {
  if (n < 1 || n > m_count) return false;
  item = m_items[n - 1];
  return true;
}

bool CTextResult::SetAt(LONG n, const TEXT_RESULT_ITEM& item) {
  // The bound is the capacity, yet the count stays as it is: an item set past the count is out of
  // GetAt's reach, is overwritten by later appends and is not carried over by Resize.
  if (n < 1 || n > m_capacity) return false;
  m_items[n - 1] = item;
  return true;
}

bool CTextResult::Resize(LONG n) {
  if (n < 0) return false;
  TEXT_RESULT_ITEM* items = nullptr;
  if (n > 0) {
    items = static_cast<TEXT_RESULT_ITEM*>(calloc((size_t)n, sizeof(TEXT_RESULT_ITEM)));
    if (!items) {
      m_outOfMemory = 1;
      return false;
    }
  }
  // With n = 0 nothing is copied and the array becomes null with capacity 0; the next Add then
  // grows it from 0 by the step.
  LONG keep = std::min(m_count, n);
  if (keep) memcpy(items, m_items, (size_t)keep * sizeof(TEXT_RESULT_ITEM));
  free(m_items);
  m_items = items;
  m_capacity = n;
  m_count = keep;
  return true;
}

DWORD CTextResult::SumHits() {
  DWORD total = 0;
  for (LONG i = 0; i < m_count; i++) total += (DWORD)m_items[i].hits;
  m_totalHits = total;
  return total;
}

void CTextResult::SortByHits() {
  std::stable_sort(m_items, m_items + m_count,
                   [](const TEXT_RESULT_ITEM& a, const TEXT_RESULT_ITEM& b) { return a.hits < b.hits; });
}

void CTextResult::SortByDocAscending() {
  std::stable_sort(m_items, m_items + m_count,
                   [](const TEXT_RESULT_ITEM& a, const TEXT_RESULT_ITEM& b) { return a.docNo < b.docNo; });
}

void CTextResult::SortByDocDescending() {
  std::stable_sort(m_items, m_items + m_count,
                   [](const TEXT_RESULT_ITEM& a, const TEXT_RESULT_ITEM& b) { return a.docNo > b.docNo; });
}

int CTextResult::Save(int fd) {
  if (fd <= 0) return 12;
  int terminator = m_name.IsWide() ? 2 : 1;
  if (m_name.GetLength() + terminator > TEXTRESULT_NAME_SIZE) return 12;
  if (m_totalHits == 0) SumHits();
  BYTE head[TEXTRESULT_NAME_SIZE + 8] = {};
  memcpy(head, m_name.GetBuffer(), (size_t)m_name.GetLength());
  ftle::PutU32(head + TEXTRESULT_NAME_SIZE, (uint32_t)m_count);
  ftle::PutU32(head + TEXTRESULT_NAME_SIZE + 4, m_totalHits);
  if (WriteItems(head, sizeof head, 1, fd) != 1) return 12;
  // Items go out in bounded chunks.
  BYTE chunk[8 * 1024];
  // A chunk holds 1024 items of 8 bytes, so 2500 items go out as 1024, 1024 and 452.
  for (LONG i = 0; i < m_count;) {
    int n = 0;
    for (; n < (int)(sizeof chunk / 8) && i < m_count; n++, i++) {
      ftle::PutU32(chunk + 8 * n, (uint32_t)m_items[i].docNo);
      ftle::PutU32(chunk + 8 * n + 4, (uint32_t)m_items[i].hits);
    }
    if (WriteItems(chunk, 8, n, fd) != n) return 12;
  }
  return 0;
}

int CTextResult::Load(int fd) {
  if (fd <= 0) return 11;
  BYTE head[TEXTRESULT_NAME_SIZE + 8];
  if (ReadItems(head, sizeof head, 1, fd) != 1) return 11;
  LONG count = (LONG)ftle::GetU32(head + TEXTRESULT_NAME_SIZE);
  DWORD total = ftle::GetU32(head + TEXTRESULT_NAME_SIZE + 4);
  int64_t pos = Tell64(fd), size = FileSize64(fd);
  // The count is checked against the bytes left in the file before it sizes an allocation, so a
  // damaged head cannot ask for a huge array.
  if (count < 0 || pos < 0 || size < pos || (int64_t)count * 8 > size - pos) return 11;

  TEXT_RESULT_ITEM* items = static_cast<TEXT_RESULT_ITEM*>(calloc(count ? (size_t)count : 1, sizeof(TEXT_RESULT_ITEM)));
  if (!items) return 11;
  BYTE chunk[8 * 1024];
  for (LONG i = 0; i < count;) {
    int n = (int)std::min<LONG>(count - i, (LONG)(sizeof chunk / 8));
    if (ReadItems(chunk, 8, n, fd) != n) {
      free(items);
      return 11;
    }
    for (int k = 0; k < n; k++, i++) {
      items[i].docNo = (LONG)ftle::GetU32(chunk + 8 * k);
      items[i].hits = (LONG)ftle::GetU32(chunk + 8 * k + 4);
    }
  }
  char name[TEXTRESULT_NAME_SIZE + 1];
  memcpy(name, head, TEXTRESULT_NAME_SIZE);
  name[TEXTRESULT_NAME_SIZE] = 0;
  CTextString loaded(name, 0);
  // Copying the name is the last step that can fail; the old array is freed only after it.
  if (loaded.GetCapacity() == 0 || !m_name.Copy(loaded)) {
    free(items);
    return 11;
  }
  free(m_items);
  m_items = items;
  m_count = count;
  m_capacity = count ? count : 1;
  m_totalHits = total;
  m_outOfMemory = 0;
  return 0;
}

int CompareDocRange(DWORD keyFirst, DWORD keyLast, DWORD itemFirst, DWORD itemLast) {
  // Both ends are inclusive, so ranges that share one number overlap: key 4-5 and item 5-9 give 0.
  if (keyLast < itemFirst) return -1;
  if (itemLast < keyFirst) return 1;
  return 0;
}
