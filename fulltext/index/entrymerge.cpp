// Merging a term's (or a field value's) entries of several segments into the
// one entry of a single-segment index: every entry decoded once, its
// documents collected in one flat list and coded again over the whole
// range, block directories joined while they are read.
#include <cstring>
#include <new>

#include "fulltext/index/bitcode.h"
#include "fulltext/index/postings.h"
#include "fulltext/index/textindexcore.h"

namespace {

// Bytes of one directory row at most: L(4,2), L(4,2), S(3,2).
const ULONGLONG DIRECTORY_ROW_MAX = 12;
// Bytes of a gap code at most.
const ULONGLONG GAP_MAX = 6;

// One entry of the merge input: where it lies and its segment's range.
struct MERGE_INPUT {
  const BYTE* body;  // first byte after the head
  const BYTE* end;   // first byte after the entry
  DWORD first, last;
};

}  // namespace

ULONGLONG CTextIndexCore::MergedEntryBound(DWORD docs, DWORD blocks, DWORD rangeSize) {
  ULONGLONG range = rangeSize ? rangeSize : 1;
  ULONGLONG set;
  switch (GetDocSetForm(docs, range)) {
    case DOCSET_SPARSE:
      set = GAP_MAX * docs;
      break;
    case DOCSET_BITMAP:
      set = (range + 7) / 8;
      break;
    default:
      set = GAP_MAX * (range - (docs < range ? docs : range));
  }
  // The count of a field value, the alignments, and a spare byte.
  return 8 + set + DIRECTORY_ROW_MAX * blocks + 2;
}

bool CTextIndexCore::ReserveMergeScratch() {
  ULONGLONG docs = 0;
  for (const TEXT_SEGMENT& s : m_segments) docs += s.docCount;
  try {
    m_mergeDocs.clear();
    m_mergeDocs.reserve((size_t)docs);
    m_mergeEntries.clear();
    m_mergeEntries.reserve(m_segments.size());
  } catch (const std::bad_alloc&) {
    FreeMergeScratch();
    return false;
  }
  return true;
}

void CTextIndexCore::FreeMergeScratch() {
  std::vector<DWORD>().swap(m_mergeDocs);
  std::vector<TERM_ENTRY_FIELDS>().swap(m_mergeEntries);
}

namespace {

// Steps to the next entry of the input; false at the end or on a bad head.
// `entry` receives the entry's body, end and segment range.
bool NextEntry(const BYTE*& at, const BYTE* end, const std::vector<TEXT_SEGMENT>& segments, MERGE_INPUT& entry,
               bool& bad) {
  bad = false;
  if (at >= end) return false;
  TERM_ENTRY_HEAD head;
  if (end - at < TERM_ENTRY_HEAD_SIZE) {
    bad = true;
    return false;
  }
  head.Load(at);
  if (head.length <= TERM_ENTRY_HEAD_SIZE || head.length > (ULONGLONG)(end - at) ||
      head.prevEntry >= segments.size()) {
    bad = true;
    return false;
  }
  const TEXT_SEGMENT& segment = segments[(size_t)head.prevEntry];
  entry.body = at + TERM_ENTRY_HEAD_SIZE;
  entry.end = at + head.length;
  entry.first = segment.firstDoc;
  entry.last = segment.lastDoc;
  at += head.length;
  return true;
}

// Writes the merged document set over [first, first + R - 1].
bool WriteMergedSet(const std::vector<DWORD>& docs, DWORD first, DWORD rangeSize, BYTE*& cursor, short& bit) {
  if (!rangeSize) return docs.empty();
  ULONGLONG last = (ULONGLONG)first + rangeSize - 1;
  if (last > 0xFFFFFFFFull) return false;
  return WriteDocSetCode(docs.data(), (DWORD)docs.size(), first, (DWORD)last, cursor, bit);
}

}  // namespace

