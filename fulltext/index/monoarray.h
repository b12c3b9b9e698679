// CMonoArray: the engine's growable array of plain fixed-size elements in
// which removal moves nothing: a removed element is overwritten with the
// array's empty value, the live count drops, and every walk skips elements
// equal to the empty value. Compact squeezes them out. Memory only; it owns
// no stored form. Also the two element types the engine keeps in it.
#pragma once

#include <cstring>
#include <type_traits>

#include "fulltext/index/enginemem.h"
#include "platform/types.h"

// One hit of a term: document, field, position. Held in memory only, so it
// keeps natural alignment (12 bytes) rather than the 10-byte packed form,
// whose fields could not be bound to references. Real hits never have
// document 0, so {0, 0, 0} serves as the empty value.
struct TERM_HIT {
  DWORD docNo;
  WORD fieldNo;
  DWORD position;
  bool operator==(const TERM_HIT& o) const {
    return docNo == o.docNo && fieldNo == o.fieldNo && position == o.position;
  }
};

// One block of a term's postings run in a segment: its first and last
// document, byte offset in the run and byte length (16 bytes).
struct POSTING_BLOCK {
  DWORD firstDoc;
  DWORD lastDoc;
  DWORD offset;
  DWORD length;
  bool operator==(const POSTING_BLOCK& o) const = default;
};
static_assert(sizeof(POSTING_BLOCK) == 16);

#define MONOARRAY_MEMORY_TEXT "Memeory execption in CMonoArray!"

template <class T>
class CMonoArray {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");

 public:
  // `capacity` zeroed elements (none for 0); size, live count and cursor 0.
  // Throws CTextMemoryException(MONOARRAY_MEMORY_TEXT) when the elements
  // cannot be had.
  explicit CMonoArray(int capacity = 0, int step = 0, const T& empty = T{})
      : m_items(nullptr), m_empty(empty), m_capacity(0), m_size(0), m_live(0), m_step(step), m_cursor(0) {
    if (capacity > 0) {
      m_items = Allocate(capacity);
      if (!m_items) throw CTextMemoryException(MONOARRAY_MEMORY_TEXT);
      m_capacity = capacity;
    }
  }
  ~CMonoArray() { EngineFree(m_items); }
  CMonoArray(const CMonoArray&) = delete;
  CMonoArray& operator=(const CMonoArray&) = delete;

  // Sets every field to 0 without freeing: for an owner that has taken the
  // buffer (Items) elsewhere.
  void ZeroFields() {
    m_items = nullptr;
    m_empty = T{};
    m_capacity = m_size = m_live = m_step = m_cursor = 0;
  }

  // Nothing (1) when the capacity is already at least `capacity`. Otherwise
  // a new zeroed buffer of `capacity` elements replaces the old one, whose
  // contents are lost; size, live count and cursor become 0 and the step
  // `step`. 0, with the array unchanged, when memory runs out.
  int Reserve(int capacity, int step) {
    if (m_capacity >= capacity) return 1;
    T* items = Allocate(capacity);
    if (!items) return 0;
    EngineFree(m_items);
    m_items = items;
    m_capacity = capacity;
    m_step = step;
    m_size = m_live = m_cursor = 0;
    return 1;
  }

  // Frees the current buffer and takes over `buffer` (from EngineAlloc,
  // `capacity` elements) with the given counts. Counts that break
  // 0 <= live <= size <= capacity are clamped.
  void Attach(T* buffer, int live, int size, int capacity) {
    if (buffer != m_items) EngineFree(m_items);
    m_items = buffer;
    m_capacity = buffer && capacity > 0 ? capacity : 0;
    m_size = size < 0 ? 0 : size > m_capacity ? m_capacity : size;
    m_live = live < 0 ? 0 : live > m_size ? m_size : live;
    m_cursor = 0;
  }

  // Copies the other's elements, size and live count, making room as
  // Reserve does (with the other's capacity and step) when this capacity is
  // below the other's size. 0, with this array unchanged, on no memory.
  int Assign(const CMonoArray& other) {
    if (&other == this) return 1;
    if (m_capacity < other.m_size && !Reserve(other.m_capacity, other.m_step)) return 0;
    if (other.m_size) memcpy((void*)m_items, (const void*)other.m_items, sizeof(T) * (size_t)other.m_size);
    m_size = other.m_size;
    m_live = other.m_live;
    return 1;
  }

  // Size, live count and cursor 0; the buffer stays.
  void Reset() { m_size = m_live = m_cursor = 0; }
  void SetEmptyValue(const T& empty) { m_empty = empty; }
  const T& GetEmptyValue() const { return m_empty; }

  // Stores `element` at index size, growing by the step when full (one copy
  // of the buffer). 0, with nothing changed, when the array is full and the
  // step is not positive or memory runs out.
  int Append(const T& element) {
    if (m_size == m_capacity) {
      if (m_step <= 0 || m_capacity > 0x7FFFFFFF - m_step) return 0;
      T* items = Allocate(m_capacity + m_step);
      if (!items) return 0;
      if (m_size) memcpy((void*)items, (const void*)m_items, sizeof(T) * (size_t)m_size);
      EngineFree(m_items);
      m_items = items;
      m_capacity += m_step;
    }
    m_items[m_size++] = element;
    m_live++;
    return 1;
  }

