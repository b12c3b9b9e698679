// Field terms of a search: whole-value comparisons in record-indexed fields,
// answered from the field's value dictionary and the value entries of
// ".fdx" (layout in postings.h) as a bitmap over the index's documents.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fulltext/dict/termdict.h"
#include "fulltext/index/bitcode.h"
#include "fulltext/index/fielddicts.h"
#include "fulltext/index/postings.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/search/docbitmap.h"
#include "fulltext/search/ftrexpparser.h"
#include "fulltext/search/queryitem.h"
#include "fulltext/text/charclass.h"
#include "fulltext/text/textfile.h"

namespace {

const char* const TEXT_NO_FIELD_FILES = "全文索引的字段值文件不能打开";
const char* const TEXT_BAD_FIELD_ENTRY = "全文索引的字段值文件已损坏";

}  // namespace

// Folds a value as the builder folded the values it stored: full-width
// letters and digits to ASCII under byte 50 when `fold`, letters to lower
// case under byte 55.
void CTextIndexCore::FoldValue(CTextString& value, bool fold) const {
  // The two zero bytes end the text for both narrow and wide readers. The wide branch works on a
  // copy in whole units, so of 5 bytes only the first 4 are folded and the last stays as it was.
  std::vector<char> text(value.GetBuffer(), value.GetBuffer() + value.GetLength());
  text.push_back(0);
  text.push_back(0);
  int length = value.GetLength();
  if (Wide()) {
    std::vector<WCHAR> units((size_t)length / 2 + 1, 0);
    memcpy(units.data(), text.data(), (size_t)length / 2 * 2);
    if (fold && m_info.foldFullWidth) FoldFullWidthW(units.data(), length / 2);
    if (m_info.lowerCase) LowerTextW(units.data(), length / 2);
    memcpy(text.data(), units.data(), (size_t)length / 2 * 2);
  } else {
    // Narrow folding can change the byte count, so the returned length has to serve both the
    // lowercasing and the final append. The wide branch keeps its length.
    if (fold && m_info.foldFullWidth) length = FoldFullWidth(text.data(), length);
    if (m_info.lowerCase) LowerText(text.data(), length);
  }
  CTextString folded(Wide());
  if (folded.AppendBytes(text.data(), length)) value.Copy(folded);
}

// Turns one field comparison into a bitmap that the caller owns, or nullptr on failure. Only the
// first of the item's fields is consulted. Equality goes through exact or pattern lookups,
// ordering through a walk of the sorted dictionary.
CDocBitmap* CTextIndexCore::EvaluateFieldTerm(const CWordItem& item) {
  std::unique_ptr<CDocBitmap> bitmap(NewRangeBitmap());
  if (!bitmap) return nullptr;
  const int* fields;
  if (item.GetFields(fields) < 1 || !m_fieldDicts || !m_fdx) {
    SearchFail(TEXTERR_OPEN, TEXT_NO_FIELD_FILES);
    return nullptr;
  }
  CDict_HashTable* dict = m_fieldDicts->GetField((DWORD)fields[0], true, false);
  if (!dict) {
    SearchFail(TEXTERR_OPEN, TEXT_NO_FIELD_FILES);
    return nullptr;
  }
  int ok;
  int compare = item.GetCompare();
  if (compare == FIELDCMP_EQ) {
    ok = MarkFieldWords(item, *dict, *bitmap);
  } else if (compare == FIELDCMP_NE) {
    ok = MarkFieldWords(item, *dict, *bitmap);
    // Flipping before `ok` is tested does no harm, since a failed bitmap is discarded below. An
    // item without pieces marks nothing, so here it yields the whole range.
    bitmap->Not();
  } else {
    // One value: the pieces up to the first group end.
    CTextString value(Wide());
    if (CTextPieceList* pieces = item.GetPieces())
      for (int i = 0; pieces->GetAt(i); i++) {
        if (!value.Append(pieces->GetAt(i)->text)) {
          SearchFail(TEXTERR_MEMORY);
          return nullptr;
        }
        if (pieces->GetAt(i)->groupEnd) break;
      }
    FoldValue(value, true);
    ok = MarkFieldRange(compare, value, *dict, *bitmap);
  }
  if (!ok) return nullptr;
  // Negation must precede the restriction. With documents 1 to 5, a match on 2 and a restriction
  // to 2 and 3, this order gives 3; the reverse would bring back 1, 4 and 5. A negated "not equal"
  // is flipped twice and ends as "equal".
  if (item.IsNegated()) bitmap->Not();
  if (m_restrictionBitmap) bitmap->And(*m_restrictionBitmap);
  return bitmap.release();
}

// Joins pieces into one value per group and adds each group's documents to the same bitmap, so
// groups combine as OR. Returns 0 only on failure; a value the dictionary lacks marks nothing.
int CTextIndexCore::MarkFieldWords(const CWordItem& item, CDict_HashTable& dict, CDocBitmap& bitmap) {
  CTextPieceList* pieces = item.GetPieces();
  if (!pieces) return 1;
  CTextString value(Wide());
  bool pattern = false;
  for (int i = 0; pieces->GetAt(i); i++) {
    const TEXT_PIECE* piece = pieces->GetAt(i);
    if (!value.Append(piece->text)) return SearchFail(TEXTERR_MEMORY);
    if (piece->wildcard == 1) pattern = true;
    // A group closes at its end mark or at the last piece. Pieces "ab", "c" (end), "d" give the
    // values "abc" and "d". One wildcard piece makes its whole group a pattern.
    if (!piece->groupEnd && pieces->GetAt(i + 1)) continue;
    FoldValue(value, true);
    if (pattern) {
      std::vector<DICT_ENTRYHEAD> heads;
      if (!dict.FindMany(value.GetBuffer(), 0, heads)) return SearchFail(TEXTERR_LISTREAD, TEXT_BAD_FIELD_ENTRY);
      for (const DICT_ENTRYHEAD& head : heads)
        if (!DecodeFieldEntry(head.newestEntry, bitmap)) return 0;
    } else {
      LONG index;
      DICT_ENTRYHEAD* head = dict.FindEntry(value.GetBuffer(), index);
      if (head && !DecodeFieldEntry(head->newestEntry, bitmap)) return 0;
    }
    value.Clear();
    pattern = false;
  }
  return 1;
}

