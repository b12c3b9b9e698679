// Collections in the MFC manner: CArray, CList and CMap templates and their
// named instances (CStringList, CObList, CPtrList, CObArray, CStringArray,
// CByteArray, CWordArray, CDWordArray, CUIntArray, CPtrArray, CMapStringTo*,
// CMapPtrToPtr, CMapWordTo*), with POSITION walks.
// Archive form of every serialisable collection: the element count
// (CArchive::WriteCount), then each element in order: numbers and strings in
// their archive forms, CObject pointers through WriteObject; a map writes
// key and value per entry in its walk order. Lists and arrays never own what
// their pointers point to: deleting one leaves the objects alone.
// Walk order of the maps: bucket by bucket of the hash table (default 17
// buckets, never resized on its own), newest entry first inside a bucket,
// with the hash of the original (strings: h = h * 33 + signed byte), so a
// walk visits entries in the order the original did.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/carchive.h"
#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"

// ---- element helpers (may be specialised for a type) ----------------------

// Writes or reads count elements. Numbers, CString and CTime use their
// archive forms; pointers to CObject classes go through WriteObject /
// ReadObject. Any other type has no archive form: the call throws
// CArchiveException(generic) unless SerializeElements is specialised for it.
template <class TYPE>
void SerializeElements(CArchive& ar, TYPE* elements, INT_PTR count) {
  for (INT_PTR i = 0; i < count; ++i) {
    if constexpr (std::is_pointer_v<TYPE>) {
      using Pointee = std::remove_cv_t<std::remove_pointer_t<TYPE>>;
      if constexpr (std::is_base_of_v<CObject, Pointee>) {
        if (ar.IsStoring()) {
          ar.WriteObject(elements[i]);
        } else {
          // The class is checked before a new object is made; the cast only
          // matters for a class without a run-time record of its own.
          CObject* object = ar.ReadObject(Pointee::GetThisClass());
          TYPE typed = dynamic_cast<TYPE>(object);
          if (object != nullptr && typed == nullptr) {
            AfxThrowArchiveException(CArchiveException::badClass, ar.m_strFileName);
          }
          elements[i] = typed;
        }
      } else {
        AfxThrowArchiveException(CArchiveException::generic, ar.m_strFileName);
      }
    } else if constexpr (requires(CArchive& a, TYPE& v) {
                           a << v;
                           a >> v;
                         }) {
      if (ar.IsStoring()) {
        ar << elements[i];
      } else {
        ar >> elements[i];
      }
    } else {
      AfxThrowArchiveException(CArchiveException::generic, ar.m_strFileName);
    }
  }
}

template <class TYPE, class ARG_TYPE>
BOOL CompareElements(const TYPE* element1, const ARG_TYPE* element2) {
  return *element1 == *element2;
}

// Hash of a map key. Integers, enums and pointers: the value shifted right
// by 4. Strings: see the file comment. Other key types specialise it.
template <class ARG_KEY>
UINT HashKey(ARG_KEY key) {
  using K = std::remove_cvref_t<ARG_KEY>;
  static_assert(std::is_integral_v<K> || std::is_enum_v<K> || std::is_pointer_v<K>,
                "specialise HashKey for this key type");
  return (UINT)((DWORD_PTR)key >> 4);
}

inline UINT QelHashString(const char* key) {
  UINT hash = 0;
  if (key != nullptr) {
    for (; *key != 0; ++key) hash = (hash << 5) + hash + (UINT)(int)(signed char)*key;
  }
  return hash;
}
template <> inline UINT HashKey<const char*>(const char* key) { return QelHashString(key); }
template <> inline UINT HashKey<char*>(char* key) { return QelHashString(key); }
template <> inline UINT HashKey<const CString&>(const CString& key) { return QelHashString(key); }
template <> inline UINT HashKey<CString&>(CString& key) { return QelHashString(key); }
template <> inline UINT HashKey<CString>(CString key) { return QelHashString(key); }

// ---- CArray ---------------------------------------------------------------

