// The remote base's indexes, sort orders, searches and full-text lists:
// each one exchange; index and sort marks of the local description change
// only after the server agreed, and never touch a local file.
#include <cstring>
#include <vector>

#include "dbcore/field/fielddef.h"
#include "dbman/net/dbbody.h"
#include "dbman/net/dbclientsocket.h"
#include "dbman/net/entrywire.h"
#include "dbman/net/indexbody.h"
#include "dbman/net/remotebase.h"
#include "dbman/net/searchbody.h"
#include "query/searchprocess.h"

namespace {

const LONG WAIT_FOREVER = -1;
const int LIST_CAP = 255;  // field numbers one index request carries

DBERROR Code(WORD code) { return static_cast<DBERROR>(code); }

// False when `target` is connected to another server than `own`: by the
// address and port each connection reached (a name that resolves to the
// same address is the same server). A peer that cannot be read is another
// server.
bool SameServer(CDBClientSocket* own, CDBClientSocket* target) {
  if (own == target) return true;
  CString ownAddress, targetAddress;
  UINT ownPort = 0, targetPort = 0;
  return own->GetPeerName(ownAddress, ownPort) && target->GetPeerName(targetAddress, targetPort) &&
         ownPort == targetPort && ownAddress == targetAddress;
}

}  // namespace

