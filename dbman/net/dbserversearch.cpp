// The database server's handlers of indexes, sort orders, searches and the
// full-text word lists. Each looks up the handle the packet id names, runs
// the manager's operation (or, for the sort kind, the base's) and sends one
// reply; a missing handle gives 52 wherever the reply has a code. Paged
// answers are built whole: the server allocates what the client asked for,
// up to PAGE_CAP items.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/util/tempfile.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/net/dbserversocket.h"
#include "dbman/net/entrywire.h"
#include "dbman/net/indexbody.h"
#include "dbman/net/searchbody.h"
#include "fulltext/index/indexrecords.h"
#include "query/result/query.h"
#include "query/searchprocess.h"

namespace {

// Items one paged request may ask for; more are not allocated.
const DWORD PAGE_CAP = 10000;

// The first list of an index request, and its second list made as long as
// the first (missing entries 0), so the manager never reads past either.
struct CIndexLists {
  std::vector<WORD> first, second;
  // The manager takes plain WORD pointers, so both arrays are copied into contiguous vectors. The
  // second is only ever lengthened: lists {5, 9} and {1} become {5, 9} and {1, 0}, while a second
  // list longer than the first keeps its extra entries.
  explicit CIndexLists(const CCreateFieldIndex& request) {
    for (INT_PTR i = 0; i < request.m_first.GetSize(); ++i) first.push_back(request.m_first[i]);
    for (INT_PTR i = 0; i < request.m_second.GetSize(); ++i) second.push_back(request.m_second[i]);
    if (second.size() < first.size()) second.resize(first.size(), 0);
    if (first.empty()) first.push_back(0);  // a valid pointer for an empty list
    // DealWithIndexList reads second[0] for a text index whatever the list lengths, so at least
    // one entry must exist even when both lists came empty.
    if (second.empty()) second.push_back(0);
  }
  // Taken from the request and not from first.size(), because an empty list is padded to one entry
  // and would otherwise count as one field, number 0.
  WORD Count(const CCreateFieldIndex& request) const { return WORD(request.m_first.GetSize()); }
};

// True for a finished operation and for one still running. In both cases the result handle is kept
// and its progress reported; with any other code the search handlers close the handle they made.
bool Going(DBERROR code) { return code == DBERROR_NULL || code == DBERROR_NOTREADY; }

// The pointer belongs to text, so text must stay alive and unchanged while the pointer is used.
// The callers pass strings of the request, which they hold until they return.
const char* OrNull(const CString& text) { return text.IsEmpty() ? nullptr : (const char*)text; }

}  // namespace

// Leaves progress as the caller built it when there is no handle, or when the handle's base is a
// table and not a search result; the dynamic_cast also turns a null base into null.
void CDBServerSocket::FillSearchProcess(CClientDB* handle, CSearchProcess& progress) {
  auto* result = handle != nullptr ? dynamic_cast<CQuery*>(handle->GetBase()) : nullptr;
  if (result != nullptr) result->GetSearchProcess(progress);
}

// ---- indexes ---------------------------------------------------------------------

void CDBServerSocket::DealWithCreateFieldIndex(const CPacketHead& head, CCreateFieldIndex* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CIndexLists lists(*request);
  WORD count = lists.Count(*request);
  const DBERROR code =
      dbManage.CreateFieldIndexByNo(handle, lists.first.data(), lists.second.data(), count, nullptr);
  // Holds count to the number of fields the client sent, whatever it is after the call, so that
  // the reply reads no further than lists.first: with 3 fields requested, a count of 5 becomes 3.
  if (count > lists.Count(*request)) count = lists.Count(*request);
  CIndexFieldsReply reply(code, ErrorOf(handle), lists.first.data(), handle != nullptr ? count : 0);
  Reply(DBOP_CREATEFIELDINDEX_REPLY, &reply);
}

