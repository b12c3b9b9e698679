// Hit lists: block storage, the cursor walk, the merges of two sorted lists
// and the reduction to a coarser level.
#include "fulltext/search/hitlist.h"

#include <cstring>

// A block: this header, then `size` bytes of entries of which `used` are
// written. One allocation holds both.
struct HITBLOCK {
  // Null in the last block. An earlier block may be partly filled, since Adopt chains blocks
  // behind a last one that still has room.
  HITBLOCK* next;
  // In bytes, not entries, and removed entries stay included: their bytes keep their place.
  int used;
  // Blocks of one list can differ here, after SetBlockBytes or Adopt.
  int size;
  BYTE* Data() { return reinterpret_cast<BYTE*>(this + 1); }
  const BYTE* Data() const { return reinterpret_cast<const BYTE*>(this + 1); }
};

namespace {

// Entry fields by offset; every level shares the prefix.
#define HIT_OFF_DOC 0
#define HIT_OFF_HITS 4
// Exists from the field level on. A document entry ends at byte 8, so nothing may be read here in
// one.
#define HIT_OFF_FIELD 8
#define HIT_OFF_POS 10
#define HIT_OFF_LEN 14

// Copies the bytes out because entries may lie unaligned: with ten-byte entries the second one's
// document starts at offset 10.
inline DWORD Get32(const BYTE* p) {
  DWORD v;
  memcpy(&v, p, 4);
  return v;
}
inline WORD Get16(const BYTE* p) {
  WORD v;
  memcpy(&v, p, 2);
  return v;
}
inline void Put32(BYTE* p, DWORD v) { memcpy(p, &v, 4); }
inline void Put16(BYTE* p, WORD v) { memcpy(p, &v, 2); }

// Compares instead of subtracting, so that document 0x90000000 sorts behind document 5.
inline int Order(DWORD a, DWORD b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Three-way comparison of two entries on the keys of `level`.
inline int CompareAt(const BYTE* a, const BYTE* b, int level) {
  int c = Order(Get32(a + HIT_OFF_DOC), Get32(b + HIT_OFF_DOC));
  // For a document comparison the field must not be touched: in an eight-byte entry those bytes
  // belong to the next entry or lie past the block.
  if (c || level < TEXTLEVEL_FIELD) return c;
  c = Order(Get16(a + HIT_OFF_FIELD), Get16(b + HIT_OFF_FIELD));
  if (c || level < TEXTLEVEL_POS) return c;
  return Order(Get32(a + HIT_OFF_POS), Get32(b + HIT_OFF_POS));
}

bool ValidLevel(int level) { return level >= TEXTLEVEL_DOC && level <= TEXTLEVEL_POS; }

}  // namespace

// Width 0 doubles as the sign of an unknown level. Init tests it before it frees anything, so a
// bad level leaves the old entries in place.
int HitEntryWidth(int level) {
  switch (level) {
    case TEXTLEVEL_DOC:
      return HITLIST_WIDTH_DOC;
    case TEXTLEVEL_FIELD:
      return HITLIST_WIDTH_FIELD;
    case TEXTLEVEL_POS:
      return HITLIST_WIDTH_POS;
    default:
      return 0;
  }
}

DWORD CHitList::EntryDoc(const BYTE* entry) { return Get32(entry + HIT_OFF_DOC); }

// Width 0 means that no level is set yet; Append, Reduce and the combinations refuse to work until
// Init has given one.
CHitList::CHitList()
    : m_blockCount(0),
      m_count(0),
      m_width(0),
      m_blockSize(0),
      m_first(nullptr),
      m_last(nullptr),
      m_incomplete(0),
      m_cursor{nullptr, 0} {
  m_kind = QITEM_HITLIST;
}

CHitList::~CHitList() { FreeBlocks(); }

// The caller links and counts the block. Nothing of the list changes here, so a failed allocation
// leaves it intact.
HITBLOCK* CHitList::NewBlock(int size) {
  // Only the `used` bytes are ever read: the block needs no zeroing.
  HITBLOCK* block = static_cast<HITBLOCK*>(EngineAllocUninit(sizeof(HITBLOCK) + (size_t)size));
  if (!block) return nullptr;
  block->next = nullptr;
  block->used = 0;
  block->size = size;
  return block;
}

// Width, level, block size and the incomplete mark stay, so a later Append can chain a fresh block
// at the same level.
void CHitList::FreeBlocks() {
  for (HITBLOCK* b = m_first; b;) {
    // Read before the free, as the link lies inside the block being released.
    HITBLOCK* next = b->next;
    EngineFree(b);
    b = next;
  }
  m_first = m_last = nullptr;
  m_blockCount = 0;
  m_count = 0;
  m_cursor = {nullptr, 0};
}

// When the first block cannot be had, the old entries are gone but level and width are set, so a
// later Append tries for a block again.
int CHitList::Init(int level, int bytes) {
  int width = HitEntryWidth(level);
  if (!width) return 0;
  FreeBlocks();
  m_incomplete = 0;
  m_level = level;
  m_width = width;
  SetBlockBytes(bytes);
  m_first = m_last = NewBlock(m_blockSize);
  if (!m_first) return 0;
  m_blockCount = 1;
  m_cursor = {m_first, 0};
  return 1;
}

void CHitList::SetBlockBytes(int bytes) {
  if (!m_width) return;
  // Rounds down to whole entries: 59 bytes at width 10 give 50.
  m_blockSize = m_width * ((bytes > 0 ? bytes : 0) / m_width);
  // A block too small for one entry would make Append write past its end, because Append does not
  // measure a block it has just chained.
  if (m_blockSize == 0) m_blockSize = m_width;
}

// Chooses the fields by width; one field too many would run into the next entry or past the block.
void CHitList::Write(BYTE* at, const HIT_ENTRY& e) const {
  Put32(at + HIT_OFF_DOC, e.docNo);
  Put32(at + HIT_OFF_HITS, e.hits);
  if (m_width >= HITLIST_WIDTH_FIELD) Put16(at + HIT_OFF_FIELD, e.fieldNo);
  if (m_width >= HITLIST_WIDTH_POS) {
    Put32(at + HIT_OFF_POS, e.position);
    Put16(at + HIT_OFF_LEN, e.length);
  }
}

// Sets every field, with 0 for those the level lacks, so one HIT_ENTRY can serve a whole walk
// without values left over from the entry before.
void CHitList::Read(const BYTE* at, HIT_ENTRY& e) const {
  e.docNo = Get32(at + HIT_OFF_DOC);
  e.hits = Get32(at + HIT_OFF_HITS);
  e.fieldNo = m_width >= HITLIST_WIDTH_FIELD ? Get16(at + HIT_OFF_FIELD) : 0;
  e.position = m_width >= HITLIST_WIDTH_POS ? Get32(at + HIT_OFF_POS) : 0;
  e.length = m_width >= HITLIST_WIDTH_POS ? Get16(at + HIT_OFF_LEN) : 0;
}

int CHitList::Append(const HIT_ENTRY& entry) {
  if (!m_width) return 0;
  // After RemoveAll there is no last block; the new one then becomes the first block and the
  // cursor's place too.
  if (!m_last || m_last->size - m_last->used < m_width) {
    HITBLOCK* block = NewBlock(m_blockSize);
    if (!block) return 0;
    if (m_last)
      m_last->next = block;
    else
      m_cursor.block = m_first = block;
    m_last = block;
    m_blockCount++;
  }
  Write(m_last->Data() + m_last->used, entry);
  m_last->used += m_width;
  m_count++;
  return 1;
}

// Reads the bitmap eight bytes at a time and visits just the set bits, lowest first, so the
// documents come out ascending. Bit 0 of byte 8 has index 64 and becomes document firstDoc + 64.
int CHitList::AppendBitmapDocs(const BYTE* bitmap, int bytes, ULONGLONG bits, DWORD firstDoc) {
  HIT_ENTRY e;
  e.hits = 1;
  // At a finer level `room` stays 0, so each bit goes through Append, with field, position and
  // length 0.
  const bool docLevel = m_width == HITLIST_WIDTH_DOC;
  // Document-level entries go in place while the last block has room:
  // `at` and `room` stand for it, written back before any other append
  // and at the end.
  BYTE* at = nullptr;
  int room = 0, written = 0;
  // Brings `used` and the count up to the entries written in place, which Append and the walks
  // cannot see until then.
  auto settle = [&]() {
    if (written) {
      m_last->used += written * HITLIST_WIDTH_DOC;
      m_count += (DWORD)written;
      written = 0;
    }
  };
  // Starts from `used`, so pending entries must be settled before. After an Append into a fresh
  // block of three entries it finds room for two.
  auto open = [&]() {
    if (docLevel && m_last) {
      at = m_last->Data() + m_last->used;
      room = (m_last->size - m_last->used) / HITLIST_WIDTH_DOC;
    }
  };
  open();
  for (int i = 0; i < bytes; i += 8) {
    ULONGLONG word = 0;
    if (bytes - i >= 8) {
      memcpy(&word, bitmap + i, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      // Puts byte 0 lowest in the word, which the index computed from the lowest set bit relies
      // on.
      word = __builtin_bswap64(word);
#endif
    } else {
      // The last one to seven bytes are joined singly, since an eight-byte copy would read beyond
      // the bitmap.
      for (int k = 0; k < bytes - i; k++) word |= (ULONGLONG)bitmap[i + k] << (8 * k);
    }
    while (word) {
      const ULONGLONG index = 8ull * (ULONGLONG)i + (ULONGLONG)__builtin_ctzll(word);
      // Clears the lowest set bit: 10 & 9 leaves 8.
      word &= word - 1;
      // Indexes ascend, so the first one at the limit ends the whole run. With 21 bits, a third
      // byte of 0xFF yields indexes 16 to 20.
      if (index >= bits) {
        settle();
        return 1;
      }
      e.docNo = firstDoc + (DWORD)index;
      if (room == 0) {
        // Settled before Append, so that a failed block still leaves the earlier entries counted.
        settle();
        if (!Append(e)) return 0;
        open();
        continue;
      }
      // The document level's two fields, in place.
      Put32(at + HIT_OFF_DOC, e.docNo);
      Put32(at + HIT_OFF_HITS, 1);
      at += HITLIST_WIDTH_DOC;
      room--;
      written++;
    }
  }
  settle();
  return 1;
}

CHitList::Cursor CHitList::Start() const { return {m_first, 0}; }

// Passes over removed entries and crosses from block to block. At the end the cursor's block is
// null and stays null, so entries appended later are met only by a new walk.
BYTE* CHitList::NextOf(Cursor& c) const {
  while (c.block) {
    if (c.offset + m_width <= c.block->used) {
      BYTE* p = const_cast<BYTE*>(c.block->Data()) + c.offset;
      c.offset += m_width;
      if (Get32(p + HIT_OFF_DOC) != 0) return p;
    } else {
      c.block = c.block->next;
      c.offset = 0;
    }
  }
  return nullptr;
}

void CHitList::Rewind() { m_cursor = Start(); }

BYTE* CHitList::Next() { return NextOf(m_cursor); }

// The entry keeps its bytes, so running walks stay valid. The test for 0 keeps a second removal
// from lowering the count twice.
void CHitList::Remove(BYTE* entry) {
  if (!entry || Get32(entry + HIT_OFF_DOC) == 0) return;
  Put32(entry + HIT_OFF_DOC, 0);
  m_count--;
}

int CHitList::AppendAll(const CHitList& other) {
  // A walk over the list being appended to would keep meeting its own new entries and not end, so
  // a copy is the source.
  if (&other == this) {
    CHitList* copy = Clone();
    if (!copy) return 0;
    int ok = AppendAll(*copy);
    delete copy;
    return ok;
  }
  Cursor c = other.Start();
  HIT_ENTRY e;
  while (const BYTE* p = other.NextOf(c)) {
    // Read uses the other list's width and Append this one's: a document entry put into a field
    // list gets field 0.
    other.Read(p, e);
    if (!Append(e)) return 0;
  }
  if (other.m_incomplete) m_incomplete = 1;
  return 1;
}

int CHitList::Adopt(CHitList& other) {
  if (&other == this || !other.m_first) return 1;
  // Blocks of another width would be walked in wrong steps. A list without blocks takes on the
  // width, level and block size of `other` instead.
  if (m_first && m_width != other.m_width) return 0;
  if (m_last)
    m_last->next = other.m_first;
  else {
    m_first = other.m_first;
    m_cursor = {m_first, 0};
    m_width = other.m_width;
    m_blockSize = other.m_blockSize;
    m_level = other.m_level;
  }
  m_last = other.m_last;
  m_blockCount += other.m_blockCount;
  m_count += other.m_count;
  if (other.m_incomplete) m_incomplete = 1;
  // The blocks now belong to this list; still held by `other`, they would be freed twice.
  other.m_first = other.m_last = nullptr;
  other.m_blockCount = 0;
  other.m_count = 0;
  other.m_cursor = {nullptr, 0};
  return 1;
}

void CHitList::RemoveAll() { FreeBlocks(); }

// The kept block retains its own size even if SetBlockBytes has changed the size for new ones. The
// incomplete mark is left alone.
void CHitList::Empty() {
  if (!m_first) return;
  for (HITBLOCK* b = m_first->next; b;) {
    HITBLOCK* next = b->next;
    EngineFree(b);
    b = next;
  }
  m_first->next = nullptr;
  m_first->used = 0;
  m_last = m_first;
  m_blockCount = 1;
  m_count = 0;
  m_cursor = {m_first, 0};
}

// Copies through AppendAll, so removed entries drop out and the rest are packed anew.
CHitList* CHitList::Clone() const {
  CHitList* copy = new (std::nothrow) CHitList;
  if (!copy) return nullptr;
  if (!copy->Init(m_level, m_blockSize) || !copy->AppendAll(*this)) {
    delete copy;
    return nullptr;
  }
  copy->m_incomplete = m_incomplete;
  return copy;
}

// Leaves `other` without blocks, so its destructor frees nothing. The incomplete mark is not
// moved: this list keeps its own.
void CHitList::TakeOver(CHitList& other) {
  FreeBlocks();
  m_first = other.m_first;
  m_last = other.m_last;
  m_blockCount = other.m_blockCount;
  m_count = other.m_count;
  m_width = other.m_width;
  m_blockSize = other.m_blockSize;
  m_level = other.m_level;
  m_cursor = {m_first, 0};
  other.m_first = other.m_last = nullptr;
  other.m_blockCount = 0;
  other.m_count = 0;
  other.m_cursor = {nullptr, 0};
}

namespace {

// The entries of `list` that share one key at `level`, read as one entry:
// the first entry's keys, the hits added up and the longest length. `at` is
// the group's first entry and moves to the first entry of the next group.
template <class LIST, class CURSOR>
void TakeGroup(const LIST& list, CURSOR& c, BYTE*& at, int level, HIT_ENTRY& out, BYTE* (LIST::*next)(CURSOR&) const) {
  list.Read(at, out);
  // Keys finer than `level` vary within the group, so the first entry's values would mislead and
  // are cleared.
  if (level < TEXTLEVEL_POS) out.position = out.length = 0;
  if (level < TEXTLEVEL_FIELD) out.fieldNo = 0;
  const BYTE* head = at;
  DWORD hits = 0;
  WORD length = 0;
  HIT_ENTRY e;
  // `head` stays readable: a group is only read here, never removed.
  while (at && CompareAt(at, head, level) == 0) {
    list.Read(at, e);
    hits += e.hits;
    if (e.length > length) length = e.length;
    at = (list.*next)(c);
  }
  out.hits = hits;
  if (level == TEXTLEVEL_POS) out.length = length;
}

}  // namespace

int CHitList::Reduce(int level) {
  // Returns before any allocation, so And or Sub with another list at this list's own level needs
  // no memory.
  if (level == m_level && m_width) return 1;
  if (!m_width || level > m_level || (level != TEXTLEVEL_DOC && level != TEXTLEVEL_FIELD)) return 0;
  CHitList reduced;
  if (!reduced.Init(level, m_blockSize)) return 0;
  // Sorted entries keep a group together, so one pass is enough: document 5 in fields 2 and 3
  // becomes a single document entry.
  Cursor c = Start();
  BYTE* at = NextOf(c);
  HIT_ENTRY e;
  while (at) {
    TakeGroup(*this, c, at, level, e, &CHitList::NextOf);
    if (!reduced.Append(e)) return 0;
  }
  // The blocks are replaced only by a complete result; a failed Append above returns with this
  // list untouched.
  TakeOver(reduced);
  return 1;
}

// One pass over both sorted lists, changing this one in place: `keepCommon` true gives AND, false
// gives SUB. The side with the smaller key moves on, so no common key is passed over.
void CHitList::ApplyMatch(const CHitList& other, int level, bool keepCommon) {
  // This list is at `level` already, so each of its keys is one entry.
  Cursor ca = Start(), cb = other.Start();
  BYTE* a = NextOf(ca);
  BYTE* b = other.NextOf(cb);
  HIT_ENTRY group;
  while (a) {
    if (!b) {
      if (!keepCommon) break;  // SUB keeps the rest
      Remove(a);
      a = NextOf(ca);
      continue;
    }
    int c = CompareAt(a, b, level);
    if (c < 0) {
      if (keepCommon) Remove(a);
      a = NextOf(ca);
    } else if (c > 0) {
      b = other.NextOf(cb);
    } else {
      // A finer right list may hold several entries for this key. All are consumed here, which
      // leaves `b` on the next key.
      TakeGroup(other, cb, b, level, group, &CHitList::NextOf);
      if (keepCommon) {
        Put32(a + HIT_OFF_HITS, Get32(a + HIT_OFF_HITS) + group.hits);
        if (level == TEXTLEVEL_POS && group.length > Get16(a + HIT_OFF_LEN)) Put16(a + HIT_OFF_LEN, group.length);
      } else {
        Remove(a);
      }
      a = NextOf(ca);
    }
  }
  if (other.m_incomplete) m_incomplete = 1;
}

int CHitList::And(const CHitList& other, int level) {
  if (!m_width || !other.m_width || !ValidLevel(level) || level > m_level || level > other.m_level) return 0;
  if (&other == this) {
    // Reducing and removing would alter the right operand as well, so a copy stands in for it.
    // Hits double: 3 becomes 6.
    CHitList* copy = Clone();
    if (!copy) return 0;
    int ok = And(*copy, level);
    delete copy;
    return ok;
  }
  // Reducing first costs the same memory as reducing after and leaves the
  // list untouched when it fails: the walk itself allocates nothing.
  if (!Reduce(level)) return 0;
  ApplyMatch(other, level, true);
  return 1;
}

int CHitList::Sub(const CHitList& other, int level) {
  if (!m_width || !other.m_width || !ValidLevel(level) || level > m_level || level > other.m_level) return 0;
  if (&other == this) {
    if (!Reduce(level)) return 0;
    Empty();
    return 1;
  }
  if (!Reduce(level)) return 0;
  ApplyMatch(other, level, false);
  return 1;
}

// Builds the result in a separate list. Both operands are only read, each with its own cursor, so
// `other` may be this very list.
int CHitList::MergeInto(const CHitList& other, int level, bool keepCommon) {
  if (!m_width || !other.m_width || !ValidLevel(level) || level > m_level || level > other.m_level) return 0;
  CHitList merged;
  if (!merged.Init(level, m_blockSize)) {
    m_incomplete = 1;
    return 0;
  }
  Cursor ca = Start(), cb = other.Start();
  BYTE* a = NextOf(ca);
  BYTE* b = other.NextOf(cb);
  HIT_ENTRY e, f;
  while (a || b) {
    // An exhausted side counts as the greater one, so the rest of the other list is taken group by
    // group.
    int c = !a ? 1 : (!b ? -1 : CompareAt(a, b, level));
    if (c < 0) {
      TakeGroup(*this, ca, a, level, e, &CHitList::NextOf);
    } else if (c > 0) {
      TakeGroup(other, cb, b, level, e, &CHitList::NextOf);
    } else {
      TakeGroup(*this, ca, a, level, e, &CHitList::NextOf);
      TakeGroup(other, cb, b, level, f, &CHitList::NextOf);
      // XOR drops the key only after both groups have been consumed; otherwise the loop would meet
      // it again.
      if (!keepCommon) continue;
      e.hits += f.hits;
      if (f.length > e.length) e.length = f.length;
    }
    if (!merged.Append(e)) {
      // A shorter list would pass for a complete answer: keep this list as
      // it was and report the failure.
      m_incomplete = 1;
      return 0;
    }
  }
  TakeOver(merged);
  if (other.m_incomplete) m_incomplete = 1;
  return 1;
}

int CHitList::Or(const CHitList& other, int level) { return MergeInto(other, level, true); }

int CHitList::Xor(const CHitList& other, int level) { return MergeInto(other, level, false); }

// Handles one document and field at a time, with right walkers that move forward inside the group,
// and changes the left list in place.
int CHitList::Proximity(const CHitList& other, long long distance, bool near, int level) {
  if (m_width != HITLIST_WIDTH_POS || other.m_width != HITLIST_WIDTH_POS || !ValidLevel(level)) return 0;
  if (&other == this) {
    CHitList* copy = Clone();
    if (!copy) return 0;
    int ok = Proximity(*copy, distance, near, level);
    delete copy;
    return ok;
  }
  // A walker: the current entry and the cursor behind it; a copy walks on
  // independently.
  struct Walk {
    CHitList::Cursor c;
    BYTE* e;
  };
  auto advance = [](const CHitList& list, Walk& w) { w.e = list.NextOf(w.c); };
  // Packs both keys into one number that sorts by document, then field: document 1, field 2 gives
  // 65538.
  auto docField = [](const BYTE* p) { return ((ULONGLONG)Get32(p + HIT_OFF_DOC) << 16) | Get16(p + HIT_OFF_FIELD); };
  // Signed and 64 bits wide, because a window may start below 0.
  auto pos = [](const BYTE* p) { return (long long)Get32(p + HIT_OFF_POS); };
  auto len = [](const BYTE* p) { return (long long)Get16(p + HIT_OFF_LEN); };

  Walk a{Start(), nullptr}, r{other.Start(), nullptr};
  advance(*this, a);
  advance(other, r);
  while (a.e) {
    ULONGLONG key = docField(a.e);
    while (r.e && docField(r.e) < key) advance(other, r);
    if (!r.e || docField(r.e) != key) {
      while (a.e && docField(a.e) == key) {
        Remove(a.e);
        advance(*this, a);
      }
      continue;
    }
    // The earliest start any left entry of this group can reach back to:
    // windows of NEAR reach back by the entry's own length, so the right
    // walker keeps behind the longest of the group.
    long long back = 0;
    if (near) {
      long long longest = 0;
      // A copy looks ahead over the group while `a` stays on its first entry.
      for (Walk g = a; g.e && docField(g.e) == key; advance(*this, g))
        if (len(g.e) > longest) longest = len(g.e);
      back = longest + distance;
    }
    // Window starts need not ascend. With NEAR 0, left words at 10 (length 2) and 12 (length 8)
    // start at 8 and 4; the longest length gives floors 2 and 4, which do ascend, so `s` never has
    // to go back.
    Walk s = r;  // first right entry at or after the group's reach
    while (a.e && docField(a.e) == key) {
      long long start = pos(a.e) - (near ? len(a.e) + distance : 0);
      long long end = pos(a.e) + len(a.e) + distance;
      long long floor = pos(a.e) - back;
      while (s.e && docField(s.e) == key && pos(s.e) < floor) advance(other, s);
      // Another copy, because one right entry can serve several left ones and the next window may
      // start earlier.
      Walk t = s;
      while (t.e && docField(t.e) == key && pos(t.e) < start) advance(other, t);
      if (t.e && docField(t.e) == key && pos(t.e) <= end)
        Put32(a.e + HIT_OFF_HITS, Get32(a.e + HIT_OFF_HITS) + Get32(t.e + HIT_OFF_HITS));
      else
        Remove(a.e);
      advance(*this, a);
    }
    r = s;
  }
  if (other.m_incomplete) m_incomplete = 1;
  // Reduced only now, since the windows need the positions.
  return level == TEXTLEVEL_POS ? 1 : Reduce(level);
}

int CHitList::Pre(const CHitList& other, int distance, int level) { return Proximity(other, distance, false, level); }

int CHitList::Near(const CHitList& other, int distance, int level) {
  // Widened first: negating the smallest int would overflow.
  long long d = distance;
  return Proximity(other, d < 0 ? -d : d, true, level);
}

CTextResult* CHitList::ToResult() const {
  LONG capacity = m_count > 0x7FFFFFFF / sizeof(TEXT_RESULT_ITEM) ? 1 : (LONG)m_count;
  CTextResult* result = new (std::nothrow) CTextResult(capacity, 0);
  if (!result) return nullptr;
  // A capacity below the one asked for is taken as a failed allocation.
  if (result->GetCapacity() < capacity) {
    delete result;
    return nullptr;
  }
  TEXT_RESULT_ITEM item;
  bool open = false;
  // The entries block by block, as NextOf walks them: removed ones (document
  // 0) skipped, those of one document summed.
  const int width = m_width;
  for (const HITBLOCK* b = m_first; b && width > 0; b = b->next) {
    // With an empty block `last` would point before the data.
    if (b->used < width) continue;
    const BYTE* p = b->Data();
    for (const BYTE* const last = p + (b->used - width); p <= last; p += width) {
      const DWORD doc = Get32(p + HIT_OFF_DOC);
      if (doc == 0) continue;
      // `item` holds nothing until `open` is set, so that is tested first.
      if (open && (DWORD)item.docNo == doc) {
        item.hits += (LONG)Get32(p + HIT_OFF_HITS);
        continue;
      }
      if (open) result->AddWithin(item);
      item.docNo = (LONG)doc;
      item.hits = (LONG)Get32(p + HIT_OFF_HITS);
      open = true;
    }
  }
  // The last document has no successor whose arrival would store it.
  if (open) result->AddWithin(item);
  if (m_incomplete) result->SetOutOfMemory();
  return result;
}
