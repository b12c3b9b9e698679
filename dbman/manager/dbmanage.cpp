// The database manager facade (see dbmanage.h).
#include "dbman/manager/dbmanage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

#include "dbcore/record/recno.h"
#include "dbcore/record/recbase.h"
#include "dbcore/util/basedll.h"
#include "dbcore/util/longaction.h"
#include "dbman/manager/multisearch.h"
#include "dbman/manager/usermanage.h"
#include "query/odbc/odbccatalog.h"
#include "query/result/query.h"
#include "query/text/textbase.h"

IMPLEMENT_DYNAMIC(CDatabaseManage, CObject)

extern "C" int InitDbManDll() { return InitBaseDll() ? 1 : 0; }

namespace {

bool IsNetPath(const char* path) {
  return path && (path[0] == '/' || path[0] == '\\') && (path[1] == '/' || path[1] == '\\');
}

}  // namespace

CDatabaseManage::CDatabaseManage() { g_pUserMan = new CUserManage; }

CDatabaseManage::~CDatabaseManage() {
  delete g_pUserMan;
  g_pUserMan = nullptr;
  DeleteContents();
  while (!m_listState.IsEmpty()) delete static_cast<CDBState*>(m_listState.RemoveHead());
}

void CDatabaseManage::DeleteContents() {
  // Background searches open and close tables through this manager: they
  // end before the lock is taken.
  CBackgroundSearch::StopAll();
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  for (;;) {
    CClientDB* h = nullptr;
    {
      std::lock_guard<std::mutex> clients(m_clientsLock);
      if (m_listClient.IsEmpty()) break;
      h = static_cast<CClientDB*>(m_listClient.GetHead());
    }
    // The number stays taken until the handle has left its file's users: an
    // open meanwhile must not be given it.
    if (!h->m_pBase || !h->m_pBase->IsRemote()) Close(h, 0);
    DeleteClientCore(h, 0, 0);
  }
}

// ---- handles and states -------------------------------------------------------------

bool CDatabaseManage::AddClient(CClientDB* h) {
  std::lock_guard<std::mutex> clients(m_clientsLock);
  if (!h || m_listClient.Find(h)) return false;
  WORD number = 1;
  POSITION pos = m_listClient.GetHeadPosition();
  POSITION before = nullptr;
  while (pos) {
    POSITION at = pos;
    CClientDB* other = static_cast<CClientDB*>(m_listClient.GetNext(pos));
    if (other->m_nClientNo > number) {
      before = at;
      break;
    }
    if (other->m_nClientNo == number) ++number;
  }
  h->m_nClientNo = number;
  if (before)
    m_listClient.InsertBefore(before, h);
  else
    m_listClient.AddTail(h);
  return true;
}

void CDatabaseManage::DeleteClientCore(CClientDB* h, int close, int destroy) {
  if (!h) return;
  {
    std::lock_guard<std::mutex> clients(m_clientsLock);
    if (POSITION pos = m_listClient.Find(h)) m_listClient.RemoveAt(pos);
  }
  if (close && h->m_pBase && !h->m_pBase->IsClosed()) Close(h, 0);
  if (destroy) delete h;
}

CDBState* CDatabaseManage::GetDBState(const char* path) {
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  for (POSITION pos = m_listState.GetHeadPosition(); pos;) {
    CDBState* state = static_cast<CDBState*>(m_listState.GetNext(pos));
    // Names are case-sensitive here: one file, one spelling.
    if (strcmp(state->GetPath(), path ? path : "") == 0) return state;
  }
  return nullptr;
}

void CDatabaseManage::RemoveDBState(CDBState* state) {
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  state->LockState();
  const bool free = DetachDBState(state);
  state->UnlockState();
  if (free) delete state;
}

bool CDatabaseManage::DetachDBState(CDBState* state) {
  if (POSITION pos = m_listState.Find(state)) m_listState.RemoveAt(pos);
  state->m_bRemoved = 1;  // pinned opens see it when they get the state lock
  return state->m_nPins == 0;  // else the last of them deletes it
}

void CDatabaseManage::Unpin(CDBState* state) {
  if (--state->m_nPins == 0 && state->m_bRemoved) delete state;
}

void (*CDatabaseManage::s_pAfterPin)(CDBState*) = nullptr;
void (*CDatabaseManage::s_pInSearchGate)(CDBState*) = nullptr;

CDBState* CDatabaseManage::JoinOpenState(CClientDB* h) {
  for (;;) {
    CDBState* state = nullptr;
    {
      std::unique_lock<std::recursive_mutex> lock(m_lock);
      state = GetDBState(h->m_strFullPath);
      if (!state || state->GetKind() != 2) return nullptr;
      ++state->m_nPins;
    }
    // The pin keeps the object; its state lock, taken without the manager
    // lock, tells whether the file is still open here.
    if (s_pAfterPin) s_pAfterPin(state);
    const bool listed = !AddClient(h);  // the number first: the state lock is held only briefly
    state->LockState();
    // A save-as under another name may have renamed the state meanwhile.
    const bool gone = state->m_bRemoved || strcmp(state->GetPath(), h->m_strFullPath) != 0;
    if (!gone && state->IsOpen()) {
      state->AddUser(h->m_nClientNo, 2);
      h->m_pState = state;
      // The user entry keeps the state now; as the state lock is held, it
      // cannot be the one being removed, so the pin just goes.
      --state->m_nPins;
      state->UnlockState();
      return state;
    }
    state->UnlockState();
    if (!listed) DeleteClientCore(h, 0, 0);  // the full way registers it again
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    Unpin(state);
    // A file closed or renamed meanwhile is looked up again; one whose first
    // base has not made the shared members yet opens the full way.
    if (!gone) return nullptr;
  }
}

DWORD CDatabaseManage::OpenTableCount() {
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  return DWORD(m_listState.GetCount());
}

DWORD CDatabaseManage::ClientCount() {
  std::lock_guard<std::mutex> clients(m_clientsLock);
  return DWORD(m_listClient.GetCount());
}

int CDatabaseManage::IsRemote(CClientDB* h) { return h && h->m_pBase && h->m_pBase->IsRemote() ? 1 : 0; }

CDBState* CDatabaseManage::AcquireState(CClientDB* h, const CString& path,
                                        std::unique_lock<std::recursive_mutex>& lock) {
  for (;;) {
    CDBState* state = GetDBState(path);
    if (!state) {
      state = h->NewState(path);
      if (!state) return nullptr;
      m_listState.AddTail(state);
    }
    if (state->TryLockState()) return state;
    // Exclusive work holds the state lock: wait for it without the manager
    // lock, then look again (the state may be gone by then).
    ++state->m_nPins;
    lock.unlock();
    state->LockState();
    state->UnlockState();
    lock.lock();
    Unpin(state);
  }
}