// A growable array. Indexes must lie in [0, GetSize()) except where a
// function says otherwise (SetAtGrow, InsertAt).
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
 public:
  CArray() = default;
  CArray(const CArray&) = delete;
  CArray& operator=(const CArray&) = delete;
  ~CArray() override = default;

  INT_PTR GetSize() const { return (INT_PTR)m_data.size(); }
  INT_PTR GetCount() const { return (INT_PTR)m_data.size(); }
  BOOL IsEmpty() const { return m_data.empty(); }
  INT_PTR GetUpperBound() const { return (INT_PTR)m_data.size() - 1; }
  // New elements are value-initialised (zero for numbers and pointers).
  void SetSize(INT_PTR newSize, INT_PTR growBy = -1) {
    (void)growBy;
    m_data.resize(newSize > 0 ? (size_t)newSize : 0);
  }
  void FreeExtra() { m_data.shrink_to_fit(); }
  void RemoveAll() { m_data.clear(); }

  const TYPE& GetAt(INT_PTR index) const { return m_data[Checked(index)]; }
  TYPE& GetAt(INT_PTR index) { return m_data[Checked(index)]; }
  void SetAt(INT_PTR index, ARG_TYPE newElement) { m_data[Checked(index)] = newElement; }
  TYPE& ElementAt(INT_PTR index) { return m_data[Checked(index)]; }
  const TYPE& ElementAt(INT_PTR index) const { return m_data[Checked(index)]; }
  const TYPE* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }
  TYPE* GetData() { return m_data.empty() ? nullptr : m_data.data(); }
  const TYPE& operator[](INT_PTR index) const { return GetAt(index); }
  TYPE& operator[](INT_PTR index) { return GetAt(index); }

  // Grows the array (value-initialised gap) when index is past the end.
  void SetAtGrow(INT_PTR index, ARG_TYPE newElement) {
    assert(index >= 0);
    if ((size_t)index >= m_data.size()) {
      TYPE copy(newElement);  // newElement may live inside this array
      m_data.resize((size_t)index + 1);
      m_data[(size_t)index] = copy;
    } else {
      m_data[(size_t)index] = newElement;
    }
  }
  INT_PTR Add(ARG_TYPE newElement) {
    m_data.push_back(TYPE(newElement));
    return (INT_PTR)m_data.size() - 1;
  }
  // Appends a copy of src; returns the index of its first element.
  INT_PTR Append(const CArray& src) {
    INT_PTR old = GetSize();
    std::vector<TYPE> copy(src.m_data);
    m_data.insert(m_data.end(), copy.begin(), copy.end());
    return old;
  }
  void Copy(const CArray& src) {
    if (&src != this) m_data = src.m_data;
  }
  // index may be GetSize() or beyond (the gap is value-initialised).
  void InsertAt(INT_PTR index, ARG_TYPE newElement, INT_PTR count = 1) {
    assert(index >= 0);
    if (count <= 0) return;
    TYPE copy(newElement);
    if ((size_t)index > m_data.size()) m_data.resize((size_t)index);
    m_data.insert(m_data.begin() + index, (size_t)count, copy);
  }
  void InsertAt(INT_PTR startIndex, const CArray* newArray) {
    assert(startIndex >= 0 && newArray != nullptr);
    std::vector<TYPE> copy(newArray->m_data);
    if ((size_t)startIndex > m_data.size()) m_data.resize((size_t)startIndex);
    m_data.insert(m_data.begin() + startIndex, copy.begin(), copy.end());
  }
  // Removes count elements from index (clamped to the end).
  void RemoveAt(INT_PTR index, INT_PTR count = 1) {
    Checked(index);
    if (count <= 0) return;
    size_t last = std::min(m_data.size(), (size_t)index + (size_t)count);
    m_data.erase(m_data.begin() + index, m_data.begin() + (std::ptrdiff_t)last);
  }

  void Serialize(CArchive& ar) override {
    CObject::Serialize(ar);
    if (ar.IsStoring()) {
      ar.WriteCount((DWORD)m_data.size());
      SerializeElements<TYPE>(ar, GetData(), GetSize());
    } else {
      // Grow piece by piece, so a corrupt count runs into the end of the
      // data instead of allocating it all up front.
      DWORD count = ar.ReadCount();
      m_data.clear();
      const DWORD piece = 4096;
      for (DWORD done = 0; done < count;) {
        DWORD n = std::min(count - done, piece);
        m_data.resize((size_t)done + n);
        SerializeElements<TYPE>(ar, m_data.data() + done, (INT_PTR)n);
        done += n;
      }
    }
  }

 protected:
  size_t Checked(INT_PTR index) const {
    assert(index >= 0 && (size_t)index < m_data.size());
    return (size_t)index;
  }

  std::vector<TYPE> m_data;
};