// Serves four operations that share one request body and answer with a code and a message. The
// packet's own code picks both the manager call and, through DBReplyOp, the reply code.
void CDBServerSocket::DealWithIndexList(const CPacketHead& head, CCreateFieldIndex* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CIndexLists lists(*request);
  const WORD count = lists.Count(*request);
  // Stays in place for an operation code the switch doesn't know, so such a packet is answered
  // with an error and not with success.
  DBERROR code = DBERROR_UNKNOWN;
  WORD replyOp = DBReplyOp(head.m_wOp);
  switch (head.m_wOp) {
    case DBOP_DELETEFIELDINDEX: code = dbManage.DeleteFieldIndexByNo(handle, lists.first.data(), count); break;
    case DBOP_DELETECODEINDEX: code = dbManage.DeleteCodeIndexByNo(handle, lists.first.data(), count); break;
    case DBOP_CREATETEXTINDEX:
      // Of the second list only the first entry counts here. It is widened through DWORD, so
      // 0xFFFF arrives as 65535 and not as -1.
      code = dbManage.CreateFullTextIndexByNo(handle, lists.first.data(), short(count), LONG(DWORD(lists.second[0])),
                                              nullptr);
      break;
    case DBOP_CREATELEVELINDEX:
      // Here both lists are read in parallel, entry by entry, which is why CIndexLists pads the
      // second to the length of the first.
      code = dbManage.CreateLevelIndexByNo(handle, lists.first.data(), lists.second.data(), short(count), nullptr);
      break;
    default: break;
  }
  CDBError reply(code, ErrorOf(handle));
  Reply(replyOp, &reply);
}

void CDBServerSocket::DealWithCreateCodeIndex(const CPacketHead& head, CCreateCodeIndex* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  // One slot for each pattern, plus one so that data() is a valid pointer with no patterns at all.
  // Patterns without a field number get 0: three patterns with fields {4, 7} give {4, 7, 0, 0}.
  std::vector<WORD> fields(request->m_patterns.GetCount() + 1, 0);
  for (INT_PTR i = 0; i < request->m_fields.GetSize() && size_t(i) < fields.size(); ++i)
    fields[size_t(i)] = request->m_fields[i];
  const DBERROR code = dbManage.CreateCodeIndexByNo(handle, fields.data(), request->m_patterns, nullptr);
  // The fields that carry the code index now, so the client can mark them.
  const int listed = code == DBERROR_NULL ? int(request->m_patterns.GetCount()) : 0;
  // After a failure listed is 0 and the client is told of no field. The spare slot at the end is
  // not reported either, since listed counts the patterns.
  CIndexFieldsReply reply(code, ErrorOf(handle), fields.data(), listed);
  Reply(DBOP_CREATECODEINDEX_REPLY, &reply);
}

void CDBServerSocket::DealWithGetIndexInfo(const CPacketHead& head, CIndexType* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CIndexInfoReply reply;
  // Starts as success because a kind outside the three cases is answered without an error, with
  // the info the reply was built with.
  DBERROR code = DBERROR_NULL;
  switch (request->m_wKind) {
    case CIndexType::FIELD: code = dbManage.GetFieldIndexInfoByNo(handle, request->m_wField, reply.m_info); break;
    case CIndexType::CODE: code = dbManage.GetCodeIndexInfoByNo(handle, request->m_wField, reply.m_info); break;
    // A level index is asked for without a field number; m_wField is ignored for this kind.
    case CIndexType::LEVEL: code = dbManage.GetLevelIndexInfo(handle, reply.m_info); break;
    default: break;  // another kind: nothing asked, nothing told
  }
  reply.m_wCode = code;
  // The handle's error text is fetched only when one of the three calls has run. For another kind
  // it would have nothing to do with this request.
  if (request->m_wKind == CIndexType::FIELD || request->m_wKind == CIndexType::CODE ||
      request->m_wKind == CIndexType::LEVEL)
    reply.m_strMessage = ErrorOf(handle);
  Reply(DBOP_GETINDEXINFO_REPLY, &reply);
}

// ---- sort orders ---------------------------------------------------------------------

void CDBServerSocket::DealWithSetSortType(const CPacketHead& head, CSetSortType* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CBase* base = handle != nullptr ? handle->GetBase() : nullptr;
  CRecCountReply reply;
  reply.m_wCode = base != nullptr ? WORD(base->SetSortType(request->m_wKind, request->m_nDecrease,
                                                           request->m_nShowCode, request->m_wMainField))
                                  : WORD(DBERROR_UNKNOWN);
  reply.m_strMessage = ErrorOf(handle);
  // The counts are read after SetSortType, so they describe the base as the call left it. They are
  // sent even when the call failed, as long as there is a base.
  if (base != nullptr) {
    reply.m_dwFirst = base->GetTotalRec();
    reply.m_dwSecond = base->GetRecCount();
  }
  Reply(DBOP_SETSORTTYPE_REPLY, &reply);
}

