/*
 * Keeps a table view's layout and sort state and moves it between the object, a profile file and
 * an archive. Load and Save branch on the handle: a local table goes through LoadProfile and
 * SaveProfile, a remote one through LoadRemote and SaveRemote. Loading from the file rebuilds the
 * column list from the base's fields: each entry starts with defaults made from the field width,
 * which its stored text then overrides. Save first copies the sort state from the handle, so
 * values put into those members beforehand are replaced. Serialize carries the same values and
 * needs no handle.
 */
#include "dbman/manager/faceprofile.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dbcore/field/fielddef.h"
#include "dbcore/util/profile.h"
#include "dbman/manager/clientdb.h"
#include "platform/carchive.h"

IMPLEMENT_DYNAMIC(CFaceColItem, CObject)
IMPLEMENT_DYNAMIC(CFaceProfile, CObject)

namespace {

// The protocol's cap on one body, and the most entries a table can have.
constexpr ULONGLONG PROFILE_MAX_BYTES = 64ull << 20;
constexpr DWORD PROFILE_MAX_COLUMNS = 65535;
constexpr DWORD NUMBER_TEXT = 18 + 1;  // numbers are read as at most 18 characters
constexpr DWORD FIELDS_TEXT = 254 + 1;

const char* const SECTION_ROW = "ROW";
const char* const SECTION_TABLE = "TABLE";
const char* const SECTION_FIELDS = "Fields";

// The default goes in as text, so a missing key and a stored value pass through the same strtol.
// Text that does not start with a number gives 0, not the default.
LONG ReadNumber(const char* file, const char* section, const char* key, LONG def) {
  char text[NUMBER_TEXT];
  char defText[24];
  snprintf(defText, sizeof defText, "%ld", (long)def);
  CProfileBase::GetPrivateProfileStringA(section, key, defText, text, sizeof text, file);
  return (LONG)strtol(text, nullptr, 10);
}

void WriteNumber(const char* file, const char* section, const char* key, LONG value) {
  char text[24];
  snprintf(text, sizeof text, "%ld", (long)value);
  CProfileBase::WritePrivateProfileStringA(section, key, text, file);
}

}  // namespace

// Width 200 gives 200 / 80 = 2, so height 35 * 3 = 105; width 400 would give 35 * 6 = 210 and is
// held at 175. A null field leaves height 35, width 0 and an empty name.
CFaceColItem::CFaceColItem(const CFieldBase* field) : m_nHeight(35), m_nWidth(0), m_nOption(0) {
  if (field == nullptr) return;
  const LONG width = (LONG)field->GetWidth();
  if (width >= 100) {
    LONG height = 35 * (width / 80 + 1);
    m_nHeight = height > 175 ? 175 : height;
  }
  // The limit meets the scale without a jump: 39 gives 312, and 40 * 8 is already 320.
  m_nWidth = width >= 40 ? 320 : width * 8;
  m_strName = field->GetName();
}

void CFaceColItem::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    ar << m_nWidth << m_nHeight << m_nOption << m_strName;
  else
    ar >> m_nWidth >> m_nHeight >> m_nOption >> m_strName;
}

CFaceProfile::CFaceProfile(CClientDB* handle)
    : m_pClient(handle), m_nRowHeight(50), m_nRowWidth(200), m_wSortField(1), m_bDecrease(0), m_wMainField(0),
      m_bShowCode(0), m_bSortTree(0), m_bVertical(0) {
  // Without a handle the path stays empty.
  if (m_pClient != nullptr) m_pClient->FormProfileName("ini", m_strProfile);
}

CFaceProfile::~CFaceProfile() { DeleteColumns(); }

void CFaceProfile::DeleteColumns() { m_columns.DeleteAll(); }

CFaceColItem* CFaceProfile::GetColumn(int index) {
  // FindIndex gives null for an index outside the list, which is passed on as a null entry.
  POSITION pos = m_columns.FindIndex(index);
  return pos != nullptr ? static_cast<CFaceColItem*>(m_columns.GetAt(pos)) : nullptr;
}