LONG CTextIndexCore::MergeTermEntries(BYTE*& cursor, short& bitPos, const BYTE* entries, DWORD length,
                                      TERM_ENTRY_HEAD& head, TERM_ENTRY_FIELDS& summary, DWORD rangeSize) {
  if (m_segments.empty()) return -1;
  m_mergeDocs.clear();
  m_mergeEntries.clear();
  // The directories begin right after each entry's document set.
  std::vector<const BYTE*> directories;
  try {
    directories.reserve(m_segments.size());
    const BYTE* at = entries;
    const BYTE* end = entries + length;
    MERGE_INPUT entry;
    bool bad;
    while (NextEntry(at, end, m_segments, entry, bad)) {
      const BYTE* c = entry.body;
      short b = 0;
      TERM_ENTRY_FIELDS fields;
      if (!ReadTermEntryFields(c, b, entry.end, fields)) return -1;
      if (!ReadDocSetToList(c, b, entry.end, fields.docCount, entry.first, entry.last, m_mergeDocs)) return -1;
      m_mergeEntries.push_back(fields);
      directories.push_back(c);
    }
    if (bad) return -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }

  BYTE* setStart = cursor;
  if (!WriteMergedSet(m_mergeDocs, m_segments[0].firstDoc, rangeSize, cursor, bitPos)) return -1;
  head.dirOffset += (DWORD)(cursor - setStart);

  // Blocks of all entries in order, neighbours joined while they stay within
  // the block target; each row is written as soon as its block closes.
  DWORD blocks = 0, largest = 0, writtenLast = 0, writtenLength = 0;
  bool open = false;
  DWORD openFirst = 0, openLast = 0, openLength = 0;
  auto writeOpen = [&]() -> bool {
    if (openFirst < writtenLast || blocks == 0xFFFF) return false;
    if (!WritePrefixedCode(openFirst - writtenLast, cursor, bitPos, 4, 2) ||
        !WritePrefixedCode(openLast - openFirst, cursor, bitPos, 4, 2) ||
        !WriteSignedCode((LONG)openLength - (LONG)writtenLength, cursor, bitPos, 3, 2))
      return false;
    writtenLast = openLast;
    writtenLength = openLength;
    if (openLength > largest) largest = openLength;
    blocks++;
    return true;
  };
  const BYTE* at = entries;
  const BYTE* end = entries + length;
  for (size_t e = 0; e < m_mergeEntries.size(); e++) {
    MERGE_INPUT entry;
    bool bad;
    NextEntry(at, end, m_segments, entry, bad);
    const BYTE* c = directories[e];
    short b = 0;
    ULONGLONG prevLast = 0;
    LONG prevLength = 0;
    for (DWORD k = 0; k < m_mergeEntries[e].blockCount; k++) {
      ULONGLONG gap, span;
      LONG delta;
      if (!ReadPrefixedCode(c, b, entry.end, 4, 2, gap) || !ReadPrefixedCode(c, b, entry.end, 4, 2, span) ||
          !ReadSignedCode(c, b, entry.end, 3, 2, delta))
        return -1;
      ULONGLONG first = prevLast + gap, last = first + span;
      LONG blockLength = prevLength + delta;
      if (last > 0xFFFFFFFFull || blockLength <= 0) return -1;
      prevLast = last;
      prevLength = blockLength;
      if (open && openLength + (DWORD)blockLength <= POSTING_BLOCK_TARGET) {
        openLast = (DWORD)last;
        openLength += (DWORD)blockLength;
        continue;
      }
      if (open && !writeOpen()) return -1;
      open = true;
      openFirst = (DWORD)first;
      openLast = (DWORD)last;
      openLength = (DWORD)blockLength;
    }
  }
  if (open && !writeOpen()) return -1;
  AlignBits(cursor, bitPos);
  summary.blockCount = (WORD)blocks;
  return (LONG)largest;
}

BYTE* CTextIndexCore::MergeFieldEntries(BYTE* cursor, short& bitPos, const BYTE* entries, DWORD length,
                                        TERM_ENTRY_HEAD& head, DWORD rangeSize) {
  if (m_segments.empty()) return nullptr;
  m_mergeDocs.clear();
  try {
    const BYTE* at = entries;
    const BYTE* end = entries + length;
    MERGE_INPUT entry;
    bool bad;
    while (NextEntry(at, end, m_segments, entry, bad)) {
      const BYTE* c = entry.body;
      short b = 0;
      ULONGLONG m;
      if (!ReadPrefixedCode(c, b, entry.end, 4, 2, m) || m > 0xFFFFFFFFull) return nullptr;
      AlignBits(c, b);
      if (!ReadDocSetToList(c, b, entry.end, (DWORD)m, entry.first, entry.last, m_mergeDocs)) return nullptr;
    }
    if (bad) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  BYTE* start = cursor;
  if (!WritePrefixedCode(m_mergeDocs.size(), cursor, bitPos, 4, 2)) return nullptr;
  AlignBits(cursor, bitPos);
  if (!WriteMergedSet(m_mergeDocs, m_segments[0].firstDoc, rangeSize, cursor, bitPos)) return nullptr;
  head.dirOffset = (DWORD)(cursor - start);
  return cursor;
}