// ---- gates ----------------------------------------------------------------------------

int CDatabaseManage::Enter(CDBState* state, int gate) {
  if (!state) return 0;
  switch (gate) {
    case GATE_READ:
      return state->WaitRead(int(INFINITE));
    case GATE_WRITE:
      return state->WaitWrite(int(INFINITE));
    default:
      return state->WaitUniqueWrite(int(INFINITE));
  }
}

void CDatabaseManage::Leave(CDBState* state, int gate) {
  switch (gate) {
    case GATE_READ:
      state->StopRead();
      break;
    case GATE_WRITE:
      state->StopWrite();
      break;
    default:
      state->StopUniqueWrite();
      break;
  }
}

namespace {

// A reader's base sees records other handles of the file added since: its
// visible count follows the shared header.
void FollowSharedCount(CBase* base) {
  if (!base->IsQuery() && base->GetDbType() == 2 && base->SortType() <= 2) base->ReOpen(0);
}

// True when Flush of the local base writes nothing: a result follows its
// source, and a table opened without the right to update has no changes.
bool CannotWriteBack(CBase* base) {
  for (int depth = 0; depth < 8; ++depth) {
    if (!base) return true;
    if (base->IsRemote()) return false;
    if (!base->IsQuery()) return !base->CanUpdate();
    base = base->RealBase();
  }
  return false;
}

}  // namespace

template <class TOp>
DBERROR CDatabaseManage::Route(CClientDB* h, int gate, bool refresh, TOp op) {
  if (!h) return DBERROR_UNKNOWN;
  CBase* base = h->m_pBase;
  if (base && base->IsRemote()) return op(base);
  if (!base) return DBERROR_OPENFILE;
  CDBState* state = h->m_pState;
  if (!state || !Enter(state, gate)) return base->FormError(DBERROR_ACCESSDENY);
  state->SetMayChangeMembers(base);
  FollowSharedCount(base);
  const DBERROR r = op(base);
  Leave(state, gate);
  if (refresh) state->SetMayChangeMembers(base);
  return r;
}

// ---- open, create, close --------------------------------------------------------------

// A local base is tied to its file's state, the client list and the results
// that read it: a new base over it would leak it with all of those. Such a
// handle is refused as a search target holding a base is, before its path
// changes; a remote base is let go by the remote open itself, and by a
// local open or create once its path is good (its login has no connection
// then, so neither has the base: it goes without an exchange).
bool CDatabaseManage::HoldsLocalBase(CClientDB* h) { return h->m_pBase && !h->m_pBase->IsRemote(); }

DBERROR CDatabaseManage::Open(CClientDB* h, const char* path, DWORD mode, const char* fields,
                              const char* expression) {
  if (!h) return DBERROR_UNKNOWN;
  if (HoldsLocalBase(h)) return DBERROR_MEMORY;
  if (!h->CreateDBConnect()) return DBERROR_CONNECT;
  if (IsNetPath(path) || h->m_pConnect->IsRemote()) return h->OpenDB(path, mode, fields, expression, nullptr);
  // The path check reads the user manager's tables, whose locks are held
  // while those tables open and close through this manager: it runs before
  // the manager lock is taken, never inside it.
  if (!h->FormFilePath(path, nullptr)) {
    CString text;
    text.Format("%s是无效路径", path ? path : "");
    h->SetError(text);
    return DBERROR_FILE;
  }
  h->ReleaseRemoteBase();
  // A later native base of a file open here opens without the manager lock
  // and the state lock: its user entry keeps the state in the list and
  // exclusive work out, and the handle takes the gate its open needs.
  // Opens of other kinds, and the first base of a file, which makes the
  // shared members, hold both throughout.
  if (!(mode & CLIENT_OPEN_NOSTATE) && CClientDB::OpensNativeBase(path, mode)) {
    if (CDBState* state = JoinOpenState(h)) return CloseFailed(h, h->OpenDB(path, mode, fields, expression, state));
  }
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  CDBState* state = nullptr;
  if (!(mode & CLIENT_OPEN_NOSTATE)) {
    state = AcquireState(h, h->m_strFullPath, lock);
    if (!state) return DBERROR_MEMORY;
    AddClient(h);
    state->AddUser(h->m_nClientNo, 2);
    h->m_pState = state;
  }
  const DBERROR r = h->OpenDB(path, mode, fields, expression, state);
  if (state) state->UnlockState();
  return CloseFailed(h, r);
}

DBERROR CDatabaseManage::Create(CClientDB* h, const char* path, DWORD mode, CLongAction* progress) {
  if (!h) return DBERROR_UNKNOWN;
  if (HoldsLocalBase(h)) return DBERROR_MEMORY;
  if (!h->CreateDBConnect()) return DBERROR_CONNECT;
  const char* filePath = path;
  if ((mode & CLIENT_OPEN_ODBC) && path) filePath = reinterpret_cast<const CODIInfo*>(path)->m_strInfoPath;
  if (IsNetPath(filePath) || h->m_pConnect->IsRemote()) return h->CreateDB(path, mode, progress);
  if (!h->FormFilePath(filePath, nullptr)) {  // outside the manager lock, as in Open
    CString text;
    text.Format("%s是无效路径", filePath ? filePath : "");
    h->SetError(text);
    return DBERROR_FILE;
  }
  h->ReleaseRemoteBase();
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  if (GetDBState(h->m_strFullPath)) {
    h->SetError(DBErrorByNo(DBERROR_ACCESSDENY));
    return DBERROR_ACCESSDENY;
  }
  CDBState* state = h->NewState(h->m_strFullPath);
  if (!state) return DBERROR_MEMORY;
  m_listState.AddTail(state);
  AddClient(h);
  state->AddUser(h->m_nClientNo, 1);
  h->m_pState = state;
  state->WaitWrite(int(INFINITE));
  DBERROR r = h->CreateDB(path, mode, progress);
  // Handles that open the path while this one builds it share its members.
  if (r == DBERROR_NULL) state->SetCommonMembers(h->m_pBase);
  state->StopWrite();
  return CloseFailed(h, r);
}

DBERROR CDatabaseManage::CloseFailed(CClientDB* h, DBERROR r) {
  if (r == DBERROR_NULL) return r;
  const CString error = h->GetError();
  Close(h, 0);
  h->m_strError = error;
  return r;
}

