// Folder, file and drive descriptors and the folder lister of the file
// service (archive forms in diritem.h).
#include "dbcore/service/diritem.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "commlib/src/os/win32/oslayer.h"
#include "dbcore/base/basehead.h"
#include "dbcore/service/drivemap.h"
#include "dbcore/storage/blockfile.h"
#include "dbcore/util/pathfunc.h"
#include "dbcore/util/pattern.h"
#include "dbcore/util/textfunc.h"
#include "platform/carchive.h"

// Builds folder, file, drive and resource items and turns them into display text and archive
// bytes. A CDirItemList is filled from a folder search, the drive map or string lists; each source
// makes new heap items and appends them behind whatever the list already holds. For a folder
// entry, InitFromFile picks the type from the extension, and that type then decides whether a base
// title is read from disk. The text methods branch on the same type, because size and attributes
// mean total and free space on a fixed disk. Walking a list needs InitIterator before GetNextItem.
IMPLEMENT_DYNCREATE(CDirItem, CObject)

namespace {

const char TEXT_UNKNOWN[] = "未知类型";
const char TEXT_REMOVABLE[] = "软盘";
const char TEXT_CDROM[] = "光驱";
const char TEXT_NETWORK[] = "网络盘";

struct CExtensionType {
  const char* ext;
  DWORD type;
};

// Extensions are held with their dot, because TypeOfName compares from the last dot onward. An
// extension missing here makes the file DIRITEM_OTHER.
const CExtensionType EXTENSION_TYPES[] = {
    {".TXT", DIRITEM_TEXT},    {".TEXT", DIRITEM_TEXT},  {".EXE", DIRITEM_PROGRAM}, {".COM", DIRITEM_PROGRAM},
    {".BAT", DIRITEM_PROGRAM}, {".HTML", DIRITEM_HTML},  {".HTM", DIRITEM_HTML},    {".QEF", DIRITEM_QBASE},
    {".DBF", DIRITEM_DBF},     {".ODI", DIRITEM_ODBC},
};

// Only the part from the last dot counts: "a.dbf.txt" is a text file, and a name without a dot is
// DIRITEM_OTHER.
DWORD TypeOfName(const CString& name) {
  const int dot = name.ReverseFind('.');
  if (dot < 0) return DIRITEM_OTHER;
  const CString ext = name.Mid(dot);
  for (const CExtensionType& e : EXTENSION_TYPES)
    if (ext.CompareNoCase(e.ext) == 0) return e.type;
  return DIRITEM_OTHER;
}

// The title in the base header heading the block file at path; FALSE when
// the file is not a regular file, cannot be read or fails the header check.
BOOL ReadBaseTitle(const char* path, CString& title) {
  bool regular = false;
  // Checked before opening, since a name such as "x.QEF" may also belong to a pipe, whose opening
  // could block.
  if (!OsStatus(path, nullptr, nullptr, nullptr, &regular) || !regular) return FALSE;
  try {
    CBlockFile file;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone)) return FALSE;
    BYTE bytes[BASEHEAD_SIZE];
    file.Seek(0, CFile::begin);
    if (!file.ReadBlock(BLOCK_TAG_BASEHEAD, bytes, BASEHEAD_SIZE)) return FALSE;
    // The raw bytes must pass the check before they are decoded, so a damaged header never
    // supplies a title.
    if (CheckBaseHead(bytes) != DBERROR_NULL) return FALSE;
    BASE_HEAD head;
    head.Decode(bytes);
    title = head.szTitle;
    return TRUE;
  } catch (const CException&) {
    // An archive or file exception ends here as "no title", so one unreadable base does not stop
    // the listing of its folder.
    return FALSE;
  }
}

bool IsFileType(DWORD type) { return type >= DIRITEM_TEXT && type <= DIRITEM_OTHER; }

// Folders and files: the types that carry a time and attributes.
bool IsDiskType(DWORD type) { return type <= DIRITEM_OTHER; }

bool HasWildcard(const char* text) { return strchr(text, '*') || strchr(text, '?'); }

}  // namespace

// ---- CDirItem -----------------------------------------------------------------------

CDirItem::CDirItem() : m_dwItemType(0), m_nSize(0), m_nAttributes(0), m_time{0, 0} {}

// Fields are copied one by one, here and in operator=; a new field has to be added to both or
// copies lose it.
CDirItem::CDirItem(const CDirItem& other)
    : CObject(),
      m_strName(other.m_strName),
      m_strAlias(other.m_strAlias),
      m_dwItemType(other.m_dwItemType),
      m_nSize(other.m_nSize),
      m_nAttributes(other.m_nAttributes),
      m_time(other.m_time) {}