  // Room for `count` more elements after the last, for a caller that fills
  // them itself and then takes them with Commit: their address. Grows as
  // Append does, by the step or by what `count` needs if that is more; the
  // elements stay. Null, with nothing changed, when the array is short and
  // the step is not positive or memory runs out.
  T* Extend(int count) {
    if (count <= m_capacity - m_size) return m_items + m_size;
    if (m_step <= 0 || count > 0x7FFFFFFF - m_size || m_capacity > 0x7FFFFFFF - m_step) return nullptr;
    const int capacity = m_size + count > m_capacity + m_step ? m_size + count : m_capacity + m_step;
    T* items = Allocate(capacity);
    if (!items) return nullptr;
    if (m_size) memcpy((void*)items, (const void*)m_items, sizeof(T) * (size_t)m_size);
    EngineFree(m_items);
    m_items = items;
    m_capacity = capacity;
    return m_items + m_size;
  }
  // Takes `count` elements that the caller wrote after the last (at most
  // what Extend made room for), as Append would have.
  void Commit(int count) {
    m_size += count;
    m_live += count;
  }

  // Overwrites the element at the cursor with the empty value and returns
  // the live count; the cursor does not move. A cursor outside the elements,
  // or on an element already removed, changes nothing.
  int RemoveCurrent() {
    if (InRange(m_cursor) && !IsRemoved(m_items[m_cursor])) {
      m_items[m_cursor] = m_empty;
      m_live--;
    }
    return m_live;
  }
  // Overwrites the element at the cursor (nothing outside the elements); the
  // live count follows when a live element becomes the empty value or back.
  void SetCurrent(const T& element) {
    if (!InRange(m_cursor)) return;
    bool wasLive = !IsRemoved(m_items[m_cursor]);
    m_items[m_cursor] = element;
    bool isLive = !IsRemoved(element);
    m_live += (int)isLive - (int)wasLive;
  }

  // Moves the live elements to the front in their order and sets size to
  // the live count; the cursor is left after the scanned elements. Nothing
  // when nothing is removed.
  void Compact() {
    if (m_size == m_live) return;
    int to = 0;
    for (m_cursor = 0; m_cursor < m_size; m_cursor++) {
      if (IsRemoved(m_items[m_cursor])) continue;
      if (to != m_cursor) m_items[to] = m_items[m_cursor];
      to++;
    }
    m_size = to;
    m_live = to;
  }

  bool IsEmpty() const { return m_live == 0; }
  int Free() const { return m_capacity - m_size; }
  int LiveCount() const { return m_live; }
  int Size() const { return m_size; }
  int Capacity() const { return m_capacity; }
  int Step() const { return m_step; }
  T* Items() { return m_items; }
  const T* Items() const { return m_items; }
  // Address of element `index`, or null outside the capacity.
  T* ElementAt(int index) { return index >= 0 && index < m_capacity ? m_items + index : nullptr; }

  // ---- walk: every step skips removed elements ------------------------------

  void First() {
    m_cursor = 0;
    SkipForward();
  }
  void Last() {
    m_cursor = m_size - 1;
    SkipBackward();
  }
  void Next() {
    m_cursor++;
    SkipForward();
  }
  void Prev() {
    m_cursor--;
    SkipBackward();
  }
  bool AtEnd() const { return m_cursor >= m_size; }
  bool BeforeFirst() const { return m_cursor < 0; }
  // A copy of the element at the cursor; the empty value outside.
  T Current() const { return InRange(m_cursor) ? m_items[m_cursor] : m_empty; }
  int GetCursor() const { return m_cursor; }
  void SetCursor(int index) { m_cursor = index; }
  void CursorToEnd() { m_cursor = m_size; }

 private:
  static T* Allocate(int count) {
    if (count <= 0) return nullptr;
    return static_cast<T*>(EngineAlloc(sizeof(T) * (size_t)count));
  }
  bool InRange(int i) const { return i >= 0 && i < m_size; }
  bool IsRemoved(const T& e) const { return e == m_empty; }
  void SkipForward() {
    if (m_cursor < 0) m_cursor = 0;
    while (m_cursor < m_size && IsRemoved(m_items[m_cursor])) m_cursor++;
  }
  void SkipBackward() {
    if (m_cursor >= m_size) m_cursor = m_size - 1;
    while (m_cursor >= 0 && IsRemoved(m_items[m_cursor])) m_cursor--;
  }

  T* m_items;
  T m_empty;
  int m_capacity;
  int m_size;
  int m_live;
  int m_step;
  int m_cursor;
};

typedef CMonoArray<TERM_HIT> CHitArray;
typedef CMonoArray<POSTING_BLOCK> CBlockArray;
