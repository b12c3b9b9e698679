// The database server's handlers of imports and exports on its disk,
// settings, ODBC sources, display profiles, base information, enciphering
// and compression, saves with the full-text index, search progress and
// coded texts. Their bodies are made and dispatched here too
// (CreateFileContent, DealWithFilePacket), called first by the
// connection's own factory and dispatch.
#include <cstring>
#include <memory>
#include <new>

#include "dbcore/base/base.h"
#include "dbcore/base/textparam.h"
#include "dbcore/storage/qbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/dbstate.h"
#include "dbman/manager/faceprofile.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbserversocket.h"
#include "dbman/net/indexbody.h"
#include "dbman/net/recordbody.h"
#include "dbman/net/searchbody.h"
#include "platform/carchive.h"
#include "platform/cfile.h"
#include "query/odbc/odbccatalog.h"
#include "query/result/query.h"
#include "query/searchprocess.h"

namespace {

const DWORD MASK_ODBC_CREATED = 224;
const DWORD MASK_TEXTINDEX_SAVED = 256;
// The parts of a settings request the server takes over: title and
// password, and the full-text settings (numbers and environment texts).
// Dates, counts, flags, key, fields, kind and sort state describe the
// server's own file and its open view, and change only through their own
// requests.
const DWORD SETTING_TITLE = 0x4;
const DWORD SETTING_TEXT_HEAD = 0x200;
const DWORD SETTING_ENVIRONMENT = 0x400;
const DWORD SETTING_PARTS = SETTING_TITLE | SETTING_TEXT_HEAD | SETTING_ENVIRONMENT;

// A settings body read into a scratch description of its own, so a short
// or refused packet changes nothing on the handle's base.
class CServerSetting : public CLiFieldInfo {
 public:
  CServerSetting() : CLiFieldInfo(0, "", 0, 0, &m_scratch) { m_scratch.SetImage(1); }
  CQBase m_scratch;
};

// A profile body for the handle the packet names.
class CServerProfile : public CFaceProfile {
 public:
  explicit CServerProfile(CClientDB* handle) : CFaceProfile(handle) {}
  // Stored as it came, not overwritten by the server handle's own state.
  void Store() { SaveProfile(); }
};

}  // namespace

int CDBServerSocket::CreateFileContent(const CPacketHead& head) {
  CObject* body = nullptr;
  switch (head.m_wOp) {
    case DBOP_IMPORTLOCAL: body = new (std::nothrow) CImportLocal; break;
    case DBOP_EXPORTLOCAL: body = new (std::nothrow) CExportLocal; break;
    case DBOP_NEWFROMLOCAL: body = new (std::nothrow) CNewFromLocal; break;
    case DBOP_UPDATESETTING:
      // The body is read against the addressed base: without one its bytes
      // cannot be placed, and the connection ends.
      if (GetClient(head.m_dwID) == nullptr) return CONTENT_UNKNOWN;
      body = new (std::nothrow) CServerSetting;
      break;
    case DBOP_GETDSN: body = new (std::nothrow) CGetDSN; break;
    case DBOP_GETTABLES: body = new (std::nothrow) CDSNItem; break;
    case DBOP_CREATEODBC: body = new (std::nothrow) CCreateODBC; break;
    case DBOP_SAVEPROFILE: {
      CClientDB* handle = GetClient(head.m_dwID);
      if (handle == nullptr || handle->GetBase() == nullptr) return CONTENT_UNKNOWN;
      body = new (std::nothrow) CServerProfile(handle);
      break;
    }
    case DBOP_GETDBINFO:
    case DBOP_LOADPROFILE:
    case DBOP_SEARCHPROCESS: return CONTENT_NONE;
    case DBOP_DECRYPT: body = new (std::nothrow) CDeEn_Crypt; break;
    case DBOP_COMPRESS: body = new (std::nothrow) CCreateFieldIndex; break;
    case DBOP_SAVEASTEXTINDEX: body = new (std::nothrow) CSaveAsTextIndex; break;
    case DBOP_USERCODETOSTRING:
    case DBOP_STRINGTOUSERCODE: body = new (std::nothrow) CUserCodeString; break;
    default: return FILE_CONTENT_NOT_MINE;
  }
  if (body == nullptr) return CONTENT_UNKNOWN;
  m_pReceived = body;
  return CONTENT_OWNED;
}

