// The shared state of one open local file (see dbstate.h).
#include "dbman/manager/dbstate.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "query/dbf/dbf.h"
#include "query/odbc/odbcbase.h"

// Lets several base objects work on one open file by giving them a common read/write gate and one
// set of header, index and field objects. A base publishes its pointers with SetCommonMembers,
// SetDBCommonMembers lends them to later bases, and InitDBCommonMembers or ReleaseDBCommonMembers
// detaches a base again. The state holds bare pointers, and its destructor frees none of the
// objects behind them. The dBase and ODBC kinds run the common step first and then treat their one
// extra pointer the same way. User entries, sorted by number, decide whether exclusive work may
// start.
IMPLEMENT_DYNAMIC(CDBState, CObject)
IMPLEMENT_DYNAMIC(CTDBState, CDBState)
IMPLEMENT_DYNAMIC(CDBFState, CDBState)
IMPLEMENT_DYNAMIC(CODBCState, CDBState)

namespace {

// Only the last dot counts, and a slash after it means the dot belongs to a directory:
// "data.dbf/list" gives 0, while "data/list.dbf" gives 1. A null path gives 0 too.
DWORD KindOfPath(const char* path) {
  const char* dot = path ? strrchr(path, '.') : nullptr;
  if (!dot || strchr(dot, '/') || strchr(dot, '\\')) return 0;
  if (strcasecmp(dot, ".QEF") == 0) return 2;
  if (strcasecmp(dot, ".DBF") == 0) return 1;
  if (strcasecmp(dot, ".ODI") == 0) return 4;
  return 0;
}

// Waits on `cv` until `ready`, at most `wait` ms (INFINITE: no limit).
template <class TReady>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int wait, TReady ready) {
  // Must be tested before the clamp below, because INFINITE cast to int is negative and would
  // otherwise become a wait of 0.
  if (wait == static_cast<int>(INFINITE)) {
    cv.wait(lock, ready);
    return true;
  }
  // A wait of 0 or less still tests the condition once. The result is the condition's value at the
  // end, so one that comes true just at the timeout counts as entered.
  return cv.wait_for(lock, std::chrono::milliseconds(std::max(wait, 0)), ready);
}

}  // namespace

CDBState::CDBState(const char* path) : m_strPath(path ? path : ""), m_dwKind(KindOfPath(path)) { Init(); }

CDBState::~CDBState() {
  // In a destructor the virtual call reaches CDBState's own version, so the derived kinds clear
  // their extra pointer in their own destructors.
  m_users.clear();
  ReleaseCommonMembers();
}

void CDBState::Init() {
  std::lock_guard<std::mutex> members(m_membersLock);
  // The environment pointer is carried across the reset; ReleaseCommonMembers, by contrast, drops
  // it as well.
  CDBEnv* env = m_shared.m_pEnv;
  m_shared = CBase::CSharedMembers();
  m_shared.m_pEnv = env;
  m_listField.RemoveAll();
}

DWORD CDBState::ReadCount() {
  std::lock_guard<std::mutex> guard(m_gate);
  return m_nReaders;
}

// ---- the gate ------------------------------------------------------------------

int CDBState::WaitRead(int wait) {
  std::unique_lock<std::mutex> lock(m_gate);
  const std::thread::id me = std::this_thread::get_id();
  // Without this case the writer would wait below for its own write depth to reach 0. Each such
  // read still needs its own StopRead, since it counts like any other.
  if (m_nWriteDepth > 0 && m_writer == me) {  // the writer may read its own file
    ++m_nReaders;
    return 1;
  }
  // Testing the waiting writers too keeps a stream of readers from starving them. Readers are
  // counted without thread identity, so a thread that already reads also queues here behind a
  // waiting writer.
  if (!WaitFor(m_gateChanged, lock, wait, [&] { return m_nWriteDepth == 0 && m_nWritersWaiting == 0; }))
    return 0;
  ++m_nReaders;
  return 1;
}