DBERROR CDatabaseManage::Close(CClientDB* h, DWORD mode) {
  if (!h) return DBERROR_NULL;
  h->EndLoans();  // results that read this base close before it
  // A combined result goes with the background part that fills it, which
  // needs this manager's lock to end: it ends first.
  if (h->m_pBackground && h->m_pBackground->Owner() == h->m_pBase) h->StopBackgroundSearch();
  // Pending writes of a base that leaves shared members behind go out first,
  // under the write gate and before the manager lock. A base that cannot
  // change its file has none, and does not wait for the other users' readers.
  if (CDBState* state = h->m_pState; state && h->m_pBase && !h->m_pBase->IsRemote() &&
                                     !CannotWriteBack(h->m_pBase) && state->UserCount() > 1) {
    state->WaitWrite(int(INFINITE));
    h->m_pBase->Flush();
    state->StopWrite();
  }
  CBase* base = h->m_pBase;
  // A remote close is an exchange with the server and touches none of the
  // lists: it runs outside the manager lock, which a server in this very
  // process needs to answer it.
  if (base && base->IsRemote()) {
    if (base->Close(mode) == DBERROR_NULL) {
      delete base;
      h->m_pBase = nullptr;
      if (h->m_bOwnsConnect) delete h->m_pConnect;
      h->m_pConnect = nullptr;
      h->m_bOwnsConnect = 0;
      h->m_resource.Reset();
    }
    return DBERROR_NULL;
  }
  CDBState* state = h->m_pState;
  std::unique_lock<std::recursive_mutex> lock(m_lock, std::defer_lock);
  // A handle that is not the file's last user leaves without the manager
  // lock: the others' entries keep the state in the list. Its base is then
  // cut off from the shared members and closes only its own handles.
  bool left = false;
  if (state) {
    state->LockState();
    if (state->UserCount() > 1 && state->RemoveUser(h->m_nClientNo)) {
      if (base && (!h->IsQuery() || h->IsAutoQuery())) state->InitDBCommonMembers(base);
      left = true;
    }
    state->UnlockState();
  }
  if (!left) {
    lock.lock();
    if (state) {
      state->LockState();
      state->RemoveUser(h->m_nClientNo);
      if (!state->NoUser()) {
        if (base && (!h->IsQuery() || h->IsAutoQuery())) state->InitDBCommonMembers(base);
        state->UnlockState();
      } else {
        const bool free = DetachDBState(state);
        state->UnlockState();
        if (free) delete state;
      }
    }
  }
  if (base) {
    base->Close(mode);
    delete base;
    h->m_pBase = nullptr;
  }
  if (state && !(mode & 2)) DeleteClientCore(h, 0, 0);
  h->m_pState = nullptr;
  if (!(mode & 2)) {
    h->m_resource.Reset();
    h->FreeTableGroups();
    if (h->m_bOwnsConnect) delete h->m_pConnect;
    h->m_pConnect = nullptr;
    h->m_bOwnsConnect = 0;
  }
  return DBERROR_NULL;
}

DBERROR CDatabaseManage::ReOpen(CClientDB* h, DWORD mode) {
  if (!h) return DBERROR_UNKNOWN;
  CBase* base = h->m_pBase;
  if (base && base->IsRemote()) return base->ReOpen(mode);
  if (!base) return DBERROR_OPENFILE;
  CDBState* state = h->m_pState;
  const int gate = (mode & 1) ? GATE_UNIQUE : GATE_READ;
  if (!state || !Enter(state, gate)) return base->FormError(DBERROR_ACCESSDENY);
  const DBERROR r = base->ReOpen(mode);
  if (gate == GATE_UNIQUE) state->SetCommonMembers(base);
  Leave(state, gate);
  return r;
}

DBERROR CDatabaseManage::Save(CClientDB* h, DWORD mode, CLongAction* progress) {
  return Route(h, GATE_UNIQUE, false, [&](CBase* b) {
    const DBERROR r = b->Save(mode, progress);
    if (!b->IsRemote()) h->m_pState->SetCommonMembers(b);
    return r;
  });
}

DBERROR CDatabaseManage::Pack(CClientDB* h, DWORD mode, CLongAction* progress) {
  if (h && h->m_pBase && h->m_pBase->IsQuery() && !h->m_pBase->IsRemote()) return h->m_pBase->Pack(mode, progress);
  return Route(h, GATE_UNIQUE, false, [&](CBase* b) {
    if (b->IsRemote()) return b->Pack(mode, progress);
    h->m_pState->Init();
    const DBERROR r = b->Pack(mode, progress);
    h->m_pState->SetCommonMembers(b);
    return r;
  });
}

DBERROR CDatabaseManage::Clear(CClientDB* h, DWORD mode, CLongAction* progress) {
  return Route(h, GATE_UNIQUE, false, [&](CBase* b) {
    if (b->IsRemote()) return b->Clear(mode, progress);
    h->m_pState->Init();
    const DBERROR r = b->Clear(mode, progress);
    h->m_pState->SetCommonMembers(b);
    return r;
  });
}

namespace {

template <class TSave>
DBERROR SaveAsCore(CDatabaseManage& manager, std::recursive_mutex& managerLock, CClientDB* h, const char* path,
                   bool publish, TSave save) {
  if (!h) return DBERROR_UNKNOWN;
  if (IsNetPath(path)) {
    if (h->GetBase()) h->GetBase()->FormError(DBERROR_FILE);
    return DBERROR_FILE;
  }
  CBase* base = h->GetBase();
  if (base && base->IsRemote()) return save(base, path);
  if (!base) return DBERROR_OPENFILE;
  // Path checks outside the manager lock, as in Open.
  const CString oldPath = h->FullPath();
  CString newPath;
  if (!h->FormFilePath(path, nullptr)) {
    h->FormFilePath(oldPath, nullptr);
    CString text;
    text.Format("%s是无效路径", path ? path : "");
    h->SetError(text);
    return DBERROR_FILE;
  }
  newPath = h->FullPath();
  h->FormFilePath(oldPath, nullptr);
  std::unique_lock<std::recursive_mutex> lock(managerLock);
  if (manager.GetDBState(newPath)) return base->FormError(DBERROR_ACCESSDENY);
  CDBState* own = h->GetCommInfo();
  CDBState* temporary = h->NewState(newPath);
  if (!temporary) return DBERROR_MEMORY;
  if (!own || !temporary->WaitUniqueWrite(int(INFINITE))) {
    delete temporary;
    return base->FormError(DBERROR_ACCESSDENY);
  }
  if (!own->WaitUniqueWrite(int(INFINITE))) {
    temporary->StopUniqueWrite();
    delete temporary;
    return base->FormError(DBERROR_ACCESSDENY);
  }
  // The base writes at the real path the handle formed (a resource path
  // names no place on disk by itself).
  const DBERROR r = save(base, (const char*)newPath);
  if (publish) own->SetCommonMembers(base);
  if (r == DBERROR_NULL) own->SetPath(newPath);
  own->StopUniqueWrite();
  temporary->StopUniqueWrite();
  delete temporary;
  lock.unlock();
  if (r == DBERROR_NULL) h->FormFilePath(path, nullptr);
  return r;
}

}  // namespace

