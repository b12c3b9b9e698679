// Records of the management tables, rights letters, the resource list and
// the login state (see manrecord.h).
#include "dbman/manager/manrecord.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include "dbcore/service/diritem.h"
#include "dbcore/util/pathfunc.h"
#include "dbcore/util/tempfile.h"
#include "dbman/manager/usermanage.h"
#include "platform/cfile.h"

// Case matters: c and C, or d and D, are separate letters.
const char* const DBRIGHT_ALL = "rwdceNSZFICADMLXTP";

IMPLEMENT_DYNAMIC(CManRecord, CRecBase)
IMPLEMENT_DYNAMIC(CUser, CManRecord)
IMPLEMENT_DYNAMIC(CUserGroup, CManRecord)
IMPLEMENT_DYNAMIC(CResource, CManRecord)
IMPLEMENT_DYNAMIC(CRight, CManRecord)

namespace {

// Byte search: the letters are single bytes, never GBK characters.
bool Holds(const CString& set, char letter) {
  return memchr(static_cast<const char*>(set), letter, static_cast<size_t>(set.GetLength())) != nullptr;
}

void AddBackslash(CString& path) {
  // An empty path becomes a single backslash, and one that already ends in a backslash is not
  // given a second.
  if (path.IsEmpty() || path[path.GetLength() - 1] != '\\') path += '\\';
}

}  // namespace

// ---- rights letters ---------------------------------------------------------

int CDBRight::Contain(const char* letters) const {
  // Each letter asked for must be held: "rw" is met by "rdw" but not by "rd". A null, empty or
  // blank demand is met by any set. Only the ends are trimmed, so a blank between letters is
  // looked up like a letter.
  CString demand(letters ? letters : "");
  demand.TrimLeft();
  demand.TrimRight();
  for (int i = 0; i < demand.GetLength(); ++i)
    if (!Holds(m_strRight, demand[i])) return 0;
  return 1;
}

// Changes this object, unlike the usual operator|, and appends without looking for repeats: "r" |
// "r" holds "rr". Use |= to add only what is absent.
CDBRight& CDBRight::operator|(const char* letters) {
  if (letters) m_strRight += letters;
  return *this;
}

// count must equal the number of const char* arguments that follow, since va_arg cannot check it.
// Null arguments are skipped but still counted.
void CDBRight::Add(int count, ...) {
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count; ++i) {
    const char* letters = va_arg(args, const char*);
    if (letters) m_strRight += letters;
  }
  va_end(args);
}

// The result follows the order of the argument, not of the set held: "rwd" &= "dxr" leaves "dr".
// Null leaves no letters.
CDBRight& CDBRight::operator&=(const char* letters) {
  CString kept;
  for (const char* p = letters; p && *p; ++p)
    if (Holds(m_strRight, *p)) kept += *p;
  m_strRight = kept;
  return *this;
}

// Letters just added are seen by the next test, so "r" |= "ww" gives "rw". Null changes nothing.
CDBRight& CDBRight::operator|=(const char* letters) {
  for (const char* p = letters; p && *p; ++p)
    if (!Holds(m_strRight, *p)) m_strRight += *p;
  return *this;
}

// ---- records ----------------------------------------------------------------

const char* CManRecord::FieldText(const char* name) {
  // An unknown field, a field without a value and a null value all come back as null, so a caller
  // cannot tell them apart.
  CRDField* field = FieldValueByName(name);
  if (!field) return nullptr;
  CRDFieldContent* value = field->GetFirstValue();
  if (!value || value->IsNull()) return nullptr;
  return value->AsString();
}

void CManRecord::SetValue(const char* name, const char* text) {
  // A name the record does not have is passed over without any sign to the caller.
  CRDField* field = FieldValueByName(name);
  if (field) field->ModifyByStr(text, static_cast<DWORD>(-1), 0);
}

int CManRecord::ContainRight(const char* letters) {
  if (IsNull()) return 1;
  return CDBRight(Rights()).Contain(letters);
}

// Group "a" and name "b" give "/a/b\". If either is null, path keeps what it held.
void CResource::MakePath(CString& path) {
  const char* group = Type();
  const char* name = Name();
  if (!group || !name) return;
  path = CString("/") + group + "/" + name + "\\";
}

// Path "c:\d" without a filter gives "c:\d\*.*".
void CResource::MakeFileName(CString& path) {
  path = Path() ? Path() : "";
  AddBackslash(path);
  path += Filter() ? Filter() : "*.*";
}

// ---- resource list -----------------------------------------------------------

namespace {

const char* NameOf(CResource* resource) {
  const char* name = resource->Name();
  return name ? name : "";
}

}  // namespace

// Relies on the list being sorted by strcmp. On 0, position is where the name belongs: with "a"
// and "c" held, "b" gives the position of "c", and "d" gives null, meaning the end.
int CResourceList::SearchResource(const char* name, POSITION& position) {
  const char* wanted = name ? name : "";
  for (POSITION pos = GetHeadPosition(); pos;) {
    // GetNext moves pos on, so the position of the entry being compared is kept here.
    POSITION at = pos;
    const int order = strcmp(NameOf(static_cast<CResource*>(GetNext(pos))), wanted);
    if (order == 0) {
      position = at;
      return 1;
    }
    if (order > 0) {
      position = at;
      return 0;
    }
  }
  position = nullptr;
  return 0;
}

CResource* CResourceList::SearchResource(const char* name) {
  POSITION position = nullptr;
  return SearchResource(name, position) ? static_cast<CResource*>(GetAt(position)) : nullptr;
}