DBERROR CRemoteBase::CodeExchange(WORD op, CObject* request, WORD replyOp) {
  CDBError reply;
  if (!GetInfo(op, request, &reply, replyOp, TRUE, WAIT_FOREVER)) return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

// ---- indexes ------------------------------------------------------------------------

DBERROR CRemoteBase::CreateFieldIndexByNo(WORD* fields, WORD* kinds, WORD& count, CLongAction*) {
  if (count > LIST_CAP || (count != 0 && (fields == nullptr || kinds == nullptr))) return FormError(DBERROR_FIELDINDEX);
  CCreateFieldIndex request(fields, count, kinds, count);
  CIndexFieldsReply reply;
  if (!GetInfo(DBOP_CREATEFIELDINDEX, &request, &reply, DBOP_CREATEFIELDINDEX_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  // The fields the server reports carry the index now, each with the kind
  // asked for it; a field the request did not hold is not taken.
  std::vector<WORD> listed, listedKinds;
  for (INT_PTR i = 0; i < reply.m_fields.GetSize(); ++i)
    for (WORD j = 0; j < count; ++j)
      if (fields[j] == reply.m_fields[i]) {
        listed.push_back(fields[j]);
        listedKinds.push_back(kinds[j]);
        break;
      }
  WORD n = WORD(listed.size());
  if (n != 0) CBase::CreateFieldIndexByNo(listed.data(), listedKinds.data(), n, nullptr);
  for (WORD i = 0; i < WORD(listed.size()); ++i) fields[i] = listed[i];
  count = WORD(listed.size());
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

DBERROR CRemoteBase::DeleteFieldIndexByNo(WORD* fields, WORD count) {
  if (count > LIST_CAP || (count != 0 && fields == nullptr)) return FormError(DBERROR_FIELDINDEX);
  CCreateFieldIndex request(fields, count);
  const DBERROR code = CodeExchange(DBOP_DELETEFIELDINDEX, &request, DBOP_DELETEFIELDINDEX_REPLY);
  if (code != DBERROR_NULL) return code;
  const CString message = GetError();
  CBase::DeleteFieldIndexByNo(fields, count);
  SetError(message);
  return code;
}

DBERROR CRemoteBase::CreateFullTextIndexByNo(WORD* fields, WORD count, LONG size, CLongAction*) {
  if (count > LIST_CAP || (count != 0 && fields == nullptr)) return FormError(DBERROR_TEXTINDEX);
  const WORD low = WORD(DWORD(size) & 0xFFFF);
  CCreateFieldIndex request(fields, count, &low, 1);
  const DBERROR code = CodeExchange(DBOP_CREATETEXTINDEX, &request, DBOP_CREATETEXTINDEX_REPLY);
  if (code != DBERROR_NULL) return code;
  const CString message = GetError();
  CBase::CreateFullTextIndexByNo(fields, count, 0, nullptr);
  SetError(message);
  return code;
}

DBERROR CRemoteBase::DeleteTextIndex() {
  const DBERROR code = CodeExchange(DBOP_DELETETEXTINDEX, nullptr, DBOP_DELETETEXTINDEX_REPLY);
  if (code != DBERROR_NULL) return code;
  const CString message = GetError();
  CBase::DeleteTextIndex();  // with the remote mark no file is touched
  SetError(message);
  return code;
}

DBERROR CRemoteBase::CreateLevelIndexByNo(WORD* fields, WORD* levels, short count, CLongAction*) {
  if (count < 0 || count > LIST_CAP || (count != 0 && fields == nullptr)) return FormError(DBERROR_LEVELINDEX);
  CCreateFieldIndex request(fields, count, levels, levels != nullptr ? count : 0);
  const DBERROR code = CodeExchange(DBOP_CREATELEVELINDEX, &request, DBOP_CREATELEVELINDEX_REPLY);
  if (code != DBERROR_NULL) return code;
  const CString message = GetError();
  m_bLocalStep = true;  // the core drops the old level index on the way
  CBase::CreateLevelIndexByNo(fields, levels, count, nullptr);
  m_bLocalStep = false;
  SetError(message);
  return code;
}

DBERROR CRemoteBase::DeleteLevelIndexEx() {
  const DBERROR code =
      m_bLocalStep ? DBERROR_NULL : CodeExchange(DBOP_DELETELEVELINDEX, nullptr, DBOP_DELETELEVELINDEX_REPLY);
  if (code != DBERROR_NULL) return code;
  // Only the description here: the index file of that name is the server's.
  if (GetLevelIndexObject() != nullptr) CloseLevelIndex();
  m_listLevelField.RemoveAll();
  for (POSITION pos = InitFieldHead(); pos != nullptr;) {
    CFieldBase* field = GetNextField(pos);
    if (field->LevelIndex()) field->LevelIndex(0);
  }
  return code;
}

DBERROR CRemoteBase::CreateCodeIndexByNo(WORD* fields, CStringList& patterns, CLongAction*) {
  const INT_PTR n = patterns.GetCount();
  if (n > LIST_CAP || (n != 0 && fields == nullptr)) return FormError(DBERROR_CODEINDEX);
  CCreateCodeIndex request(fields, patterns);
  CIndexFieldsReply reply;
  if (!GetInfo(DBOP_CREATECODEINDEX, &request, &reply, DBOP_CREATECODEINDEX_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  // Each reported field takes the pattern the request gave it.
  std::vector<WORD> listed;
  CStringList listedPatterns;
  for (INT_PTR i = 0; i < reply.m_fields.GetSize(); ++i) {
    POSITION pos = patterns.GetHeadPosition();
    for (INT_PTR j = 0; j < n && pos != nullptr; ++j) {
      const CString& pattern = patterns.GetNext(pos);
      if (fields[j] != reply.m_fields[i]) continue;
      listed.push_back(fields[j]);
      listedPatterns.AddTail(pattern);
      break;
    }
  }
  if (!listed.empty()) CBase::CreateCodeIndexByNo(listed.data(), listedPatterns, nullptr);
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

DBERROR CRemoteBase::DeleteCodeIndexByNo(WORD* fields, WORD count) {
  if (count > LIST_CAP || (count != 0 && fields == nullptr)) return FormError(DBERROR_CODEINDEX);
  CCreateFieldIndex request(fields, count);
  const DBERROR code = CodeExchange(DBOP_DELETECODEINDEX, &request, DBOP_DELETECODEINDEX_REPLY);
  if (code != DBERROR_NULL) return code;
  const CString message = GetError();
  CBase::DeleteCodeIndexByNo(fields, count);
  SetError(message);
  return code;
}

DBERROR CRemoteBase::IndexInfo(WORD kind, WORD field, INDEX_INFO& info) {
  CIndexType request(kind, field);
  CIndexInfoReply reply;
  if (!GetInfo(DBOP_GETINDEXINFO, &request, &reply, DBOP_GETINDEXINFO_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  info = reply.m_info;
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

DBERROR CRemoteBase::GetFieldIndexInfo(CFieldBase* field, INDEX_INFO& info) {
  if (field == nullptr) return FormError(DBERROR_FIELDNOTEXIST);
  return IndexInfo(CIndexType::FIELD, field->GetNo(), info);
}

DBERROR CRemoteBase::GetCodeIndexInfo(CFieldBase* field, INDEX_INFO& info) {
  if (field == nullptr) return FormError(DBERROR_FIELDNOTEXIST);
  return IndexInfo(CIndexType::CODE, field->GetNo(), info);
}

DBERROR CRemoteBase::GetLevelIndexInfo(INDEX_INFO& info) { return IndexInfo(CIndexType::LEVEL, 0, info); }

// ---- sort orders -----------------------------------------------------------------------

DBERROR CRemoteBase::SetSortType(WORD kind, LONG decrease, LONG showCode, WORD mainField) {
  CSetSortType request(kind, decrease, showCode, mainField);
  CRecCountReply reply;
  if (!GetInfo(DBOP_SETSORTTYPE, &request, &reply, DBOP_SETSORTTYPE_REPLY, FALSE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  if (reply.m_wCode == DBERROR_NULL) {
    CBase::SetSortType(kind, decrease, showCode, mainField);
    SetRecCount(reply.m_dwFirst, reply.m_dwSecond);
  }
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

DBERROR CRemoteBase::StartSort(WORD kind, WORD field, CPtrList* keys, DWORD flag) {
  CStartIndexSort request(kind, field, keys, flag);
  CRecCountReply reply;
  if (!GetInfo(DBOP_STARTINDEXSORT, &request, &reply, DBOP_STARTINDEXSORT_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  if (reply.m_wCode == DBERROR_NULL) {
    m_nSortType = kind == CIndexType::FIELD ? SORT_FIELD : kind == CIndexType::CODE ? SORT_CODE : SORT_LEVEL;
    if (kind != CIndexType::LEVEL) m_nMainField = field;
    SetRecCount(reply.m_dwFirst, reply.m_dwSecond);
  }
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

DBERROR CRemoteBase::StartFieldSort(WORD no, CPtrList& keys) { return StartSort(CIndexType::FIELD, no, &keys, 0); }

DBERROR CRemoteBase::StartCodeSort(WORD no, CPtrList& keys, int first) {
  return StartSort(CIndexType::CODE, no, &keys, DWORD(first));
}

DBERROR CRemoteBase::StartLevelSort(CPtrList& keys, int first) {
  return StartSort(CIndexType::LEVEL, 0, &keys, DWORD(first));
}

DBERROR CRemoteBase::GetSortItem(int level, DWORD position, DWORD& count, CPtrList& items) {
  CGetIndexItem request(DWORD(level), position, count);
  CSortItemsReply reply(&items, count);
  if (!GetInfo(DBOP_GETSORTITEM, &request, &reply, DBOP_GETSORTITEM_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  if (reply.m_wCode == DBERROR_NULL) count = reply.m_dwCount;
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

// ---- searches ------------------------------------------------------------------------------

DBERROR CRemoteBase::Search(const char* fields, const char* expression, DWORD flags, CBase* result, DWORD last) {
  auto* target = dynamic_cast<CRemoteBase*>(result);
  if (target == nullptr && (result != nullptr || !IsQuery())) {
    SetError("缺少目标记录集");
    return DBERROR_UNKNOWN;
  }
  DWORD connection = 0;
  if (target != nullptr) {
    // The server keeps the result for the target's own connection; one the
    // target has not got cannot be lent from this base, whose connection
    // may go before the target does. Number 0 would search into this base.
    // The number is the one the target's server gave: on another server it
    // names nothing, or a connection of someone else.
    CDBClientSocket* own = target->m_pSocket;
    connection = own != nullptr && own->IsValid() ? own->GetID() : 0;
    // A connection of this base that is gone fails in the exchange, as
    // any request on it does.
    const bool usable = m_pSocket != nullptr && m_pSocket->IsValid();
    if (connection == 0 || (usable && !SameServer(m_pSocket, own))) {
      target->FormError(DBERROR_CONNECT);
      return FormError(DBERROR_CONNECT);
    }
    const CString path = FullName() != nullptr ? FullName() : "";
    target->Prepare(path, flags);
  }
  CSearch request(fields, expression, flags, connection, last);
  CSearchProcess progress;
  CRemoteBase* into = target != nullptr ? target : this;
  CQueryInfoReply reply;
  reply.m_pBase = into;
  reply.m_pResource = into->m_pResource;
  reply.m_pProcess = &progress;
  if (!GetInfo(DBOP_SEARCH, &request, &reply, DBOP_SEARCH_REPLY, TRUE, WAIT_FOREVER)) {
    if (target != nullptr) target->Kept(DBERROR_NETWORK);
    return FormError(DBERROR_NETWORK);
  }
  SetError(reply.m_strMessage);
  const DBERROR code = Code(reply.m_wCode);
  // The server keeps a result only for a search that went (0, or 43 while
  // it runs); after a failed one the number it sends names no result, and
  // the target is closed, as after a failed open.
  if (target != nullptr) target->m_dwTableID = code == DBERROR_NULL || code == DBERROR_NOTREADY ? reply.m_wQueryID : 0;
  into->UpdateQueryInfo(&progress);
  if (target != nullptr) target->Kept(code);
  return code;
}

// ---- full-text entries and word lists ---------------------------------------------------------

DBERROR CRemoteBase::GetRecordIndexItem(int kind, DWORD key, DWORD first, DWORD& count, ENTRYINFO* entries,
                                        CLongAction*) {
  const DWORD capacity = count;
  CGetRecordIndexItem request(DWORD(kind), key, first, capacity, entries == nullptr ? 1 : 0);
  CRecordIndexItemReply reply;
  if (!GetInfo(DBOP_GETRECORDINDEXITEM, &request, &reply, DBOP_GETRECORDINDEXITEM_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  count = reply.m_dwCount;
  if (entries != nullptr) {
    // Never more than the caller's buffer holds, whatever the server said.
    const DWORD held = DWORD(reply.m_entries.size() / DBBODY_ENTRY_SIZE);
    if (count > held) count = held;
    if (count > capacity) count = capacity;
    for (DWORD i = 0; i < count; ++i) LoadEntry(&reply.m_entries[size_t(i) * DBBODY_ENTRY_SIZE], entries[i]);
  }
  return DBERROR_NULL;
}

DBERROR CRemoteBase::GetWordHeadInfo(const char* word, int kind, DWORD key, int flag, tagWORDHEADINFO* info) {
  CGetWordHeadInfo request(word, DWORD(kind), key, DWORD(flag));
  CWordHeadInfoReply reply;
  if (info != nullptr) reply.m_info = *info;
  if (!GetInfo(DBOP_GETWORDHEADINFO, &request, &reply, DBOP_GETWORDHEADINFO_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  if (info != nullptr) *info = reply.m_info;
  return DBERROR_NULL;
}

DBERROR CRemoteBase::GetSomeWords(const char* name, DWORD first, DWORD& count, tagWORDINFO* words, CLongAction*) {
  const DWORD capacity = words != nullptr ? count : 0;
  CGetSomeWords request(name, first, capacity);
  CSomeWordsReply reply;
  if (!GetInfo(DBOP_GETSOMEWORDS, &request, &reply, DBOP_GETSOMEWORDS_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  count = DWORD(reply.m_words.size());
  if (count > capacity) count = capacity;
  for (DWORD i = 0; i < count; ++i) {
    std::memcpy(words[i].szWord, reply.m_words[i].text, sizeof words[i].szWord);
    words[i].szWord[sizeof words[i].szWord - 1] = '\0';
    words[i].dwCount = reply.m_words[i].value;
  }
  return DBERROR_NULL;
}