DBERROR CDatabaseManage::SaveAs(CClientDB* h, const char* path) {
  return SaveAsCore(*this, m_lock, h, path, true, [&](CBase* b, const char* to) { return b->SaveAs(to); });
}

DBERROR CDatabaseManage::SaveAsWithTextIndex(CClientDB* h, const char* path, const char* current,
                                             const char* append, const char* merge) {
  return SaveAsCore(*this, m_lock, h, path, false,
                    [&](CBase* b, const char* to) { return b->SaveAsWithTextIndex(to, current, append, merge); });
}

DBERROR CDatabaseManage::Delete(CClientDB* h, DWORD mode) {
  if (!h) return DBERROR_UNKNOWN;
  CBase* base = h->m_pBase;
  if (!base) return DBERROR_OPENFILE;
  if (base->IsRemote()) return base->Delete(mode);  // an exchange: outside the lock, as Close
  h->EndLoans();
  // The handle may go below: its background part ends outside the lock.
  if (h->m_pBackground && h->m_pBackground->Owner() == base) h->StopBackgroundSearch();
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  CDBState* state = h->m_pState;
  if (!state) {
    DeleteClientCore(h, 0, 1);
    return DBERROR_NULL;
  }
  if (!state->WaitUniqueWrite(int(INFINITE))) return base->FormError(DBERROR_ACCESSDENY);
  const DBERROR r = base->Delete(mode);
  state->Init();
  state->RemoveUser(h->m_nClientNo);
  const bool last = state->NoUser();
  // Out of the list while its state lock is held, so that no open waiting
  // for that lock joins the deleted file.
  const bool free = last && DetachDBState(state);
  state->StopUniqueWrite();  // every gate is given back before the state goes
  if (last) {
    if (free) delete state;
    h->m_pState = nullptr;
  }
  DeleteClientCore(h, 0, 0);
  h->m_pState = nullptr;
  delete h;
  return r;
}

// ---- import and export ------------------------------------------------------------------

DBERROR CDatabaseManage::Import(CClientDB* h, const char* path, DWORD position, DWORD flags) {
  if (!h) return DBERROR_UNKNOWN;
  CClientDB source;
  DBERROR r = Open(&source, path, 0, nullptr, nullptr);
  if (r != DBERROR_NULL) {
    h->SetError(source.GetError());
    return r;
  }
  if (source.GetDbType() == 8 && (r = h->PrepareForImpExpText(&source, 1)) != DBERROR_NULL) return r;
  return ImportRecords(h, &source, nullptr, 0, position, flags, nullptr, nullptr);
}

DBERROR CDatabaseManage::Export(CClientDB* h, const char* path, CRange* ranges, LONG count, DWORD flags) {
  if (!h) return DBERROR_UNKNOWN;
  struct stat info;
  if (!path || stat(path, &info) != 0 || (flags & 2)) flags |= 8;
  CClientDB target;
  DBERROR r = (flags & 8) ? Create(&target, path, 0, nullptr) : Open(&target, path, 0, nullptr, nullptr);
  if (r != DBERROR_NULL) {
    h->SetError(target.GetError());
    return r;
  }
  if (target.GetDbType() == 8) {
    if ((r = h->PrepareForImpExpText(&target, 0)) != DBERROR_NULL) return r;
  } else if (flags & 8) {
    CBase* from = h->GetBase();
    if (!from) return DBERROR_OPENFILE;
    for (POSITION pos = from->InitFieldHead(); pos;) {
      CFieldBase* field = from->GetNextField(pos);
      if (!target.IsSupportType(field->GetType())) continue;
      CFieldBase* copy = target.NewField();
      if (!copy) return DBERROR_MEMORY;
      copy->CopyFrom(field);
      if (flags & 4) {
        copy->SetFlags(copy->GetFlags() & ~DWORD(0x2 | 0x10 | 0x80 | 0x100));
      }
      if (copy->NeedLen(target.GetBase()->GetTypeMap()) && copy->GetWidth() > target.TypeMaxLen(copy->GetType()))
        copy->SetWidth(target.TypeMaxLen(copy->GetType()));
      r = target.AddFieldByOrder(copy, 0, 0);
      delete copy;
      if (r != DBERROR_NULL) {
        h->SetError(target.GetError());
        return r;
      }
    }
    if (target.GetFieldCount() == 0) return DBERROR_NULL;
    if ((r = Save(&target, 0, nullptr)) != DBERROR_NULL) {
      h->SetError(target.GetError());
      return r;
    }
  }
  if (!(flags & 1)) return DBERROR_NULL;
  return ImportRecords(&target, h, ranges, DWORD(count), 0, flags, nullptr, nullptr);
}

