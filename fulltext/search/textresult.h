// CTextResult: the result set of a full-text search, (document number, hit
// count) items with their hit total, the search's statistics and texts.
// Owns the saved form of a result set, little-endian:
//   256 bytes  name, zero-padded
//   i32        item count n
//   u32        hit total
//   n x 8      items: i32 document number, i32 hit count
#pragma once

#include "fulltext/text/textstring.h"
#include "platform/types.h"

struct TEXT_RESULT_ITEM {
  LONG docNo = 0;
  LONG hits = 0;
};

#define TEXTRESULT_NAME_SIZE 256
#define TEXTRESULT_STATS 4

class CTextResult {
 public:
  // Room for 10,000 items, growing by 20,000 (room for 1 when the first
  // allocation fails).
  CTextResult();
  CTextResult(LONG capacity, LONG step);
  ~CTextResult();
  CTextResult(const CTextResult&) = delete;
  CTextResult& operator=(const CTextResult&) = delete;

  // Appends, growing to count + step when full. When growing fails (or the
  // step is 0) the out-of-memory flag is set and the item dropped; once the
  // flag is set every further item is dropped.
  void Add(const TEXT_RESULT_ITEM& item);
  // As Add while the capacity holds the item, inline; otherwise Add.
  void AddWithin(const TEXT_RESULT_ITEM& item) {
    if (!m_outOfMemory && m_count < m_capacity)
      m_items[m_count++] = item;
    else
      Add(item);
  }
  // Item n, 1-based; false (item untouched) outside 1..count.
  bool GetAt(LONG n, TEXT_RESULT_ITEM& item) const;
  // Replaces item n, 1..capacity; false outside.
  bool SetAt(LONG n, const TEXT_RESULT_ITEM& item);
  LONG GetCount() const { return m_count; }
  LONG GetCapacity() const { return m_capacity; }
  // A new array of n items, the count cut to n; sets the flag (keeping the
  // old array) on failure.
  bool Resize(LONG n);
  bool ShrinkToFit() { return Resize(m_count); }
  // Total of the hit counts, kept as the total.
  DWORD SumHits();
  DWORD GetTotalHits() const { return m_totalHits; }

  void SortByHits();            // hit count ascending
  void SortByDocAscending();
  void SortByDocDescending();

  // 0, or 12 when a write falls short, the name does not fit its 256 bytes
  // or there is no file. A total of 0 is computed first.
  int Save(int fd);
  // 0, or 11 on a short read, an impossible count, no file or no memory;
  // on failure the result is unchanged.
  int Load(int fd);

  bool IsOutOfMemory() const { return m_outOfMemory != 0; }
  // Marks a result that lacks items because an evaluation ran out of memory.
  void SetOutOfMemory() { m_outOfMemory = 1; }
  CTextString& Name() { return m_name; }
  CTextString& Text() { return m_text; }   // filled by the search executor
  DWORD GetStat(int i) const { return (i >= 0 && i < TEXTRESULT_STATS) ? m_stats[i] : 0; }
  void SetStat(int i, DWORD v) {
    if (i >= 0 && i < TEXTRESULT_STATS) m_stats[i] = v;
  }
  const TEXT_RESULT_ITEM* GetItems() const { return m_items; }

 private:
  void Allocate(LONG capacity, LONG step);

  CTextString m_name;
  TEXT_RESULT_ITEM* m_items;
  DWORD m_totalHits;
  LONG m_count;
  LONG m_capacity;
  LONG m_step;
  DWORD m_stats[TEXTRESULT_STATS];
  CTextString m_text;
  LONG m_outOfMemory;
};

// Compares a key range with an item range for a binary search: -1 when the
// key ends before the item begins, 1 when the item ends before the key
// begins, 0 when they overlap.
int CompareDocRange(DWORD keyFirst, DWORD keyLast, DWORD itemFirst, DWORD itemLast);