// ---- CList ----------------------------------------------------------------

// A doubly linked list; a POSITION is a node. Positions stay valid until
// their node is removed. Head and tail accessors need a non-empty list.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CList : public CObject {
 protected:
  struct CNode {
    CNode* pNext;
    CNode* pPrev;
    TYPE data;
  };

 public:
  explicit CList(INT_PTR blockSize = 10) { (void)blockSize; }
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;
  ~CList() override { RemoveAll(); }

  INT_PTR GetCount() const { return m_nCount; }
  INT_PTR GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }

  TYPE& GetHead() { assert(m_pNodeHead); return m_pNodeHead->data; }
  const TYPE& GetHead() const { assert(m_pNodeHead); return m_pNodeHead->data; }
  TYPE& GetTail() { assert(m_pNodeTail); return m_pNodeTail->data; }
  const TYPE& GetTail() const { assert(m_pNodeTail); return m_pNodeTail->data; }

  TYPE RemoveHead() {
    CNode* node = m_pNodeHead;
    assert(node != nullptr);
    TYPE value = node->data;
    FreeNode(node);
    return value;
  }
  TYPE RemoveTail() {
    CNode* node = m_pNodeTail;
    assert(node != nullptr);
    TYPE value = node->data;
    FreeNode(node);
    return value;
  }

  POSITION AddHead(ARG_TYPE newElement) { return InsertNode(nullptr, m_pNodeHead, newElement); }
  POSITION AddTail(ARG_TYPE newElement) { return InsertNode(m_pNodeTail, nullptr, newElement); }
  // Adds copies of another list's elements (the list itself may be given).
  void AddHead(const CList* newList) {
    assert(newList != nullptr);
    std::vector<TYPE> copy;
    for (CNode* n = newList->m_pNodeHead; n != nullptr; n = n->pNext) copy.push_back(n->data);
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) AddHead(*it);
  }
  void AddTail(const CList* newList) {
    assert(newList != nullptr);
    std::vector<TYPE> copy;
    for (CNode* n = newList->m_pNodeHead; n != nullptr; n = n->pNext) copy.push_back(n->data);
    for (const TYPE& v : copy) AddTail(v);
  }
  void RemoveAll() {
    CNode* n = m_pNodeHead;
    while (n != nullptr) {
      CNode* next = n->pNext;
      delete n;
      n = next;
    }
    m_pNodeHead = m_pNodeTail = nullptr;
    m_nCount = 0;
  }

  POSITION GetHeadPosition() const { return ToPos(m_pNodeHead); }
  POSITION GetTailPosition() const { return ToPos(m_pNodeTail); }
  // The element at position, which then moves to the next one (null after
  // the tail) or, for GetPrev, the previous one (null before the head).
  TYPE& GetNext(POSITION& position) {
    CNode* n = ToNode(position);
    position = ToPos(n->pNext);
    return n->data;
  }
  const TYPE& GetNext(POSITION& position) const {
    CNode* n = ToNode(position);
    position = ToPos(n->pNext);
    return n->data;
  }
  TYPE& GetPrev(POSITION& position) {
    CNode* n = ToNode(position);
    position = ToPos(n->pPrev);
    return n->data;
  }
  const TYPE& GetPrev(POSITION& position) const {
    CNode* n = ToNode(position);
    position = ToPos(n->pPrev);
    return n->data;
  }
  TYPE& GetAt(POSITION position) { return ToNode(position)->data; }
  const TYPE& GetAt(POSITION position) const { return ToNode(position)->data; }
  void SetAt(POSITION position, ARG_TYPE newElement) { ToNode(position)->data = newElement; }
  void RemoveAt(POSITION position) { FreeNode(ToNode(position)); }

  // A null position inserts at the head (InsertBefore) or tail (InsertAfter).
  POSITION InsertBefore(POSITION position, ARG_TYPE newElement) {
    if (position == nullptr) return AddHead(newElement);
    CNode* n = ToNode(position);
    return InsertNode(n->pPrev, n, newElement);
  }
  POSITION InsertAfter(POSITION position, ARG_TYPE newElement) {
    if (position == nullptr) return AddTail(newElement);
    CNode* n = ToNode(position);
    return InsertNode(n, n->pNext, newElement);
  }

  // First element equal to searchValue after startAfter (from the head when
  // null); null when none.
  POSITION Find(ARG_TYPE searchValue, POSITION startAfter = nullptr) const {
    CNode* n = startAfter == nullptr ? m_pNodeHead : ToNode(startAfter)->pNext;
    for (; n != nullptr; n = n->pNext) {
      if (CompareElements(&n->data, &searchValue)) return ToPos(n);
    }
    return nullptr;
  }
  // Position of the index-th element (0-based); null when out of range.
  POSITION FindIndex(INT_PTR index) const {
    if (index < 0 || index >= m_nCount) return nullptr;
    CNode* n = m_pNodeHead;
    while (index-- > 0) n = n->pNext;
    return ToPos(n);
  }

  void Serialize(CArchive& ar) override {
    CObject::Serialize(ar);
    if (ar.IsStoring()) {
      ar.WriteCount((DWORD)m_nCount);
      for (CNode* n = m_pNodeHead; n != nullptr; n = n->pNext) SerializeElements<TYPE>(ar, &n->data, 1);
    } else {
      DWORD count = ar.ReadCount();
      while (count-- > 0) {
        TYPE value{};
        SerializeElements<TYPE>(ar, &value, 1);
        AddTail(value);
      }
    }
  }

 protected:
  static POSITION ToPos(CNode* n) { return reinterpret_cast<POSITION>(n); }
  static CNode* ToNode(POSITION p) {
    assert(p != nullptr && p != BEFORE_START_POSITION);
    return reinterpret_cast<CNode*>(p);
  }
  POSITION InsertNode(CNode* prev, CNode* next, ARG_TYPE value) {
    CNode* n = new CNode{next, prev, TYPE(value)};
    if (prev != nullptr) prev->pNext = n; else m_pNodeHead = n;
    if (next != nullptr) next->pPrev = n; else m_pNodeTail = n;
    ++m_nCount;
    return ToPos(n);
  }
  void FreeNode(CNode* n) {
    if (n->pPrev != nullptr) n->pPrev->pNext = n->pNext; else m_pNodeHead = n->pNext;
    if (n->pNext != nullptr) n->pNext->pPrev = n->pPrev; else m_pNodeTail = n->pPrev;
    delete n;
    --m_nCount;
  }

  CNode* m_pNodeHead = nullptr;
  CNode* m_pNodeTail = nullptr;
  INT_PTR m_nCount = 0;
};