DBERROR CDatabaseManage::ImportRecords(CClientDB* target, CClientDB* source, CRange* ranges, DWORD count,
                                       DWORD position, DWORD flags, CRecConvertList* converters,
                                       CLongAction* progress) {
  if (!target || !source) return DBERROR_UNKNOWN;
  target->SetError("");
  source->SetError("");
  if (!target->GetBase() || !source->GetBase()) return DBERROR_OPENFILE;
  CRange whole;
  if (!ranges || count == 0) {
    whole.m_nStart = 1;
    whole.m_nEnd = source->GetTotalRec();
    ranges = &whole;
    count = 1;
  }
  const DWORD batchSize = CBase::GetBlockFetchSize();
  const bool text = source->GetDbType() == 8 || target->GetDbType() == 8;
  CString warning;
  DWORD skipped = 0;
  DBERROR last = DBERROR_NULL;
  auto note = [&](CClientDB* from, DWORD missing) {
    const char* error = from->GetError();
    if (missing > 0 && error && *error) {
      if (skipped < ERRORMSG_MAX_COUNT) {
        warning += error;
        warning += "\n";
      }
    }
    skipped += missing;
  };
  for (DWORD i = 0; i < count && last != DBERROR_EOF; ++i) {
    for (DWORD start = ranges[i].m_nStart; start <= ranges[i].m_nEnd && last != DBERROR_EOF;) {
      CRange block;
      block.m_nStart = start;
      block.m_nEnd = std::min<DWORD>(start + batchSize, ranges[i].m_nEnd);
      const DWORD span = block.m_nEnd - block.m_nStart + 1;
      CMoreRecord batch(source->GetBase(), 0, nullptr);
      DWORD loaded = 1;  // in: one range; out: the records loaded
      last = LoadRecs(source, &block, loaded, &batch, 0x8020, nullptr);
      if (last != DBERROR_NULL && last != DBERROR_EOF) {
        target->SetError(source->GetError());
        return last;
      }
      if (loaded < span && last != DBERROR_EOF) note(source, span - loaded);
      if (loaded > 0) {
        if (text)
          batch.SetDB(target->GetBase());
        else
          batch.Convert(target->GetBase(), converters);
        DWORD written = loaded;
        const DBERROR w = (flags & 0x10) ? ModifyAddRecs(target, &batch, written, position, 0x7080, nullptr)
                                         : AddRecords(target, &batch, written, position, 0x7000, nullptr);
        source->SetError(target->GetError());
        if (w != DBERROR_NULL) return w;
        if (position) position += span;
        if (written < loaded) note(source, loaded - written);
      }
      if (progress) {
        if (progress->IsCanceled()) {
          target->SetError(DBErrorByNo(DBERROR_CANCEL));
          source->SetError(target->GetError());
          return DBERROR_CANCEL;
        }
        progress->Increase(LONG(span));  // calls back
      }
      start = block.m_nEnd + 1;
    }
  }
  CBase* real = target->RealBase();
  if (real && real->Head() && (real->DBFlag() & 0x10000)) CompleteTextIndex(target, 0, progress);
  target->Flush();
  if (skipped > 0) {
    target->SetError(warning);
    source->SetError(warning);
  }
  return DBERROR_NULL;
}

// ---- searches and the full-text index -------------------------------------------------------

DBERROR CDatabaseManage::Search(CClientDB* h, const char* fields, const char* expression, DWORD flags,
                                CClientDB* target, DWORD last) {
  if (!h || !h->m_pBase) return DBERROR_UNKNOWN;
  // A target that holds an open base is refused before anything of it
  // changes: its path, login and shared state stay its own. A closed
  // remote base (the result of a failed remote search, which the server
  // holds nothing for) goes first, as a remote open lets one go; a search
  // into its own source keeps the source.
  if (target && target != h && target->m_pBase && target->m_pBase->IsRemote() && target->m_pBase->IsClosed())
    target->ReleaseRemoteBase();
  if (target && target->m_pBase) return DBERROR_MEMORY;
  if (target) {
    target->m_strFullPath = h->m_strFullPath;
    if (!target->m_pConnect) {
      CDBConnect* copy = nullptr;
      if (h->m_pConnect) {
        if (DBERROR r = h->m_pConnect->Duplicate(copy); r != DBERROR_NULL) return r;
      } else if (!target->CreateDBConnect()) {
        return DBERROR_MEMORY;
      }
      if (copy) {
        target->m_pConnect = copy;
        target->m_bOwnsConnect = 1;
      }
    }
  }
  if (h->m_pBase->IsRemote()) return h->SearchRec(fields, expression, flags, target, last);
  if (h->m_pBase->IsQuery() && h->m_pBase->GetTableCount() != 1)
    return h->SearchAgain(fields, expression, flags, target, last);
  CDBState* state = h->m_pState;
  if (!state) return h->m_pBase->FormError(DBERROR_ACCESSDENY);
  if (target) {
    AddClient(target);
    state->AddUser(target->m_nClientNo, 2);
    target->m_pState = state;
  }
  if (!state->WaitRead(int(INFINITE))) return h->m_pBase->FormError(DBERROR_ACCESSDENY);
  if (s_pInSearchGate && target) s_pInSearchGate(state);
  FollowSharedCount(h->m_pBase);
  const DBERROR r = h->SearchRec(fields, expression, flags, target, 1);
  state->StopRead();
  // A target whose search failed holds no result: it is closed again, as a
  // failed open is, so it neither reads the source nor stays tied to it
  // (its user entry, its link and its place in the list go). Its login and
  // the resource record its search gave it stay: a server sends that with
  // the answer.
  if (target && r != DBERROR_NULL && r != DBERROR_NOTREADY) {
    const CString error = h->GetError();
    Close(target, 2);
    DeleteClientCore(target, 0, 0);
    target->m_strError = error;
  }
  return r;
}

DBERROR CDatabaseManage::CompleteTextIndex(CClientDB* h, DWORD flags, CLongAction* progress) {
  if (!h) return DBERROR_UNKNOWN;
  CBase* base = h->m_pBase;
  if (!base) return DBERROR_OPENFILE;
  if (base->IsRemote()) return base->CompleteTextIndex(flags, progress);
  CDBState* state = h->m_pState;
  if (!state) return DBERROR_UNKNOWN;
  if (!state->WaitWrite(int(INFINITE))) return base->FormError(DBERROR_ACCESSDENY);
  DBERROR r = DBERROR_NULL;
  CBase* real = base->RealBase();
  if (real && real->Head() && (real->DBFlag() & 0x10000) && !(real->DBFlag() & (0x200000 | 0x400000))) {
    // The merge runs inside the gate: records added meanwhile wait, so
    // none can be lost between the two indexes.
    r = real->AppendAllTextIndex(0, progress);
    if (r == DBERROR_NULL && real->TextIndex_NeedMerge(flags)) r = real->TextIndex_Merge(progress);
  }
  state->StopWrite();
  state->SetMayChangeMembers(base);
  return r;
}

