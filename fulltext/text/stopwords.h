// CStopWordList: the words of an index that get no postings and that a
// search drops. Owns the list's stored form in ".in2":
//   u32 item count, then count items of 16 bytes (narrow) or 32 bytes (wide),
//   each a zero-terminated word, zero-padded, in the list's sorted order
//   (nothing after the count when it is 0).
// Words are ordered and compared ignoring ASCII letter case; a word that is
// a prefix of another sorts first.
#pragma once

#include <vector>

#include "fulltext/text/itemlist.h"
#include "platform/types.h"

#define STOPWORD_ITEM_NARROW 16
#define STOPWORD_ITEM_WIDE 32

class CStopWordList {
 public:
  // Empty and unsorted; items of 16 bytes (narrow) or 32 bytes (wide).
  explicit CStopWordList(bool wide);
  ~CStopWordList();

  // Adds the words of a word-list text file, one per line (16-bit units for
  // a wide list): line ends and trailing blanks and CRs, and leading blanks,
  // are removed; empty lines are skipped. Returns the number of words added;
  // 0 also when the file cannot be read or memory runs out. An absent or
  // empty path changes nothing and returns 1.
  int Load(const char* path);
  // Adds the words not yet in the list (repeats inside `words` are all
  // added), cut to 15 bytes (15 units) when longer; clears the sorted flag
  // when something was added. Returns the number added (0 on no memory).
  int AddWords(CTextStringList& words);
  // Whether `word` (zero-terminated, in the list's width) is in the list,
  // ignoring letter case. Sorts the list first when it is not sorted.
  bool Contains(const void* word);
  void Sort();
  // Keeps the first `count` items (a larger count adds empty items).
  bool Resize(DWORD count);

  // Reads (writes) the stored form at the file position of descriptor `fd`.
  // Read replaces the list and takes it as sorted; a failed read leaves the
  // list unchanged. Write sorts first when needed. True on success.
  bool Read(int fd);
  bool Write(int fd);
  // Reads the stored form from the `bytes` bytes at `raw`; false, with the
  // list unchanged, when it is not whole there.
  bool ReadFrom(const BYTE* raw, size_t bytes);

  DWORD GetCount() const { return m_count; }
  int GetItemWidth() const { return m_itemWidth; }
  bool IsWide() const { return m_wide; }
  bool IsSorted() const { return m_sorted; }
  // Item n (0-based) as stored, or null.
  const BYTE* GetItem(DWORD n) const;

 private:
  int CompareItems(const BYTE* a, const BYTE* b) const;
  int CompareWord(const BYTE* item, const void* word) const;

  bool m_wide;
  int m_itemWidth;
  DWORD m_count;
  std::vector<BYTE> m_items;
  bool m_sorted;
};