// ---- CMap -----------------------------------------------------------------

// A hash map. GetStartPosition / GetNextAssoc walk every entry once; the
// entry just returned may be removed during a walk, others may not.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap : public CObject {
 protected:
  struct CAssoc {
    CAssoc* pNext;
    UINT nBucket;
    KEY key;
    VALUE value;
  };

 public:
  explicit CMap(INT_PTR blockSize = 10) { (void)blockSize; }
  CMap(const CMap&) = delete;
  CMap& operator=(const CMap&) = delete;
  ~CMap() override { RemoveAll(); }

  INT_PTR GetCount() const { return m_nCount; }
  INT_PTR GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }

  // TRUE and the value when the key is there.
  BOOL Lookup(ARG_KEY key, VALUE& rValue) const {
    CAssoc* a = GetAssocAt(key);
    if (a == nullptr) return FALSE;
    rValue = a->value;
    return TRUE;
  }
  // The value of key, added value-initialised when missing.
  VALUE& operator[](ARG_KEY key) {
    CAssoc* a = GetAssocAt(key);
    if (a == nullptr) {
      if (m_buckets.empty()) m_buckets.assign(m_nHashTableSize, nullptr);
      UINT bucket = HashKey<ARG_KEY>(key) % m_nHashTableSize;
      a = new CAssoc{m_buckets[bucket], bucket, KEY(key), VALUE()};
      m_buckets[bucket] = a;
      ++m_nCount;
    }
    return a->value;
  }
  void SetAt(ARG_KEY key, ARG_VALUE newValue) { (*this)[key] = newValue; }
  // TRUE when the key was there.
  BOOL RemoveKey(ARG_KEY key) {
    if (m_buckets.empty()) return FALSE;
    UINT bucket = HashKey<ARG_KEY>(key) % m_nHashTableSize;
    for (CAssoc** link = &m_buckets[bucket]; *link != nullptr; link = &(*link)->pNext) {
      if (CompareElements(&(*link)->key, &key)) {
        CAssoc* a = *link;
        *link = a->pNext;
        delete a;
        --m_nCount;
        return TRUE;
      }
    }
    return FALSE;
  }
  void RemoveAll() {
    for (CAssoc*& head : m_buckets) {
      while (head != nullptr) {
        CAssoc* next = head->pNext;
        delete head;
        head = next;
      }
    }
    m_buckets.clear();
    m_nCount = 0;
  }

  POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : BEFORE_START_POSITION; }
  void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const {
    CAssoc* a = reinterpret_cast<CAssoc*>(rNextPosition);
    assert(a != nullptr);
    if (rNextPosition == BEFORE_START_POSITION) a = FirstFrom(0);
    rKey = a->key;
    rValue = a->value;
    CAssoc* next = a->pNext != nullptr ? a->pNext : FirstFrom(a->nBucket + 1);
    rNextPosition = reinterpret_cast<POSITION>(next);
  }

  UINT GetHashTableSize() const { return m_nHashTableSize; }
  // Sets the bucket count (a prime somewhat above the expected count works
  // best). Entries already there are spread over the new buckets.
  void InitHashTable(UINT hashSize, BOOL allocNow = TRUE) {
    if (hashSize == 0) hashSize = 17;
    std::vector<CAssoc*> old;
    old.swap(m_buckets);
    m_nHashTableSize = hashSize;
    if (allocNow || !old.empty()) m_buckets.assign(hashSize, nullptr);
    for (CAssoc* head : old) {
      while (head != nullptr) {
        CAssoc* next = head->pNext;
        head->nBucket = HashKey<ARG_KEY>(head->key) % m_nHashTableSize;
        head->pNext = m_buckets[head->nBucket];
        m_buckets[head->nBucket] = head;
        head = next;
      }
    }
  }

  void Serialize(CArchive& ar) override {
    CObject::Serialize(ar);
    if (ar.IsStoring()) {
      ar.WriteCount((DWORD)m_nCount);
      for (CAssoc* head : m_buckets) {
        for (CAssoc* a = head; a != nullptr; a = a->pNext) {
          SerializeElements<KEY>(ar, &a->key, 1);
          SerializeElements<VALUE>(ar, &a->value, 1);
        }
      }
    } else {
      DWORD count = ar.ReadCount();
      while (count-- > 0) {
        KEY key{};
        VALUE value{};
        SerializeElements<KEY>(ar, &key, 1);
        SerializeElements<VALUE>(ar, &value, 1);
        SetAt(key, value);
      }
    }
  }

 protected:
  CAssoc* GetAssocAt(ARG_KEY key) const {
    if (m_buckets.empty()) return nullptr;
    UINT bucket = HashKey<ARG_KEY>(key) % m_nHashTableSize;
    for (CAssoc* a = m_buckets[bucket]; a != nullptr; a = a->pNext) {
      if (CompareElements(&a->key, &key)) return a;
    }
    return nullptr;
  }
  CAssoc* FirstFrom(UINT bucket) const {
    for (; bucket < m_buckets.size(); ++bucket) {
      if (m_buckets[bucket] != nullptr) return m_buckets[bucket];
    }
    return nullptr;
  }

  std::vector<CAssoc*> m_buckets;  // empty until the first entry
  UINT m_nHashTableSize = 17;
  INT_PTR m_nCount = 0;
};