void CDBServerSocket::DealWithStartIndexSort(const CPacketHead& head, CStartIndexSort* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  // The list holds pointers to the items inside the request and owns none of them, so m_items must
  // not change until the sort has been started.
  CPtrList keys;
  // The loop variable has to be a reference: with a copy, each entry of the list would be the
  // address of a temporary that is gone after its turn.
  for (CIndexItem& item : request->m_items) keys.AddTail(&item);
  DBERROR code = DBERROR_NULL;
  switch (request->m_wKind) {
    case CIndexType::FIELD:
      // A field sort takes a single item, the first one, or null when the client sent none. The
      // code and level sorts get the whole list and the flag.
      code = dbManage.StartFieldSort(handle, request->m_wField,
                                     request->m_items.empty() ? nullptr : &request->m_items.front());
      break;
    case CIndexType::CODE:
      code = dbManage.StartCodeSort(handle, request->m_wField, keys, int(request->m_dwFlag));
      break;
    case CIndexType::LEVEL: code = dbManage.StartLevelSort(handle, keys, int(request->m_dwFlag)); break;
    default: break;
  }
  CRecCountReply reply;
  reply.m_wCode = code;
  reply.m_strMessage = ErrorOf(handle);
  // Totals are taken after the sort has started. Without a handle the two numbers keep the values
  // the reply was built with.
  if (handle != nullptr) {
    reply.m_dwFirst = handle->GetTotalRec();
    reply.m_dwSecond = handle->GetRecCount();
  }
  Reply(DBOP_STARTINDEXSORT_REPLY, &reply);
}

void CDBServerSocket::DealWithGetSortItem(const CPacketHead& head, CGetIndexItem* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  DWORD n = request->m_dwCount;
  std::vector<CIndexItem> items;
  CPtrList list;
  // This is the answer to a page larger than PAGE_CAP: the manager is not called and nothing is
  // allocated.
  DBERROR code = DBERROR_MEMORY;
  if (n <= PAGE_CAP) {
    // The vector gets its full size before addresses are taken from it. Growing it later could
    // move the items and leave the pointers in list dangling.
    items.resize(n);
    for (CIndexItem& item : items) list.AddTail(&item);
    code = dbManage.GetSortItem(handle, int(request->m_dwFirst), request->m_dwSecond, n, list);
  }
  // Keeps the count within the items that exist. A request for 20000 leaves items empty, so n
  // becomes 0; with 10 requested, a count of 12 after the call is cut to 10.
  if (n > items.size()) n = DWORD(items.size());
  CSortItemsReply reply(&list, n);
  reply.m_wCode = code;
  reply.m_strMessage = ErrorOf(handle);
  Reply(DBOP_GETSORTITEM_REPLY, &reply);
}

// ---- full-text entries and word lists --------------------------------------------------