void CDBState::StopRead() {
  std::lock_guard<std::mutex> guard(m_gate);
  // Only the last reader can make a writer's condition true, so earlier ones wake nobody. A
  // surplus call at 0 is ignored and cannot wrap the unsigned count.
  if (m_nReaders > 0 && --m_nReaders == 0) m_gateChanged.notify_all();
}

int CDBState::WaitWrite(int wait) {
  std::unique_lock<std::mutex> lock(m_gate);
  const std::thread::id me = std::this_thread::get_id();
  // Re-entry by the owning thread only deepens the count and never waits, even while that thread
  // has reads open. Each success needs its own StopWrite.
  if (m_nWriteDepth > 0 && m_writer == me) {
    ++m_nWriteDepth;
    return 1;
  }
  // Raised before the wait so that new readers stop entering and the present ones can drain.
  ++m_nWritersWaiting;
  const bool got = WaitFor(m_gateChanged, lock, wait, [&] { return m_nWriteDepth == 0 && m_nReaders == 0; });
  // The mutex stays held from here until the depth is set, so no reader can slip in between the
  // two steps.
  --m_nWritersWaiting;
  if (!got) {
    m_gateChanged.notify_all();  // readers held back by this writer may go on
    return 0;
  }
  m_writer = me;
  m_nWriteDepth = 1;
  return 1;
}

void CDBState::StopWrite() {
  std::lock_guard<std::mutex> guard(m_gate);
  // A call from a thread that is not the writer, or without an open write, changes nothing.
  if (m_nWriteDepth == 0 || m_writer != std::this_thread::get_id()) return;
  if (--m_nWriteDepth == 0) {
    m_writer = std::thread::id();
    // Readers and writers wait on the same condition variable, so all are woken and each tests its
    // own condition again.
    m_gateChanged.notify_all();
  }
}

// On success the state lock stays held, so the same thread must call StopUniqueWrite. A second
// user makes it fail at once without waiting at the gate. `wait` limits the gate only, not the
// time spent getting the state lock.
int CDBState::WaitUniqueWrite(int wait) {
  m_stateLock.lock();
  if (m_users.size() > 1 || !WaitWrite(wait)) {
    m_stateLock.unlock();
    return 0;
  }
  return 1;
}

void CDBState::StopUniqueWrite() {
  StopWrite();
  m_stateLock.unlock();
}

// ---- users -------------------------------------------------------------------------

void CDBState::AddUser(WORD user, WORD action) {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  // The insertion point keeps the numbers ascending, which RemoveUser's binary search and
  // AllocNewUserID's search for a gap both rely on.
  auto at = std::lower_bound(m_users.begin(), m_users.end(), user,
                             [](const CUserInDB& u, WORD number) { return u.m_wUser < number; });
  // A number already present keeps its entry and its old action; ModifyUserAction is the way to
  // change it.
  if (at != m_users.end() && at->m_wUser == user) return;
  CUserInDB entry;
  entry.m_wAction = action;
  entry.m_wUser = user;
  m_users.insert(at, entry);
}

bool CDBState::RemoveUser(WORD user) {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  auto at = std::lower_bound(m_users.begin(), m_users.end(), user,
                             [](const CUserInDB& u, WORD number) { return u.m_wUser < number; });
  if (at == m_users.end() || at->m_wUser != user) return false;
  // Erasing shifts the later entries down, so pointers obtained earlier from SearchUser must not
  // be used afterwards.
  m_users.erase(at);
  return true;
}

int CDBState::NoUser() {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  return m_users.empty() ? 1 : 0;
}

int CDBState::UserCount() {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  return static_cast<int>(m_users.size());
}

