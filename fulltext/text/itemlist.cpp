// CItemList and its owning text lists.
#include "fulltext/text/itemlist.h"

#include <cstdlib>
#include <new>

// Keeps item pointers in a doubly linked list with one built-in cursor, and builds two lists of
// copied texts on top of it. An item belongs to the list from a successful push until a pop hands
// it back; whatever remains goes through the deleter given at construction. The forward and
// backward walks share the cursor, so only one walk can be under way at a time and each must begin
// with its rewind. The text lists allocate a copy, push it, and delete it themselves if the push
// fails.
CItemList::CItemList(ITEM_DELETER deleter)
    : m_first(nullptr), m_last(nullptr), m_count(0), m_cursor(nullptr), m_deleter(deleter) {}

CItemList::~CItemList() { RemoveAll(); }

int CItemList::PushFront(void* item) {
  if (!item) return 0;
  // The new node already points at the old first node; only the back link, or m_last for an empty
  // list, remains to be set.
  ITEMLIST_NODE* node = new (std::nothrow) ITEMLIST_NODE{item, nullptr, m_first};
  if (!node) return 0;
  if (m_first)
    m_first->prev = node;
  else
    m_last = node;
  m_first = node;
  m_count++;
  return 1;
}

int CItemList::PushBack(void* item) {
  if (!item) return 0;
  ITEMLIST_NODE* node = new (std::nothrow) ITEMLIST_NODE{item, m_last, nullptr};
  if (!node) return 0;
  if (m_last)
    m_last->next = node;
  else
    m_first = node;
  m_last = node;
  m_count++;
  return 1;
}

void* CItemList::PopFront() {
  ITEMLIST_NODE* node = m_first;
  if (!node) return nullptr;
  // Done before the node is deleted, or the next NextItem or PrevItem would read freed memory.
  if (m_cursor == node) m_cursor = node->next;
  m_first = node->next;
  if (m_first)
    m_first->prev = nullptr;
  else
    m_last = nullptr;
  m_count--;
  void* item = node->item;
  delete node;
  return item;
}

void* CItemList::PopBack() {
  ITEMLIST_NODE* node = m_last;
  if (!node) return nullptr;
  // Moves toward the front, the direction of a backward walk; after popping the only node the
  // cursor is null and the walk is over.
  if (m_cursor == node) m_cursor = node->prev;
  m_last = node->prev;
  if (m_last)
    m_last->next = nullptr;
  else
    m_first = nullptr;
  m_count--;
  void* item = node->item;
  delete node;
  return item;
}

void* CItemList::Front() const { return m_first ? m_first->item : nullptr; }

void* CItemList::Back() const { return m_last ? m_last->item : nullptr; }

void CItemList::RewindFront() { m_cursor = m_first; }

void* CItemList::NextItem() {
  if (!m_cursor) return nullptr;
  void* item = m_cursor->item;
  m_cursor = m_cursor->next;
  return item;
}

void CItemList::RewindBack() { m_cursor = m_last; }

void* CItemList::PrevItem() {
  if (!m_cursor) return nullptr;
  void* item = m_cursor->item;
  m_cursor = m_cursor->prev;
  return item;
}

void CItemList::Join(CItemList& other) {
  // Joining a list to itself would link the last node back to the first and then empty the list's
  // own pointers.
  if (&other == this || !other.m_first) return;
  if (m_last) {
    m_last->next = other.m_first;
    other.m_first->prev = m_last;
  } else {
    m_first = other.m_first;
  }
  m_last = other.m_last;
  m_count += other.m_count;
  // The nodes now hang in this list, so other must forget them, its cursor included, or both lists
  // would release them. This list's deleter will free the moved items.
  other.m_first = other.m_last = other.m_cursor = nullptr;
  other.m_count = 0;
}

void CItemList::RemoveAll() {
  ITEMLIST_NODE* node = m_first;
  while (node) {
    // The link is read first because the node is gone by the time the loop advances.
    ITEMLIST_NODE* next = node->next;
    if (m_deleter)
      m_deleter(node->item);
    else
      free(node->item);
    delete node;
    node = next;
  }
  m_first = m_last = m_cursor = nullptr;
  m_count = 0;
}

// ---- owning lists ----------------------------------------------------------

CTextStringList::CTextStringList() : CItemList(&CItemList::DeleteAs<CTextString>) {}

bool CTextStringList::Add(const CTextString& text) {
  CTextString* copy = new (std::nothrow) CTextString(text);
  if (!copy) return false;
  // A copy constructor has no return value, so a failed allocation shows as zero capacity where
  // the source has some. A source without a block copies to zero capacity legitimately and passes.
  if (copy->GetCapacity() == 0 && text.GetCapacity() != 0) {
    delete copy;  // the copy got no block
    return false;
  }
  // A failed push leaves ownership here.
  if (!PushBack(copy)) {
    delete copy;
    return false;
  }
  return true;
}

const CTextString* CTextStringList::GetAt(int index) const {
  if (index < 0) return nullptr;
  ITEMLIST_NODE* node = m_first;
  // Walks from the front, so the cost grows with the index; an index at or past the count runs off
  // the end and gives null.
  for (; node && index > 0; index--) node = node->next;
  return node ? static_cast<const CTextString*>(node->item) : nullptr;
}

CTextPieceList::CTextPieceList() : CItemList(&CItemList::DeleteAs<TEXT_PIECE>) {}

bool CTextPieceList::Add(const TEXT_PIECE& piece) {
  TEXT_PIECE* copy = new (std::nothrow) TEXT_PIECE{piece.text, piece.wildcard, piece.groupEnd};
  if (!copy) return false;
  // The same capacity test as for plain strings, applied to the piece's text.
  if (copy->text.GetCapacity() == 0 && piece.text.GetCapacity() != 0) {
    delete copy;
    return false;
  }
  if (!PushBack(copy)) {
    delete copy;
    return false;
  }
  return true;
}

bool CTextPieceList::AddAll(const CTextPieceList& other) {
  if (&other == this) {
    // Copy a snapshot's worth: the nodes appended here must not be walked.
    int n = m_count;
    ITEMLIST_NODE* node = m_first;
    // The count is fixed before the first append: with pieces a, b the loop runs twice and leaves
    // a, b, a, b, whereas walking to the end would never finish.
    for (int i = 0; i < n; i++, node = node->next)
      if (!Add(*static_cast<TEXT_PIECE*>(node->item))) return false;
    return true;
  }
  for (ITEMLIST_NODE* node = other.m_first; node; node = node->next)
    if (!Add(*static_cast<TEXT_PIECE*>(node->item))) return false;
  return true;
}

const TEXT_PIECE* CTextPieceList::GetAt(int index) const {
  if (index < 0) return nullptr;
  ITEMLIST_NODE* node = m_first;
  for (; node && index > 0; index--) node = node->next;
  return node ? static_cast<const TEXT_PIECE*>(node->item) : nullptr;
}
