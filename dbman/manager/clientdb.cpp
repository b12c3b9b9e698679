// The client handle (see clientdb.h): base objects by mode and extension,
// full paths, searches, and the members that go to the manager.
#include "dbman/manager/clientdb.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "dbcore/base/textparam.h"
#include "dbcore/record/recbase.h"
#include "dbcore/service/drivemap.h"
#include "dbcore/storage/qbase.h"
#include "dbcore/util/pathfunc.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/multisearch.h"
#include "dbman/manager/resultset.h"
#include "dbman/manager/usermanage.h"
#include "query/dbf/dbf.h"
#include "query/odbc/odbcbase.h"
#include "query/result/query.h"
#include "query/text/textbase.h"

// Implements the handle through which a caller works on one table. Record, index and file
// operations are passed on to dbManage, while OpenDB and CreateDB choose a base class by mode and
// extension and do the opening themselves. They read the resolved path from m_strFullPath, so
// FormFilePath or FormResourcePath has to fill it first. Handles on the same file share a
// CDBState, and work on the shared members is enclosed by its gates. Search results may borrow the
// real base of their source handle; these loans are recorded so that releasing the source closes
// the borrowers first.
IMPLEMENT_DYNAMIC(CClientDB, CObject)

namespace {

// With none of these bits in the mode the extension decides the kind of base; any one of them
// overrides the extension.
constexpr DWORD KIND_BITS = CLIENT_OPEN_DBF | CLIENT_OPEN_QEF | CLIENT_OPEN_ODBC | CLIENT_OPEN_TEXT;
// Used when a network path comes back from the split with port 0.
constexpr UINT DEFAULT_DB_PORT = 8889;

// Takes the text from the last dot on, dot included, in upper case: data/a.qef gives .QEF. A dot
// inside a folder name does not count: for v1.2/table the text after the dot still holds a
// separator, so the result is empty.
CString UpperExtension(const char* path) {
  const char* dot = path ? strrchr(path, '.') : nullptr;
  if (!dot || strchr(dot, '/') || strchr(dot, '\\')) return CString();
  CString ext(dot);
  ext.MakeUpper();
  return ext;
}

// `path` with "." and ".." of its existing part resolved and links followed;
// a missing tail is appended as it is.
std::string ResolveLinks(const std::string& path) {
  std::string head = path, tail;
  // Cuts the last component off head until realpath accepts what is left, and collects the cut
  // parts in tail. For /data/new/a.qef where only /data exists, tail grows from a.qef to new/a.qef
  // and is joined to the resolved /data.
  while (!head.empty() && head != "/") {
    char buffer[PATH_MAX];
    if (realpath(head.c_str(), buffer)) {
      std::string out = buffer;
      // A link to the root resolves to a lone slash, which must not be followed by a second one.
      if (!tail.empty()) out += (out == "/" ? "" : "/") + tail;
      return out;
    }
    const size_t cut = head.find_last_of('/');
    if (cut == std::string::npos) break;
    tail = tail.empty() ? head.substr(cut + 1) : head.substr(cut + 1) + "/" + tail;
    head = cut == 0 ? "/" : head.substr(0, cut);
  }
  // Reached when no leading part could be resolved, as for /new/a.qef without a folder /new; the
  // path then goes back unchanged.
  return path;
}

// The links between search results and the handles whose bases they read.
// Held only while links change, never over a close.
std::mutex g_loanLock;

// Must be called with g_loanLock held, as both callers do. The return right after the erase is
// needed, because the erase invalidates the loop's iterator.
void Unlink(CClientDB* result, std::vector<CClientDB*>& borrowers) {
  for (auto it = borrowers.begin(); it != borrowers.end(); ++it)
    if (*it == result) {
      borrowers.erase(it);
      return;
    }
}

}  // namespace

// With ownsLogin 0 the login stays the caller's and must remain valid for as long as the handle
// uses it; otherwise the destructor deletes it.
CClientDB::CClientDB(CDBConnect* login, int ownsLogin) : m_pConnect(login), m_bOwnsConnect(ownsLogin) {}

// The order counts: the manager closes the handle while its base and login still exist, the loans
// end before the base is deleted, and the login goes last because the steps before it may still
// need it.
CClientDB::~CClientDB() {
  delete m_pIndexQuery;
  m_pIndexQuery = nullptr;
  dbManage.Close(this, 0);
  // A close with bit 2 keeps the handle registered: a destroyed handle
  // must not stay in the manager's list.
  dbManage.DeleteClientCore(this, 0, 0);
  DeleteBackgroundSearch(m_pBackground);
  m_pBackground = nullptr;
  DeleteHandBuiltSet(m_pHandSet);
  m_pHandSet = nullptr;
  FreeTableGroups();
  EndLoans();  // no result keeps a link to a handle that is gone
  // A remote base whose close could not reach its server stays attached.
  delete m_pBase;
  m_pBase = nullptr;
  if (m_bOwnsConnect) delete m_pConnect;
  m_pConnect = nullptr;
}

// Called by OpenDB once m_pBase is set and before the file is opened. Any result but DBERROR_NULL
// ends the open at that point; this implementation lets each base through.
DBERROR CClientDB::OnPreOpenDB(CBase*) { return DBERROR_NULL; }

// Without a real base the title is dropped, not kept for a later open.
void CClientDB::SetTitle(const char* title) {
  if (RealBase()) RealBase()->SetTitle(title);
}

// An existing login is kept, so a second call changes nothing and returns 1. A login made here
// belongs to the handle and is deleted with it. The result 0 means that the allocation failed.
int CClientDB::CreateDBConnect() {
  if (m_pConnect) return 1;
  m_pConnect = new (std::nothrow) CDBConnect(1);
  if (!m_pConnect) return 0;
  m_bOwnsConnect = 1;
  return 1;
}

// Results that borrow this base read through it, so EndLoans has to run while the base still
// exists. The background search is stopped only if it works on this very base; one with another
// owner goes on.
void CClientDB::SafeReleaseDB(DWORD flags) {
  if (!m_pBase) return;
  EndLoans();
  if (m_pBackground && m_pBackground->Owner() == m_pBase) StopBackgroundSearch();
  m_pBase->Close(flags);
  delete m_pBase;
  m_pBase = nullptr;
}

// The error text lives in the base while there is one and in m_strError otherwise. SetError makes
// the same choice, so a text set before a base is attached is hidden while that base exists.
const char* CClientDB::GetError() { return m_pBase ? m_pBase->GetError() : (const char*)m_strError; }

void CClientDB::SetError(const char* text) {
  if (m_pBase)
    m_pBase->SetError(text);
  else
    m_strError = text ? text : "";
}

// ---- opening and creating ---------------------------------------------------------

CClientDB::BaseKind CClientDB::KindOf(const char* path, DWORD mode, bool create) {
  const CString ext = UpperExtension(path);
  const bool noKind = (mode & KIND_BITS) == 0;
  // The tests run in a fixed order, so a mode with several kind bits takes the first match: DBF,
  // then ODBC, QEF and text. Without kind bits a .TAB path is a text base only for a create; for
  // an open it yields BASE_NONE, and the caller has to set the text bit.
  if ((mode & CLIENT_OPEN_DBF) || (noKind && ext == ".DBF")) return BASE_DBF;
  if ((mode & CLIENT_OPEN_ODBC) || (noKind && ext == ".ODI")) return BASE_ODBC;
  if ((mode & CLIENT_OPEN_QEF) || (noKind && ext == ".QEF")) return BASE_QEF;
  if ((mode & CLIENT_OPEN_TEXT) || (noKind && (ext == ".TXT" || (create && ext == ".TAB")))) return BASE_TEXT;
  return BASE_NONE;
}