BOOL CFaceProfile::Load() {
  if (m_pClient == nullptr || m_pClient->GetBase() == nullptr) return FALSE;
  if (m_pClient->IsRemote()) return LoadRemote();
  LoadProfile();
  return TRUE;
}

BOOL CFaceProfile::Save() {
  if (m_pClient == nullptr || m_pClient->GetBase() == nullptr) return FALSE;
  m_wSortField = m_pClient->SortType();
  m_bDecrease = m_pClient->Decrease();
  m_wMainField = m_pClient->MainField();
  m_bShowCode = m_pClient->ShowCode();
  // Without a real base, m_bSortTree keeps the value it had.
  if (m_pClient->RealBase() != nullptr) m_bSortTree = m_pClient->RealBase()->SortStart();
  if (m_pClient->IsRemote()) return SaveRemote();
  SaveProfile();
  return TRUE;
}

void CFaceProfile::LoadProfile() {
  const char* file = m_strProfile;
  m_nRowHeight = ReadNumber(file, SECTION_ROW, "HEIGHT", 50);
  m_nRowWidth = ReadNumber(file, SECTION_ROW, "WIDTH", 200);
  m_wSortField = (WORD)ReadNumber(file, SECTION_TABLE, "SORT", 1);
  m_bDecrease = ReadNumber(file, SECTION_TABLE, "Decrease", 0);
  m_wMainField = (WORD)ReadNumber(file, SECTION_TABLE, "MainField", 0);
  m_bShowCode = ReadNumber(file, SECTION_TABLE, "ShowCode", 0);
  m_bSortTree = ReadNumber(file, SECTION_TABLE, "SortTree", 0);
  m_bVertical = ReadNumber(file, SECTION_TABLE, "Vertical", 0);

  // Emptied before the base is checked, so without a base the row and table values are read and no
  // columns remain. Pointers from an earlier GetColumn are invalid from here on.
  DeleteColumns();
  if (m_pClient == nullptr || m_pClient->GetBase() == nullptr) return;
  POSITION pos = m_pClient->InitFieldHead();
  while (pos != nullptr) {
    CFieldBase* field = m_pClient->GetNextField(pos);
    auto* item = new CFaceColItem(field);
    // The list owns the entry from here; the pointer is still used below to fill in the stored
    // numbers.
    m_columns.AddTail(item);
    char text[FIELDS_TEXT];
    CProfileBase::GetPrivateProfileStringA(SECTION_FIELDS, field->GetName(), "", text, sizeof text, file);
    // A missing key or an empty value keeps the defaults the constructor made.
    if (text[0] == 0) continue;
    // width[:height[:option]]
    char* next = text;
    // The order must match the text SaveProfile writes. "120:70" sets width 120 and height 70,
    // then stops at the end of the text, so the option stays 0. An empty part counts as 0:
    // "120::1" gives height 0 and option 1.
    LONG* parts[] = {&item->m_nWidth, &item->m_nHeight, &item->m_nOption};
    for (LONG* part : parts) {
      *part = (LONG)strtol(next, &next, 10);
      while (*next != 0 && *next != ':') next++;
      if (*next != ':') break;
      next++;
    }
  }
}

