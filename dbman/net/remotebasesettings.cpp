// The remote base's settings, full-text parameters, enciphering,
// compression and coded texts: one exchange each; the local description
// changes only after the server agreed.
#include "dbcore/base/textparam.h"
#include "dbcore/field/fielddef.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/net/dbbody.h"
#include "dbman/net/dbclientsocket.h"
#include "dbman/net/indexbody.h"
#include "dbman/net/remotebase.h"
#include "dbman/net/searchbody.h"
#include "query/text/textbase.h"

namespace {

// Passed as the last argument of each GetInfo call in this file.
const LONG WAIT_FOREVER = -1;
const DWORD MASK_TEXT_SETTINGS = 0x600;

DBERROR Code(WORD code) { return static_cast<DBERROR>(code); }

}  // namespace

// Once the server reports success, this handle is set up again for `path` with the open flags it
// already has, and the three text paths are recorded in its environment. A failed exchange or a
// reply code other than DBERROR_NULL returns before any of that, so the handle keeps describing
// the base it had.
DBERROR CRemoteBase::SaveAsWithTextIndex(const char* path, const char* current, const char* append,
                                         const char* merge) {
  CSaveAsTextIndex request(path, current, append, merge);
  CLiFieldInfo reply(0, "", 0, 0, this, m_pResource);
  if (!GetInfo(DBOP_SAVEASTEXTINDEX, &request, &reply, DBOP_SAVEASTEXTINDEX_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  // The message is stored before the code is tested, so a refusal by the server leaves its text
  // behind for the caller.
  SetError(reply.m_strMessage);
  if (reply.m_wCode != DBERROR_NULL) return Code(reply.m_wCode);
  InitDBInfo(path, GetOpenFlags());
  const struct {
    const char* key;
    const char* path;
  } texts[] = {{"CURTEXTPATH=", current}, {"APPTEXTPATH=", append}, {"MERGETEXTPATH=", merge}};
  for (const auto& text : texts) {
    // A null path becomes an empty string here, so each of the three keys is set even when the
    // caller gave no path for it.
    CString relative(text.path != nullptr ? text.path : "");
    ConvertRelativePath(relative);
    SetEnv(text.key, relative);
  }
  return DBERROR_NULL;
}

// The exchange runs even when `info` is null. The reply has no error part, so GetInfo's result
// alone decides the outcome, and *info is left untouched on failure.
DBERROR CRemoteBase::GetDBInfo(tagDBInfo* info) {
  CDBInfoReply reply;
  if (!GetInfo(DBOP_GETDBINFO, nullptr, &reply, DBOP_GETDBINFO_REPLY, FALSE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  if (info != nullptr) *info = reply.m_info;
  return DBERROR_NULL;
}

// No values are passed in: the request is given this base itself and the mask, so the settings
// must be in the base before the call, as SetTextIndexParam arranges.
DBERROR CRemoteBase::SaveSetting(DWORD mask) {
  CLiFieldInfo request(0, "", mask, m_dwTableID, this);
  CDBError reply;
  if (!GetInfo(DBOP_UPDATESETTING, &request, &reply, DBOP_UPDATESETTING_REPLY, FALSE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  return DBERROR_NULL;
}

DBERROR CRemoteBase::SetTextIndexParam(CTextParam& param) {
  const DBERROR code = CBase::SetTextIndexParam(param);
  // Parameters that the base class refuses end here with its code, and nothing is sent.
  if (code != DBERROR_NULL) return code;
  return SaveSetting(MASK_TEXT_SETTINGS);
}

DBERROR CRemoteBase::DeEn_CryptByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount, CStringList& keys,
                                    CLongAction*) {
  CDeEn_Crypt request(stop, stopCount, start, startCount, &keys);
  CDBError reply;
  if (!GetInfo(DBOP_DECRYPT, &request, &reply, DBOP_DECRYPT_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  if (reply.m_wCode != DBERROR_NULL) return Code(reply.m_wCode);
  // Fields are stopped before others are started, matching the order of the request's lists. A
  // number without a field is passed over, as is a field that is not enciphered.
  for (WORD i = 0; i < stopCount; ++i)
    if (CFieldBase* field = GetFieldByNo(stop[i]); field != nullptr && field->Encrypt()) field->Encrypt(0);
  // The list position moves on for newly enciphered fields alone. With start = {3, 5, 7} and field
  // 5 already enciphered, field 3 takes the first key and field 7 the second. When the keys run
  // out, the remaining fields are still marked but get no password.
  POSITION key = keys.GetHeadPosition();
  for (WORD i = 0; i < startCount; ++i) {
    CFieldBase* field = GetFieldByNo(start[i]);
    if (field == nullptr || field->Encrypt()) continue;
    field->Encrypt(1);
    // Each newly enciphered field takes the next key of the list.
    if (key != nullptr) field->AddPassword(keys.GetNext(key));
  }
  return DBERROR_NULL;
}

// Works like DeEn_CryptByNo without the keys: local fields change after the server has reported
// success, and numbers without a field are skipped.
DBERROR CRemoteBase::DeEn_CompressByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount, CLongAction*) {
  CCreateFieldIndex request(stop, stopCount, start, startCount);
  CDBError reply;
  if (!GetInfo(DBOP_COMPRESS, &request, &reply, DBOP_COMPRESS_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  if (reply.m_wCode != DBERROR_NULL) return Code(reply.m_wCode);
  for (WORD i = 0; i < stopCount; ++i)
    if (CFieldBase* field = GetFieldByNo(stop[i])) field->Compress(0);
  for (WORD i = 0; i < startCount; ++i)
    if (CFieldBase* field = GetFieldByNo(start[i])) field->Compress(1);
  return DBERROR_NULL;
}

namespace {

// Shared by both directions of the conversion; `op` selects the direction and DBReplyOp derives
// the matching reply code from it.
DBERROR UserCodeExchange(CRemoteBase& base, WORD op, WORD no, const char* in, CString& out) {
  CUserCodeString request(no, in);
  CUserCodeString reply;
  if (!base.GetInfo(op, &request, &reply, DBReplyOp(op), TRUE, WAIT_FOREVER)) return base.FormError(DBERROR_NETWORK);
  base.SetError(reply.m_strMessage);
  // Assigned before the reply code is returned, so `out` is overwritten even when the server
  // reports an error. Only a failed exchange leaves it as it was.
  out = reply.m_strText;
  return Code(reply.m_wCode);
}

}  // namespace

DBERROR CRemoteBase::UserCodeToString(WORD no, const char* code, CString& text) {
  return UserCodeExchange(*this, DBOP_USERCODETOSTRING, no, code, text);
}

DBERROR CRemoteBase::StringToUserCode(WORD no, const char* text, CString& code) {
  return UserCodeExchange(*this, DBOP_STRINGTOUSERCODE, no, text, code);
}

DBERROR CRemoteBase::GetTextBaseParam(CTextBaseParam* param) {
  CTextBaseParam scratch(1);
  // The reply body needs an object to be read into, so a null `param` is replaced by a local one
  // whose contents are dropped.
  CTextBaseParam* into = param != nullptr ? param : &scratch;
  if (!GetInfo(DBOP_GETTEXTPARAM, nullptr, into, DBOP_GETTEXTPARAM_REPLY, FALSE, WAIT_FOREVER))
    return DBERROR_NETWORK;
  return DBERROR_NULL;
}

// A null `param` sends a default-made parameter set rather than nothing. No reply body is read, so
// success means that the expected reply arrived.
DBERROR CRemoteBase::SaveTextBaseParam(CTextBaseParam* param) {
  CTextBaseParam empty(1);
  if (!GetInfo(DBOP_SAVETEXTPARAM, param != nullptr ? param : &empty, nullptr, DBOP_SAVETEXTPARAM_REPLY, FALSE,
               WAIT_FOREVER))
    return DBERROR_NETWORK;
  return DBERROR_NULL;
}

// ---- explicit locks of a remote handle ----------------------------------------------

int CDatabaseManage::RemoteLock(CBase* base, DWORD type, int lock) {
  // The cast gives null for a null handle and for a base that is not remote; both return 0 without
  // any exchange.
  auto* remote = dynamic_cast<CRemoteBase*>(base);
  return remote != nullptr && remote->Lock(type, lock ? TRUE : FALSE) ? 1 : 0;
}
