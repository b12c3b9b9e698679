// The character table: slots in memory or record reads from the open file,
// and the file written head, records, head again.
#include "fulltext/dict/chartable.h"

#include <cstring>
#include <new>

#include "fulltext/text/lebytes.h"
#include "fulltext/text/textfile.h"

using namespace ftle;

// A new table is narrow and has a slot count but no slots yet, which is why the methods test
// m_slots.empty() as well as the range.
CCharTable::CCharTable()
    : m_version(CHARTABLE_VERSION), m_format(CHARTABLE_FORMAT), m_wide(0), m_slotCount(CHARTABLE_SLOTS_NARROW),
      m_reserved() {}

CCharTable::~CCharTable() { Release(); }

// Drops the slots and the open file but keeps m_path and the head fields. clear alone would keep
// the capacity, so shrink_to_fit asks for the memory back.
void CCharTable::Release() {
  if (m_file) CloseFile(m_file);
  m_file = 0;
  m_slots.clear();
  m_slots.shrink_to_fit();
  m_cursor = 0;
}

// Reads two bytes, high byte first. Wide 4E 2D gives slot 0x4E2D. Narrow drops the top bit of the
// first byte: B0 A1 gives 0x30A1, the same slot as 30 A1.
LONG CCharTable::SlotIndex(const BYTE* character, bool wide) {
  if (wide) return (LONG)character[0] * 256 + character[1];
  return (((LONG)character[0] * 256) & 0x7FFF) | character[1];
}

// The reverse of SlotIndex: narrow slot 0x30A1 gives B0 A1. A narrow first byte comes back with
// its top bit set, whatever it was before.
void CCharTable::SlotCharacter(LONG slot, bool wide, BYTE out[4]) {
  out[0] = (BYTE)((slot >> 8) + (wide ? 0 : 0x80));
  out[1] = (BYTE)(slot & 0xFF);
  out[2] = 0;
  out[3] = 0;
}

void CCharTable::StoreHead(BYTE out[CHARTABLE_HEAD_SIZE]) const {
  PutU32(out + 0, m_version);
  PutU32(out + 4, (uint32_t)m_format);
  PutU32(out + 8, m_wide);
  PutU32(out + 12, (uint32_t)m_slotCount);
  // The reserved words fill bytes 16 to 63. Load keeps them, so saving a loaded table writes them
  // back unchanged.
  for (int i = 0; i < 12; i++) PutU32(out + 16 + 4 * i, m_reserved[i]);
}

// Makes empty slots in memory and a file holding the head alone. Load refuses that file until Save
// has added the records.
bool CCharTable::Create(const char* path, bool wide) {
  Release();
  if (!path) return false;
  m_path = path;
  m_version = CHARTABLE_VERSION;
  m_format = CHARTABLE_FORMAT;
  m_wide = wide ? 1 : 0;
  // Comes after m_wide is set, since the count depends on the width.
  m_slotCount = SlotCount();
  memset(m_reserved, 0, sizeof m_reserved);
  try {
    m_slots.assign(m_slotCount, DICT_ENTRYHEAD());
  } catch (const std::bad_alloc&) {
    return false;
  }
  BYTE head[CHARTABLE_HEAD_SIZE];
  StoreHead(head);
  int fd = OpenFile(path, "wb");
  bool ok = fd && WriteItems(head, sizeof head, 1, fd) == 1;
  // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed write.
  if (fd && CloseFile(fd) != 0) ok = false;
  if (!ok) Release();
  return ok;
}