// Relies on the dictionary handing out words in the order Compare uses. GT and GE start at the
// value and run to the end; LT and LE start at the first word and stop at the bound. For LT "m"
// over "a", "k", "m", the first two are marked and "m" ends the loop.
int CTextIndexCore::MarkFieldRange(int compare, const CTextString& value, CDict_HashTable& dict,
                                   CDocBitmap& bitmap) {
  bool upward = compare == FIELDCMP_GT || compare == FIELDCMP_GE;
  if (upward ? !dict.SeekWord(value.GetBuffer()) : !dict.Rewind()) {
    // An empty dictionary has nothing to mark.
    if (dict.GetWordCount() == 0) return 1;
    return SearchFail(TEXTERR_LISTREAD, TEXT_BAD_FIELD_ENTRY);
  }
  CTextString word(Wide());
  while (DICT_ENTRYHEAD* head = dict.NextWithWord(word)) {
    int order = word.Compare(value);
    if (compare == FIELDCMP_GT && order <= 0) continue;
    if (compare == FIELDCMP_GE && order < 0) continue;
    if (compare == FIELDCMP_LT && order >= 0) break;
    if (compare == FIELDCMP_LE && order > 0) break;
    if (head->postingBytes == 0) continue;
    if (!DecodeFieldEntry(head->newestEntry, bitmap)) return 0;
  }
  return 1;
}

// Sets the documents of one value's entry chain, newest segment first.
int CTextIndexCore::DecodeFieldEntry(ULONGLONG newest, CDocBitmap& bitmap) {
  std::vector<BYTE> body;
  std::vector<DWORD> docs;
  int64_t fileSize = FileSize64(m_fdx);
  ULONGLONG pos = newest;
  while (pos) {
    // Finds the last segment starting at or before the entry, which needs m_segments in ascending
    // fdxPos. With starts 8, 100 and 250, position 120 belongs to the second. The segment supplies
    // the document limits for decoding.
    int s = (int)m_segments.size() - 1;
    while (s >= 0 && m_segments[(size_t)s].fdxPos > pos) s--;
    if (s < 0) return SearchFail(TEXTERR_LISTREAD, TEXT_BAD_FIELD_ENTRY);
    const TEXT_SEGMENT& segment = m_segments[(size_t)s];
    BYTE raw[TERM_ENTRY_HEAD_SIZE];
    if (Seek64(m_fdx, (int64_t)pos, 0) < 0 || ReadItems(raw, 1, TERM_ENTRY_HEAD_SIZE, m_fdx) != TERM_ENTRY_HEAD_SIZE)
      return SearchFail(TEXTERR_LISTREAD, TEXT_BAD_FIELD_ENTRY);
    TERM_ENTRY_HEAD head;
    head.Load(raw);
    // An entry lies inside the file and points to an older one.
    if (head.length <= TERM_ENTRY_HEAD_SIZE || fileSize < 0 || pos >= (ULONGLONG)fileSize ||
        head.length > (ULONGLONG)fileSize - pos ||
        head.prevEntry >= pos)
      return SearchFail(TEXTERR_LISTREAD, TEXT_BAD_FIELD_ENTRY);
    // The checks above bound this allocation by the file size and leave at least one body byte.
    // They also force each step to a smaller position, so a damaged chain cannot loop forever. The
    // read continues where the head ended.
    body.assign(head.length - TERM_ENTRY_HEAD_SIZE, 0);
    if (ReadItems(body.data(), 1, (int)body.size(), m_fdx) != (int)body.size())
      return SearchFail(TEXTERR_LISTREAD, TEXT_BAD_FIELD_ENTRY);
    const BYTE* cursor = body.data();
    const BYTE* end = cursor + body.size();
    short bit = 0;
    ULONGLONG count;
    docs.clear();
    // A segment of documents 11 to 20 can hold at most 10, so a larger count means damage. The
    // check comes before the list is decoded.
    if (!ReadPrefixedCode(cursor, bit, end, 4, 2, count) || count > segment.lastDoc - segment.firstDoc + 1ull)
      return SearchFail(TEXTERR_LISTREAD, TEXT_BAD_FIELD_ENTRY);
    AlignBits(cursor, bit);
    if (!ReadDocSetToList(cursor, bit, end, (DWORD)count, segment.firstDoc, segment.lastDoc, docs))
      return SearchFail(TEXTERR_LISTREAD, TEXT_BAD_FIELD_ENTRY);
    // Bits are relative to the bitmap's base: with base 100, document 130 sets bit 30. Lower
    // documents are skipped, as the unsigned subtraction would wrap.
    for (DWORD doc : docs)
      if (doc >= bitmap.GetBase()) bitmap.Set((int)(doc - bitmap.GetBase()), 1);
    // A previous position of zero ends the chain.
    pos = head.prevEntry;
  }
  return 1;
}