// ---- named lists ----------------------------------------------------------

class CObList : public CList<CObject*, CObject*> {
  DECLARE_SERIAL(CObList)
 public:
  explicit CObList(INT_PTR blockSize = 10) : CList(blockSize) {}
};

class CPtrList : public CList<void*, void*> {
  DECLARE_DYNAMIC(CPtrList)
 public:
  explicit CPtrList(INT_PTR blockSize = 10) : CList(blockSize) {}
  void Serialize(CArchive& ar) override { CObject::Serialize(ar); }  // not serialisable
};

class CStringList : public CList<CString, const CString&> {
  DECLARE_SERIAL(CStringList)
 public:
  explicit CStringList(INT_PTR blockSize = 10) : CList(blockSize) {}
};

// ---- named arrays ---------------------------------------------------------

class CObArray : public CArray<CObject*, CObject*> {
  DECLARE_SERIAL(CObArray)
};

class CPtrArray : public CArray<void*, void*> {
  DECLARE_DYNAMIC(CPtrArray)
 public:
  void Serialize(CArchive& ar) override { CObject::Serialize(ar); }  // not serialisable
};

class CStringArray : public CArray<CString, const CString&> {
  DECLARE_SERIAL(CStringArray)
};

class CByteArray : public CArray<BYTE, BYTE> {
  DECLARE_SERIAL(CByteArray)
};