CDirItem& CDirItem::operator=(const CDirItem& other) {
  m_strName = other.m_strName;
  m_strAlias = other.m_strAlias;
  m_dwItemType = other.m_dwItemType;
  m_nSize = other.m_nSize;
  m_nAttributes = other.m_nAttributes;
  m_time = other.m_time;
  return *this;
}

CDirItem::~CDirItem() = default;

// 30 is two zero bytes plus 4 + 8 + 8 + 8. Names of 2 and 4 bytes give 36. This is the packet
// length; the archive form uses length prefixes instead.
int CDirItem::GetSize() const { return m_strName.GetLength() + m_strAlias.GetLength() + 30; }

void CDirItem::InitFromFile(const FileFinder& find) {
  m_strName = find.GetFileName().c_str();
  // The file name is the fallback alias; it stays unless a title is read below.
  m_strAlias = m_strName;
  // Cleared first because the attribute bits are added with |= and a folder sets no size, so a
  // reused item would keep old values.
  m_nAttributes = 0;
  m_nSize = 0;
  if (find.IsDirectory()) {
    m_dwItemType = DIRITEM_FOLDER;
    m_nAttributes |= ITEM_ATTR_DIRECTORY;
  } else {
    // Reached for non-folders only, so a folder called "x.QEF" stays a folder and is not searched
    // for a title.
    m_dwItemType = TypeOfName(m_strName);
    m_nSize = static_cast<ULONGLONG>(find.GetFileSize());
  }

  CString title;
  const std::string path = find.GetFilePath();
  if (m_dwItemType == DIRITEM_QBASE || m_dwItemType == DIRITEM_ODBC) {
    if (ReadBaseTitle(path.c_str(), title)) m_strAlias = title;
  } else if (m_dwItemType == DIRITEM_DBF) {
    // The dBase driver's own rule for its side base.
    CString side;
    // The extension is replaced, not extended: "v1.2/t.DBF" leads to "v1.2/t.dbi".
    GetNameWithoutExtEx(path.c_str(), side, nullptr);
    side += ".dbi";
    if (ReadBaseTitle(side, title)) m_strAlias = title;
  }

  if (find.IsSystem()) m_nAttributes |= ITEM_ATTR_SYSTEM;
  if (find.IsHidden()) m_nAttributes |= ITEM_ATTR_HIDDEN;
  if (find.IsNormal()) m_nAttributes |= ITEM_ATTR_NORMAL;
  if (find.IsReadOnly()) m_nAttributes |= ITEM_ATTR_READONLY;

  // The write time goes from Unix seconds to a UTC FILETIME and then to local time. If that last
  // conversion fails, the UTC value is stored.
  FILETIME utc = FileTimeFromUnixTime(find.GetWriteTime());
  if (!FileTimeToLocalFileTime(&utc, &m_time)) m_time = utc;
}

void CDirItem::InitFromDriveItem(CDriveItem& /*drive*/) {}

void CDirItem::GetShowStr(CString& text) const {
  if (m_dwItemType <= DIRITEM_HTML || m_dwItemType == DIRITEM_OTHER)
    text = m_strName;
  else
    text.Format("%s(%s)", (const char*)m_strName, (const char*)m_strAlias);
}

CString CDirItem::GetTypeStr() const {
  switch (m_dwItemType) {
    case DIRITEM_FOLDER: return "文件夹";
    case DIRITEM_TEXT: return "文本文件";
    case DIRITEM_PROGRAM: return "执行文件";
    case DIRITEM_HTML: return "超文本文件";
    case DIRITEM_QBASE:
    case DIRITEM_DBF:
    case DIRITEM_ODBC: return "数据库文件";
    case DIRITEM_REMOVABLE: return TEXT_REMOVABLE;
    case DIRITEM_FIXED: return "硬盘";
    case DIRITEM_CDROM: return TEXT_CDROM;
    case DIRITEM_NETWORK: return TEXT_NETWORK;
    case DIRITEM_RESGROUP: return "资源组";
    case DIRITEM_RESOURCE: return "资源";
    default: return TEXT_UNKNOWN;
  }
}

