// The remote ODBC source, the remote text table and the remote search
// result.
#include <memory>

#include "dbcore/field/fielddef.h"
#include "dbman/net/dbbody.h"
#include "dbman/net/dbclientsocket.h"
#include "dbman/net/remotebase.h"
#include "dbman/net/searchbody.h"
#include "query/odbc/odbcbase.h"
#include "query/odbc/odbccatalog.h"
#include "query/searchprocess.h"
#include "query/text/textbase.h"

IMPLEMENT_DYNAMIC(CRemoteODBC, CRemoteBase)
IMPLEMENT_DYNAMIC(CRemoteQuery, CRemoteBase)

namespace {

const LONG WAIT_FOREVER = -1;
const DWORD KIND_ODBC = 4;
const DWORD KIND_TEXT = 8;

}  // namespace

// ---- ODBC source ------------------------------------------------------------------------

CRemoteODBC::CRemoteODBC() {
  m_nDbType = KIND_ODBC;
  m_bCanUpdate = 0;
  m_bCanModifyField = 0;
  CODBC::InitTypeMap();
}

// The path argument is really a pointer to a CODIInfo, cast to fit the common signature; a plain
// path string must not be passed here. Null is refused before PrepareFor reads through it.
DBERROR CRemoteODBC::Create(const char* path, DWORD flags, CLongAction*) {
  auto* info = reinterpret_cast<CODIInfo*>(const_cast<char*>(path));
  if (info == nullptr) return FormError(DBERROR_NOTSUPPORT);
  PrepareFor(info->m_strInfoPath, flags);
  CCreateODBC request(info, flags);
  // The reply is given this object, so it has the table at hand while the answer is read.
  CLiFieldInfo reply(0, "", 0, 0, this);
  if (!GetInfo(DBOP_CREATEODBC, &request, &reply, DBOP_DBACTION_REPLY, TRUE, WAIT_FOREVER))
    return Kept(DBERROR_NETWORK);
  // The id is set before Kept sees the server's code, and on a refusal too.
  SetTableID(reply.m_dwTableID);
  return Kept(static_cast<DBERROR>(reply.m_wCode));
}

// ---- text table -----------------------------------------------------------------------------

CRemoteTextTable::CRemoteTextTable() { m_nDbType = KIND_TEXT; }

// Null sends a default parameter set instead. No reply body is read, so the only exchange failure
// reported is DBERROR_NETWORK.
DBERROR CRemoteTextTable::SetTextBaseParam(CTextBaseParam* param) {
  CTextBaseParam empty(3);
  CTextBaseParam* sent = param != nullptr ? param : &empty;
  if (!GetInfo(DBOP_SETTEXTPARAM, sent, nullptr, DBOP_SETTEXTPARAM_REPLY, FALSE, WAIT_FOREVER))
    return DBERROR_NETWORK;
  // The set's fields become the local field list: a second change leaves
  // its fields once, not twice.
  CObList copies;
  for (POSITION pos = sent->m_listField.GetHeadPosition(); pos != nullptr;) {
    auto* field = static_cast<CFieldBase*>(sent->m_listField.GetNext(pos));
    CFieldBase* copy = NewField();
    if (copy == nullptr) {
      while (!copies.IsEmpty()) delete static_cast<CFieldBase*>(copies.RemoveHead());
      return FormError(DBERROR_MEMORY);
    }
    copy->CopyFrom(field);
    copies.AddTail(copy);
  }
  while (!m_listField.IsEmpty()) delete static_cast<CFieldBase*>(m_listField.RemoveHead());
  // AddTail copies the pointers only, so the fields now belong to m_listField and the local list
  // must not delete them.
  m_listField.AddTail(&copies);
  if (m_pHead != nullptr) m_pHead->wFieldCount = (WORD)m_listField.GetCount();
  return DBERROR_NULL;
}

// ---- search result -----------------------------------------------------------------------------

CRemoteQuery::CRemoteQuery()
    : m_wSearched(0), m_wTableIndex(0), m_wTableCount(1), m_dwTotalHits(0), m_dwHitCount(0), m_bSearchEnd(1) {}

int CRemoteQuery::GetTitle(CString& title) {
  if (!CRemoteBase::GetTitle(title)) return FALSE;
  title += "--Seek Result";
  return TRUE;
}

// With ask zero this answers from the last snapshot. A failed exchange leaves the flag as it was,
// so a running search still reads as running.
int CRemoteQuery::IsSearchEnd(int ask) {
  if (ask && !m_bSearchEnd) {
    CSearchProcess progress;
    if (GetInfo(DBOP_SEARCHPROCESS, nullptr, &progress, DBOP_SEARCHPROCESS_REPLY, FALSE, WAIT_FOREVER))
      UpdateQueryInfo(&progress);
  }
  return m_bSearchEnd ? TRUE : FALSE;
}

// Also called by CRemoteBase::Search with the first progress, so it must replace the whole
// snapshot, not add to it.
void CRemoteQuery::UpdateQueryInfo(CSearchProcess* progress) {
  if (progress == nullptr) return;
  m_strExpression = progress->m_strExpression;
  m_strFields = progress->m_strFields;
  m_strTerms = progress->m_strTerms;
  m_strSrcResult = progress->m_strSrcResultFile;
  m_strSearchedName = progress->m_strBaseName;
  m_wSearched = progress->m_nTableCount;
  m_wTableIndex = progress->m_nCurTable;
  m_wTableCount = progress->m_nSlotCount;
  m_dwTotalHits = progress->m_nTotalHit;
  m_dwHitCount = progress->m_nCurHit;
  m_bSearchEnd = progress->m_bSearchEnd ? 1 : 0;
  m_strFullName = progress->m_strResultFile;  // the result file on the server
  SetRecCount(progress->m_nTotalRec, progress->m_nCurRec);
}