bool CDBServerSocket::DealWithFilePacket(const CPacketHead& head, CObject* body) {
  switch (head.m_wOp) {
    case DBOP_IMPORTLOCAL: DealWithImportLocal(head, static_cast<CImportLocal*>(body)); return true;
    case DBOP_EXPORTLOCAL: DealWithExportLocal(head, static_cast<CExportLocal*>(body)); return true;
    case DBOP_NEWFROMLOCAL: DealWithNewFromLocal(head, static_cast<CNewFromLocal*>(body)); return true;
    case DBOP_UPDATESETTING: DealWithUpdateSetting(head, static_cast<CLiFieldInfo*>(body)); return true;
    case DBOP_GETDSN: {
      CDSNList list;
      list.GetSystemDSN(static_cast<CGetDSN*>(body)->m_dwKind);
      Reply(DBOP_GETDSN_REPLY, &list);
      return true;
    }
    case DBOP_GETTABLES: {
      CTableList list;
      list.GetFromDSN(static_cast<CDSNItem*>(body));
      Reply(DBOP_GETTABLES_REPLY, &list);
      return true;
    }
    case DBOP_CREATEODBC: DealWithCreateODBC(head, static_cast<CCreateODBC*>(body)); return true;
    case DBOP_SAVEPROFILE:
      static_cast<CServerProfile*>(body)->Store();
      Reply(DBOP_SAVEPROFILE_REPLY, nullptr);
      return true;
    case DBOP_LOADPROFILE: {
      // Without a handle (or a base) the defaults go back, with no columns.
      CClientDB* handle = GetClient(head.m_dwID);
      const bool open = handle != nullptr && handle->GetBase() != nullptr;
      CServerProfile profile(open ? handle : nullptr);
      if (open) profile.Load();
      Reply(DBOP_LOADPROFILE_REPLY, &profile);
      return true;
    }
    case DBOP_GETDBINFO: DealWithGetDBInfo(head); return true;
    case DBOP_DECRYPT: DealWithDecrypt(head, static_cast<CDeEn_Crypt*>(body)); return true;
    case DBOP_COMPRESS: DealWithCompress(head, static_cast<CCreateFieldIndex*>(body)); return true;
    case DBOP_SAVEASTEXTINDEX: DealWithSaveAsTextIndex(head, static_cast<CSaveAsTextIndex*>(body)); return true;
    case DBOP_SEARCHPROCESS: DealWithSearchProcess(head); return true;
    case DBOP_USERCODETOSTRING:
    case DBOP_STRINGTOUSERCODE: DealWithUserCode(head, static_cast<CUserCodeString*>(body)); return true;
    default: return false;
  }
}

// ---- import and export on the server's disk --------------------------------------

void CDBServerSocket::DealWithImportLocal(const CPacketHead& head, CImportLocal* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  DBERROR code = DBERROR_UNKNOWN;
  if (handle != nullptr) {
    // The source is read only where the user may read.
    const CString path = FilePathFor(request->m_strPath, "r");
    if (path.IsEmpty()) {
      code = DBERROR_FILE;
      CString text;
      text.Format("%s是无效路径", (const char*)request->m_strPath);
      handle->SetError(text);
    } else {
      code = dbManage.Import(handle, path, request->m_dwPosition, (DWORD)(LONG)(signed char)request->m_cFlags);
    }
  }
  CRecCountReply reply;
  reply.m_wCode = code;
  reply.m_strMessage = ErrorOf(handle);
  reply.m_dwFirst = handle != nullptr ? handle->GetTotalRec() : 0;
  reply.m_dwSecond = handle != nullptr ? handle->GetRecCount() : 0;
  Reply(DBOP_IMPORTLOCAL_REPLY, &reply);
}

void CDBServerSocket::DealWithExportLocal(const CPacketHead& head, CExportLocal* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  DBERROR code = DBERROR_UNKNOWN;
  if (handle != nullptr) {
    // The target is written only where the user may write.
    const CString path = FilePathFor(request->m_strPath, "w");
    if (path.IsEmpty()) {
      code = DBERROR_FILE;
    } else {
      CRange* ranges = request->m_ranges.empty() ? nullptr : request->m_ranges.data();
      code = dbManage.Export(handle, path, ranges, (LONG)request->m_ranges.size(),
                             (DWORD)(LONG)(signed char)request->m_cFlags);
    }
  }
  CDBError reply(code, "");
  Reply(DBOP_EXPORTLOCAL_REPLY, &reply);
}

