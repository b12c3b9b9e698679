// CDBState: the shared state of one open local file. It is the file's
// reader/writer gate, it holds the members that every base object of the
// file shares (fields, header, environment, internal trees, level index,
// and the batch each record change of theirs runs in, so that a kill in a
// change leaves the file as it was or as it became), and it keeps one entry
// per handle (user) of the file. The kinds add the
// dBase table's file-header block and the ODBC source's information record.
//
// Gate: one mutex with condition variables. Any number of readers, or one
// writer; a waiting writer holds back new readers. The writer side is
// recursive and may also read. Exclusive work additionally needs the file's
// only user and holds the state lock throughout, which keeps new users and
// shared-member changes out. A thread that reads must not wait for the write
// gate of the same file (its own read keeps the writer out).
// Lock order: the manager lock, then the state lock, then the gate.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dbcore/base/base.h"
#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

struct DBF_HEADER;
class CODIInfo;

// One user of a file: its action word (1 created the file, 2 opened it or
// is a search result over it), its client number and the record it works on.
struct CUserInDB {
  WORD m_wAction = 0;
  WORD m_wUser = 0;
  LONG m_nRecNo = 0;
  WORD m_wRecAction = 0;
};

class CDBState : public CObject {
  DECLARE_DYNAMIC(CDBState)
 public:
  // `path` is the full path as the manager formed it; the kind comes from
  // its extension (2 ".QEF", 1 ".DBF", 4 ".ODI", else 0).
  explicit CDBState(const char* path);
  ~CDBState() override;
  CDBState(const CDBState&) = delete;
  CDBState& operator=(const CDBState&) = delete;

  // ---- shared members (each holds the state lock; a null base or one
  // without a real base is ignored)
  // Hands the state's members to a base before it opens. Here it takes
  // only the members lock, which every change of the copies holds: a later
  // base of an open file is handed them beside the state lock's holders,
  // inside a gate as well. The kinds' members of their own go the same way.
  virtual void SetDBCommonMembers(CBase* base);
  // Takes the level index from a base when the state has none yet, and
  // gives the state's to a base that has none. Runs inside the caller's gate,
  // so it takes only the members lock, not the state lock.
  virtual void SetMayChangeMembers(CBase* base);
  // After the file's only user made or removed its level index: the
  // state's object becomes that base's (the old one is freed), so no base
  // is handed the freed one again.
  void ReplaceLevelIndex(CBase* base);
  // Takes all shared members from a base (publish).
  virtual void SetCommonMembers(CBase* base);
  // Detaches the shared members from a base about to close while others
  // stay: pointers equal to the state's become null, fields not shared are
  // deleted. What the base made for itself it frees on close.
  virtual void InitDBCommonMembers(CBase* base);
  virtual void ReleaseCommonMembers();
  // Detaches without freeing anything (a failed open after the hand-over).
  // It changes only the base: here it takes no lock.
  virtual void ReleaseDBCommonMembers(CBase* base);
  virtual bool IsSharedMembers(CBase* base);
  // True when a later native base of the open file, opened with `mode`,
  // only reads the shared members: every index and automatic-code object
  // its fields name is made already, the header's text-index bit agrees
  // with the fields, and the open may not clear the header's running bits.
  // Such an open needs only the read gate; call it inside the read gate.
  bool LaterOpenOnlyReads(DWORD mode);

  // Clears the copies (the environment copy stays). No lock: the manager
  // calls it inside the exclusive gate.
  void Init();
  int IsOpen() const { return m_shared.m_pHead != nullptr; }
  DWORD ReadCount();

  // ---- the gate; waits in milliseconds, INFINITE without limit. 1 entered,
  // 0 timed out (or refused, for the exclusive gate).
  int WaitRead(int wait);
  void StopRead();
  int WaitWrite(int wait);
  void StopWrite();
  int WaitUniqueWrite(int wait);
  void StopUniqueWrite();

