// Query items, their allowed-field lists, word pieces and operator nodes.
#include "fulltext/search/queryitem.h"

#include <cstring>

// ---- CQueryItem ------------------------------------------------------------

CQueryItem::CQueryItem()
    : m_kind(QITEM_BASE), m_level(TEXTLEVEL_DOC), m_fieldCount(0), m_fields(nullptr), m_fieldCapacity(0) {}

CQueryItem::~CQueryItem() { EngineFree(m_fields); }

// Capacity is reset together with the pointer, so the next SetFields with a positive count
// allocates anew instead of writing through null.
void CQueryItem::ClearFields() {
  EngineFree(m_fields);
  m_fields = nullptr;
  m_fieldCount = 0;
  m_fieldCapacity = 0;
}

int CQueryItem::SetFields(int count, const int* numbers) {
  if (!numbers || count < 1) {
    // Only the count is reset; the array and its capacity stay for a later list that fits.
    m_fieldCount = 0;
    return 1;
  }
  // The old numbers are about to be replaced, so the array is freed first and nothing is copied
  // over. If the allocation then fails, pointer, count and capacity already agree on an empty
  // list.
  if (m_fieldCapacity < count) {
    ClearFields();
    m_fields = static_cast<int*>(EngineAlloc(sizeof(int) * (size_t)count));
    if (!m_fields) return 0;
    m_fieldCapacity = count;
  }
  // The given list may be this item's own array (a copy onto itself).
  if (numbers != m_fields) memmove(m_fields, numbers, sizeof(int) * (size_t)count);
  m_fieldCount = count;
  return 1;
}

int CQueryItem::RestrictFields(int n, const int* numbers) {
  // A count of 0 stands for every field, so the intersection is simply the given list.
  if (m_fieldCount == 0) return SetFields(n, numbers);
  // Intersection of two ascending lists, squeezed in place.
  int kept = 0, j = 0;
  // Both indexes only move forward. With own {2, 5, 9} and given {1, 5, 9, 12}, 2 is passed over,
  // then 5 and 9 go to slots 0 and 1. Since kept never exceeds i, no number is overwritten before
  // it has been read.
  for (int i = 0; i < m_fieldCount; i++) {
    while (j < n && numbers[j] < m_fields[i]) j++;
    // The given list is used up, so the remaining numbers, all larger, cannot be in it.
    if (j >= n) break;
    if (numbers[j] == m_fields[i]) m_fields[kept++] = m_fields[i];
  }
  m_fieldCount = kept;
  return 1;
}

// ---- CWordItem -------------------------------------------------------------

CWordItem::CWordItem() : m_matchKind(WORDMATCH_NONE), m_compare(0), m_negate(0), m_pattern(0), m_pieces(nullptr) {
  m_kind = QITEM_WORD;
}

CWordItem::~CWordItem() { delete m_pieces; }

int CWordItem::RestrictFields(int n, const int* numbers) {
  // A new word also starts with this kind, so the match kind has to be set before narrowing has
  // any effect.
  if (m_matchKind == WORDMATCH_NONE) return 1;
  // This has to be caught before the base method, which would take an empty list on an
  // unrestricted word as permission for every field.
  if (n < 1 || !numbers) {
    m_matchKind = WORDMATCH_NONE;
    return 1;
  }
  if (!CQueryItem::RestrictFields(n, numbers)) return 0;
  // An empty intersection leaves the same count of 0 that otherwise means every field; the match
  // kind is what tells the two apart.
  if (m_fieldCount == 0) m_matchKind = WORDMATCH_NONE;
  return 1;
}

int CWordItem::StartPieces() {
  if (!m_pieces) {
    m_pieces = new (std::nothrow) CTextPieceList;
    if (!m_pieces) return 0;
  }
  m_pieces->RemoveAll();
  return 1;
}

namespace {

// The piece being joined from elements.
struct PieceBuilder {
  TEXT_PIECE piece;
  bool started = false;