// Finds the lowest free number as the first place where the sorted entries leave a gap: users 0,
// 1, 3 give 2, and an empty list gives 0. Nothing is reserved and no lock is taken, so the caller
// should hold the state lock until AddUser has run.
WORD CDBState::AllocNewUserID() {
  WORD index = 0;
  for (const CUserInDB& u : m_users) {
    if (u.m_wUser != index) return index;
    ++index;
  }
  return index;
}

// Returns a pointer into the vector, valid only until a user is added or removed. It takes no
// lock, so hold the state lock for as long as the pointer is in use.
CUserInDB* CDBState::SearchUser(WORD user) {
  for (CUserInDB& u : m_users)
    if (u.m_wUser == user) return &u;
  return nullptr;
}

void CDBState::ModifyUserAction(WORD user, WORD action) {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  // The whole action word is replaced, not merged bit by bit; an unknown user is ignored.
  if (CUserInDB* u = SearchUser(user)) u->m_wAction = action;
}

void CDBState::ModifyUserRecAction(WORD user, LONG record, WORD action) {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  if (CUserInDB* u = SearchUser(user)) {
    u->m_nRecNo = record;
    u->m_wAction = action;
  }
}

int CDBState::MatchAction(WORD action) {
  // This bit asks whether the file has more than one user, and the other bits are then ignored:
  // 0x1002 with a single user whose action is 2 gives 0.
  if (action & 0x1000) return m_users.size() > 1 ? 1 : 0;
  // One common bit is enough: a mask of 3 matches an entry with action 2.
  for (const CUserInDB& u : m_users)
    if (u.m_wAction & action) return 1;
  return 0;
}

int CDBState::MatchOtherUserAction(WORD user, WORD action) {
  for (const CUserInDB& u : m_users)
    if (u.m_wUser != user && (u.m_wAction & action)) return 1;
  return 0;
}

int CDBState::MatchRecAction(LONG record, WORD action) {
  for (const CUserInDB& u : m_users)
    if (u.m_nRecNo == record && (u.m_wRecAction & action)) return 1;
  return 0;
}

int CDBState::MatchOtherUserRecAction(WORD user, LONG record, WORD action) {
  for (const CUserInDB& u : m_users)
    if (u.m_wUser != user && u.m_nRecNo == record && (u.m_wRecAction & action)) return 1;
  return 0;
}

// ---- field lists ----------------------------------------------------------------------

void CDBState::ReleaseFieldsPrivate(CObList& fields, int release) {
  while (!fields.IsEmpty()) {
    CFieldBase* field = static_cast<CFieldBase*>(fields.RemoveHead());
    if (release) field->ReleasePrivate();
    delete field;
  }
}

void CDBState::CopyFieldsPublic(CObList& from, CObList& to, CBase* base) {
  if (!base) return;
  for (POSITION pos = from.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(from.GetNext(pos));
    CFieldBase* copy = base->NewField();
    // A field the base cannot make is left out, so the copy may be shorter and positions in the
    // two lists may differ.
    if (!copy) continue;
    copy->CopyPublicFrom(field);
    to.AddTail(copy);
  }
}

// Frees the old fields first because the copies are appended. `from` and `to` must be different
// lists, or the source would be gone before it is read. With a null base `to` simply ends up
// empty.
void CDBState::ReleaseAndCopy(CObList& from, CObList& to, CBase* base, int release) {
  ReleaseFieldsPrivate(to, release);
  CopyFieldsPublic(from, to, base);
}

// ---- shared members ----------------------------------------------------------------------

std::shared_ptr<CSharedBatch> CDBState::SharedBatch() {
  // The callers hold the members lock, which keeps two threads from each making a batch. After a
  // failed allocation the pointer stays null, and the next call tries again.
  if (!m_pBatch) {
    try {
      m_pBatch = std::make_shared<CSharedBatch>();
    } catch (const std::bad_alloc&) {
      // No memory: each base runs batches of its own, which the gate keeps
      // apart as well; only a base read inside another's change misses it.
    }
  }
  return m_pBatch;
}

