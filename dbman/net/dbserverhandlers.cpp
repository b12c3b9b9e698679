// The database server's handlers of base actions, fields, records and
// files. Each looks up the handle the packet id names, runs the manager's
// operation on it and sends one reply; a missing handle gives 52 and
// touches no base. Record writes always ask the base to save its caches
// (flag bit 0), whatever the client sent.
#include <new>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/util/pathfunc.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbserversocket.h"
#include "query/result/query.h"
#include "query/searchprocess.h"

namespace {

const DWORD WRITE_FLUSH = 0x1;
const DWORD MASK_OPENED = CLiFieldInfo::MASK_ALL;  // create, open, reopen
const DWORD MASK_SAVEDAS = 320;

// A record laid out for the base's fields with the listed numbers (numbers
// without a field skipped), or for all of them when none is left.
void LayOut(CRecBase& record, CBase* base, const CWordArray* numbers) {
  if (base == nullptr) return;
  CObList fields;
  if (numbers != nullptr)
    for (INT_PTR i = 0; i < numbers->GetSize(); ++i)
      if (CFieldBase* field = base->GetFieldByNo(numbers->GetAt(i))) fields.AddTail(field);
  if (fields.IsEmpty())
    record.Init(base);
  else
    record.Init(base, fields);
}

// A path naming another server ("//host..."): the server's logins reach
// only its own disk, and such an open would make the connection's login a
// client of that host.
bool IsNetPath(const char* path) {
  return (path[0] == '/' || path[0] == '\\') && (path[1] == '/' || path[1] == '\\');
}

// A path the user manager reads as a resource path: rooted, its first
// element a resource or a resource group. Other rooted paths are plain
// folders of this disk.
bool NamesResource(const char* path) {
  CStringList groups;
  CString name;
  SpliteResourcePath(path, &groups, &name, nullptr);
  if (groups.IsEmpty() && name.IsEmpty()) return false;
  const CString first = groups.IsEmpty() ? name : groups.GetHead();
  return g_pUserMan != nullptr && g_pUserMan->ResourceControl() && g_pUserMan->ResourceTable().GetBase() &&
         g_pUserMan->ResourceTable().IsResourceName(first);
}

}  // namespace

bool CDBServerSocket::SaveAsAllowed(const char* path) {
  return NamesResource(path) || m_login.User()->ContainRight("X");
}

