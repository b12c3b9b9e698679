// Descriptors of the file service: CDirItem (a folder, file, base, drive or
// resource), CDriveItem (a drive) and CDirItemList, which lists a folder on
// disk, the configured drives or string lists as CDirItems. This file owns
// the archive forms of both descriptors:
//
//   CDirItem                         CDriveItem
//   name        CString form         letter      1 byte
//   item type   32-bit               item type   32-bit
//   alias       CString form         name        CString form
//   size        64-bit
//   attributes  64-bit
//   time        FILETIME: low DWORD, then high DWORD
//
// All numbers little-endian; the CString form is the archive's (a length
// prefix of 1, 3 or 7 bytes, then the bytes). The packet form of the same
// fields belongs to CPacket (packet.h).
#pragma once

#include "commlib/src/os/win32/FileFinder.h"
#include "platform/collections.h"
#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"
#include "platform/wintime.h"

// Item types, shared by CDirItem and CDriveItem.
enum : DWORD {
  DIRITEM_FOLDER = 0,
  DIRITEM_TEXT = 1,       // ".TXT", ".TEXT"
  DIRITEM_PROGRAM = 2,    // ".EXE", ".COM", ".BAT"
  DIRITEM_HTML = 3,       // ".HTML", ".HTM"
  DIRITEM_QBASE = 4,      // ".QEF"
  DIRITEM_DBF = 5,        // ".DBF"
  DIRITEM_ODBC = 6,       // ".ODI"
  DIRITEM_OTHER = 7,
  DIRITEM_REMOVABLE = 9,
  DIRITEM_FIXED = 10,
  DIRITEM_CDROM = 11,
  DIRITEM_NETWORK = 12,
  DIRITEM_RESGROUP = 15,
  DIRITEM_RESOURCE = 16
};

// Attribute bits of a file item, as the original system's file attributes.
enum : ULONGLONG {
  ITEM_ATTR_READONLY = 0x1,
  ITEM_ATTR_HIDDEN = 0x2,
  ITEM_ATTR_SYSTEM = 0x4,
  ITEM_ATTR_DIRECTORY = 0x10,
  ITEM_ATTR_ARCHIVE = 0x20,
  ITEM_ATTR_NORMAL = 0x80,
  ITEM_ATTR_TEMPORARY = 0x100,
  ITEM_ATTR_COMPRESSED = 0x800,
  ITEM_ATTR_OFFLINE = 0x1000
};

// Size and free space of a fixed disk whose figures are not known.
constexpr ULONGLONG DIRITEM_UNKNOWN_SIZE = ~0ULL;

// The path that lists the drives instead of a folder.
constexpr const char DIRITEM_DRIVES_PATH[] = "--DRV--";

class CDriveItem;

class CDirItem : public CObject {
  DECLARE_DYNCREATE(CDirItem)
 public:
  CDirItem();  // empty strings; type, size, attributes and time 0
  CDirItem(const CDirItem& other);
  CDirItem& operator=(const CDirItem& other);
  ~CDirItem() override;

  CString GetNameStr() const { return m_strName; }
  CString GetAliasStr() const { return m_strAlias; }
  DWORD GetItemType() const { return m_dwItemType; }
  // Bytes the item takes in a packet body: name and alias with their zero
  // bytes, then 4 + 8 + 8 + 8.
  int GetSize() const;

  // Fills the item from the current hit of a folder search: name and alias
  // the file name, type by extension (ASCII case ignored), attributes, the
  // 64-bit size (0 for folders) and the write time as a local FILETIME. A
  // native base or ODBC information file, or the ".dbi" side file of a dBase
  // table, that holds a valid base header gives its title as the alias; any
  // error reading it leaves the alias at the file name. Only regular files
  // are opened.
  void InitFromFile(const FileFinder& find);
  // Takes nothing over from a drive item: the item stays as it was.
  void InitFromDriveItem(CDriveItem& drive);

  // "name(alias)" for bases (4 to 6) and every type above 7, else the name.
  void GetShowStr(CString& text) const;
  // The type's text; "未知类型" for codes without one.
  CString GetTypeStr() const;
  // Files: "%dB" up to 1000 bytes, else "%dKB" of size / 1000. A fixed disk
  // with known size and free space: "total(空闲:free)" in FormatSizeText's
  // units. Empty otherwise.
  CString GetSizeStr() const;
  // Files and folders: "yyyy-mm-dd hh:mm" of the time; empty for others.
  CString GetTimeStr() const;
  // Files and folders: one letter per attribute bit, in the order A C D H N O
  // R S T; empty for others.
  CString GetAttribStr() const;

  // The archive form above. Loading a short archive throws the archive's
  // exception; the fields read so far stay changed.
  void Serialize(CArchive& ar) override;

  CString m_strName;
  CString m_strAlias;
  DWORD m_dwItemType;
  ULONGLONG m_nSize;        // a fixed disk: its total size
  ULONGLONG m_nAttributes;  // a fixed disk: its free space
  FILETIME m_time;          // last write, local time
};

// No run-time class of its own, as in the original.
class CDriveItem : public CObject {
 public:
  CDriveItem();  // letter 0, type 0, empty name
  ~CDriveItem() override;

  // The two fixed fields, letter and type.
  int GetSize() const { return 5; }
  void Serialize(CArchive& ar) override;

  char m_cLetter;      // "A" to "Z"
  DWORD m_dwItemType;  // 9 to 12
  CString m_strName;   // volume label of a fixed disk, else the kind's text
};

// A list of CDirItem pointers. An owning list deletes its items when it is
// destroyed. None of the InitFrom functions empties the list first.
class CDirItemList : public CObList {
 public:
  CDirItemList() : CDirItemList(1) {}
  explicit CDirItemList(int owner);
  ~CDirItemList() override;

  // Removes every item and deletes it (whatever the ownership flag says).
  void Release();
  // The head position, which GetNextItem walks from.
  POSITION InitIterator();
  // The item at the walk position, advancing it; null at the end.
  CDirItem* GetNextItem();

  // path "--DRV--": appends the drives of the library's drive map (see
  // drivemap.h) and returns 1. Otherwise 0 when path is not a folder; else
  // appends the entries of the folder matching filter ("*.*" when null or
  // empty) other than ".", ".." and hidden ones, sorted by name with ASCII
  // case ignored, and returns 1. names, when given, is either one exact file
  // name (no "*" or "?": only the first entry of that name, case ignored, is
  // appended) or a list of patterns separated by "," or ";" that every file
  // (not folder) must match; an empty text stands for "*.*". A path without
  // a trailing separator is taken as the folder it names.
  int InitFromPath(const char* path, const char* filter, const char* names);
  // Appends the drives of the drive map in the profile file at profilePath
  // (drivemap.h); 1 always.
  int InitFromDriveMap(const char* profilePath);
  // One item per string, last string first, name and alias the string.
  // Returns the number of items in the list.
  int InitFromStringList(CStringList& strings, DWORD type);
  // One resource item (type 16) per pair of strings, name and alias the
  // first of the pair; a last string without its partner still makes one.
  // Returns the number of items in the list.
  int InitFromResourceList(CStringList& strings);
  // One new item per drive item of the list, through InitFromDriveItem.
  // Returns the number of items in the list.
  int InitFromDriveItemList(CObList& drives);

  int m_bOwner;

 private:
  POSITION m_pos;
};