void CDBState::SetDBCommonMembers(CBase* base) {
  CBase* real = base ? base->RealBase() : nullptr;
  if (!real) return;
  std::lock_guard<std::mutex> members(m_membersLock);
  real->SetSharedMembers(m_shared);
  real->ShareBatch(SharedBatch());
  CObList& fields = real->GetFieldList();
  fields.RemoveAll();  // the base's own list is not freed: it held none yet
  // Appends the pointers, not copies, so the base and the state now name the same field objects.
  fields.AddTail(&m_listField);
}

void CDBState::SetMayChangeMembers(CBase* base) {
  std::lock_guard<std::mutex> members(m_membersLock);
  CBase* real = base ? base->RealBase() : nullptr;
  // Without a shared header no base has published yet, so there is nothing to adopt or lend.
  if (!real || !m_shared.m_pHead) return;
  // One level-index object per file: two would cache different heads of
  // the same tree and the second writer would overwrite the first.
  if (!m_shared.m_pLevelIndex)
    m_shared.m_pLevelIndex = real->GetLevelIndexObject();
  else if (!real->GetLevelIndexObject())
    real->SetLevelIndexObject(m_shared.m_pLevelIndex);
}

void CDBState::ReplaceLevelIndex(CBase* base) {
  std::lock_guard<std::mutex> members(m_membersLock);
  CBase* real = base ? base->RealBase() : nullptr;
  // Unlike SetMayChangeMembers this overwrites what is there, even with null; after a null,
  // SetMayChangeMembers can adopt a new object.
  if (real) m_shared.m_pLevelIndex = real->GetLevelIndexObject();
}

void CDBState::SetCommonMembers(CBase* base) {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  CBase* real = base ? base->RealBase() : nullptr;
  if (!real) return;
  std::lock_guard<std::mutex> members(m_membersLock);
  real->GetSharedMembers(m_shared);
  real->ShareBatch(SharedBatch());
  // Cleared first so that publishing again does not list the same fields twice.
  m_listField.RemoveAll();
  m_listField.AddTail(&real->GetFieldList());
}

void CDBState::InitDBCommonMembers(CBase* base) {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  CBase* real = base ? base->RealBase() : nullptr;
  if (!real) return;
  std::lock_guard<std::mutex> members(m_membersLock);
  CBase::CSharedMembers own;
  real->GetSharedMembers(own);
  // Clears each pointer that equals the state's, so that what remains in `own` belongs to this
  // base alone and may be deleted below.
  auto keep = [](auto*& mine, auto* shared) {
    if (mine == shared) mine = nullptr;
  };
  keep(own.m_pExtNoIndex, m_shared.m_pExtNoIndex);
  keep(own.m_pIntNoIndex, m_shared.m_pIntNoIndex);
  keep(own.m_pDelIndex, m_shared.m_pDelIndex);
  keep(own.m_pSpaceIndex, m_shared.m_pSpaceIndex);
  keep(own.m_pLevelIndex, m_shared.m_pLevelIndex);
  keep(own.m_pHead, m_shared.m_pHead);
  keep(own.m_pEnv, m_shared.m_pEnv);
  // Without the shared header the base frees nothing shared; its own
  // objects would be freed with it, but a base without a header skips
  // its caches, so they are given up here as well.
  CBase::CSharedMembers none;
  // The base lets go of all its pointers before the deletes, so it is never left pointing to a
  // freed object.
  real->SetSharedMembers(none);
  real->ShareBatch(nullptr);
  delete own.m_pLevelIndex;
  // Both pointers may name one object, which must be deleted once: if they are equal, only the
  // next line frees it. Deleting a null pointer does nothing.
  if (own.m_pExtNoIndex != own.m_pIntNoIndex) delete own.m_pExtNoIndex;
  delete own.m_pIntNoIndex;
  delete own.m_pDelIndex;
  delete own.m_pSpaceIndex;
  delete own.m_pHead;
  delete own.m_pEnv;
  CObList& fields = real->GetFieldList();
  while (!fields.IsEmpty()) {
    CObject* field = fields.RemoveHead();
    // A field in the state's list is still used by the other bases, so it is only unlinked here.
    if (!m_listField.Find(field)) delete static_cast<CFieldBase*>(field);
  }
}