CString CDirItem::GetSizeStr() const {
  CString text;
  if (IsFileType(m_dwItemType)) {
    // Division drops the remainder: 1000 gives "1000B", while 1001 and 1999 both give "1KB".
    if (m_nSize <= 1000)
      text.Format("%lluB", (unsigned long long)m_nSize);
    else
      text.Format("%lluKB", (unsigned long long)(m_nSize / 1000));
  } else if (m_dwItemType == DIRITEM_FIXED && m_nSize != DIRITEM_UNKNOWN_SIZE &&
             m_nAttributes != DIRITEM_UNKNOWN_SIZE) {
    // For a fixed disk m_nAttributes holds the free space, so both figures must be known before
    // either is shown.
    text.Format("%s(空闲:%s)", (const char*)FormatSizeText(m_nSize), (const char*)FormatSizeText(m_nAttributes));
  }
  return text;
}

CString CDirItem::GetTimeStr() const {
  CString text;
  SYSTEMTIME t;
  // m_time is already local, so no zone is applied here; a time that cannot be converted leaves
  // the text empty.
  if (IsDiskType(m_dwItemType) && FileTimeToSystemTime(&m_time, &t))
    text.Format("%.4d-%.2d-%.2d %.2d:%.2d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
  return text;
}

CString CDirItem::GetAttribStr() const {
  // The table order is the order of the letters in the result, not the order of the bits.
  static const struct {
    ULONGLONG bit;
    char letter;
  } LETTERS[] = {
      {ITEM_ATTR_ARCHIVE, 'A'},  {ITEM_ATTR_COMPRESSED, 'C'}, {ITEM_ATTR_DIRECTORY, 'D'},
      {ITEM_ATTR_HIDDEN, 'H'},   {ITEM_ATTR_NORMAL, 'N'},     {ITEM_ATTR_OFFLINE, 'O'},
      {ITEM_ATTR_READONLY, 'R'}, {ITEM_ATTR_SYSTEM, 'S'},     {ITEM_ATTR_TEMPORARY, 'T'},
  };
  CString text;
  // Needed because a fixed disk keeps its free space in m_nAttributes, which would otherwise be
  // read as bits.
  if (!IsDiskType(m_dwItemType)) return text;
  for (const auto& l : LETTERS)
    if (m_nAttributes & l.bit) text += l.letter;
  return text;
}

void CDirItem::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    // The order of the fields is the stored format, with the type between name and alias; loading
    // must follow the same order.
    ar << m_strName << m_dwItemType << m_strAlias << m_nSize << m_nAttributes << m_time.dwLowDateTime
       << m_time.dwHighDateTime;
  } else {
    ar >> m_strName >> m_dwItemType >> m_strAlias >> m_nSize >> m_nAttributes >> m_time.dwLowDateTime >>
        m_time.dwHighDateTime;
  }
}

// ---- CDriveItem ---------------------------------------------------------------------

CDriveItem::CDriveItem() : m_cLetter(0), m_dwItemType(0) {}

CDriveItem::~CDriveItem() = default;

void CDriveItem::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<BYTE>(m_cLetter) << m_dwItemType << m_strName;
  } else {
    BYTE letter = 0;
    ar >> letter;
    m_cLetter = static_cast<char>(letter);
    ar >> m_dwItemType >> m_strName;
  }
}

// ---- CDirItemList -------------------------------------------------------------------

CDirItemList::CDirItemList(int owner) : CObList(10), m_bOwner(owner), m_pos(nullptr) {}

CDirItemList::~CDirItemList() {
  if (m_bOwner) Release();
}

void CDirItemList::Release() {
  while (!IsEmpty()) delete static_cast<CDirItem*>(RemoveHead());
  // The walk position would otherwise point at a removed node.
  m_pos = nullptr;
}

POSITION CDirItemList::InitIterator() {
  m_pos = GetHeadPosition();
  return m_pos;
}

CDirItem* CDirItemList::GetNextItem() {
  if (!m_pos) return nullptr;
  return static_cast<CDirItem*>(GetNext(m_pos));
}