DBERROR CDatabaseManage::OptimizeTextIndex(CClientDB* h, DWORD flags, CLongAction* progress) {
  if (!h) return DBERROR_UNKNOWN;
  CBase* base = h->m_pBase;
  if (!base) return DBERROR_OPENFILE;
  if (base->IsRemote()) return base->OptimizeTextIndex(flags, progress);
  if (flags & 0x400) flags |= 0x200;
  if (flags & 0x20000) flags |= 0x10000;
  if (DBERROR r = CompleteTextIndex(h, flags, progress); r != DBERROR_NULL) return r;
  CDBState* state = h->m_pState;
  if (!state) return DBERROR_UNKNOWN;
  if (!state->WaitWrite(int(INFINITE))) return base->FormError(DBERROR_ACCESSDENY);
  DBERROR r = DBERROR_NULL;
  CBase* real = base->RealBase();
  if (real && real->Head() && (real->DBFlag() & 0x10000) && !(real->DBFlag() & (0x200000 | 0x400000)) &&
      real->TextIndex_NeedOpt(flags))
    r = real->TextIndex_Optimize(progress);
  state->StopWrite();
  return r;
}

DBERROR CDatabaseManage::CheckDBConsistency(CClientDB* h, DWORD mode) {
  if (!h) return DBERROR_UNKNOWN;
  if (h->m_pBase && (h->m_pBase->IsQuery() || h->m_pBase->GetDbType() != 4)) return DBERROR_NULL;
  return Route(h, GATE_UNIQUE, false, [&](CBase* b) { return b->CheckDBConsistency(mode); });
}

// ---- records --------------------------------------------------------------------------------

namespace {

// A local result of several tables, or one still being filled: positions
// with bit 0x8000 count through its tables.
CQuery* SteppedResult(CClientDB* h, DWORD flags) {
  CBase* base = h ? h->GetBase() : nullptr;
  if (!(flags & 0x8000) || !base || base->IsRemote() || !base->IsQuery()) return nullptr;
  CQuery* result = dynamic_cast<CQuery*>(base);
  if (!result || (result->GetSearchedTableCount() <= 1 && result->IsSearchEnd(1))) return nullptr;
  return result;
}

}  // namespace

DBERROR CDatabaseManage::LoadRecByOrderTo(CClientDB* h, DWORD order, CRecBase* record, DWORD flags) {
  if (CQuery* result = SteppedResult(h, flags)) {
    WORD t = 0;
    for (;; ++t) {
      if (t >= result->GetSearchedTableCount()) return result->FormError(DBERROR_RECNOTEXIST);
      DWORD count = 0;
      const DBERROR r = result->TableCountOf(t, count);
      // Tables after the last searched one were never searched.
      if (r == DBERROR_NORESULT) return result->FormError(DBERROR_RECNOTEXIST);
      if (r != DBERROR_NULL) return r;
      if (order >= 1 && order <= count) break;
      if (order < 1) return result->FormError(DBERROR_RECNOTEXIST);
      order -= count;
    }
    if (DBERROR r = h->GetQuery(t); r != DBERROR_NULL) return r;
    if (record) record->Reset();
  }
  return Route(h, GATE_READ, false, [&](CBase* b) { return b->LoadRecByOrderTo(order, record, flags); });
}

DBERROR CDatabaseManage::LoadRecsOneByOne(CClientDB* h, CRange* ranges, DWORD& count, CMoreRecord* batch,
                                          DWORD flags, CLongAction* progress) {
  DWORD total = 0;
  for (DWORD i = 0; i < count; ++i) total += ranges[i].m_nEnd - ranges[i].m_nStart + 1;
  const DWORD rangeCount = count;
  count = 0;
  if (total == 0) return DBERROR_NULL;
  if (batch->GetMallocCount() == 0 && !batch->Malloc(total)) return DBERROR_MEMORY;
  for (DWORD i = 0; i < rangeCount; ++i) {
    for (DWORD p = ranges[i].m_nStart; p <= ranges[i].m_nEnd; ++p) {
      const DBERROR r = LoadRecByOrderTo(h, p, &(*batch)[int(count)], flags);
      if (r != DBERROR_NULL) {
        batch->SetTrueCount(count);
        return r;
      }
      ++count;
      batch->SetTrueCount(count);
      if (progress) {
        if (progress->IsCanceled()) {
          h->SetError("动作被终止");
          return DBERROR_CANCEL;
        }
        progress->Increase(1);
      }
    }
  }
  return DBERROR_NULL;
}

DBERROR CDatabaseManage::LoadRecs(CClientDB* h, CRange* ranges, DWORD& count, CMoreRecord* batch, DWORD flags,
                                  CLongAction* progress) {
  if (SteppedResult(h, flags))
    return LoadRecsOneByOne(h, ranges, count, batch, flags, progress);
  return Route(h, GATE_READ, false, [&](CBase* b) { return b->LoadRecs(ranges, count, batch, flags, progress); });
}

#define QEL_ROUTE(name, gate, refresh, params, call)                      \
  DBERROR CDatabaseManage::name params {                                  \
    return Route(h, gate, refresh, [&](CBase* b) { return b->call; });    \
  }

QEL_ROUTE(AddRecordByOrder, GATE_WRITE, false, (CClientDB * h, DWORD order, CRecBase* record, DWORD flags),
          AddRecordByOrder(order, record, flags))
QEL_ROUTE(LoadFullRecByOrderTo, GATE_READ, true, (CClientDB * h, DWORD order, CRecBase* record, DWORD flags),
          LoadFullRecByOrderTo(order, record, flags))
QEL_ROUTE(LoadRecByNoTo, GATE_READ, true, (CClientDB * h, DWORD no, CRecBase* record, DWORD flags),
          LoadRecByNoTo(no, record, flags))
QEL_ROUTE(LoadFullRecByNoTo, GATE_READ, true, (CClientDB * h, DWORD no, CRecBase* record, DWORD flags),
          LoadFullRecByNoTo(no, record, flags))
QEL_ROUTE(LoadRecs, GATE_READ, true,
          (CClientDB * h, const char* expression, CMoreRecord& batch, const char* fields, DWORD flags),
          LoadRecs(expression, batch, fields, flags))
QEL_ROUTE(ModifyRecordByNo, GATE_WRITE, true,
          (CClientDB * h, DWORD no, DWORD position, CRecBase* record, DWORD flags),
          ModifyRecordByNo(no, position, record, flags))
QEL_ROUTE(ModifyRecordByOrder, GATE_WRITE, true, (CClientDB * h, DWORD order, CRecBase* record, DWORD flags),
          ModifyRecordByOrder(order, record, flags))
QEL_ROUTE(DeleteRecordByNo, GATE_WRITE, true, (CClientDB * h, DWORD no, DWORD flags, CRecBase* record),
          DeleteRecordByNo(no, flags, record))
QEL_ROUTE(DeleteRecordByOrder, GATE_WRITE, true, (CClientDB * h, DWORD order, DWORD flags, CRecBase* record),
          DeleteRecordByOrder(order, flags, record))