void CDBServerSocket::DealWithDBAction(const CPacketHead& head, CDBAction* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  // An answer about `about` (its table id, error text and resource), on
  // its base when `withBase`; none of them without a handle.
  auto answer = [this](CClientDB* about, WORD code, DWORD mask, bool withBase) {
    // A search result's answer carries its search progress.
    CSearchProcess progress;
    auto* query = about != nullptr && withBase ? dynamic_cast<CQuery*>(about->GetBase()) : nullptr;
    if (query != nullptr && (code == DBERROR_NULL || code == DBERROR_NOTREADY)) query->GetSearchProcess(progress);
    CLiFieldInfo info(code, about != nullptr ? (const char*)ErrorOf(about) : "", mask,
                      about != nullptr ? about->GetClientNo() : 0,
                      about != nullptr && withBase ? about->GetBase() : nullptr,
                      about != nullptr ? &about->Resource() : nullptr, query != nullptr ? &progress : nullptr);
    Reply(DBOP_DBACTION_REPLY, &info);
  };
  const DWORD flags = request->m_dwFlags;
  const char* path = request->m_strPath;
  const WORD action = request->m_wAction;
  if ((action == CDBAction::CREATE || action == CDBAction::OPEN || action == CDBAction::SAVEAS) && IsNetPath(path)) {
    CString text;
    text.Format("%s是无效路径", path);
    CLiFieldInfo info(DBERROR_FILE, text, 0, 0);
    return Reply(DBOP_DBACTION_REPLY, &info);
  }
  // With the ODBC bit a create takes an ODBC description in place of the
  // path: that comes only with op 151, never as a path text.
  if (action == CDBAction::CREATE && (flags & CLIENT_OPEN_ODBC)) {
    CLiFieldInfo info(DBERROR_NOTSUPPORT, DBErrorByNo(DBERROR_NOTSUPPORT), 0, 0);
    return Reply(DBOP_DBACTION_REPLY, &info);
  }
  switch (action) {
    case CDBAction::CREATE:
    case CDBAction::OPEN: {
      auto* made = new (std::nothrow) CClientDB(&m_login, 0);
      if (made == nullptr) return answer(nullptr, DBERROR_MEMORY, 0, false);
      const bool texts = request->m_dwTextsGiven == 1;
      const DBERROR code =
          request->m_wAction == CDBAction::CREATE
              ? dbManage.Create(made, path, flags, nullptr)
              : dbManage.Open(made, path, flags, texts ? (const char*)request->m_strFirst : nullptr,
                              texts ? (const char*)request->m_strSecond : nullptr);
      if (code != DBERROR_NULL) {
        // A failed open leaves no handle behind; the answer is the code only.
        dbManage.Close(made, 0);
        delete made;
        return answer(nullptr, code, 0, false);
      }
      SetClient(made->GetClientNo(), made);
      return answer(made, DBERROR_NULL, MASK_OPENED, true);
    }
    case CDBAction::SAVE: {
      const DBERROR code = handle != nullptr ? dbManage.Save(handle, flags, nullptr) : DBERROR_UNKNOWN;
      return answer(handle, code, 0, true);
    }
    case CDBAction::CLOSE: {
      CClientDB* closing = RemoveClient(head.m_dwID);
      if (closing == nullptr) return answer(nullptr, DBERROR_UNKNOWN, 0, false);
      // The handle goes: a client's bit 2 (keep it registered) is not taken.
      const DBERROR code = dbManage.Close(closing, flags & ~DWORD(2));
      delete closing;
      return answer(nullptr, code, 0, false);
    }
    case CDBAction::PACK:
    case CDBAction::CLEAR: {
      DBERROR code = DBERROR_UNKNOWN;
      if (handle != nullptr)
        code = request->m_wAction == CDBAction::PACK ? dbManage.Pack(handle, flags, nullptr)
                                                     : dbManage.Clear(handle, flags, nullptr);
      return answer(handle, code, 0, true);
    }
    case CDBAction::REMOVE: {
      if (handle == nullptr) return answer(nullptr, DBERROR_UNKNOWN, 0, false);
      // Without a base there is nothing to delete and the handle stays.
      if (handle->GetBase() == nullptr) return answer(nullptr, DBERROR_OPENFILE, 0, false);
      // A local delete takes the handle with it: its id leaves the table.
      RemoveClient(head.m_dwID);
      const DBERROR code = dbManage.Delete(handle, flags);
      return answer(nullptr, code, 0, false);
    }
    case CDBAction::SAVEAS: {
      // A resource path is tested against the user's rights when the handle
      // maps it; a plain path needs the administrator's letter.
      if (!SaveAsAllowed(path)) return answer(nullptr, DBERROR_ACCESSDENY, 0, false);
      const DBERROR code = handle != nullptr ? dbManage.SaveAs(handle, path) : DBERROR_UNKNOWN;
      return answer(handle, code, code == DBERROR_NULL ? MASK_SAVEDAS : 0, true);
    }
    case CDBAction::FLUSH: {
      const DBERROR code = handle != nullptr ? handle->Flush() : DBERROR_UNKNOWN;
      return answer(handle, code, 0, true);
    }
    case CDBAction::REOPEN: {
      const DBERROR code = handle != nullptr ? dbManage.ReOpen(handle, flags) : DBERROR_UNKNOWN;
      return answer(handle, code, code == DBERROR_NULL ? MASK_OPENED : 0, true);
    }
    default: return answer(handle, DBERROR_NULL, 0, true);
  }
}

void CDBServerSocket::DealWithDeleteField(const CPacketHead& head, CDeleteField* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  DBERROR code = DBERROR_UNKNOWN;
  if (handle != nullptr)
    code = head.m_wOp == DBOP_DELETEFIELD ? handle->DeleteFieldByNo(request->m_wField)
                                          : handle->DeleteFieldByOrder(request->m_wField);
  CDBError reply(code, "");
  Reply(DBOP_DELETEFIELD_REPLY, &reply);
}

void CDBServerSocket::DealWithGetRecord(const CPacketHead& head, CGetRecord* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CRecBase record;
  LayOut(record, handle != nullptr ? handle->GetBase() : nullptr, &request->m_fields);
  const bool full = request->m_dwFull != 0;
  const DWORD at = request->m_dwRecord, flags = request->m_dwFlags;
  DBERROR code;
  if (head.m_wOp == DBOP_GETRECORD)
    code = full ? dbManage.LoadFullRecByNoTo(handle, at, &record, flags)
                : dbManage.LoadRecByNoTo(handle, at, &record, flags);
  else
    code = full ? dbManage.LoadFullRecByOrderTo(handle, at, &record, flags)
                : dbManage.LoadRecByOrderTo(handle, at, &record, flags);
  CRecordReply reply(&record, full ? 1 : 0);
  reply.m_wCode = code;
  reply.m_strMessage = ErrorOf(handle);
  Reply(DBOP_GETRECORD_REPLY, &reply);
}

