// CCharTable: the character table ".dic" of a full-text index, one entry
// head per double-byte character code, so that single characters are
// counted and located without hashing. Owns the file's form:
//
//   off   width  field
//     0   u32    version, 5
//     4   i32    format constant, 16
//     8   u32    wide: 0 GBK, 1 UCS-2
//    12   i32    slot count: 32,768 (GBK) or 65,536 (UCS-2)
//    16   48     reserved, 0
//    64   slot count x 21 bytes: the short head (entryhead.h) of each slot
//
// Slot of a character with bytes b0 b1 (in memory order): GBK
// ((b0 * 256) & 0x7FFF) | b1; UCS-2 b0 * 256 + b1.
#pragma once

#include <string>
#include <vector>

#include "fulltext/dict/entryhead.h"
#include "fulltext/text/textstring.h"
#include "platform/types.h"

#define CHARTABLE_VERSION 5
#define CHARTABLE_FORMAT 16
#define CHARTABLE_HEAD_SIZE 64
#define CHARTABLE_SLOTS_NARROW 0x8000
#define CHARTABLE_SLOTS_WIDE 0x10000

class CCharTable {
 public:
  // Version 5, format 16, narrow, no slots, no file.
  CCharTable();
  // Frees the slots and closes the file (without saving).
  ~CCharTable();
  CCharTable(const CCharTable&) = delete;
  CCharTable& operator=(const CCharTable&) = delete;

  // Resets the head for the width, takes zeroed slots in memory and writes
  // the 64-byte head to a new file ("wb"), which is closed again. False when
  // the file cannot be written or memory runs out (nothing held then).
  bool Create(const char* path, bool wide);
  // Opens "rb" and reads the head. With `inMemory` reads every record into
  // slots and closes the file; otherwise keeps the file open for record
  // reads and holds no slots. False, with nothing held, when the file cannot
  // be read or its head does not describe a character table.
  bool Load(const char* path, bool inMemory);
  // Rewrites the whole file ("wb"): head, every record, then the head again;
  // closes the file. With an empty path nothing is written and the result is
  // true; without slots in memory the file is left alone and the result is
  // false.
  bool Save();

  // The in-memory head of the character (two bytes), or null without slots.
  DICT_ENTRYHEAD* SlotOf(const BYTE* character);
  // The character's record: from the open file, else from the slots.
  bool ReadSlot(const BYTE* character, DICT_SHORTHEAD& record);
  // Record n (1-based) and its character, the same way.
  bool ReadSlotByNo(LONG n, CTextString& character, DICT_SHORTHEAD& record);

  // Iteration over the slots in memory, in slot order.
  void Rewind() { m_cursor = 0; }
  bool HasNext() const { return !m_slots.empty() && m_cursor < m_slotCount; }
  DICT_ENTRYHEAD* Next();
  DICT_ENTRYHEAD* NextWithChar(CTextString& character);

  // 65,536 when wide, else 32,768.
  LONG SlotCount() const { return m_wide ? CHARTABLE_SLOTS_WIDE : CHARTABLE_SLOTS_NARROW; }
  bool IsWide() const { return m_wide != 0; }
  bool IsInMemory() const { return !m_slots.empty(); }
  bool IsOpen() const { return m_file != 0; }
  DWORD GetVersion() const { return m_version; }
  const std::string& GetPath() const { return m_path; }

  // The slot of a character's two bytes, and the character of a slot (two
  // bytes and the terminator: one zero byte, two when wide).
  static LONG SlotIndex(const BYTE* character, bool wide);
  static void SlotCharacter(LONG slot, bool wide, BYTE out[4]);

 private:
  void Release();
  bool ReadRecord(LONG slot, DICT_SHORTHEAD& record);
  void StoreHead(BYTE out[CHARTABLE_HEAD_SIZE]) const;

  DWORD m_version;
  LONG m_format;
  DWORD m_wide;
  LONG m_slotCount;
  DWORD m_reserved[12];
  std::string m_path;
  int m_file = 0;
  LONG m_cursor = 0;
  std::vector<DICT_ENTRYHEAD> m_slots;
};