// For DBF and ODBC any non-null argument makes a query, even an empty string, while a native base
// needs a non-empty expression. Fields alone on a native base ask for a sort, which OpenDB runs
// after the open.
bool CClientDB::OpensQuery(BaseKind kind, const char* fields, const char* expression) {
  if (kind == BASE_DBF || kind == BASE_ODBC) return fields != nullptr || expression != nullptr;
  return kind == BASE_QEF && expression != nullptr && *expression != '\0';
}

// Builds the object without opening it; the caller owns it. A null result comes with its reason in
// code. For text bases the call may add a subtype to mode, so the caller must pass the changed
// mode on to Open or Create.
CBase* CClientDB::MakeBase(const CString& localPath, DWORD& mode, bool query, bool create, DBERROR& code) {
  CBase* base = nullptr;
  code = DBERROR_NULL;
  switch (KindOf(localPath, mode, create)) {
    case BASE_DBF:
      // The first argument of CQuery is the type number of its source: 1 for DBF, 2 for QEF and 4
      // for ODBC, the same numbers that NewState switches on.
      base = query ? static_cast<CBase*>(new (std::nothrow) CQuery(1, nullptr, 1024)) : new (std::nothrow) CDBF;
      break;
    case BASE_ODBC:
      base = query ? static_cast<CBase*>(new (std::nothrow) CQuery(4, nullptr, 1024)) : new (std::nothrow) CODBC;
      break;
    case BASE_QEF:
      base = query ? static_cast<CBase*>(new (std::nothrow) CQuery(2, nullptr, 1024)) : new (std::nothrow) CQBase;
      break;
    case BASE_TEXT:
      // Without the text bit it was the extension that chose this kind, so it supplies the subtype
      // as well: 1 for .TAB and 2 for .TXT. With the bit set, the subtype already in mode is used.
      if (!(mode & CLIENT_OPEN_TEXT)) CBase::AddSubType(mode, UpperExtension(localPath) == ".TAB" ? 1 : 2);
      base = CTextBase::NewTable(CBase::GetSubType(mode));
      if (!base) {
        code = create ? DBERROR_NOTSUPPORT : DBERROR_MEMORY;
        return nullptr;
      }
      break;
    default:
      code = DBERROR_NOTSUPPORT;
      return nullptr;
  }
  if (!base) code = DBERROR_MEMORY;
  return base;
}

// Judged by the rules of an open, so the answer agrees with what MakeBase would build for the same
// path and mode.
bool CClientDB::OpensNativeBase(const char* path, DWORD mode) { return KindOf(path, mode, false) == BASE_QEF; }

// Works in steps: log in if the path names a server, leave the rest to OpenRemoteDB under a remote
// login, otherwise make the base, open it under the gate its state calls for, then run the query
// or the sort. The file is opened from m_strFullPath, not from path. The handle must have no base
// yet, since m_pBase is overwritten. After a failed open the base stays attached, so that GetError
// can return its text.
DBERROR CClientDB::OpenDB(const char* path, DWORD mode, const char* fields, const char* expression,
                          CDBState* state) {
  if (!m_pConnect) return DBERROR_CONNECT;
  CString host, local;
  int port = 0;
  // Only a login that is still local is sent to the host in the path. One that is already remote
  // is not logged in again; OpenRemoteDB receives the host and port and deals with them.
  if (SpliteNetPath(path, host, port, local) && !m_pConnect->IsRemote()) {
    if (port == 0) port = DEFAULT_DB_PORT;
    if (m_pConnect->Login(host, UINT(port), nullptr, nullptr) != DBERROR_NULL) {
      SetError("不能连接服务器");
      return DBERROR_CONNECT;
    }
  }
  // A base under a remote login is a remote base, never a local file of
  // that name.
  if (m_pConnect->IsRemote()) return OpenRemoteDB(path, host, port, local, mode, fields, expression);
  const bool query = OpensQuery(KindOf(local, mode, false), fields, expression);
  if ((mode & KIND_BITS) == 0 && UpperExtension(local) == ".TXT") mode |= CLIENT_OPEN_TEXTKIND2;
  DBERROR code;
  CBase* base = MakeBase(local, mode, query, false, code);
  if (!base) return code;
  // Attached before the open, because SetError and GetError go to the base's own text once m_pBase
  // is set.
  m_pBase = base;
  if (DBERROR r = OnPreOpenDB(base); r != DBERROR_NULL) return r;
  CBase* real = base->RealBase();
  if (!real) return DBERROR_OPENFILE;

  // True for a later base of a file whose shared members already exist: it takes them over instead
  // of making its own. CLIENT_OPEN_NOSTATE keeps a base out of this sharing, both here and when
  // members are published below.
  const bool handOver = state && state->IsOpen() && !(mode & CLIENT_OPEN_NOSTATE);
  DBERROR result = DBERROR_NULL;
  // A later native base whose open only reads the shared objects opens
  // under the read gate, beside the other readers of the file. The user
  // entry of this handle keeps exclusive work and the state's removal out
  // meanwhile. The members are handed over inside the gate, so that they
  // are the ones the test of what the open needs has seen.
  bool reading = false;
  if (handOver && real->GetDbType() == DBTYPE_QEF) {
    state->WaitRead(int(INFINITE));
    reading = state->LaterOpenOnlyReads(mode);
    if (reading) {
      state->SetDBCommonMembers(base);
      result = real->Open(m_strFullPath, mode, nullptr, nullptr);
    }
    state->StopRead();
    if (reading && result != DBERROR_NULL) state->ReleaseDBCommonMembers(base);
  }
  // The first base of a file makes the shared members under the state lock
  // (which the manager holds as well). A later base needs none: its user
  // entry keeps exclusive work out, and a thread waiting for the write gate
  // must not hold the lock that readers inside the gate may take.
  const bool locked = state && !handOver;
  // Each path from here on has to reach the unlock at the end. A return added in between would
  // leave the state locked for the other handles of the file.
  if (locked) state->LockState();
  // The flag tells which way was taken, not whether it succeeded: an open that failed under the
  // read gate is not tried a second time under the write gate.
  if (!reading) {
    // Any other later base may make shared objects as it opens: the write
    // gate keeps the other readers of the file out meanwhile.
    if (handOver) {
      state->WaitWrite(int(INFINITE));
      state->SetDBCommonMembers(base);
    }
    result = real->Open(m_strFullPath, mode, nullptr, nullptr);
    if (result != DBERROR_NULL) {
      if (handOver) state->ReleaseDBCommonMembers(base);
    } else if (state && !state->IsOpen() && !(mode & CLIENT_OPEN_NOSTATE)) {
      // The first base of the file publishes its members, and only after its open has succeeded,
      // so a failed first open leaves the state without them.
      state->SetCommonMembers(base);
    }
    if (handOver) state->StopWrite();
  }
  if (result != DBERROR_NULL) {
    CString text;
    text.Format("Open %s error\n", path ? path : "");
    SetError(text);
  }
  // The gate used for the open has been left by now, so the query and the sort each enter the read
  // gate anew. A first base still holds the state lock during this step.
  if (result == DBERROR_NULL && base->IsQuery()) {
    if (state && !state->WaitRead(int(INFINITE))) {
      result = base->FormError(DBERROR_ACCESSDENY);
    } else {
      result = real->Search(fields, expression, mode, base, 1);
      if (state) state->StopRead();
      if (result != DBERROR_NULL) SetError("Search error\n");
    }
  } else if (result == DBERROR_NULL && fields && (!expression || !*expression) &&
             real->FormSortFields(fields) == DBERROR_NULL) {
    // Reached for a plain base that was given fields but no expression, such as a .qef table
    // opened with sort fields. If FormSortFields refuses the fields, this branch is skipped and
    // the open still succeeds, unsorted.
    if (state && !state->WaitRead(int(INFINITE))) {
      result = base->FormError(DBERROR_ACCESSDENY);
    } else {
      result = real->SortRecordset();
      if (state) state->StopRead();
    }
  }
  if (locked) state->UnlockState();
  return result;
}