  // ---- the state lock (recursive)
  void LockState() { m_stateLock.lock(); }
  bool TryLockState() { return m_stateLock.try_lock(); }
  void UnlockState() { m_stateLock.unlock(); }

  // ---- users
  void AddUser(WORD user, WORD action);
  // False when `user` had no entry.
  bool RemoveUser(WORD user);
  int NoUser();
  int UserCount();
  WORD AllocNewUserID();
  CUserInDB* SearchUser(WORD user);
  void ModifyUserAction(WORD user, WORD action);
  void ModifyUserRecAction(WORD user, LONG record, WORD action);
  int MatchAction(WORD action);
  int MatchOtherUserAction(WORD user, WORD action);
  int MatchRecAction(LONG record, WORD action);
  int MatchOtherUserRecAction(WORD user, LONG record, WORD action);

  // ---- field lists
  static void ReleaseFieldsPrivate(CObList& fields, int release);
  static void CopyFieldsPublic(CObList& from, CObList& to, CBase* base);
  static void ReleaseAndCopy(CObList& from, CObList& to, CBase* base, int release);

  const CString& GetPath() const { return m_strPath; }
  void SetPath(const char* path) { m_strPath = path; }
  DWORD GetKind() const { return m_dwKind; }

  // Kept by the manager: opens waiting outside the manager lock for the
  // state lock pin the state so it outlives them. Pins are taken under the
  // manager lock; the removal mark is set under both the manager lock and
  // the state lock, and read under either.
  std::atomic<int> m_nPins{0};
  int m_bRemoved = 0;

 protected:
  std::recursive_mutex m_stateLock;
  std::mutex m_gate;
  std::condition_variable m_gateChanged;
  DWORD m_nReaders = 0;
  DWORD m_nWritersWaiting = 0;
  std::thread::id m_writer;
  DWORD m_nWriteDepth = 0;

  // Guards the copies below (and the batch) in every change and hand-over;
  // the only lock of the operations that run inside a gate or beside the
  // state lock's holders (SetMayChangeMembers, SetDBCommonMembers):
  // innermost, never held while waiting.
  std::mutex m_membersLock;
  CObList m_listField;  // CFieldBase*, not owned
  CBase::CSharedMembers m_shared;
  // The one batch of the file's bases (made on first use, under the members
  // lock): a change of one of them is seen by all while it runs.
  std::shared_ptr<CSharedBatch> SharedBatch();
  std::shared_ptr<CSharedBatch> m_pBatch;
  CString m_strPath;
  DWORD m_dwKind;
  std::vector<CUserInDB> m_users;  // ascending user numbers
};

// Native tables.
class CTDBState : public CDBState {
  DECLARE_DYNAMIC(CTDBState)
 public:
  explicit CTDBState(const char* path) : CDBState(path) {}
};

// dBase/FoxPro tables: also the table's 32-byte file-header block.
class CDBFState : public CDBState {
  DECLARE_DYNAMIC(CDBFState)
 public:
  explicit CDBFState(const char* path) : CDBState(path) {}
  ~CDBFState() override;
  void SetDBCommonMembers(CBase* base) override;
  void SetCommonMembers(CBase* base) override;
  void InitDBCommonMembers(CBase* base) override;
  void ReleaseCommonMembers() override;
  void ReleaseDBCommonMembers(CBase* base) override;

 private:
  DBF_HEADER* m_pDBFHead = nullptr;
};

// ODBC sources: also the source's information record.
class CODBCState : public CDBState {
  DECLARE_DYNAMIC(CODBCState)
 public:
  explicit CODBCState(const char* path);
  ~CODBCState() override;
  void SetDBCommonMembers(CBase* base) override;
  void SetCommonMembers(CBase* base) override;
  void InitDBCommonMembers(CBase* base) override;
  void ReleaseCommonMembers() override;
  void ReleaseDBCommonMembers(CBase* base) override;

 private:
  CODIInfo* m_pInfo = nullptr;
};