int CDirItemList::InitFromPath(const char* path, const char* filter, const char* names) {
  // Tested before the folder check, as this text stands for the drives and not for a folder.
  // filter and names play no part then.
  if (path && strcmp(path, DIRITEM_DRIVES_PATH) == 0) return InitFromDriveMap(GetDriveMapProfile().c_str());
  if (!path || !*path || !OsDirExists(path)) return 0;

  std::string pattern = path;
  if (pattern.back() != '/' && pattern.back() != '\\') pattern += '/';
  pattern += (filter && *filter) ? filter : "*.*";
  // Null names means no name test at all, while an empty text becomes "*.*".
  const char* patterns = names ? (*names ? names : "*.*") : nullptr;
  // Without a wildcard the whole text is one name, so "a.txt;b.txt" is not split into two.
  const bool exact = patterns && !HasWildcard(patterns);

  // The system hands entries out in no fixed order: they are gathered, then
  // appended sorted by name, so a folder lists the same way on every run.
  std::vector<CDirItem*> found;
  FileFinder find;
  for (bool more = find.FindFirst(pattern.c_str()); more; more = find.FindNext()) {
    // Hidden entries drop out before the name test, so even their exact name does not list them.
    if (find.IsDots() || find.IsHidden()) continue;
    const std::string name = find.GetFileName();
    // An exact name is also tested against folders; a pattern list lets folders through.
    if (exact) {
      if (CString(name).CompareNoCase(patterns) != 0) continue;
    } else if (patterns && !find.IsDirectory() && !FilterMatchList(name.c_str(), patterns, ",;")) {
      continue;
    }
    CDirItem* item = new CDirItem;
    item->InitFromFile(find);
    found.push_back(item);
  }
  // Names equal except for case are ordered by the case-sensitive comparison, as std::sort alone
  // promises no order for equal elements.
  std::sort(found.begin(), found.end(), [](const CDirItem* a, const CDirItem* b) {
    const int folded = a->m_strName.CompareNoCase(b->m_strName);
    return folded != 0 ? folded < 0 : a->m_strName.Compare(b->m_strName) < 0;
  });
  for (size_t i = 0; i < found.size(); ++i) {
    // Where the file system holds both "B.TXT" and "b.TXT", both match an exact name; the first in
    // sorted order is kept and the others are deleted, since the list never takes them over.
    if (exact && i > 0)
      delete found[i];
    else
      AddTail(found[i]);
  }
  return 1;
}

int CDirItemList::InitFromDriveMap(const char* profilePath) {
  for (const CDriveMapEntry& drive : ReadDriveMap(profilePath)) {
    CDirItem* item = new CDirItem;
    item->m_strName.Format("%c:", drive.m_cLetter);
    item->m_dwItemType = drive.m_dwKind;
    switch (drive.m_dwKind) {
      case DIRITEM_REMOVABLE: item->m_strAlias = TEXT_REMOVABLE; break;
      case DIRITEM_FIXED:
        item->m_strAlias = drive.m_strLabel;
        // Both figures are marked unknown, which makes GetSizeStr return an empty text; the other
        // kinds keep the constructor's 0.
        item->m_nSize = DIRITEM_UNKNOWN_SIZE;
        item->m_nAttributes = DIRITEM_UNKNOWN_SIZE;
        break;
      case DIRITEM_NETWORK: item->m_strAlias = TEXT_NETWORK; break;
      default: item->m_strAlias = TEXT_CDROM; break;
    }
    AddTail(item);
  }
  return 1;
}

int CDirItemList::InitFromStringList(CStringList& strings, DWORD type) {
  // Walks from the tail, so strings "x", "y" are appended as "y", "x".
  for (POSITION pos = strings.GetTailPosition(); pos;) {
    const CString& text = strings.GetPrev(pos);
    CDirItem* item = new CDirItem;
    item->m_strName = text;
    item->m_strAlias = text;
    item->m_dwItemType = type;
    AddTail(item);
  }
  // Counts the whole list, including items that were there before the call.
  return static_cast<int>(GetCount());
}

int CDirItemList::InitFromResourceList(CStringList& strings) {
  for (POSITION pos = strings.GetHeadPosition(); pos;) {
    const CString& first = strings.GetNext(pos);
    // The test guards an odd number of strings: after the last one pos is null and there is no
    // partner to skip.
    if (pos) strings.GetNext(pos);  // the partner is not used
    CDirItem* item = new CDirItem;
    item->m_strName = first;
    item->m_strAlias = first;
    item->m_dwItemType = DIRITEM_RESOURCE;
    AddTail(item);
  }
  return static_cast<int>(GetCount());
}

int CDirItemList::InitFromDriveItemList(CObList& drives) {
  for (POSITION pos = drives.GetHeadPosition(); pos;) {
    // The cast is unchecked, so the list must hold CDriveItem objects only. They stay with the
    // caller.
    CDriveItem* drive = static_cast<CDriveItem*>(drives.GetNext(pos));
    CDirItem* item = new CDirItem;
    item->InitFromDriveItem(*drive);
    AddTail(item);
  }
  return static_cast<int>(GetCount());
}