void CDBServerSocket::DealWithNewFromLocal(const CPacketHead& head, CNewFromLocal* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  const DBERROR code =
      handle != nullptr ? dbManage.NewFrom(handle, request->m_strPath, request->m_strText,
                                           (DWORD)(LONG)(signed char)request->m_cFlags)
                        : DBERROR_UNKNOWN;
  CDBError reply(code, "");
  Reply(DBOP_NEWFROMLOCAL_REPLY, &reply);
}

// ---- settings ----------------------------------------------------------------------

namespace {

// The full-text settings the request's parts carry, over the base's own.
void TakeTextSettings(CBase& from, DWORD mask, CTextParam& param) {
  CTextParam sent;
  from.GetTextIndexParam(sent);
  if (mask & SETTING_TEXT_HEAD) {
    param.m_dwFlag = sent.m_dwFlag;
    param.m_cRecNoBit = sent.m_cRecNoBit;
    param.m_cFieldNoBit = sent.m_cFieldNoBit;
    param.m_wStartIndexCount = sent.m_wStartIndexCount;
    param.m_dwBufSize = sent.m_dwBufSize;
    param.m_wStartMergeCount = sent.m_wStartMergeCount;
    param.m_wStartOptCount = sent.m_wStartOptCount;
  }
  if (mask & SETTING_ENVIRONMENT) {
    param.m_strCurPath = sent.m_strCurPath;
    param.m_strAppendPath = sent.m_strAppendPath;
    param.m_strMergePath = sent.m_strMergePath;
    param.m_strSysSmpItemForm = sent.m_strSysSmpItemForm;
    param.m_strUserSmpItemForm = sent.m_strUserSmpItemForm;
    param.m_strSysCmplItemForm = sent.m_strSysCmplItemForm;
    param.m_strUserCmplItemForm = sent.m_strUserCmplItemForm;
    param.m_strStopItemForm = sent.m_strStopItemForm;
    param.m_strTextConj = sent.m_strTextConj;
  }
}

}  // namespace

void CDBServerSocket::DealWithUpdateSetting(const CPacketHead& head, CLiFieldInfo* received) {
  CClientDB* handle = GetClient(head.m_dwID);
  auto* setting = static_cast<CServerSetting*>(received);
  CBase* real = handle != nullptr ? handle->RealBase() : nullptr;
  // The parts came only with code 0 (the sender's description then follows).
  const DWORD mask =
      received->m_wCode == DBERROR_NULL && setting->m_scratch.Head() != nullptr ? received->m_dwMask : 0;
  DBERROR code = DBERROR_NULL;
  if (real != nullptr && real->Head() != nullptr && (mask & SETTING_PARTS) != 0) {
    CTextParam param;
    real->GetTextIndexParam(param);
    const bool text = (mask & (SETTING_TEXT_HEAD | SETTING_ENVIRONMENT)) != 0;
    if (text) {
      TakeTextSettings(setting->m_scratch, mask, param);
      // The index files go only where the user may write.
      for (const CString* path : {&param.m_strCurPath, &param.m_strAppendPath, &param.m_strMergePath}) {
        if (path->IsEmpty()) continue;
        CString full(*path);
        real->ConvertFullPath(full);
        if (FilePathFor(full, "w").IsEmpty()) code = DBERROR_ACCESSDENY;
      }
    }
    CDBState* state = handle->GetCommInfo();
    if (code == DBERROR_NULL &&
        (state == nullptr || CDatabaseManage::Enter(state, CDatabaseManage::GATE_WRITE))) {
      if (mask & SETTING_TITLE) {
        // Title and password as stored.
        memcpy(real->Head()->szTitle, setting->m_scratch.Head()->szTitle, sizeof real->Head()->szTitle);
        memcpy(real->Head()->password, setting->m_scratch.Head()->password, sizeof real->Head()->password);
      }
      if (text) code = real->SetTextIndexParam(param);  // stores them
      if (state != nullptr) CDatabaseManage::Leave(state, CDatabaseManage::GATE_WRITE);
    }
  }
  CDBError reply(code, "");
  Reply(DBOP_UPDATESETTING_REPLY, &reply);
}

// ---- ODBC sources ------------------------------------------------------------------

void CDBServerSocket::DealWithCreateODBC(const CPacketHead&, CCreateODBC* request) {
  auto* made = new (std::nothrow) CClientDB(&m_login, 0);
  DBERROR code = DBERROR_MEMORY;
  if (made != nullptr && request->m_pInfo != nullptr) {
    code = dbManage.Create(made, reinterpret_cast<const char*>(request->m_pInfo), request->m_dwFlags | CLIENT_OPEN_ODBC,
                           nullptr);
    if (code == DBERROR_NULL) {
      SetClient(made->GetClientNo(), made);
      CLiFieldInfo info(DBERROR_NULL, ErrorOf(made), MASK_ODBC_CREATED, made->GetClientNo(), made->GetBase(),
                        &made->Resource());
      return Reply(DBOP_DBACTION_REPLY, &info);
    }
  }
  if (made != nullptr) {
    dbManage.Close(made, 0);
    delete made;
  }
  CLiFieldInfo info(code, "", 0, 0);
  Reply(DBOP_DBACTION_REPLY, &info);
}