// With inMemory the records are copied into slots and the file is closed. Otherwise the file stays
// open for ReadRecord and there are no slots, so SlotOf gives null and Save fails.
bool CCharTable::Load(const char* path, bool inMemory) {
  Release();
  if (!path) return false;
  m_path = path;
  m_file = OpenFile(path, "rb");
  if (!m_file) return false;
  BYTE head[CHARTABLE_HEAD_SIZE];
  bool ok = ReadItems(head, sizeof head, 1, m_file) == 1;
  if (ok) {
    m_version = GetU32(head + 0);
    m_format = (LONG)GetU32(head + 4);
    // Only the low byte counts, and any non-zero value becomes 1: 2 gives wide, 0x100 gives
    // narrow.
    m_wide = (BYTE)GetU32(head + 8) ? 1 : 0;
    m_slotCount = (LONG)GetU32(head + 12);
    for (int i = 0; i < 12; i++) m_reserved[i] = GetU32(head + 16 + 4 * i);
    // Records are addressed by slot: the count must be the width's.
    ok = m_slotCount == SlotCount() &&
         FileSize64(m_file) >= CHARTABLE_HEAD_SIZE + (int64_t)m_slotCount * DICT_SHORTHEAD_SIZE;
  }
  if (ok && inMemory) {
    try {
      std::vector<BYTE> raw((size_t)m_slotCount * DICT_SHORTHEAD_SIZE);
      // Read as one single item, so a short read gives 0 and fails the load. The position is
      // already just past the head.
      ok = ReadItems(raw.data(), (int)raw.size(), 1, m_file) == 1;
      if (ok) {
        m_slots.assign(m_slotCount, DICT_ENTRYHEAD());
        DICT_SHORTHEAD record;
        for (LONG s = 0; s < m_slotCount; s++) {
          record.Load(&raw[(size_t)s * DICT_SHORTHEAD_SIZE]);
          m_slots[s].SetFromShort(record);
        }
      }
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    CloseFile(m_file);
    m_file = 0;
  }
  if (!ok) Release();
  return ok;
}

bool CCharTable::Save() {
  if (m_path.empty()) return true;
  // Returns before the file is opened for writing, so a table opened for direct reading does not
  // empty its own file.
  if (m_slots.empty()) return false;
  if (m_file) CloseFile(m_file);
  m_file = 0;
  bool ok = false;
  try {
    // The whole image is built before the file is opened; running out of memory here leaves the
    // old file as it was.
    std::vector<BYTE> out(CHARTABLE_HEAD_SIZE + (size_t)m_slotCount * DICT_SHORTHEAD_SIZE);
    StoreHead(out.data());
    for (LONG s = 0; s < m_slotCount; s++)
      m_slots[s].Short().Store(&out[CHARTABLE_HEAD_SIZE + (size_t)s * DICT_SHORTHEAD_SIZE]);
    int fd = OpenFile(m_path.c_str(), "wb");
    ok = fd && WriteItems(out.data(), (int)out.size(), 1, fd) == 1 && Seek64(fd, 0, 0) == 0 &&
         WriteItems(out.data(), CHARTABLE_HEAD_SIZE, 1, fd) == 1;
    if (fd && CloseFile(fd) != 0) ok = false;
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  return ok;
}

// The pointer leads into m_slots and holds until the next Release, Create or Load. Changes made
// through it reach the file only with Save.
DICT_ENTRYHEAD* CCharTable::SlotOf(const BYTE* character) {
  if (!character || m_slots.empty()) return nullptr;
  LONG s = SlotIndex(character, m_wide != 0);
  return s < m_slotCount ? &m_slots[s] : nullptr;
}

bool CCharTable::ReadRecord(LONG slot, DICT_SHORTHEAD& record) {
  if (slot < 0 || slot >= m_slotCount) return false;
  if (m_file) {
    BYTE raw[DICT_SHORTHEAD_SIZE];
    int64_t at = CHARTABLE_HEAD_SIZE + (int64_t)slot * DICT_SHORTHEAD_SIZE;
    // Each read seeks first, because the open file has one position shared by all reads. The
    // record is filled only after a complete read.
    if (Seek64(m_file, at, 0) != at || ReadItems(raw, sizeof raw, 1, m_file) != 1) return false;
    record.Load(raw);
    return true;
  }
  if (m_slots.empty()) return false;
  record = m_slots[slot].Short();
  return true;
}

bool CCharTable::ReadSlot(const BYTE* character, DICT_SHORTHEAD& record) {
  return character && ReadRecord(SlotIndex(character, m_wide != 0), record);
}

// Numbers start at 1: n = 1 is slot 0 and n = m_slotCount the last. On a failed read the character
// is left untouched.
bool CCharTable::ReadSlotByNo(LONG n, CTextString& character, DICT_SHORTHEAD& record) {
  if (n < 1 || n > m_slotCount || !ReadRecord(n - 1, record)) return false;
  BYTE ch[4];
  SlotCharacter(n - 1, m_wide != 0, ch);
  character.Init(m_wide);
  return character.AppendBytes(ch, 2);
}

DICT_ENTRYHEAD* CCharTable::Next() {
  if (!HasNext()) return nullptr;
  return &m_slots[m_cursor++];
}

// Shares m_cursor with Next, so mixing the two still makes one pass. The character is worked out
// before the cursor moves on, so it belongs to the slot returned.
DICT_ENTRYHEAD* CCharTable::NextWithChar(CTextString& character) {
  if (!HasNext()) return nullptr;
  BYTE ch[4];
  SlotCharacter(m_cursor, m_wide != 0, ch);
  character.Init(m_wide);
  character.AppendBytes(ch, 2);
  return &m_slots[m_cursor++];
}