// Follows the pattern of OpenDB, with one difference in the arguments: under CLIENT_OPEN_ODBC path
// must really point to a CODIInfo, and the path proper is taken from its m_strInfoPath. A plain
// string passed with that bit would be read as a structure.
DBERROR CClientDB::CreateDB(const char* path, DWORD mode, CLongAction* progress) {
  if (!m_pConnect) return DBERROR_CONNECT;
  const CODIInfo* info = nullptr;
  if (mode & CLIENT_OPEN_ODBC) {
    info = reinterpret_cast<const CODIInfo*>(path);
    path = info ? (const char*)info->m_strInfoPath : nullptr;
  }
  CString host, local;
  int port = 0;
  if (SpliteNetPath(path, host, port, local) && !m_pConnect->IsRemote()) {
    if (port == 0) port = DEFAULT_DB_PORT;
    if (DBERROR r = m_pConnect->Login(host, UINT(port), nullptr, nullptr); r != DBERROR_NULL) {
      SetError("不能连接服务器");
      return r;
    }
  }
  if (m_pConnect->IsRemote()) return CreateRemoteDB(path, host, port, local, mode, progress, info);
  // A null CODIInfo is handed on as it is to a remote create, but a local ODBC create cannot do
  // without it.
  if ((mode & CLIENT_OPEN_ODBC) && !info) return DBERROR_NOTSUPPORT;
  DBERROR code;
  CBase* base = MakeBase(local, mode, false, true, code);
  if (!base) return code;
  m_pBase = base;
  if (info) {
    // The caller's record is const, so a local copy carries the resolved path. It travels through
    // the char pointer of Create in the same way as it came in, and lives only until that call
    // returns.
    CODIInfo record;
    record.CopyFrom(*info);
    record.m_strInfoPath = m_strFullPath;
    return base->Create(reinterpret_cast<const char*>(&record), mode, progress);
  }
  return base->Create(m_strFullPath, mode, progress);
}

// Makes an absolute local path: backslashes become slashes, a drive letter becomes its mapped
// folder, a relative path is joined to the working directory, and links are resolved. With D
// mapped to /mnt/d, D:\x\a.qef first becomes /mnt/d//x/a.qef. On a result of 0 full keeps its
// former value, as it is assigned only at the end.
int MakeLocalPath(const char* path, CString& full) {
  if (!path) return 0;
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  // Two leading separators, as in \\host\share, mark a network path, which has no local form.
  if (sep(path[0]) && sep(path[1])) return 0;
  std::string given(path);
  for (char& c : given)
    if (c == '\\') c = '/';
  if (given.size() >= 2 && isalpha(static_cast<unsigned char>(given[0])) && given[1] == ':') {
    const char letter = static_cast<char>(toupper(static_cast<unsigned char>(given[0])));
    std::string folder;
    // The loop does not stop at a match, so if the map lists a letter twice the last entry counts.
    // Entries are compared with the upper-case letter, whatever case the path used.
    for (const CDriveMapEntry& drive : ReadDriveMap(GetDriveMapProfile().c_str()))
      if (drive.m_cLetter == letter) folder = (const char*)drive.m_strFolder;
    if (folder.empty()) return 0;  // a drive the map does not hold
    given = folder + "/" + given.substr(2);
  }
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return 0;
  const CString combined = CombinePath(cwd, given.c_str());
  full = ResolveLinks((const char*)combined).c_str();
  return 1;
}

// Fills m_strFullPath for a local login. The path is first resolved as a plain path; if the rights
// check applies, the real file that it reports is resolved in its place. A result of 0 can leave
// the plain path in m_strFullPath, so the member may be used only after a result of 1.
int CClientDB::FormFilePath(const char* path, CDBRight* rights) {
  if (!m_pConnect || m_pConnect->IsRemote() || !path) return 0;
  if (!MakeLocalPath(path, m_strFullPath)) return 0;
  // For a login that is not confined, the rights check is needed only if user control is on and
  // the path begins with a slash. A confined login goes through it in either case.
  const int confined = m_pConnect->IsConfined();
  // A confined login's plain paths are checked too, logged in or not.
  if (!confined && (m_pConnect->NoUserControl() || path[0] != '/')) return 1;
  // Without a user manager there is nobody to grant the right, so the path is refused.
  if (!g_pUserMan) return 0;
  CString real;
  if (!g_pUserMan->HasRight(m_pConnect->User(), path, rights ? rights->GetText() : nullptr, &m_resource, &real,
                            nullptr, confined))
    return 0;
  // A path into resource groups, or onto a group record, names no file.
  if (real.IsEmpty()) return 0;
  return MakeLocalPath(real, m_strFullPath);
}

// The counterpart of FormFilePath for a remote login. The path is kept if user control is off, if
// it begins with a slash, or if no resource is known. Otherwise the resource's folder is replaced
// by its name: for a resource R on D:\data, D:\data\x.qef becomes /R\X.QEF. A path without that
// folder in it gives 0, with the unchanged path left in m_strFullPath.
int CClientDB::FormResourcePath(const char* path) {
  if (!m_pConnect || !m_pConnect->IsRemote()) return 0;
  m_strFullPath = path ? path : "";
  if (m_pConnect->NoUserControl() || (path && path[0] == '/')) return 1;
  const char* name = m_resource.Name();
  if (m_resource.GetFieldCount() == 0 || !name) return 1;
  const char* folder = m_resource.Path();
  if (!folder || !*folder) return 0;
  CString upperPath(path ? path : ""), upperFolder(folder);
  upperPath.MakeUpper();
  upperFolder.MakeUpper();
  const int at = upperPath.Find(upperFolder);
  if (at < 0) return 0;
  const char* rest = (const char*)upperPath + at + upperFolder.GetLength();
  if (*rest == '\\') ++rest;
  m_strFullPath.Format("/%s\\%s", name, rest);
  return 1;
}