void CDBServerSocket::DealWithGetRecordIndexItem(const CPacketHead& head, CGetRecordIndexItem* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  const bool none = request->m_dwNoEntries != 0;
  DWORD n = request->m_dwCapacity;
  std::vector<ENTRYINFO> entries;
  DBERROR code = DBERROR_UNKNOWN;
  // The cap guards the buffer, so it doesn't apply when the client wants only the count and no
  // buffer is made.
  if (handle != nullptr && (none || n <= PAGE_CAP)) {
    if (!none) entries.resize(n + 1);  // never a null buffer: null asks for the count alone
    // A search result answers with the lists of the table it searched.
    auto* result = dynamic_cast<CQuery*>(handle->GetBase());
    CBase* source = result != nullptr ? result->GetSource() : nullptr;
    CBase* own = handle->m_pBase;
    // The handle is pointed at the searched table just for the next call and put back right after
    // it. Nothing may return between the two, or the handle would be left with a base that isn't
    // its own.
    if (source != nullptr) handle->m_pBase = source;
    code = dbManage.GetRecordIndexItem(handle, int(request->m_dwKind), request->m_dwKey, request->m_dwFirst, n,
                                       none ? nullptr : entries.data(), nullptr);
    handle->m_pBase = own;
  }
  CRecordIndexItemReply reply;
  reply.m_dwNone = none ? 1 : 0;
  // No error code is put in this reply, so a failure, a missing handle and an empty list all
  // arrive as count 0.
  reply.m_dwCount = code == DBERROR_NULL ? n : 0;
  if (!none) {
    // More entries than the client made room for are dropped altogether, not cut to fit. The check
    // is limited to replies with entries: a request for the count alone with capacity 50 may well
    // be told 700.
    if (reply.m_dwCount > request->m_dwCapacity) reply.m_dwCount = 0;
    // Entries travel as packed bytes of fixed size: entry i starts at i * DBBODY_ENTRY_SIZE. The
    // product is formed in size_t, before it could wrap in 32 bits.
    reply.m_entries.resize(size_t(reply.m_dwCount) * DBBODY_ENTRY_SIZE);
    for (DWORD i = 0; i < reply.m_dwCount; ++i)
      StoreEntry(entries[i], &reply.m_entries[size_t(i) * DBBODY_ENTRY_SIZE]);
  }
  Reply(DBOP_GETRECORDINDEXITEM_REPLY, &reply);
}

void CDBServerSocket::DealWithGetWordHeadInfo(const CPacketHead& head, CGetWordHeadInfo* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CWordHeadInfoReply reply;
  dbManage.GetWordHeadInfo(handle, request->m_strWord, int(request->m_dwKind), request->m_dwKey,
                           request->m_dwFlag != 0, &reply.m_info);
  // Ends the name inside its array even if it was filled to the last byte, so at most
  // WORDHEAD_NAMELEN - 1 characters are sent.
  reply.m_info.szFileName[WORDHEAD_NAMELEN - 1] = '\0';
  Reply(DBOP_GETWORDHEADINFO_REPLY, &reply);
}

void CDBServerSocket::DealWithGetSomeWords(const CPacketHead& head, CGetSomeWords* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  // A request over the cap is treated as one for nothing, not reduced to the cap: 10000 is served,
  // 10001 gets an empty list.
  DWORD n = request->m_dwCapacity <= PAGE_CAP ? request->m_dwCapacity : 0;
  std::vector<tagWORDINFO> words(n);
  DBERROR code = DBERROR_UNKNOWN;
  // With n at 0 the manager isn't called and code stays an error, so the reply goes out without
  // words.
  if (n != 0) code = dbManage.GetSomeWords(handle, request->m_strWord, request->m_dwStart, n, words.data(), nullptr);
  CSomeWordsReply reply;
  if (code == DBERROR_NULL)
    for (DWORD i = 0; i < n && i < words.size(); ++i) {
      CSomeWordsReply::WORDENTRY entry{};
      // The whole fixed-size field is copied, not just the text, and its last byte is then forced
      // to zero so that the entry ends in any case.
      std::memcpy(entry.text, words[i].szWord, sizeof entry.text);
      entry.text[sizeof entry.text - 1] = '\0';
      entry.value = words[i].dwCount;
      reply.m_words.push_back(entry);
    }
  Reply(DBOP_GETSOMEWORDS_REPLY, &reply);
}

// ---- searches ----------------------------------------------------------------------------

CDBServerSocket* CDBServerSocket::SearchTarget(DWORD id, CClientRef& ref) {
  // For this connection itself ref stays untouched. For another one ref holds what the parent
  // found, so the caller must keep ref for as long as it uses the returned pointer.
  if (id == GetID()) return this;
  if (GetParent() == nullptr) return nullptr;
  ref = GetParent()->GetByID(id);
  auto* target = dynamic_cast<CDBServerSocket*>(ref.Get());
  if (target == nullptr) return nullptr;
  // Only the same account from the same peer address may take the result;
  // a connection whose socket has closed takes none.
  CString mine, theirs;
  UINT port = 0;
  // Both addresses must be readable and equal. The port is fetched only because GetPeerName asks
  // for it; it is not compared, as two connections of one client differ in it.
  if (!GetPeerName(mine, port) || !target->GetPeerName(theirs, port) || mine != theirs) return nullptr;
  const char* account = m_login.User()->GetValue("用户帐号");
  const char* other = target->m_login.User()->GetValue("用户帐号");
  if (CString(account != nullptr ? account : "") != CString(other != nullptr ? other : "")) return nullptr;
  return target;
}