void CDBState::ReleaseCommonMembers() {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  std::lock_guard<std::mutex> members(m_membersLock);
  // Drops the pointers without freeing what they point to. The batch is kept and serves later
  // bases of this state.
  m_shared = CBase::CSharedMembers();
  m_listField.RemoveAll();
}

void CDBState::ReleaseDBCommonMembers(CBase* base) {
  CBase* real = base ? base->RealBase() : nullptr;
  if (!real) return;
  CBase::CSharedMembers none;
  real->SetSharedMembers(none);
  real->ShareBatch(nullptr);
  real->GetFieldList().RemoveAll();
}

bool CDBState::IsSharedMembers(CBase* base) {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  CBase* real = base ? base->RealBase() : nullptr;
  if (!real) return false;
  CBase::CSharedMembers own;
  real->GetSharedMembers(own);
  // Compares the seven common pointers only, not the field lists, the batch or the kinds' extra
  // pointer. A base and a state that are both still empty therefore match.
  return own.m_pExtNoIndex == m_shared.m_pExtNoIndex && own.m_pIntNoIndex == m_shared.m_pIntNoIndex &&
         own.m_pDelIndex == m_shared.m_pDelIndex && own.m_pSpaceIndex == m_shared.m_pSpaceIndex &&
         own.m_pLevelIndex == m_shared.m_pLevelIndex && own.m_pHead == m_shared.m_pHead &&
         own.m_pEnv == m_shared.m_pEnv;
}

bool CDBState::LaterOpenOnlyReads(DWORD mode) {
  if (m_dwKind != 2) return false;
  if ((mode & DB_OPEN_DENYALL) && !(mode & DB_OPEN_READONLY)) return false;
  std::lock_guard<std::mutex> members(m_membersLock);
  const BASE_HEAD* head = m_shared.m_pHead;
  if (!head) return false;
  bool textIndexed = false;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    const CFieldBase* field = static_cast<const CFieldBase*>(m_listField.GetNext(pos));
    // A field marked as indexed but without its object means the later open would have to build
    // and share it, which is a write.
    if (field->Index() && !field->m_pIndex) return false;
    if (field->CodeIndex() && !field->m_pCodeIndex) return false;
    if (field->AutoCode() && (!field->m_pCodeTree || !field->m_pTextTree)) return false;
    if (field->TextIndex()) textIndexed = true;
  }
  // The masked bit is reduced to true or false before comparing, since its value need not be 1. A
  // set bit with no text-indexed field, or the reverse, gives false.
  return ((head->dwFlag & DBFLAG_TEXTINDEX) != 0) == textIndexed;
}

// ---- dBase tables ------------------------------------------------------------------------

CDBFState::~CDBFState() { CDBFState::ReleaseCommonMembers(); }

// The file-header block is handed over as the native members are: under the
// members lock only (its changes hold that lock as well as the state lock).
// A result's own source is handed it inside the search's read gate, and a
// later open may hold the state lock while it waits for the write gate.
void CDBFState::SetDBCommonMembers(CBase* base) {
  // The common step takes and releases the members lock itself. That mutex is not recursive, so it
  // may be locked here only after this call returns.
  CDBState::SetDBCommonMembers(base);
  CDBF* dbf = dynamic_cast<CDBF*>(base ? base->RealBase() : nullptr);
  if (!dbf) return;
  std::lock_guard<std::mutex> members(m_membersLock);
  dbf->SetDBFHead(m_pDBFHead);
}