void CFaceProfile::SaveProfile() {
  const char* file = m_strProfile;
  WriteNumber(file, SECTION_ROW, "HEIGHT", m_nRowHeight);
  WriteNumber(file, SECTION_ROW, "WIDTH", m_nRowWidth);
  WriteNumber(file, SECTION_TABLE, "SORT", m_wSortField);
  WriteNumber(file, SECTION_TABLE, "Decrease", m_bDecrease);
  WriteNumber(file, SECTION_TABLE, "MainField", m_wMainField);
  WriteNumber(file, SECTION_TABLE, "ShowCode", m_bShowCode);
  WriteNumber(file, SECTION_TABLE, "SortTree", m_bSortTree);
  WriteNumber(file, SECTION_TABLE, "Vertical", m_bVertical);
  POSITION pos = m_columns.GetHeadPosition();
  while (pos != nullptr) {
    auto* item = static_cast<CFaceColItem*>(m_columns.GetNext(pos));
    // Three numbers of up to 11 characters, two colons and the final zero take 36 bytes at most.
    char text[40];
    snprintf(text, sizeof text, "%ld:%ld:%ld", (long)item->m_nWidth, (long)item->m_nHeight, (long)item->m_nOption);
    CProfileBase::WritePrivateProfileStringA(SECTION_FIELDS, item->m_strName, text, file);
  }
}

CFaceColItem* CFaceProfile::GetFieldItem(const CFieldBase* field) {
  if (field == nullptr) return nullptr;
  POSITION pos = m_columns.GetHeadPosition();
  while (pos != nullptr) {
    auto* item = static_cast<CFaceColItem*>(m_columns.GetNext(pos));
    if (item->m_strName.CompareNoCase(field->GetName()) == 0) return item;
  }
  return nullptr;
}

int CFaceProfile::UpdateItemName(const char* oldName, const char* newName) {
  if (oldName == nullptr) return 0;
  POSITION pos = m_columns.GetHeadPosition();
  while (pos != nullptr) {
    auto* item = static_cast<CFaceColItem*>(m_columns.GetNext(pos));
    if (item->m_strName.CompareNoCase(oldName) == 0) {
      // The entry keeps its place and its sizes; only the name that GetFieldItem and SaveProfile
      // go by changes. A null newName makes it empty.
      item->m_strName = newName != nullptr ? newName : "";
      return 1;
    }
  }
  return 0;
}

void CFaceProfile::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, PROFILE_MAX_BYTES);
  if (ar.IsStoring()) {
    ar << m_nRowHeight << m_nRowWidth << m_wSortField << m_bDecrease << m_wMainField << m_bShowCode << m_bSortTree
       << m_bVertical << (DWORD)m_columns.GetCount();
    POSITION pos = m_columns.GetHeadPosition();
    while (pos != nullptr) static_cast<CFaceColItem*>(m_columns.GetNext(pos))->Serialize(ar);
    return;
  }
  // Nothing changes unless the whole body arrives; then its entries replace
  // the ones held (loading twice must not double them).
  LONG rowHeight = 0, rowWidth = 0, decrease = 0, showCode = 0, sortTree = 0, vertical = 0;
  WORD sortField = 0, mainField = 0;
  DWORD n = 0;
  ar >> rowHeight >> rowWidth >> sortField >> decrease >> mainField >> showCode >> sortTree >> vertical >> n;
  // Checked before the loop, so a false count cannot make it build entries without end. 65535
  // itself still passes.
  if (n > PROFILE_MAX_COLUMNS) AfxThrowArchiveException(CArchiveException::generic, ar.m_strFileName);
  // The entries belong to this vector until all are read; if one throws halfway, those already
  // read are freed and m_columns is untouched.
  std::vector<std::unique_ptr<CFaceColItem>> read;
  for (DWORD i = 0; i < n; i++) {
    read.push_back(std::make_unique<CFaceColItem>());
    read.back()->Serialize(ar);
  }
  // Nothing is read from the archive past this point, so a body cut short can no longer interrupt
  // the change.
  m_nRowHeight = rowHeight;
  m_nRowWidth = rowWidth;
  m_wSortField = sortField;
  m_bDecrease = decrease;
  m_wMainField = mainField;
  m_bShowCode = showCode;
  m_bSortTree = sortTree;
  m_bVertical = vertical;
  DeleteColumns();
  // release hands each entry to the list, which deletes it later in DeleteColumns.
  for (auto& item : read) m_columns.AddTail(item.release());
}