// A target of 0 searches in place and the handle keeps the result. Otherwise a new handle is made
// for the result and placed in the table of the target connection, which may be this one. Each
// path sends exactly one reply.
void CDBServerSocket::DealWithSearch(const CPacketHead& head, CSearch* request) {
  CClientDB* searched = GetClient(head.m_dwID);
  CSearchProcess progress;
  // Stands in for the handle's resource when there is no handle, so the answer has one to point
  // to. Like progress, it must outlive the Reply call.
  CResource noResource;
  CQueryInfoReply answer;
  answer.m_dwMask = CLiFieldInfo::MASK_ALL;
  answer.m_pProcess = &progress;
  answer.m_pResource = searched != nullptr ? &searched->Resource() : &noResource;
  const char* fields = OrNull(request->m_strFields);
  const char* expression = request->m_strExpression;
  if (request->m_dwTarget == 0) {
    // The searched base is itself the result.
    const DBERROR code = dbManage.Search(searched, fields, expression, request->m_dwFlags, nullptr, request->m_dwLast);
    answer.m_wCode = WORD(code);
    answer.m_strMessage = ErrorOf(searched);
    answer.m_pBase = searched != nullptr ? searched->GetBase() : nullptr;
    if (Going(code)) FillSearchProcess(searched, progress);
    return Reply(DBOP_SEARCH_REPLY, &answer);
  }
  // Declared at this level so that the target connection is held until the handler returns, past
  // the SetClient call further down.
  CClientRef ref;
  CDBServerSocket* target = SearchTarget(request->m_dwTarget, ref);
  if (target == nullptr) {
    answer.m_wCode = DBERROR_UNKNOWN;
    answer.m_strMessage = "严重错误：不能找到目标连接";
    return Reply(DBOP_SEARCH_REPLY, &answer);
  }
  // A result in another connection's table outlives this connection: it
  // gets a login of its own with a copy of the user.
  std::unique_ptr<CClientDB> made;
  if (target == this) {
    made.reset(new (std::nothrow) CClientDB(&m_login, 0));
  } else if (auto* login = new (std::nothrow) CDBConnect(1)) {
    // The copied login carries the user and the confinement of this connection, so the result is
    // bound by the searcher's limits and not by whatever the target's login has.
    login->User()->CopyFrom(m_login.User());
    login->SetConfined(m_login.IsConfined());
    made.reset(new (std::nothrow) CClientDB(login, 1));
    // Once made, the handle has charge of the login, so it is deleted here only if the handle
    // could not be allocated. If the login itself failed, made is empty too and the check below
    // answers.
    if (!made) delete login;
  }
  if (!made) {
    answer.m_wCode = DBERROR_MEMORY;
    answer.m_strMessage = DBErrorByNo(DBERROR_MEMORY);
    return Reply(DBOP_SEARCH_REPLY, &answer);
  }
  // A result of a table gets a source base of its own, opened for it: the
  // client may close the searched table, or its connection may end, while
  // the result lives.
  std::unique_ptr<CClientDB> source;
  CClientDB* from = searched;
  // Only a table opened locally is opened a second time. Results of earlier searches and remote
  // bases are searched through the client's own handle, and so is a table whose second opening
  // fails.
  if (searched != nullptr && searched->GetBase() != nullptr && !searched->IsQuery() && !searched->IsRemote()) {
    source.reset(new (std::nothrow) CClientDB(made->GetConnect(), 0));
    if (source && dbManage.Open(source.get(), searched->FullPath(), 0, nullptr, nullptr) == DBERROR_NULL)
      from = source.get();
    else if (source)
      dbManage.Close(source.get(), 0);
  }
  DBERROR code = dbManage.Search(from, fields, expression, request->m_dwFlags, made.get(), request->m_dwLast);
  // Applies only when the search ran on the extra source. The result must then either take over
  // that base or already have its own; otherwise code becomes an error and the result is closed
  // below.
  if (from != searched && Going(code)) {
    auto* result = dynamic_cast<CQuery*>(made->GetBase());
    if (result != nullptr && result->GetSource() == source->GetBase()) {
      result->SetDB(source->m_pBase, 1);  // the result owns it from now on
      // Ownership has just moved to the result. Without this line the Close of source at the end
      // would still find the base that the result goes on reading.
      source->m_pBase = nullptr;
    } else if (result == nullptr || !result->IsAutoQuery()) {
      // (A result asked for with 0x2000 owns a source of its own already.)
      code = made->GetBase() != nullptr ? made->GetBase()->FormError(DBERROR_UNKNOWN) : DBERROR_UNKNOWN;
    }
  }
  answer.m_wCode = WORD(code);
  // The text comes from the handle that was really searched. When that is the extra source, the
  // client's own handle has no message about this search.
  answer.m_strMessage = ErrorOf(from);
  answer.m_pBase = made->GetBase();
  answer.m_pResource = &made->Resource();
  answer.m_wQueryID = made->GetClientNo();
  if (Going(code)) {
    FillSearchProcess(made.get(), progress);
    // The handle is registered before the reply goes out, so the number is already known when the
    // client uses it. From here the target's table keeps the handle, and release() stops this
    // function from closing it.
    target->SetClient(made->GetClientNo(), made.get());
    made.release();
  }
  // Sent before the handles are closed, because answer still points to the base and resource of
  // made even when the search failed.
  Reply(DBOP_SEARCH_REPLY, &answer);
  if (made) dbManage.Close(made.get(), 0);  // a failed search leaves no handle
  made.reset();
  if (from != searched) dbManage.Close(source.get(), 0);  // after the result that may read it
}

