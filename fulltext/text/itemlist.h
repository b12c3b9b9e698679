// CItemList: the full-text engine's doubly linked list of item pointers (its
// stacks and queues), and the two owning lists of texts built on it:
// CTextStringList and CTextPieceList.
#pragma once

#include "fulltext/text/textstring.h"
#include "platform/types.h"

struct ITEMLIST_NODE {
  void* item;
  ITEMLIST_NODE* prev;
  ITEMLIST_NODE* next;
};

class CItemList {
 public:
  // How the list releases an item it still holds.
  typedef void (*ITEM_DELETER)(void* item);
  // The deleter for items made with new T.
  template <class T>
  static void DeleteAs(void* item) {
    delete static_cast<T*>(item);
  }

  // `deleter` releases the items still held by RemoveAll and the destructor;
  // null means they are blocks of the C heap, released with free().
  explicit CItemList(ITEM_DELETER deleter = nullptr);
  virtual ~CItemList();
  CItemList(const CItemList&) = delete;
  CItemList& operator=(const CItemList&) = delete;

  // 1 when the item was linked in; 0 when no node could be had or the item
  // is null. The list owns the item afterwards.
  int PushFront(void* item);
  int PushBack(void* item);
  // Unlinks and returns the first or last item (the caller owns it), or null
  // when the list is empty.
  void* PopFront();
  void* PopBack();
  // The first or last item without removing it, or null.
  void* Front() const;
  void* Back() const;

  // Walks: RewindFront then NextItem until null goes forward; RewindBack then
  // PrevItem goes backward. Popping the node under the cursor moves the
  // cursor on.
  void RewindFront();
  void* NextItem();
  void RewindBack();
  void* PrevItem();

  // Moves every node of `other` after the last node; `other` is empty
  // afterwards. Both lists must hold items of the same kind.
  void Join(CItemList& other);
  // Releases every node and its item; the count becomes 0.
  void RemoveAll();
  int GetCount() const { return m_count; }

 protected:
  ITEMLIST_NODE* m_first;
  ITEMLIST_NODE* m_last;
  int m_count;
  ITEMLIST_NODE* m_cursor;
  ITEM_DELETER m_deleter;
};

// A list of CTextString elements that it owns.
class CTextStringList : public CItemList {
 public:
  CTextStringList();
  // Appends a copy of `text`; false when memory runs out.
  bool Add(const CTextString& text);
  // Element `index` (0-based) in list order, or null.
  const CTextString* GetAt(int index) const;
};

// One piece of a query word: its text, the wildcard mark (0 none, 1 contains
// wildcards, 2 a literal wildcard character) and the group-end flag.
struct TEXT_PIECE {
  CTextString text;
  LONG wildcard = 0;
  LONG groupEnd = 0;
};

class CTextPieceList : public CItemList {
 public:
  CTextPieceList();
  // Appends a copy of the piece; false when memory runs out.
  bool Add(const TEXT_PIECE& piece);
  // Appends copies of every piece of `other` in order; false when memory runs
  // out (the pieces copied so far stay).
  bool AddAll(const CTextPieceList& other);
  const TEXT_PIECE* GetAt(int index) const;
};