// The state class has to fit the kind of base. The base itself is asked if it has a real one;
// before that the extension of fullPath decides, so a.dbf gives a CDBFState. Any other kind, such
// as .TXT, gets the plain CDBState. The caller owns the new state, which is null if the allocation
// failed.
CDBState* CClientDB::NewState(const char* fullPath) {
  DWORD kind = 0;
  if (m_pBase && m_pBase->RealBase())
    kind = m_pBase->GetDbType();
  else {
    const CString ext = UpperExtension(fullPath);
    kind = ext == ".QEF" ? 2 : ext == ".DBF" ? 1 : ext == ".ODI" ? 4 : 0;
  }
  switch (kind) {
    case 1:
      return new (std::nothrow) CDBFState(fullPath);
    case 2:
      return new (std::nothrow) CTDBState(fullPath);
    case 4:
      return new (std::nothrow) CODBCState(fullPath);
    default:
      return new (std::nothrow) CDBState(fullPath);
  }
}

// ---- attributes -------------------------------------------------------------------------

DWORD CClientDB::GetDbType() {
  CBase* real = RealBase();
  // A handle without a real base answers 2, the native type, rather than an invalid number, so
  // this result does not tell whether a table is open.
  return real ? m_pBase->GetDbType() : 2;
}

DWORD CClientDB::GetTotalRec() { return m_pBase ? m_pBase->GetTotalRec() : 0; }
DWORD CClientDB::GetRecCount() { return m_pBase ? m_pBase->GetRecCount() : 0; }
WORD CClientDB::GetFieldCount() { return m_pBase ? m_pBase->GetFieldCount() : 0; }

namespace {

// Runs `op` on the handle's base under a gate when the handle has a state.
template <class TOp>
DBERROR Gated(CClientDB* h, int gate, TOp op) {
  CBase* base = h->GetBase();
  if (!base) return DBERROR_OPENFILE;
  CDBState* state = h->GetCommInfo();
  // Gates order the work on members shared within this process. A remote base, or a handle without
  // a state, has nothing to wait for, so op runs at once.
  if (!state || base->IsRemote()) return op(base);
  if (!CDatabaseManage::Enter(state, gate)) return base->FormError(DBERROR_ACCESSDENY);
  // Failures of op must come back as its result: Leave is reached only when op returns, and the
  // gate would otherwise stay taken.
  const DBERROR r = op(base);
  CDatabaseManage::Leave(state, gate);
  return r;
}

// Field changes replace the shared field list: the exclusive gate, and the
// base's list is published afterwards.
template <class TOp>
DBERROR FieldChange(CClientDB* h, TOp op) {
  CBase* base = h->GetBase();
  if (!base) return DBERROR_OPENFILE;
  CDBState* state = h->GetCommInfo();
  if (!state || base->IsRemote()) return op(base);
  if (!state->WaitUniqueWrite(int(INFINITE))) return base->FormError(DBERROR_ACCESSDENY);
  const DBERROR r = op(base);
  // The base's list is published even if op failed, and still inside the exclusive gate, so that
  // no other handle gets in between the change and its publication.
  state->SetCommonMembers(base);
  state->StopUniqueWrite();
  return r;
}

}  // namespace

DBERROR CClientDB::Flush() {
  return Gated(this, CDatabaseManage::GATE_WRITE, [](CBase* b) { return b->Flush(); });
}
DBERROR CClientDB::SaveSetting(DWORD flags) {
  return Gated(this, CDatabaseManage::GATE_WRITE, [&](CBase* b) { return b->SaveSetting(flags); });
}
DBERROR CClientDB::GetDBInfo(tagDBInfo* info) {
  return Gated(this, CDatabaseManage::GATE_READ, [&](CBase* b) { return b->GetDBInfo(info); });
}
DBERROR CClientDB::SetSortType(WORD kind, int decrease, int showCode, WORD mainField) {
  return Gated(this, CDatabaseManage::GATE_READ,
               [&](CBase* b) { return b->SetSortType(kind, decrease, showCode, mainField); });
}

namespace {

// A change of the real base's shared header, under the write gate of a
// handle with a state.
template <class TOp>
void HeaderChange(CClientDB* h, TOp op) {
  CBase* real = h->RealBase();
  // The setters built on this return nothing, so a change is dropped without an error if there is
  // no real base, no header, or the gate is refused. Working on the real base lets a change made
  // through a query handle reach its source.
  if (!real || !real->Head()) return;
  CDBState* state = h->GetCommInfo();
  if (!state || real->IsRemote()) {
    op(real);
    return;
  }
  if (!CDatabaseManage::Enter(state, CDatabaseManage::GATE_WRITE)) return;
  op(real);
  CDatabaseManage::Leave(state, CDatabaseManage::GATE_WRITE);
}

}  // namespace

void CClientDB::SetPassword(const char* text, int check) {
  HeaderChange(this, [&](CBase* b) { b->SetPassword(text, check); });
}
void CClientDB::LevelIdx(int on) {
  HeaderChange(this, [&](CBase* b) { b->LevelIdx(on); });
}
void CClientDB::CheckPass(int on) {
  HeaderChange(this, [&](CBase* b) { b->CheckPass(on); });
}
void CClientDB::LevelIdxUnique(int on) {
  HeaderChange(this, [&](CBase* b) { b->LevelIdxUnique(on); });
}

// Without a base the four outputs keep what the caller put in them, so they need values before the
// call.
void CClientDB::GetSortType(WORD& kind, int& decrease, int& showCode, WORD& mainField) {
  if (!m_pBase) return;
  LONG down = 0, codes = 0;
  m_pBase->GetSortType(kind, down, codes, mainField);
  decrease = int(down);
  showCode = int(codes);
}

void CClientDB::GetTextIndexParam(CTextParam& param) {
  if (m_pBase) m_pBase->GetTextIndexParam(param);
}

// A handle that is no query counts as success and nothing is changed, so DBERROR_NULL does not
// prove that the expression was taken.
DBERROR CClientDB::SetQueryExp(const char* fields, const char* expression) {
  if (!m_pBase || !m_pBase->IsQuery()) return DBERROR_NULL;
  CQuery* query = dynamic_cast<CQuery*>(m_pBase);
  return query ? query->SetExp(fields, expression) : DBERROR_NULL;
}

DBERROR CClientDB::SetFieldType(CFieldBase* field, char type) {
  return m_pBase ? m_pBase->SetFieldType(field, type) : DBERROR_OPENFILE;
}
void CClientDB::AddField(const char* name, char type, DWORD width, BYTE decimals, int canNull) {
  if (!m_pBase) return;
  // The base's AddField has no result, so the lambda supplies a success to fit the form that
  // FieldChange expects.
  FieldChange(this, [&](CBase* b) {
    b->AddField(name, type, width, decimals, canNull);
    return DBERROR_NULL;
  });
}
DBERROR CClientDB::AddFieldByOrder(CFieldBase* field, WORD order, int keep) {
  return FieldChange(this, [&](CBase* b) { return b->AddFieldByOrder(field, order, keep); });
}
DBERROR CClientDB::AddFieldByNo(CFieldBase* field, WORD no, int keep) {
  return FieldChange(this, [&](CBase* b) { return b->AddFieldByNo(field, no, keep); });
}
DBERROR CClientDB::ModifyFieldByOrder(CFieldBase* field, WORD order) {
  return FieldChange(this, [&](CBase* b) { return b->ModifyFieldByOrder(field, order); });
}
DBERROR CClientDB::ModifyFieldByNo(CFieldBase* field, WORD no) {
  return FieldChange(this, [&](CBase* b) { return b->ModifyFieldByNo(field, no); });
}
DBERROR CClientDB::DeleteFieldByOrder(WORD order) {
  return FieldChange(this, [&](CBase* b) { return b->DeleteFieldByOrder(order); });
}
DBERROR CClientDB::DeleteFieldByNo(WORD no) {
  return FieldChange(this, [&](CBase* b) { return b->DeleteFieldByNo(no); });
}