// ---- searches over several tables and their results ----------------------------------------

void CDBServerSocket::ResultAnswer(CClientDB* handle, DBERROR code, CQueryInfoReply& answer,
                                   CSearchProcess& progress) {
  // The handle is used without a check, so it must not be null. The answer only borrows the
  // handle's base, its resource and progress; all three have to last until the reply is sent.
  answer.m_dwMask = CLiFieldInfo::MASK_ALL;
  answer.m_wCode = WORD(code);
  answer.m_pBase = handle->GetBase();
  answer.m_pResource = &handle->Resource();
  answer.m_pProcess = &progress;
  answer.m_wQueryID = handle->GetClientNo();
  // The text is set for a running search as well, since anything but DBERROR_NULL counts here.
  if (code != DBERROR_NULL) answer.m_strMessage = ErrorOf(handle);
  if (Going(code)) FillSearchProcess(handle, progress);
}

void CDBServerSocket::Rekey(DWORD id, CClientDB* handle) {
  // Lookup, removal and insertion happen under one lock, so no thread that takes it can find the
  // handle missing between its old number and its new one.
  std::lock_guard<std::mutex> hold(m_clientLock);
  CClientDB* held = nullptr;
  // The old number is dropped only if it still leads to this handle. Moving from 7 to 12 removes 7
  // and sets 12; if 7 now belongs to another handle, that entry stays.
  if (m_clients.Lookup(id, held) && held == handle) m_clients.RemoveKey(id);
  m_clients.SetAt(handle->GetClientNo(), handle);
}

CString CDBServerSocket::ResultFilePathFor(const char* path) {
  // The ordinary rule for readable paths is tried first. Only a path it turns down is compared
  // with the temporary folder.
  CString allowed = FilePathFor(path, "r");
  if (!allowed.IsEmpty()) return allowed;
  // The result files of searches live in the server's temporary folder.
  char folder[1024];
  CString full, temp;
  if (path == nullptr || !GetTempPathEx(sizeof folder, folder) || !MakeLocalPath(path, full) ||
      !MakeLocalPath(folder, temp))
    return CString();
  // The closing slash makes the prefix end at a folder boundary: without it, /tmp would also match
  // /tmpfiles/a.
  if (temp.IsEmpty() || temp[temp.GetLength() - 1] != '/') temp += "/";
  const CString name = full.Mid(temp.GetLength());
  // Accepts only a file directly in the folder. With /tmp/ as temp, /tmp/a.dat leaves the name
  // a.dat and passes; /tmp/x/a.dat has a slash in the rest, and /tmp/ itself is no longer than the
  // prefix, so both give an empty string.
  if (full.GetLength() <= temp.GetLength() || full.Left(temp.GetLength()) != temp || name.Find('/') >= 0)
    return CString();
  return full;
}