  bool Join(const TEXT_PIECE& element) {
    // The builder is reused from piece to piece, so the first element after a Close sets the
    // character width and clears the marks of the piece before.
    if (!started) {
      if (!piece.text.Init(element.text.IsWide() ? 1 : 0)) return false;
      piece.wildcard = 0;
      piece.groupEnd = 0;
      started = true;
    }
    if (!piece.text.Append(element.text)) return false;
    // Mark 2 is not carried over: once a literal wildcard character stands in its own piece, it is
    // ordinary text with mark 0.
    if (element.wildcard == 1) piece.wildcard = 1;
    if (element.groupEnd) piece.groupEnd = 1;
    return true;
  }
  // Stores the piece when it holds a character; false when memory runs out.
  bool Close(CTextPieceList& out) {
    bool ok = true;
    // Lengths count bytes, so one wide character takes 2.
    int unit = piece.text.IsWide() ? 2 : 1;
    if (started && piece.text.GetLength() >= unit) ok = out.Add(piece);
    started = false;
    return ok;
  }
};

// One element under the joining rules; `groupEnded` tells that the element
// closed a group.
bool TakeElement(const TEXT_PIECE& element, PieceBuilder& current, CTextPieceList& out, int& pattern,
                 bool& groupEnded) {
  if (element.wildcard == 1) pattern = 1;
  groupEnded = element.groupEnd != 0;
  // Closing before and after the join keeps the literal apart from its neighbours: plain A,
  // literal B, plain C become three pieces, not one.
  if (element.wildcard == 2) {
    if (!current.Close(out)) return false;
    if (!current.Join(element) || !current.Close(out)) return false;
    return true;
  }
  if (!current.Join(element)) return false;
  if (groupEnded) return current.Close(out);
  return true;
}

}  // namespace

int CWordItem::TakeGroup(CTextPieceList& list) {
  if (!StartPieces()) return 0;
  PieceBuilder current;
  while (TEXT_PIECE* element = static_cast<TEXT_PIECE*>(list.PopFront())) {
    bool groupEnded = false;
    bool ok = TakeElement(*element, current, *m_pieces, m_pattern, groupEnded);
    // PopFront hands the element over, so it is deleted before the result is checked and a failure
    // does not leak it.
    delete element;
    if (!ok) return 0;
    // TakeElement has already closed the piece at a group end, so nothing is pending here.
    if (groupEnded) return 1;
  }
  // The list ran out without a group end, so the last piece may still be open.
  return current.Close(*m_pieces) ? 1 : 0;
}

int CWordItem::BuildPieces(const CTextPieceList& list) {
  if (!StartPieces()) return 0;
  PieceBuilder current;
  for (int i = 0;; i++) {
    const TEXT_PIECE* element = list.GetAt(i);
    if (!element) break;
    bool groupEnded = false;
    if (!TakeElement(*element, current, *m_pieces, m_pattern, groupEnded)) return 0;
  }
  return current.Close(*m_pieces) ? 1 : 0;
}

// ---- COperatorItem ---------------------------------------------------------

COperatorItem::COperatorItem() : m_code(-1), m_qualifier(TEXTQUAL_NONE), m_distance(TEXT_NO_DISTANCE), m_noField(0) {
  m_kind = QITEM_OPERATOR;
}

int COperatorItem::RestrictFields(int n, const int* numbers) {
  if (m_noField) return 1;
  if (n < 1 || !numbers) {
    m_noField = 1;
    return 1;
  }
  return CQueryItem::RestrictFields(n, numbers);
}

// Code and qualifier are replaced on each call, while distance, fields and the no-field flag
// change only under their own qualifier.
int COperatorItem::Set(int code, int qualifier, int count, const int* values) {
  m_code = code;
  m_qualifier = qualifier;
  switch (qualifier) {
    case TEXTQUAL_NOFIELD:
      m_noField = 1;
      return 1;
    case TEXTQUAL_DISTANCE:
      if (count > 0 && values) m_distance = values[0];
      return 1;
    case TEXTQUAL_FIELDS:
      return SetFields(count, values);
    default:
      return 1;
  }
}