// ---- forwarded to the manager -----------------------------------------------------------

DBERROR CClientDB::Open(const char* path, DWORD mode, const char* fields, const char* expression) {
  return dbManage.Open(this, path, mode, fields, expression);
}
DBERROR CClientDB::Create(const char* path, DWORD mode, CLongAction* progress) {
  return dbManage.Create(this, path, mode, progress);
}
DBERROR CClientDB::ReOpen(DWORD mode) { return dbManage.ReOpen(this, mode); }
DBERROR CClientDB::Save(DWORD mode, CLongAction* progress) { return dbManage.Save(this, mode, progress); }
DBERROR CClientDB::Close(DWORD flags) { return dbManage.Close(this, flags); }
DBERROR CClientDB::Delete(DWORD mode) { return dbManage.Delete(this, mode); }
DBERROR CClientDB::Clear(DWORD mode, CLongAction* progress) { return dbManage.Clear(this, mode, progress); }
DBERROR CClientDB::Pack(DWORD mode, CLongAction* progress) { return dbManage.Pack(this, mode, progress); }
DBERROR CClientDB::SaveAs(const char* path) { return dbManage.SaveAs(this, path); }
DBERROR CClientDB::SaveAsWithTextIndex(const char* path, const char* current, const char* append,
                                       const char* merge) {
  return dbManage.SaveAsWithTextIndex(this, path, current, append, merge);
}
DBERROR CClientDB::Import(const char* path, DWORD position, DWORD flags) {
  return dbManage.Import(this, path, position, flags);
}
DBERROR CClientDB::Export(const char* path, CRange* ranges, LONG count, DWORD flags) {
  return dbManage.Export(this, path, ranges, count, flags);
}
DBERROR CClientDB::NewFrom(const char* path, const char* text, DWORD flags) {
  return dbManage.NewFrom(this, path, text, flags);
}
DBERROR CClientDB::ImportRecords(CClientDB* source, CRange* ranges, DWORD count, DWORD position, DWORD flags,
                                 CRecConvertList* converters, CLongAction* progress) {
  return dbManage.ImportRecords(this, source, ranges, count, position, flags, converters, progress);
}
DBERROR CClientDB::CheckDBConsistency(DWORD mode) { return dbManage.CheckDBConsistency(this, mode); }
int CClientDB::Lock(DWORD type, int lock, int wait) { return dbManage.Lock(this, type, lock, wait); }

// Each use defines one member that calls the manager's member of the same name, with this handle
// as the first argument. Parameters and arguments are passed as lists in parentheses, which keeps
// their commas from splitting them into further macro arguments.
#define QEL_FORWARD(name, params, args) \
  DBERROR CClientDB::name params { return dbManage.name args; }

// The order within each argument list needs care, because the compiler cannot notice two swapped
// values of the same type: first, last and target of CopyRec, for example, are all DWORD.
QEL_FORWARD(LoadRecByOrderTo, (DWORD order, CRecBase* record, DWORD flags), (this, order, record, flags))
QEL_FORWARD(LoadFullRecByOrderTo, (DWORD order, CRecBase* record, DWORD flags), (this, order, record, flags))
QEL_FORWARD(LoadRecByNoTo, (DWORD no, CRecBase* record, DWORD flags), (this, no, record, flags))
QEL_FORWARD(LoadFullRecByNoTo, (DWORD no, CRecBase* record, DWORD flags), (this, no, record, flags))
QEL_FORWARD(ModifyRecordByNo, (DWORD no, DWORD position, CRecBase* record, DWORD flags),
            (this, no, position, record, flags))
QEL_FORWARD(ModifyRecordByOrder, (DWORD order, CRecBase* record, DWORD flags), (this, order, record, flags))
QEL_FORWARD(AddRecordByOrder, (DWORD order, CRecBase* record, DWORD flags), (this, order, record, flags))
QEL_FORWARD(DeleteRecordByNo, (DWORD no, DWORD flags, CRecBase* record), (this, no, flags, record))
QEL_FORWARD(DeleteRecordByOrder, (DWORD order, DWORD flags, CRecBase* record), (this, order, flags, record))
QEL_FORWARD(UndeleteRec, (CRange* ranges, LONG count, DWORD target, DWORD flags), (this, ranges, count, target, flags))
QEL_FORWARD(DupRec, (DWORD first, DWORD last, DWORD source), (this, first, last, source))
QEL_FORWARD(CopyRec, (DWORD first, DWORD last, DWORD target), (this, first, last, target))
QEL_FORWARD(MoveRec, (DWORD first, DWORD last, DWORD target), (this, first, last, target))
QEL_FORWARD(OverwriteRec, (DWORD first, DWORD last, DWORD target), (this, first, last, target))
QEL_FORWARD(DupRecField, (CRange* ranges, LONG count, short field, char* value), (this, ranges, count, field, value))
QEL_FORWARD(ModifyAddRecs, (CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags, CLongAction* progress),
            (this, batch, count, position, flags, progress))
QEL_FORWARD(DeleteRecs, (CRange* ranges, DWORD& count, DWORD flags, CMoreRecord* batch, CLongAction* progress),
            (this, ranges, count, flags, batch, progress))
QEL_FORWARD(AddRecords, (CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags, CLongAction* progress),
            (this, batch, count, position, flags, progress))
QEL_FORWARD(LoadRecs, (CRange* ranges, DWORD& count, CMoreRecord* batch, DWORD flags, CLongAction* progress),
            (this, ranges, count, batch, flags, progress))
QEL_FORWARD(LoadRecs, (const char* expression, CMoreRecord& batch, const char* fields, DWORD flags),
            (this, expression, batch, fields, flags))
QEL_FORWARD(ModifyRecs, (const char* expression, CRecBase* record, DWORD& count, DWORD flags),
            (this, expression, record, count, flags))
QEL_FORWARD(DeleteRecs, (const char* expression, DWORD& count, DWORD flags), (this, expression, count, flags))
QEL_FORWARD(AddRecordUnique, (const char* key, CRecBase* record, DWORD flags), (this, key, record, flags))
QEL_FORWARD(ModifyRecordUnique, (const char* key, CRecBase* record, DWORD flags), (this, key, record, flags))
QEL_FORWARD(UserCodeToString, (WORD field, const char* code, CString& text), (this, field, code, text))
QEL_FORWARD(StringToUserCode, (WORD field, const char* text, CString& code), (this, field, text, code))
QEL_FORWARD(CreateFieldIndexByNo, (WORD* fields, WORD* kinds, WORD& count, CLongAction* progress),
            (this, fields, kinds, count, progress))