class CWordArray : public CArray<WORD, WORD> {
  DECLARE_SERIAL(CWordArray)
};

class CDWordArray : public CArray<DWORD, DWORD> {
  DECLARE_SERIAL(CDWordArray)
};

// UINT had no fixed archive width in the original, so this one is not
// serialisable either.
class CUIntArray : public CArray<UINT, UINT> {
  DECLARE_DYNAMIC(CUIntArray)
 public:
  void Serialize(CArchive& ar) override { CObject::Serialize(ar); }
};

// ---- named maps -----------------------------------------------------------

class CMapStringToPtr : public CMap<CString, const char*, void*, void*> {
  DECLARE_DYNAMIC(CMapStringToPtr)
 public:
  explicit CMapStringToPtr(INT_PTR blockSize = 10) : CMap(blockSize) {}
  void Serialize(CArchive& ar) override { CObject::Serialize(ar); }  // not serialisable
};

class CMapStringToOb : public CMap<CString, const char*, CObject*, CObject*> {
  DECLARE_SERIAL(CMapStringToOb)
 public:
  explicit CMapStringToOb(INT_PTR blockSize = 10) : CMap(blockSize) {}
};

class CMapStringToString : public CMap<CString, const char*, CString, const char*> {
  DECLARE_SERIAL(CMapStringToString)
 public:
  explicit CMapStringToString(INT_PTR blockSize = 10) : CMap(blockSize) {}
};

class CMapPtrToPtr : public CMap<void*, void*, void*, void*> {
  DECLARE_DYNAMIC(CMapPtrToPtr)
 public:
  explicit CMapPtrToPtr(INT_PTR blockSize = 10) : CMap(blockSize) {}
  void Serialize(CArchive& ar) override { CObject::Serialize(ar); }  // not serialisable
};

class CMapWordToPtr : public CMap<WORD, WORD, void*, void*> {
  DECLARE_DYNAMIC(CMapWordToPtr)
 public:
  explicit CMapWordToPtr(INT_PTR blockSize = 10) : CMap(blockSize) {}
  void Serialize(CArchive& ar) override { CObject::Serialize(ar); }  // not serialisable
};

class CMapWordToOb : public CMap<WORD, WORD, CObject*, CObject*> {
  DECLARE_SERIAL(CMapWordToOb)
 public:
  explicit CMapWordToOb(INT_PTR blockSize = 10) : CMap(blockSize) {}
};