void CDBServerSocket::DealWithSearchMulti(const CPacketHead& head, CObject* body) {
  std::unique_ptr<CClientDB> made(new (std::nothrow) CClientDB(&m_login, 0));
  // The packet's code also decides which type body is cast to below, with no check at run time, so
  // the caller must pass the body that belongs to that code.
  const bool multi = head.m_wOp == DBOP_SEARCHMULTI;
  const WORD replyOp = multi ? DBOP_SEARCHMULTI_REPLY : DBOP_ATTACHFILE_REPLY;
  CSearchProcess progress;
  CResource noResource;
  CQueryInfoReply answer;
  if (!made) {
    answer.m_wCode = DBERROR_MEMORY;
    answer.m_pResource = &noResource;
    answer.m_pProcess = &progress;
    return Reply(replyOp, &answer);
  }
  DBERROR code;
  if (multi) {
    auto* request = static_cast<CMultiSearch*>(body);
    code = made->Open(request->m_tables, request->m_dwFlags, OrNull(request->m_strFields), request->m_strExpression,
                      request->m_dwLast);
  } else {
    auto* request = static_cast<CAttachFile*>(body);
    const CString path = ResultFilePathFor(request->m_strPath);
    if (path.IsEmpty()) {
      CString text;
      text.Format("%s是无效路径", (const char*)request->m_strPath);
      // The text is stored in the handle because ResultAnswer takes its message from there when
      // the code is an error.
      made->SetError(text);
      code = DBERROR_FILE;
    } else {
      code = made->AttachFile(path, request->m_dwFlags);
    }
  }
  // A result whose first table is still to come has no number yet.
  if (Going(code) && made->GetClientNo() == 0) dbManage.AddClient(made.get());
  // Has to follow AddClient, since it copies the handle's number into the answer as the id the
  // client will use.
  ResultAnswer(made.get(), code, answer, progress);
  if (Going(code)) {
    SetClient(made->GetClientNo(), made.get());
    made.release();
  }
  // The answer points into the handle, so a failed one is closed only after this.
  Reply(replyOp, &answer);
  if (made) dbManage.Close(made.get(), 0);  // a failed search leaves no handle
}

void CDBServerSocket::DealWithOpenQuery(const CPacketHead& head, COpenQuery* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CSearchProcess progress;
  CResource noResource;
  CQueryInfoReply answer;
  if (handle == nullptr) {
    answer.m_dwMask = CLiFieldInfo::MASK_ALL;
    answer.m_wCode = DBERROR_NOTEXIST;
    answer.m_pResource = &noResource;
    answer.m_pProcess = &progress;
    return Reply(DBOP_OPENQUERY_REPLY, &answer);
  }
  const DBERROR code = handle->GetQuery(request->m_dwIndex);
  ResultAnswer(handle, code, answer, progress);
  // ResultAnswer leaves the message out on success; here the handle's text is sent with any code.
  answer.m_strMessage = ErrorOf(handle);
  // The reopen may give the handle a new number: later requests use it.
  Rekey(head.m_dwID, handle);
  // Goes out after Rekey, so the number in the answer already leads to the handle when the
  // client's next request comes in.
  Reply(DBOP_OPENQUERY_REPLY, &answer);
}

void CDBServerSocket::DealWithGetDBAlias(const CPacketHead&, CGetDBAlias* request) {
  // The table's id comes from the request body here, not from the packet head as in the other
  // handlers.
  CClientDB* handle = GetClient(request->m_dwTableID);
  CDBAliasReply answer;
  // The query of that index has to open before its alias is read. If either step fails, the alias
  // keeps its initial value and the reply, to which no code is given here, is still sent.
  if (handle != nullptr && handle->GetQuery(request->m_dwIndex) == DBERROR_NULL) {
    CString alias;
    if (handle->GetDBAlias(int(request->m_dwIndex), alias) == DBERROR_NULL) answer.m_strAlias = alias;
  }
  // Done even when GetQuery failed, because the attempt may already have changed the handle's
  // number.
  if (handle != nullptr) Rekey(request->m_dwTableID, handle);
  Reply(DBOP_GETDBALIAS_REPLY, &answer);
}