QEL_FORWARD(DeleteFieldIndexByNo, (WORD* fields, WORD count), (this, fields, count))
QEL_FORWARD(CreateLevelIndexByNo, (WORD* fields, WORD* widths, short count, CLongAction* progress),
            (this, fields, widths, count, progress))
QEL_FORWARD(CreateCodeIndexByNo, (WORD* fields, CStringList& patterns, CLongAction* progress),
            (this, fields, patterns, progress))
QEL_FORWARD(DeleteCodeIndexByNo, (WORD* fields, WORD count), (this, fields, count))
QEL_FORWARD(GetLevelIndexInfo, (INDEX_INFO& info), (this, info))
QEL_FORWARD(GetFieldIndexInfoByNo, (WORD no, INDEX_INFO& info), (this, no, info))
QEL_FORWARD(GetCodeIndexInfoByNo, (WORD no, INDEX_INFO& info), (this, no, info))
QEL_FORWARD(GetIndexInfo, (INDEX_INFO& info), (this, info))
QEL_FORWARD(StartFieldSort, (WORD no, CIndexItem* item), (this, no, item))
QEL_FORWARD(StartCodeSort, (WORD no, CPtrList& keys, int first), (this, no, keys, first))
QEL_FORWARD(StartLevelSort, (CPtrList& keys, int first), (this, keys, first))
QEL_FORWARD(StartIndexSort, (CPtrList& keys, int first), (this, keys, first))
QEL_FORWARD(GetSortItem, (int level, DWORD position, DWORD& count, CIndexItem* items),
            (this, level, position, count, items))
QEL_FORWARD(GetSortItem, (int level, DWORD position, DWORD& count, CPtrList& items),
            (this, level, position, count, items))
QEL_FORWARD(DeEn_CryptByNo,
            (WORD* stop, WORD* start, WORD stopCount, WORD startCount, CStringList* keys, CLongAction* progress),
            (this, stop, start, stopCount, startCount, keys, progress))
QEL_FORWARD(DeEn_CompressByNo, (WORD* stop, WORD* start, WORD stopCount, WORD startCount, CLongAction* progress),
            (this, stop, start, stopCount, startCount, progress))
QEL_FORWARD(SetTextIndexParam, (CTextParam& param), (this, param))
QEL_FORWARD(CreateFullTextIndexByNo, (WORD* fields, short count, LONG size, CLongAction* progress),
            (this, fields, count, size, progress))
QEL_FORWARD(DeleteTextIndex, (), (this))
QEL_FORWARD(CompleteTextIndex, (DWORD flags, CLongAction* progress), (this, flags, progress))
QEL_FORWARD(OptimizeTextIndex, (DWORD flags, CLongAction* progress), (this, flags, progress))
QEL_FORWARD(GetRecordIndexItem,
            (int kind, DWORD key, DWORD first, DWORD& count, ENTRYINFO* entries, CLongAction* progress),
            (this, kind, key, first, count, entries, progress))
QEL_FORWARD(GetWordHeadInfo, (const char* word, int kind, DWORD key, bool flag, tagWORDHEADINFO* info),
            (this, word, kind, key, flag, info))
QEL_FORWARD(GetSomeWords, (const char* name, DWORD first, DWORD& count, tagWORDINFO* words, CLongAction* progress),
            (this, name, first, count, words, progress))
QEL_FORWARD(PrepareForTextBase, (CTextBaseParam * param), (this, param))
QEL_FORWARD(SaveTextBaseParam, (CTextBaseParam * param), (this, param))
QEL_FORWARD(SetTextBaseParam, (CTextBaseParam * param), (this, param))
QEL_FORWARD(GetTextBaseParam, (CTextBaseParam * param), (this, param))
QEL_FORWARD(Search, (const char* fields, const char* expression, DWORD flags, CClientDB* target, DWORD last),
            (this, fields, expression, flags, target, last))

#undef QEL_FORWARD

DBERROR CClientDB::DeleteLevelIndex() { return dbManage.DeleteLevelIndexEx(this); }

// ---- searches ------------------------------------------------------------------------------

DBERROR CClientDB::OpenOwnSource(CQuery& result, CBase& real) {
  // Gives a result a source of its own, opened with the name and flags of this handle's real base.
  // If that fails, the shared members are given back and the error text is copied to this handle,
  // because SearchRec then deletes the result together with its source.
  CBase* source = result.RealBase();
  if (!source) return DBERROR_MEMORY;
  // It runs inside the search's read gate, which keeps every change of the
  // shared members out: the hand-over takes no state lock, as a thread
  // holding that lock may be waiting for the write gate.
  if (m_pState) m_pState->SetDBCommonMembers(&result);
  const DBERROR r = source->Open(real.FullName(), real.GetOpenFlags(), nullptr, nullptr);
  if (r != DBERROR_NULL) {
    if (m_pState) m_pState->ReleaseDBCommonMembers(&result);
    SetError(source->GetError());
  }
  return r;
}

// With a target, the result base is made new and attached to it, so the target must not have a
// base yet. Without one, this handle must itself be a query and is searched again in place. Flag
// 0x2000 makes the result open the file itself; otherwise it borrows this handle's real base. The
// result stays attached to the target even if the search fails, so the target still has to be
// closed.
DBERROR CClientDB::SearchRec(const char* fields, const char* expression, DWORD flags, CClientDB* target,
                             DWORD last) {
  if (!m_pBase) return DBERROR_UNKNOWN;
  CQuery* result = nullptr;
  if (target) {
    if (target->m_pBase) return DBERROR_MEMORY;
    target->m_resource.CopyFrom(&m_resource);
    if (m_pBase->IsRemote()) return SearchRecRemote(fields, expression, flags, target, last);
    CBase* real = RealBase();
    if (!real) return DBERROR_OPENFILE;
    if (flags & 0x2000) {
      result = new (std::nothrow) CQuery(real->GetDbType(), nullptr, 1024);
      if (!result) return DBERROR_MEMORY;
      // The result's own source opens the file on the shared members, as a
      // later base of the file does: with them it counts as open already,
      // and the search would never open it (no file, no records).
      if (DBERROR r = OpenOwnSource(*result, *real); r != DBERROR_NULL) {
        delete result;
        return r;
      }
    } else {
      // Type 0 goes with a real base that is handed in: this result reads the lender's base and
      // opens no file.
      result = new (std::nothrow) CQuery(0, real, 1024);
    }
    if (!result) return DBERROR_MEMORY;
    target->m_pBase = result;
    // The loan is recorded before the search runs, so that releasing the source finds this result
    // among its borrowers.
    if (!(flags & 0x2000)) LendRealBase(target);
  } else if (!m_pBase->IsQuery()) {
    SetError("缺少目标记录集");
    return DBERROR_UNKNOWN;
  }
  return m_pBase->Search(fields, expression, flags, result, last);
}

// Records a loan on both sides: the result points to the owner, and the owner lists the result.
// The lists stay one level deep. If B borrows from A and C is searched from B, C is listed under
// A; closing B leaves C open, while closing A closes both.
void CClientDB::LendRealBase(CClientDB* result) {
  std::lock_guard<std::mutex> guard(g_loanLock);
  // A result of a result reads the same real base: the handle that owns it
  // lends it.
  CClientDB* owner = m_pLender ? m_pLender : this;
  // A result with an earlier lender is taken off that list first; otherwise it would stand in two
  // lists, and the old lender would go on to close a result it no longer serves.
  if (result->m_pLender) Unlink(result, result->m_pLender->m_borrowers);
  result->m_pLender = owner;
  owner->m_borrowers.push_back(result);
}