QEL_ROUTE(DupRec, GATE_WRITE, true, (CClientDB * h, DWORD first, DWORD last, DWORD source),
          DupRec(first, last, source))
QEL_ROUTE(CopyRec, GATE_WRITE, true, (CClientDB * h, DWORD first, DWORD last, DWORD target),
          CopyRec(first, last, target))
QEL_ROUTE(MoveRec, GATE_WRITE, true, (CClientDB * h, DWORD first, DWORD last, DWORD target),
          MoveRec(first, last, target))
QEL_ROUTE(OverwriteRec, GATE_WRITE, true, (CClientDB * h, DWORD first, DWORD last, DWORD target),
          OverwriteRec(first, last, target))
QEL_ROUTE(DupRecField, GATE_WRITE, true, (CClientDB * h, CRange* ranges, LONG count, short field, char* value),
          DupRecField(ranges, count, field, value))
QEL_ROUTE(ModifyAddRecs, GATE_WRITE, true,
          (CClientDB * h, CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags, CLongAction* progress),
          ModifyAddRecs(batch, count, position, flags, progress))
QEL_ROUTE(DeleteRecs, GATE_WRITE, true,
          (CClientDB * h, CRange* ranges, DWORD& count, DWORD flags, CMoreRecord* batch, CLongAction* progress),
          DeleteRecs(ranges, count, flags, batch, progress))
QEL_ROUTE(AddRecords, GATE_WRITE, true,
          (CClientDB * h, CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags, CLongAction* progress),
          AddRecords(batch, count, position, flags, progress))
QEL_ROUTE(ModifyRecs, GATE_WRITE, true,
          (CClientDB * h, const char* expression, CRecBase* record, DWORD& count, DWORD flags),
          ModifyRecs(expression, record, count, flags))
QEL_ROUTE(DeleteRecs, GATE_WRITE, true, (CClientDB * h, const char* expression, DWORD& count, DWORD flags),
          DeleteRecs(expression, count, flags))
QEL_ROUTE(AddRecordUnique, GATE_WRITE, true, (CClientDB * h, const char* key, CRecBase* record, DWORD flags),
          AddRecordUnique(key, record, flags))
QEL_ROUTE(ModifyRecordUnique, GATE_WRITE, true, (CClientDB * h, const char* key, CRecBase* record, DWORD flags),
          ModifyRecordUnique(key, record, flags))
QEL_ROUTE(SaveTextBaseParam, GATE_WRITE, true, (CClientDB * h, CTextBaseParam* param), SaveTextBaseParam(param))
QEL_ROUTE(UndeleteRec, GATE_UNIQUE, true, (CClientDB * h, CRange* ranges, LONG count, DWORD target, DWORD flags),
          UndeleteRec(ranges, DWORD(count), target, flags))
QEL_ROUTE(CreateFieldIndexByNo, GATE_UNIQUE, true,
          (CClientDB * h, WORD* fields, WORD* kinds, WORD& count, CLongAction* progress),
          CreateFieldIndexByNo(fields, kinds, count, progress))
QEL_ROUTE(CreateFullTextIndexByNo, GATE_UNIQUE, true,
          (CClientDB * h, WORD* fields, short count, LONG size, CLongAction* progress),
          CreateFullTextIndexByNo(fields, WORD(count), size, progress))
// Both level-index changes free the file's level-index object (the exclusive
// gate means this base is the file's only user): the state takes the new one.
DBERROR CDatabaseManage::CreateLevelIndexByNo(CClientDB* h, WORD* fields, WORD* widths, short count,
                                              CLongAction* progress) {
  return Route(h, GATE_UNIQUE, true, [&](CBase* b) {
    const DBERROR r = b->CreateLevelIndexByNo(fields, widths, count, progress);
    if (!b->IsRemote() && h->m_pState) h->m_pState->ReplaceLevelIndex(b);
    return r;
  });
}
QEL_ROUTE(CreateCodeIndexByNo, GATE_UNIQUE, true,
          (CClientDB * h, WORD* fields, CStringList& patterns, CLongAction* progress),
          CreateCodeIndexByNo(fields, patterns, progress))
QEL_ROUTE(DeleteFieldIndexByNo, GATE_UNIQUE, true, (CClientDB * h, WORD* fields, WORD count),
          DeleteFieldIndexByNo(fields, count))
QEL_ROUTE(DeleteCodeIndexByNo, GATE_UNIQUE, true, (CClientDB * h, WORD* fields, WORD count),
          DeleteCodeIndexByNo(fields, count))
QEL_ROUTE(DeleteTextIndex, GATE_UNIQUE, true, (CClientDB * h), DeleteTextIndex())
DBERROR CDatabaseManage::DeleteLevelIndexEx(CClientDB* h) {
  return Route(h, GATE_UNIQUE, true, [&](CBase* b) {
    const DBERROR r = b->DeleteLevelIndexEx();
    if (!b->IsRemote() && h->m_pState) h->m_pState->ReplaceLevelIndex(b);
    return r;
  });
}
QEL_ROUTE(SetTextIndexParam, GATE_UNIQUE, true, (CClientDB * h, CTextParam& param), SetTextIndexParam(param))
QEL_ROUTE(DeEn_CompressByNo, GATE_UNIQUE, true,
          (CClientDB * h, WORD* stop, WORD* start, WORD stopCount, WORD startCount, CLongAction* progress),
          DeEn_CompressByNo(stop, start, stopCount, startCount, progress))
QEL_ROUTE(SetTextBaseParam, GATE_UNIQUE, true, (CClientDB * h, CTextBaseParam* param), SetTextBaseParam(param))
QEL_ROUTE(GetLevelIndexInfo, GATE_READ, true, (CClientDB * h, INDEX_INFO& info), GetLevelIndexInfo(info))
QEL_ROUTE(GetFieldIndexInfoByNo, GATE_READ, true, (CClientDB * h, WORD no, INDEX_INFO& info),
          GetFieldIndexInfoByNo(no, info))
QEL_ROUTE(GetCodeIndexInfoByNo, GATE_READ, true, (CClientDB * h, WORD no, INDEX_INFO& info),
          GetCodeIndexInfoByNo(no, info))
QEL_ROUTE(StartFieldSort, GATE_READ, true, (CClientDB * h, WORD no, CIndexItem* item), StartFieldSort(no, item))
QEL_ROUTE(StartCodeSort, GATE_READ, true, (CClientDB * h, WORD no, CPtrList& keys, int first),
          StartCodeSort(no, keys, first))