// ---- base information, enciphering, compression --------------------------------------

void CDBServerSocket::DealWithGetDBInfo(const CPacketHead& head) {
  CClientDB* handle = GetClient(head.m_dwID);
  CDBInfoReply reply;
  if (handle != nullptr && handle->GetBase() != nullptr) handle->GetBase()->GetDBInfo(&reply.m_info);
  reply.m_info.ModifyDate = CLiTime();
  reply.m_info.CreateDate = CLiTime();
  Reply(DBOP_GETDBINFO_REPLY, &reply);
}

void CDBServerSocket::DealWithDecrypt(const CPacketHead& head, CDeEn_Crypt* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  const DBERROR code = dbManage.DeEn_CryptByNo(handle, request->m_first.GetData(), request->m_second.GetData(),
                                               (WORD)request->m_first.GetSize(), (WORD)request->m_second.GetSize(),
                                               &request->m_keys, nullptr);
  CDBError reply(code, ErrorOf(handle));
  Reply(DBOP_DECRYPT_REPLY, &reply);
}

void CDBServerSocket::DealWithCompress(const CPacketHead& head, CCreateFieldIndex* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  const DBERROR code = dbManage.DeEn_CompressByNo(handle, request->m_first.GetData(), request->m_second.GetData(),
                                                  (WORD)request->m_first.GetSize(),
                                                  (WORD)request->m_second.GetSize(), nullptr);
  CDBError reply(code, ErrorOf(handle));
  Reply(DBOP_COMPRESS_REPLY, &reply);
}

// ---- save with the full-text index, search progress, coded texts ------------------------

void CDBServerSocket::DealWithSaveAsTextIndex(const CPacketHead& head, CSaveAsTextIndex* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  DBERROR code = DBERROR_UNKNOWN;
  if (handle != nullptr) {
    // The new table follows the save-as rule; the index files are written
    // (and old ones removed) only where the user may write.
    CString texts[3] = {request->m_strCurrent, request->m_strAppend, request->m_strMerge};
    bool allowed = SaveAsAllowed(request->m_strPath);
    for (CString& text : texts) {
      if (!allowed || text.IsEmpty()) continue;
      text = FilePathFor(text, "w");
      if (text.IsEmpty()) allowed = false;
    }
    if (!allowed) {
      code = DBERROR_ACCESSDENY;
      handle->SetError(DBErrorByNo(DBERROR_ACCESSDENY));
    } else {
      code = dbManage.SaveAsWithTextIndex(handle, request->m_strPath, texts[0], texts[1], texts[2]);
    }
  }
  CLiFieldInfo info(code, ErrorOf(handle), MASK_TEXTINDEX_SAVED, handle != nullptr ? handle->GetClientNo() : 0,
                    handle != nullptr ? handle->GetBase() : nullptr, handle != nullptr ? &handle->Resource() : nullptr);
  Reply(DBOP_SAVEASTEXTINDEX_REPLY, &info);
}

void CDBServerSocket::DealWithSearchProcess(const CPacketHead& head) {
  CClientDB* handle = GetClient(head.m_dwID);
  CSearchProcess progress;
  // Anything but a search result answers a finished search of nothing.
  auto* query = handle != nullptr ? dynamic_cast<CQuery*>(handle->GetBase()) : nullptr;
  if (query != nullptr) query->GetSearchProcess(progress);
  Reply(DBOP_SEARCHPROCESS_REPLY, &progress);
}

void CDBServerSocket::DealWithUserCode(const CPacketHead& head, CUserCodeString* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CString text;
  const DBERROR code = head.m_wOp == DBOP_USERCODETOSTRING
                           ? dbManage.UserCodeToString(handle, request->m_wField, request->m_strText, text)
                           : dbManage.StringToUserCode(handle, request->m_wField, request->m_strText, text);
  CUserCodeString reply(0, text);
  reply.m_wCode = code;
  reply.m_strMessage = ErrorOf(handle);
  Reply(DBReplyOp(head.m_wOp), &reply);
}
