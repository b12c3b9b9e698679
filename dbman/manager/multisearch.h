// Searches over several tables: the table groups of a client handle, the
// walk that turns a list of tables, folders and resources into groups, and
// the background part of a search that goes on after the caller's thread
// has searched its first tables.
//
// A combined result is one query result file with a slot per table. The
// background part has its own result object, login and temporary handles;
// it shares only the file, whose head the query file layer reads and writes
// under one lock per file. The combined result owns its background part:
// closing the result (or its handle), unloading the library and the
// server's stop cancel it and wait for it to end.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "dbman/manager/clientdb.h"
#include "dbman/manager/manrecord.h"
#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"

// The tables of one rights resource: their full paths in the collation
// order of their lower-case forms, and an alias for each.
class CTableGroup : public CObject {
  DECLARE_DYNAMIC(CTableGroup)
 public:
  CTableGroup() = default;
  CTableGroup(const CTableGroup&) = delete;
  CTableGroup& operator=(const CTableGroup&) = delete;

  // In collation order (sorted) or at the end; a path already held is
  // not added again.
  void AddTable(const CString& path, const CString& alias, bool sorted);
  // The resource name tables of this group carry in their heads.
  CString ResName();
  void CopyFrom(CTableGroup& other);

  CResource m_resource;
  CString m_strName;  // the resource name, also when the record is not at hand
  CStringList m_listTable;
  CMapStringToString m_mapAlias;
};

// The background part of one search; Run is its thread.
class CBackgroundSearch {
 public:
  explicit CBackgroundSearch(CBase* owner);
  virtual ~CBackgroundSearch();  // Stop, then leaves the registry
  CBackgroundSearch(const CBackgroundSearch&) = delete;
  CBackgroundSearch& operator=(const CBackgroundSearch&) = delete;

  // 0, or 9 when the thread cannot be started.
  DBERROR Start();
  // Cancels and waits for the thread; again does nothing.
  void Stop();
  CBase* Owner() const { return m_pOwner; }
  bool IsCancelled() const { return m_bCancel.load(); }

  // Stops every background part of the process (unloading, server stop).
  static void StopAll();

 protected:
  virtual void Run() = 0;

 private:
  CBase* m_pOwner;  // the combined result this part fills
  std::atomic<bool> m_bCancel{false};
  std::mutex m_stopLock;
  std::thread m_thread;
};

void DeleteBackgroundSearch(CBackgroundSearch* search);