// Ends the loans in both directions: this handle leaves its lender's list, and its own borrowers
// are closed if its local base is about to go. It must run while m_pBase is still set, because the
// base decides whether the borrowers have to close. A second call finds empty lists and does no
// more.
void CClientDB::EndLoans() {
  // Without a local base the results read a base they were handed (a
  // server gives a result the source it opened for it): they stay open.
  const bool baseGoes = m_pBase && !m_pBase->IsRemote();
  std::vector<CClientDB*> borrowers;
  {
    std::lock_guard<std::mutex> guard(g_loanLock);
    if (m_pLender) Unlink(this, m_pLender->m_borrowers);
    m_pLender = nullptr;
    // The list is moved out under the lock so that the closes below can run without it. Closing a
    // result may lead back into this method for that result, and locking a std::mutex again on the
    // same thread is not allowed.
    borrowers.swap(m_borrowers);
    // With its lender cleared, a borrower that is closed below does not look for itself in a list
    // that has already been emptied.
    for (CClientDB* result : borrowers) result->m_pLender = nullptr;
  }
  if (!baseGoes) return;
  // Each goes as if closed first; afterwards it answers as a closed handle.
  for (CClientDB* result : borrowers) {
    dbManage.Close(result, 0);
    // Written after the close and straight into the member, because that is where GetError looks
    // once the result has no base.
    result->m_strError = "检索结果的源表已关闭";
  }
}

// ---- index values and field loads ---------------------------------------------------------

LONG CClientDB::SearchFieldIndex(const char* expression) {
  if (!m_pBase) return 0;
  // The query is kept after the call, since GetItemValue and GetSubitemCount read their answers
  // from it. Each call replaces the one before, so item numbers from an earlier search must not be
  // used any longer.
  delete m_pIndexQuery;
  m_pIndexQuery = new (std::nothrow) CQuery(GetDbType(), m_strFullPath, nullptr, 1024);
  if (!m_pIndexQuery) return 0;
  // The query opens its own source on the file: no writer of this process
  // may be half-way through its index trees meanwhile.
  CDBState* state = m_pBase->IsRemote() ? nullptr : m_pState;
  if (state && !state->WaitRead(int(INFINITE))) return 0;
  const LONG found = m_pIndexQuery->SearchFieldIndex(expression);
  if (state) state->StopRead();
  return found;
}

// Works on the query left by the latest SearchFieldIndex; without one, value stays as it was.
void CClientDB::GetItemValue(LONG n, CString& value) {
  if (m_pIndexQuery) m_pIndexQuery->GetItemValue(int(n), value);
}

LONG CClientDB::GetSubitemCount(LONG n) { return m_pIndexQuery ? m_pIndexQuery->GetSubitemCount(int(n)) : 0; }

// The value must already carry its field info, which tells what to load. It is overwritten only on
// success, so after an error the caller still has the former content.
DBERROR CClientDB::LoadRecField(DWORD no, CRDFieldContent* value) {
  if (!value || !value->GetInfo() || !RealBase()) return DBERROR_RDFIELDMISS;
  // A record of this one value, filled in place (not reset) through the
  // manager's gate; the loaded content goes back into the caller's value.
  CRecBase one;
  one.Init(RealBase(), new CRDField[1], 1, 0);
  one[0]->Info().CopyInfo(*value->GetInfo());
  one[0]->GetFirstValue()->CopyContent(*value);
  const DBERROR r = dbManage.LoadRecByNoTo(this, no, &one, REC_LOAD_INTO);
  if (r == DBERROR_NULL) value->CopyContent(*one[0]->GetFirstValue());
  return r;
}

// A valueNo of 0 stands for the field as a whole: a copy of it is loaded and assigned back only on
// success. Any other number picks one value of the field and goes through the overload for single
// values. The field must already be present in the record, even if its content is not loaded.
DBERROR CClientDB::LoadRecField(CRecBase* record, WORD fieldNo, DWORD valueNo) {
  CRDField* holder = record ? record->GetByNo(fieldNo) : nullptr;
  if (!holder) return DBERROR_RDFIELDMISS;
  if (valueNo != 0) {
    CRDFieldContent* value = holder->GetValueByNo(valueNo);
    return value ? LoadRecField(record->GetNo(), value) : DBERROR_RDFIELDMISS;
  }
  if (!RealBase()) return DBERROR_RDFIELDMISS;
  CRecBase one;
  one.Init(RealBase(), new CRDField[1], 1, 0);
  one[0]->Info().CopyInfo(holder->Info());
  *one[0] = *holder;
  const DBERROR r = dbManage.LoadRecByNoTo(this, record->GetNo(), &one, REC_LOAD_INTO);
  if (r == DBERROR_NULL) *holder = *one[0];
  return r;
}

// Loads just the fields that are not loaded yet. A failure does not end the loop, so one bad field
// does not hold back the others; the first error is the one returned.
DBERROR CClientDB::LoadRecFields(CRecBase* record) {
  if (!record) return DBERROR_RDFIELDMISS;
  DBERROR first = DBERROR_NULL;
  for (int i = 0; i < record->GetFieldCount(); ++i) {
    CRDField& holder = record->ByIndex(i);
    if (holder.IsLoad()) continue;
    const DBERROR r = LoadRecField(record, holder.Info().m_wNo, 0);
    if (first == DBERROR_NULL) first = r;
  }
  return first;
}

// Lets this base prepare a parameter and sets it on the text table, with flags 3 for an import and
// 2 for an export. An error of the text table is copied to this handle, so the caller finds it on
// the handle it called.
DBERROR CClientDB::PrepareForImpExpText(CClientDB* textTable, int import) {
  CTextBaseParam param;
  param.m_dwFlags = import ? 3 : 2;
  if (DBERROR r = dbManage.PrepareForTextBase(this, &param); r != DBERROR_NULL) return r;
  const DBERROR r = dbManage.SetTextBaseParam(textTable, &param);
  if (r != DBERROR_NULL) SetError(textTable->GetError());
  // Done after success and failure alike, before param goes out of scope.
  param.m_listField.RemoveAll();  // this base's own fields
  return r;
}

// ---- index rebuilds ---------------------------------------------------------------------------

namespace {

// The size of the callers' local arrays. CollectFields stops at this count, so the index it hands
// out stays between 0 and 254, and matching fields beyond the 255th are left out.
constexpr int MAX_REBUILD_FIELDS = 255;

// Walks the field list and counts the fields that take accepts. The current count is passed as the
// slot to fill, so accepted fields end up without gaps: if only the first and fourth fields match,
// they land in slots 0 and 1. A null base gives 0.
template <class TTake>
int CollectFields(CBase* base, TTake take) {
  int count = 0;
  if (!base) return 0;
  for (POSITION pos = base->InitFieldHead(); pos && count < MAX_REBUILD_FIELDS;) {
    CFieldBase* field = base->GetNextField(pos);
    if (take(field, count)) ++count;
  }
  return count;
}

// Both arguments are evaluated before the call, so the step passed as next runs even if an earlier
// one failed.
DBERROR FirstError(DBERROR first, DBERROR next) { return first != DBERROR_NULL ? first : next; }

}  // namespace

