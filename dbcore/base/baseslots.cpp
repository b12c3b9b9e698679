// The abstract base's own bodies of the virtual operations that are small
// answers or defaults: identity and counts, the kind-specific operations
// that answer DBERROR_NOTSUPPORT (without touching the last-error text),
// and the operations whose full forms come with the sorting, search,
// index and full-text code.
#include <cstring>

#include "dbcore/base/base.h"
#include "dbcore/base/baseguard.h"
#include "dbcore/util/pathfunc.h"
#include "dbcore/util/tempfile.h"

// ---- identity and counts ---------------------------------------------------------

const char* CBase::ResultFileName() { return m_strFullName; }
const char* CBase::SrcResultFileName() { return nullptr; }
const char* CBase::FullName() { return m_strFullName; }
const char* CBase::Title() { return m_pHead ? m_pHead->szTitle : ""; }

int CBase::IsQuery() { return 0; }
int CBase::IsAutoQuery() { return 0; }

void CBase::SetTitle(const char* title) {
  if (!m_pHead || (m_dwOpenFlags & DB_OPEN_READONLY)) return;
  memset(m_pHead->szTitle, 0, sizeof m_pHead->szTitle);
  if (!title) return;
  // At most 59 bytes, and never the first half of a two-byte character.
  size_t n = 0;
  const size_t limit = BASEHEAD_TITLELEN - 1;
  while (title[n] && n < limit) {
    const bool lead = static_cast<unsigned char>(title[n]) >= 0x80 && title[n + 1] != '\0';
    if (lead && n + 2 > limit) break;
    n += lead ? 2 : 1;
  }
  memcpy(m_pHead->szTitle, title, n);
}

DWORD CBase::GetDbType() { return m_nDbType; }

int CBase::GetFullPath(CString& path) {
  path = m_strFullName;
  return 1;
}

int CBase::GetTitle(CString& title) {
  title = Title();
  return 1;
}

int CBase::GetComputer(CString& computer) {
  computer.Empty();
  return 1;
}

DWORD CBase::GetTotalRec() {
  CBaseSync sync(this, false);  // failing, the count known last
  return m_pHead ? m_pHead->dwRecCount : m_dwCount;
}
DWORD CBase::GetTotalHitNum() { return GetTotalRec(); }
DWORD CBase::GetHitNumCount() { return m_dwCount; }

void CBase::SetRecCount(DWORD total, DWORD count) {
  if (m_pHead) m_pHead->dwRecCount = total;
  m_dwCount = count;
}

int CBase::IsClosed() { return !m_pHead && !m_file.IsOpen(); }
int CBase::IsOpened() { return m_file.IsOpen() || !m_bExtInfo; }
DBERROR CBase::OnPreClose() { return DBERROR_NULL; }
DBERROR CBase::DeleteHelper(DWORD) { return DBERROR_NULL; }
DBERROR CBase::SaveSetting(DWORD) { return DBERROR_NULL; }
CBase* CBase::RealBase() { return this; }
const char* CBase::GetSearchTerm() { return nullptr; }
const char* CBase::GetSearchExp() { return nullptr; }
const char* CBase::GetSearchFields() { return nullptr; }
DBERROR CBase::CheckDBConsistency(DWORD) { return DBERROR_NULL; }
WORD CBase::GetTableCount() { return 1; }
WORD CBase::GetSearchedTableCount() { return 1; }
int CBase::IsSearchEnd(int) { return 1; }
WORD CBase::GetTableIndex() { return 0; }

// ---- driver hooks with a base-class answer ------------------------------------------