void CDBFState::SetCommonMembers(CBase* base) {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  // The state lock is recursive, so the common step can take it again, and the outer hold keeps
  // the two parts together for others that use it.
  CDBState::SetCommonMembers(base);
  if (CDBF* dbf = dynamic_cast<CDBF*>(base ? base->RealBase() : nullptr)) {
    std::lock_guard<std::mutex> members(m_membersLock);
    m_pDBFHead = dbf->GetDBFHead();
  }
}

void CDBFState::InitDBCommonMembers(CBase* base) {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  CDBState::InitDBCommonMembers(base);
  if (CDBF* dbf = dynamic_cast<CDBF*>(base ? base->RealBase() : nullptr)) {
    // Only a header block of the base's own is deleted; the state's stays for the other bases.
    // Reading m_pDBFHead under the state lock alone is enough, because its changes hold both
    // locks.
    if (dbf->GetDBFHead() != m_pDBFHead) delete dbf->GetDBFHead();
    dbf->SetDBFHead(nullptr);
  }
}

void CDBFState::ReleaseCommonMembers() {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  CDBState::ReleaseCommonMembers();
  std::lock_guard<std::mutex> members(m_membersLock);
  m_pDBFHead = nullptr;
}

// It changes only the base (a failed open of a result's own source runs it
// inside the read gate): no lock, as for the native members.
void CDBFState::ReleaseDBCommonMembers(CBase* base) {
  CDBState::ReleaseDBCommonMembers(base);
  if (CDBF* dbf = dynamic_cast<CDBF*>(base ? base->RealBase() : nullptr)) dbf->SetDBFHead(nullptr);
}

// ---- ODBC sources ------------------------------------------------------------------------

CODBCState::CODBCState(const char* path) : CDBState(path) {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  m_pInfo = nullptr;
}

CODBCState::~CODBCState() {
  // The guard ends with this body, before the CDBState part that contains the mutex is destroyed.
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  CODBCState::ReleaseCommonMembers();
}

// The information record is handed over under the members lock only, as the
// dBase file-header block is.
void CODBCState::SetDBCommonMembers(CBase* base) {
  CDBState::SetDBCommonMembers(base);
  CODBC* odbc = dynamic_cast<CODBC*>(base ? base->RealBase() : nullptr);
  // A base of another type still gets the common members and only misses the information record.
  if (!odbc) return;
  std::lock_guard<std::mutex> members(m_membersLock);
  odbc->SetODIInfoObject(m_pInfo);
}

void CODBCState::SetCommonMembers(CBase* base) {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  CDBState::SetCommonMembers(base);
  if (CODBC* odbc = dynamic_cast<CODBC*>(base ? base->RealBase() : nullptr)) {
    std::lock_guard<std::mutex> members(m_membersLock);
    m_pInfo = odbc->GetODIInfo();
  }
}

void CODBCState::InitDBCommonMembers(CBase* base) {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  CDBState::InitDBCommonMembers(base);
  if (CODBC* odbc = dynamic_cast<CODBC*>(base ? base->RealBase() : nullptr)) {
    // Compared before the base's pointer is cleared: a record of its own is deleted, while the
    // shared one is merely detached.
    if (odbc->GetODIInfo() != m_pInfo) delete odbc->GetODIInfo();
    odbc->SetODIInfoObject(nullptr);
  }
}

void CODBCState::ReleaseCommonMembers() {
  std::lock_guard<std::recursive_mutex> guard(m_stateLock);
  CDBState::ReleaseCommonMembers();
  std::lock_guard<std::mutex> members(m_membersLock);
  m_pInfo = nullptr;
}

void CODBCState::ReleaseDBCommonMembers(CBase* base) {  // only the base, no lock
  CDBState::ReleaseDBCommonMembers(base);
  // Clears only the base's pointer, so the record stays available through the state.
  if (CODBC* odbc = dynamic_cast<CODBC*>(base ? base->RealBase() : nullptr)) odbc->SetODIInfoObject(nullptr);
}