// Gathers the number and kind of each indexed field, then has the manager create these indexes
// again with the same kinds. The two arrays run in parallel. Without a base or an indexed field it
// succeeds and the manager is not called.
DBERROR CClientDB::ReCreateAllFieldIndex(CLongAction* progress) {
  WORD numbers[MAX_REBUILD_FIELDS], kinds[MAX_REBUILD_FIELDS];
  WORD count = WORD(CollectFields(m_pBase, [&](CFieldBase* f, int i) {
    if (!f->Index()) return false;
    numbers[i] = f->GetNo();
    kinds[i] = f->IndexType();
    return true;
  }));
  return count ? dbManage.CreateFieldIndexByNo(this, numbers, kinds, count, progress) : DBERROR_NULL;
}

DBERROR CClientDB::ReCreateAllCodeIndex(CLongAction* progress) {
  WORD numbers[MAX_REBUILD_FIELDS];
  CStringList patterns;
  const int count = CollectFields(m_pBase, [&](CFieldBase* f, int i) {
    if (!f->CodeIndex()) return false;
    numbers[i] = f->GetNo();
    const char* pattern = f->GetCodeIndexPat();
    // A field without a pattern still adds an empty entry; leaving it out would shift the later
    // patterns to the wrong field numbers.
    patterns.AddTail(pattern ? pattern : "");
    return true;
  });
  return count ? dbManage.CreateCodeIndexByNo(this, numbers, patterns, progress) : DBERROR_NULL;
}

DBERROR CClientDB::ReCreateAllLevelIndex(CLongAction* progress) {
  WORD numbers[MAX_REBUILD_FIELDS], levels[MAX_REBUILD_FIELDS];
  const int count = CollectFields(m_pBase, [&](CFieldBase* f, int i) {
    if (!f->LevelIndex()) return false;
    numbers[i] = f->GetNo();
    levels[i] = f->IndexLevel();
    return true;
  });
  return count ? dbManage.CreateLevelIndexByNo(this, numbers, levels, short(count), progress) : DBERROR_NULL;
}

DBERROR CClientDB::ReCreateAllTextIndex(CLongAction* progress) {
  WORD numbers[MAX_REBUILD_FIELDS];
  const int count = CollectFields(m_pBase, [&](CFieldBase* f, int i) {
    if (!f->TextIndex()) return false;
    numbers[i] = f->GetNo();
    return true;
  });
  return count ? dbManage.CreateFullTextIndexByNo(this, numbers, short(count), 0, progress) : DBERROR_NULL;
}

// Attempts all four rebuilds and returns the earliest error: if the code and text rebuilds both
// fail, the caller gets the error of the code rebuild, and the level rebuild between them has
// still run.
DBERROR CClientDB::ReCreateAllIndex(CLongAction* progress) {
  DBERROR r = ReCreateAllFieldIndex(progress);
  r = FirstError(r, ReCreateAllCodeIndex(progress));
  r = FirstError(r, ReCreateAllLevelIndex(progress));
  return FirstError(r, ReCreateAllTextIndex(progress));
}

// The numbers are collected first and the manager is called afterwards, so the field list is not
// altered while it is being walked.
DBERROR CClientDB::DeleteAllFieldIndex() {
  WORD numbers[MAX_REBUILD_FIELDS];
  const int count = CollectFields(m_pBase, [&](CFieldBase* f, int i) {
    if (!f->Index()) return false;
    numbers[i] = f->GetNo();
    return true;
  });
  return count ? dbManage.DeleteFieldIndexByNo(this, numbers, WORD(count)) : DBERROR_NULL;
}

DBERROR CClientDB::DeleteAllCodeIndex() {
  WORD numbers[MAX_REBUILD_FIELDS];
  const int count = CollectFields(m_pBase, [&](CFieldBase* f, int i) {
    if (!f->CodeIndex()) return false;
    numbers[i] = f->GetNo();
    return true;
  });
  return count ? dbManage.DeleteCodeIndexByNo(this, numbers, WORD(count)) : DBERROR_NULL;
}

// Field and code deletions are skipped when no field has such an index. Level and text deletions
// go to the manager without that test, so whatever it answers for a missing index counts towards
// the result.
DBERROR CClientDB::DeleteAllIndex() {
  DBERROR r = DeleteAllFieldIndex();
  r = FirstError(r, DeleteAllCodeIndex());
  r = FirstError(r, dbManage.DeleteLevelIndexEx(this));
  return FirstError(r, dbManage.DeleteTextIndex(this));
}

// ---- external files ------------------------------------------------------------------------

int CClientDB::ExtRootOf(CFieldBase* field, CString& path) {
  // Only a field of type A, or one with the external file flag, has a folder of its own. For
  // others, and for a null field, path is left untouched.
  if (!field || !(field->GetType() == 'A' || field->IsExternFileFlagSet())) return 0;
  const char* folder = field->GetEnv("EXTPATH=");
  // A field without an EXTPATH= entry goes on with an empty path. The leading :: below is needed,
  // because the member GetFullPath would otherwise hide the free function.
  path = folder ? folder : "";
  ::GetFullPath(m_strFullPath, path);
  path.Trim();
  return 1;
}

// Joins the field's external folder and the first value of the field in the record at this
// position, counted from 1. A root /data/pic/ and a value a.jpg give /data/pic/a.jpg; no separator
// is added, so the root has to end with one. The path is emptied first and stays empty on each
// failure, be it a missing record, a null value or a field without external files.
int CClientDB::ExtFullOf(CFieldBase* field, LONG position, CString& path) {
  path.Empty();
  CString root;
  if (position < 1 || !ExtRootOf(field, root)) return 0;
  CRecBase record;
  if (dbManage.LoadRecByOrderTo(this, DWORD(position), &record, 0) != DBERROR_NULL) return 0;
  CRDField* value = record.GetByNo(field->GetNo());
  CRDFieldContent* content = value ? value->GetFirstValue() : nullptr;
  if (!content || content->IsNull() || !content->AsString()) return 0;
  path = root + CString(content->AsString(), int(content->GetLength()));
  path.Trim();
  return 1;
}

// The order counts from 1. It is tested before the cast to WORD, which would turn -1 into 65535.
int CClientDB::GetExtRootPath(int order, CString& path) {
  return m_pBase && order > 0 ? ExtRootOf(m_pBase->GetFieldByOrder(WORD(order)), path) : 0;
}
int CClientDB::GetExtRootPath(const char* field, CString& path) {
  return m_pBase ? ExtRootOf(m_pBase->GetFieldByName(field), path) : 0;
}
// Emptied here as well, because without a base or with an order below 1 ExtFullOf is not reached
// and the caller would keep an old path.
int CClientDB::GetExtFullPath(int order, LONG position, CString& path) {
  path.Empty();
  return m_pBase && order > 0 ? ExtFullOf(m_pBase->GetFieldByOrder(WORD(order)), position, path) : 0;
}
int CClientDB::GetExtFullPath(const char* field, LONG position, CString& path) {
  path.Empty();
  return m_pBase ? ExtFullOf(m_pBase->GetFieldByName(field), position, path) : 0;
}