void CDBServerSocket::DealWithDeleteRecord(const CPacketHead& head, CGetRecord* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  const bool sendBack = (request->m_dwFlags & CDeleteRecs::SEND_DELETED) != 0;
  CRecBase record;
  if (sendBack) LayOut(record, handle != nullptr ? handle->GetBase() : nullptr, nullptr);
  const DWORD flags = request->m_dwFlags | WRITE_FLUSH;
  CRecBase* into = sendBack ? &record : nullptr;
  const DBERROR code = head.m_wOp == DBOP_DELETERECORD
                           ? dbManage.DeleteRecordByNo(handle, request->m_dwRecord, flags, into)
                           : dbManage.DeleteRecordByOrder(handle, request->m_dwRecord, flags, into);
  CRecCountReply reply(into);
  reply.m_wCode = code;
  reply.m_strMessage = ErrorOf(handle);
  reply.m_dwFirst = handle != nullptr ? handle->GetTotalRec() : 0;
  reply.m_dwSecond = handle != nullptr ? handle->GetRecCount() : 0;
  Reply(DBOP_DELETERECORD_REPLY, &reply);
}

void CDBServerSocket::DealWithLock(const CPacketHead& head, CLock* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  // The manager's answer for a missing handle is not 0: no handle, no lock.
  const int locked =
      handle != nullptr && dbManage.Lock(handle, request->m_dwType, request->m_dwLock != 0, LockWait());
  CDBError reply(locked ? DBERROR_NULL : DBERROR_UNKNOWN, ErrorOf(handle));
  Reply(DBOP_LOCK_REPLY, &reply);
}

void CDBServerSocket::DealWithDeleteFullTextIndex(const CPacketHead& head) {
  CClientDB* handle = GetClient(head.m_dwID);
  CDBError reply(dbManage.DeleteTextIndex(handle), ErrorOf(handle));
  Reply(DBOP_DELETETEXTINDEX_REPLY, &reply);
}

void CDBServerSocket::DealWithDeleteLevelIndex(const CPacketHead& head) {
  CClientDB* handle = GetClient(head.m_dwID);
  CDBError reply(dbManage.DeleteLevelIndexEx(handle), ErrorOf(handle));
  Reply(DBOP_DELETELEVELINDEX_REPLY, &reply);
}

// ---- files ------------------------------------------------------------------------

void CDBServerSocket::DealWithGetDrive(const CPacketHead&) {
  CGetDriveAck ack;
  ack.GetDriveInfo();
  Reply(DBOP_GETDRIVE_REPLY, &ack);
}

void CDBServerSocket::DealWithGetDir(const CPacketHead&, CGetDir* request) {
  CGetDirAck ack;
  ack.GetDirContent(m_login.User(), request->m_strPath, request->m_strFilter, request->m_strRights,
                    m_login.IsConfined());
  Reply(DBOP_GETDIR_REPLY, &ack);
}

void CDBServerSocket::DealWithCheckFile(const CPacketHead&, CCheckFile* request) {
  CCheckFileAck ack;
  ack.GetResult(m_login.User(), request->m_strPath, request->m_strName, request->m_strFilter, request->m_strRights,
                m_login.IsConfined());
  Reply(DBOP_CHECKFILE_REPLY, &ack);
}

void CDBServerSocket::DealWithSendFile(const CPacketHead&, CSendFile* request) {
  // The file was stored (or refused) while the body was read.
  CFileError reply(request->m_wStatus, request->m_strName, 0);
  Reply(DBOP_SENDFILE_REPLY, &reply);
}

void CDBServerSocket::DealWithReceiveFile(const CPacketHead&, CFileError* request) {
  const CString path = FilePathFor(request->m_strText, "r");
  CSendFile answer("", path.IsEmpty() ? nullptr : (const char*)path, 0);
  if (path.IsEmpty()) answer.m_wStatus = FILEERROR_SOURCE;
  Reply(DBOP_GETFILE_REPLY, &answer);
}

CString CDBServerSocket::FilePathFor(const char* path, const char* letters) {
  if (path == nullptr || *path == '\0' || g_pUserMan == nullptr) return CString();
  CResource resource;
  CString real;
  if (!g_pUserMan->HasRight(m_login.User(), path, letters, &resource, &real, nullptr, m_login.IsConfined()))
    return CString();
  // A path into resource groups names no file.
  CString full;
  if (real.IsEmpty() || !MakeLocalPath(real, full)) return CString();
  return full;
}

BOOL CServerSendFile::AcceptTarget(CString& name) {
  name = m_pConnection->FilePathFor(name, "w");
  return !name.IsEmpty();
}