int COperatorItem::NeedLevel() const {
  if (m_code == TEXTOP_PRE || m_code == TEXTOP_NEAR) return TEXTLEVEL_POS;
  int need = (m_code == TEXTOP_AND && m_qualifier == TEXTQUAL_SAMEFIELD) ? TEXTLEVEL_FIELD : TEXTLEVEL_DOC;
  // The comparison relies on the level constants rising with detail: a same-field AND needs 17,
  // but an item already at level 18 answers 18.
  return m_level > need ? m_level : need;
}

void COperatorItem::DropFieldList() {
  if (m_qualifier == TEXTQUAL_FIELDS) m_qualifier = TEXTQUAL_NONE;
  ClearFields();
}

// ---- CQueryItemList --------------------------------------------------------

CQueryItemList::CQueryItemList() : CItemList(&CItemList::DeleteAs<CQueryItem>) {}

// Walks the links from the front, and an index past the end gives null, so a caller can loop until
// null.
CQueryItem* CQueryItemList::GetAt(int index) const {
  if (index < 0) return nullptr;
  ITEMLIST_NODE* node = m_first;
  for (; node && index > 0; index--) node = node->next;
  return node ? static_cast<CQueryItem*>(node->item) : nullptr;
}

// ---- COperatorNode ---------------------------------------------------------

COperatorNode::COperatorNode() : m_operator(nullptr), m_distances(nullptr), m_distanceCount(0), m_distanceCapacity(0) {
  m_kind = QITEM_NODE;
}

COperatorNode::~COperatorNode() {
  delete m_operator;
  EngineFree(m_distances);
}

void COperatorNode::SetOperator(COperatorItem* op) {
  // Without this test, setting the operator already held would delete it and keep a dangling
  // pointer.
  if (op == m_operator) return;
  delete m_operator;
  m_operator = op;
}

// A result of 1 does not prove that the node took the item; the caller has to go by the item's
// kind.
int COperatorNode::AddOperand(CQueryItem* item) {
  if (!item) return 1;
  if (item->GetKind() == QITEM_WORD) return m_words.PushFront(item);
  if (item->GetKind() == QITEM_HITLIST) return m_lists.PushFront(item);
  return 1;
}

// The old array is released only after the new one is filled, so a failure leaves the distances as
// they were.
int COperatorNode::GrowDistances(int capacity) {
  if (capacity <= m_distanceCapacity) return 1;
  int* grown = static_cast<int*>(EngineAlloc(sizeof(int) * (size_t)capacity));
  if (!grown) return 0;
  if (m_distanceCount) memcpy(grown, m_distances, sizeof(int) * (size_t)m_distanceCount);
  EngineFree(m_distances);
  m_distances = grown;
  m_distanceCapacity = capacity;
  return 1;
}

int COperatorNode::AddDistance(int d) {
  // Count and capacity both start at 0, so the first call allocates room for 10.
  if (m_distanceCount == m_distanceCapacity && !GrowDistances(m_distanceCapacity + 10)) return 0;
  m_distances[m_distanceCount++] = d;
  return 1;
}

int COperatorNode::Absorb(COperatorNode& other) {
  if (&other == this) return 1;
  bool proximity = m_operator && (m_operator->GetCode() == TEXTOP_PRE || m_operator->GetCode() == TEXTOP_NEAR);
  // The distances are made room for first, so that a failure moves nothing.
  if (proximity && other.m_distanceCount) {
    int need = m_distanceCount + other.m_distanceCount;
    if (need > m_distanceCapacity && !GrowDistances(need + 10)) return 0;
    memcpy(m_distances + m_distanceCount, other.m_distances, sizeof(int) * (size_t)other.m_distanceCount);
    m_distanceCount = need;
  }
  // Only the operands move; the other node keeps its operator and its own distance array, and
  // frees them itself.
  m_words.Join(other.m_words);
  m_lists.Join(other.m_lists);
  return 1;
}