DBERROR CBase::ReadDBInfo(int, const char*, DWORD) { return DBERROR_NULL; }
DBERROR CBase::SaveHelper(DWORD, CLongAction*) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::ReadRecord(DWORD, CRecBase*, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::ModifyRecord(DWORD, CRecBase*, DWORD&, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::DeleteRecord(DWORD, CRecBase*, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::RemoveRecord(DWORD, CRecBase*, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::AppendRecord(CRecBase*, DWORD&, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::UndelRec(DWORD, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::CopyDBFile(const char*, const char*, WORD) { return DBERROR_NULL; }

void CBase::GetTempDBName(CString& path, CString& copy) {
  const char* ext = GetDefaultExt();
  if (!GetTempFilePathWithExt(path, ext ? ext : "tmp")) path.Empty();
  copy = path;
}

// ---- external-file folders -------------------------------------------------------------

void CBase::GetExtFullPathByName(CString& path, const char* name) {
  CFieldBase* field = GetFieldByName(name);
  if (!field || !field->IsExternFileField()) return;
  const char* folder = field->GetExtPath();
  path = folder ? folder : "";
  ConvertFullPath(path);
}

void CBase::GetExtFullPathByOrder(CString& path, LONG order) {
  if (order < 1 || order > 0xFFFF) return;
  CFieldBase* field = GetFieldByOrder(static_cast<WORD>(order));
  if (field) GetExtFullPathByName(path, field->GetName());
}

// ---- index descriptions -------------------------------------------------------------------

DBERROR CBase::GetFieldIndexInfo(CFieldBase* field, INDEX_INFO& info) {
  if (!field || !field->m_pIndex) return FormError(DBERROR_INDEX);
  info = INDEX_INFO();
  info.SetHead(*field->m_pIndex);
  const BYTE kind = field->GetIndexType();
  info.m_partKind[0] = static_cast<BYTE>(kind | (field->IsIndexUnique() ? INDEXTYPE_ADDRESSLEVEL
                                                                         : INDEXTYPE_PREADDRESS));
  info.m_partKind[1] = INDEXTYPE_ADDRESSLEVEL;
  info.m_fieldNo[0] = field->GetNo();
  info.m_fieldNo[1] = 0;
  return DBERROR_NULL;
}

DBERROR CBase::GetCodeIndexInfo(CFieldBase* field, INDEX_INFO& info) {
  if (!field || !field->m_pCodeIndex) return FormError(DBERROR_INDEX);
  info = INDEX_INFO();
  info.SetHead(*field->m_pCodeIndex);
  const int levels = info.Levels();
  for (int i = 0; i + 1 < levels && i < MULTIKEY_PARTS; ++i) {
    info.m_partKind[i] = INDEXTYPE_CHAR;
    info.m_fieldNo[i] = field->GetNo();
  }
  if (levels > 1 && levels - 2 < MULTIKEY_PARTS) info.m_partKind[levels - 2] |= INDEXTYPE_PREADDRESS;
  if (levels >= 1 && levels - 1 < MULTIKEY_PARTS) {
    info.m_partKind[levels - 1] = INDEXTYPE_ADDRESSLEVEL;
    info.m_fieldNo[levels - 1] = 0;
  }
  return DBERROR_NULL;
}

// ---- operations that this kind of base does not support ----------------------------------
// Sorting and search, record batches, the field, code, level and full-text
// indexes and the import forms are filled by their own code; until a kind
// of base provides them they answer DBERROR_NOTSUPPORT.

DBERROR CBase::ConvertDBData(DWORD, CLongAction*) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::Import(const char*, DWORD, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::Export(const char*, CRange*, LONG, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::NewFrom(const char*, const char*, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::DeEn_CryptByNo(WORD*, WORD*, WORD, WORD, CStringList&, CLongAction*) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::DeEn_CompressByNo(WORD*, WORD*, WORD, WORD, CLongAction*) { return DBERROR_NOTSUPPORT; }
// CBase::Search and the expression forms of the record batches are defined
// beside the query bases.
// GetTextBaseParam and SaveTextBaseParam are defined beside the text bases.
DBERROR CBase::SetTextBaseParam(CTextBaseParam*) { return DBERROR_NOTSUPPORT; }

int CBase::GetSortKeySize(int mode) {
  if (mode == 7) return 4;
  if (mode != 3) return 0;
  int size = 0;
  for (INT_PTR i = 0; i < m_arSortField.GetSize(); ++i)
    if (m_arSortField[i]) size += m_arSortField[i]->GetIndexSize();
  return size;
}