// Stores a copy, so the caller keeps its own resource. If the name is already there, the entry
// held stays as it is and its position is returned.
POSITION CResourceList::AddResource(CResource* resource) {
  POSITION position = nullptr;
  if (SearchResource(NameOf(resource), position)) return position;
  auto copy = std::make_unique<CResource>();
  *copy = *resource;
  copy->m_pBase = resource->m_pBase;
  // Released only once the list holds the pointer, so an insertion that throws does not leak the
  // copy.
  POSITION added = position ? InsertBefore(position, copy.get()) : AddTail(copy.get());
  copy.release();
  return added;
}

void CResourceList::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<DWORD>(GetCount());
    for (POSITION pos = GetHeadPosition(); pos;) GetNextRes(pos)->Serialize(ar, REC_SERIALIZE_ALL);
    return;
  }
  // Loading appends in stored order, without sorting or emptying the list first. The caller
  // empties it, as LoadFromFile does; SearchResource then depends on the stored order.
  DWORD count = 0;
  ar >> count;
  for (DWORD i = 0; i < count; ++i) {
    auto resource = std::make_unique<CResource>();
    resource->Serialize(ar, REC_SERIALIZE_ALL);
    AddTail(resource.get());
    resource.release();
  }
}

// ---- record sets as directory items -----------------------------------------

void LendRecord(CRecBase& record, CManRecord& view) {
  // After this the view points at the record's own fields instead of a copy: a change made through
  // it reaches the record, and it may be used only while those fields exist.
  view.Detach();
  view.m_pBase = record.m_pBase;
  view.m_bDeleted = record.m_bDeleted;
  view.m_nRecNo = record.m_nRecNo;
  view.m_nHitNum = record.m_nHitNum;
  view.m_nFieldCount = record.m_nFieldCount;
  view.m_pFields = record.m_pFields;
}

namespace {

void AddItem(CDirItemList& list, DWORD type, const char* name, const char* alias) {
  auto item = std::make_unique<CDirItem>();
  item->m_dwItemType = type;
  item->m_strName = name ? name : "";
  item->m_strAlias = alias ? alias : "";
  list.AddTail(item.get());
  item.release();
}

}  // namespace

void CMoreResource::ExportToDirList(CDirItemList& list, const char* letters) {
  for (DWORD i = 0; i < Count(); ++i) {
    CResource* resource = GetAt(static_cast<int>(i));
    if (resource->IsNull()) continue;
    // Groups are listed whatever letters are asked for; only single resources are tested. Null
    // letters list both without a test.
    if (letters && !resource->IsGroup() && !resource->ContainRight(letters)) continue;
    AddItem(list, resource->IsGroup() ? DIRITEM_RESGROUP : DIRITEM_RESOURCE, resource->Name(),
            resource->Descript());
  }
}

void CMoreRight::ExportToDirList(CDirItemList& list, const char* letters) {
  for (DWORD i = 0; i < Count(); ++i) {
    CRight* right = GetAt(static_cast<int>(i));
    if (right->IsNull()) continue;
    if (letters && !right->ContainRight(letters)) continue;
    AddItem(list, DIRITEM_RESGROUP, right->RGroup(), right->RGroup());
  }
}

// ---- login state -------------------------------------------------------------

// CUserInfo::Login needs the database client connection: dbman/net/dbconnectremote.cpp.

int CUserInfo::SaveFile(CString& path) {
  // An empty path is filled with a temporary file's path, which the caller gets back through the
  // reference.
  if (path.IsEmpty() && !GetTempFilePath(path)) return 0;
  try {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) return 0;
    // The password never reaches the file.
    CUser stored;
    // The password is cleared in a copy, so m_user keeps it for further use.
    stored = m_user;
    if (CRDField* password = stored.UserPassword()) password->SetNull();
    CArchive ar(&file, CArchive::store);
    // LoadFromFile reads in this same order: server, port, user, group, resources. A change here
    // needs the same change there.
    ar << m_strServer << m_nPort;
    stored.Serialize(ar, REC_SERIALIZE_ALL);
    m_group.Serialize(ar, REC_SERIALIZE_ALL);
    m_resources.Serialize(ar);
    // Closed before the file, because closing writes out what the archive still buffers. An error
    // while doing so ends in the catch and gives 0.
    ar.Close();
    file.Close();
    return 1;
  } catch (...) {
  }
  return 0;
}

int CUserInfo::LoadFromFile(const char* path) {
  try {
    CFile file;
    if (!path || !file.Open(path, CFile::modeRead)) return 0;
    CArchive ar(&file, CArchive::load);
    // Reads straight into the members, so after a 0 some of them may already hold new values.
    ar >> m_strServer >> m_nPort;
    m_user.Serialize(ar, REC_SERIALIZE_ALL);
    m_group.Serialize(ar, REC_SERIALIZE_ALL);
    // The list's Serialize appends, so entries from an earlier login must go first.
    m_resources.DeleteAll();
    m_resources.Serialize(ar);
    ar.Close();
    return 1;
  } catch (...) {
  }
  return 0;
}

int CUserInfo::SpliteResourcePath(const char* path, CResource& resource, CString& filePart) {
  CString name, rest;
  ::SpliteResourcePath(path, nullptr, &name, &rest);
  // A path that names no resource is not an error: 1, with resource and filePart left alone. A
  // name that is not in the list gives 0.
  if (name.IsEmpty()) return 1;
  CResource* found = m_resources.SearchResource(name);
  if (!found) return 0;
  resource = *found;
  // Without a rest the resource's own filter is used. With path "c:\d", the rest "a.txt" gives
  // "c:\d\a.txt".
  if (rest.IsEmpty()) {
    found->MakeFileName(filePart);
  } else {
    filePart = found->Path() ? found->Path() : "";
    AddBackslash(filePart);
    filePart += rest;
  }
  return 1;
}