QEL_ROUTE(StartLevelSort, GATE_READ, true, (CClientDB * h, CPtrList& keys, int first), StartLevelSort(keys, first))
QEL_ROUTE(StartIndexSort, GATE_READ, true, (CClientDB * h, CPtrList& keys, int first), StartIndexSort(keys, first))
QEL_ROUTE(GetSortItem, GATE_READ, true, (CClientDB * h, int level, DWORD position, DWORD& count, CIndexItem* items),
          GetSortItem(level, position, count, items))
QEL_ROUTE(GetSortItem, GATE_READ, true, (CClientDB * h, int level, DWORD position, DWORD& count, CPtrList& items),
          GetSortItem(level, position, count, items))
QEL_ROUTE(GetIndexInfo, GATE_READ, true, (CClientDB * h, INDEX_INFO& info), GetIndexInfo(info))
QEL_ROUTE(UserCodeToString, GATE_READ, true, (CClientDB * h, WORD field, const char* code, CString& text),
          UserCodeToString(field, code, text))
QEL_ROUTE(StringToUserCode, GATE_READ, true, (CClientDB * h, WORD field, const char* text, CString& code),
          StringToUserCode(field, text, code))
QEL_ROUTE(PrepareForTextBase, GATE_READ, true, (CClientDB * h, CTextBaseParam* param), PrepareForTextBase(param))
QEL_ROUTE(GetTextBaseParam, GATE_READ, true, (CClientDB * h, CTextBaseParam* param), GetTextBaseParam(param))
QEL_ROUTE(GetRecordIndexItem, GATE_READ, true,
          (CClientDB * h, int kind, DWORD key, DWORD first, DWORD& count, ENTRYINFO* entries,
           CLongAction* progress),
          GetRecordIndexItem(kind, key, first, count, entries, progress))
QEL_ROUTE(GetWordHeadInfo, GATE_READ, true,
          (CClientDB * h, const char* word, int kind, DWORD key, bool flag, tagWORDHEADINFO* info),
          GetWordHeadInfo(word, kind, key, flag ? 1 : 0, info))
QEL_ROUTE(GetSomeWords, GATE_READ, true,
          (CClientDB * h, const char* name, DWORD first, DWORD& count, tagWORDINFO* words, CLongAction* progress),
          GetSomeWords(name, first, count, words, progress))

#undef QEL_ROUTE

DBERROR CDatabaseManage::DeEn_CryptByNo(CClientDB* h, WORD* stop, WORD* start, WORD stopCount, WORD startCount,
                                        CStringList* keys, CLongAction* progress) {
  CStringList none;
  return Route(h, GATE_UNIQUE, true, [&](CBase* b) {
    return b->DeEn_CryptByNo(stop, start, stopCount, startCount, keys ? *keys : none, progress);
  });
}

// ---- explicit locks ----------------------------------------------------------------------------

int CDatabaseManage::Lock(CClientDB* h, DWORD type, int lock, int wait) {
  if (!h) return DBERROR_UNKNOWN;
  if (!lock) {
    UnLock(h, type);
    return 1;
  }
  switch (type) {
    case 1:
      return LockUnique(h, wait);
    case 2:
      return LockWrite(h, wait);
    case 4:
      return LockRead(h, wait);
    default:
      return 1;
  }
}

int CDatabaseManage::LockUnique(CClientDB* h, int wait) {
  if (!h || !h->m_pBase) return 0;
  if (h->m_pBase->IsRemote()) return RemoteLock(h->m_pBase, 1, 1);
  CDBState* state = h->m_pState;
  if (!state) return NoStateToLock(h);
  if (state->UserCount() > 1) return 0;
  return state->WaitWrite(wait);
}

int CDatabaseManage::LockWrite(CClientDB* h, int wait) {
  if (!h || !h->m_pBase) return 0;
  if (h->m_pBase->IsRemote()) return RemoteLock(h->m_pBase, 1, 1);
  CDBState* state = h->m_pState;
  if (!state) return NoStateToLock(h);
  return state->WaitWrite(wait);
}

int CDatabaseManage::LockRead(CClientDB* h, int wait) {
  if (!h || !h->m_pBase) return 0;
  if (h->m_pBase->IsRemote()) return RemoteLock(h->m_pBase, 4, 1);
  CDBState* state = h->m_pState;
  if (!state) return NoStateToLock(h);
  return state->WaitRead(wait);
}

// A handle without a shared state has no gate to take: 40 goes to the
// base's error, and the answer is "not locked".
int CDatabaseManage::NoStateToLock(CClientDB* h) {
  h->m_pBase->FormError(DBERROR_ACCESSDENY);
  return 0;
}

void CDatabaseManage::UnLock(CClientDB* h, DWORD type) {
  if (h && h->m_pBase && h->m_pBase->IsRemote()) {
    RemoteLock(h->m_pBase, type, 0);
    return;
  }
  if (!h || !h->m_pState) return;
  if (type == 4)
    h->m_pState->StopRead();
  else if (type == 1 || type == 2)
    h->m_pState->StopWrite();
}

// ---- the multi-table sort table -----------------------------------------------------------

DBERROR CDatabaseManage::GetOriginSortRec(CClientDB* h, CRecBase* record, CRecBase* out) {
  if (!h || !record || !h->IsQuery()) return DBERROR_UNKNOWN;
  CRDField* name = record->FieldValueByName("@DBNAME");
  if (!name) return DBERROR_FIELDNOTEXIST;
  CRDFieldContent* value = name->GetFirstValue();
  const CString path = value && value->AsString() ? CString(value->AsString(), int(value->GetLength())) : CString();
  const int index = h->GetDBIndex(path);
  if (index < 0) return DBERROR_FILENOTEXIST;
  if (DBERROR r = h->GetQuery(DWORD(index)); r != DBERROR_NULL) return r;
  CRDField* number = record->FieldValueByName("@RECNO");
  if (!number) return DBERROR_FIELDNOTEXIST;
  const DWORD no = DWORD(number->GetFirstValue()->AsInt());
  return Route(h, GATE_READ, false, [&](CBase* b) {
    CBase* real = b->IsRemote() ? b : b->RealBase();
    return real ? real->LoadRecByNoTo(no, out, 0) : DBERROR_OPENFILE;
  });
}

DBERROR CDatabaseManage::GetMultiSortRecords(CClientDB* h, CClientDB* source) {
  if (!h) return DBERROR_UNKNOWN;
  return h->GetMultiSortRecords(source);
}
