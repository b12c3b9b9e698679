// Sessions: values of one browser kept between calls. One SessionTable per
// process (shared by every module that loads this library) maps ids of 16
// letters 'A'..'Z' to SessionData; a Session is one call's handle on one.
// Value blocks come from malloc and are freed by the session with free.
#pragma once

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "platform/types.h"

class SessionData {
 public:
  SessionData(const std::string& id, time_t now);
  virtual ~SessionData();  // frees every block
  SessionData(const SessionData&) = delete;
  SessionData& operator=(const SessionData&) = delete;

  // Item operations touch the last-access time. Keys are taken as they come.
  // Insert: true when the key held a value (its block freed and replaced),
  // false for a new key; the session owns `block` afterwards.
  bool Insert(const std::string& key, void* block);
  bool Delete(const std::string& key);
  bool Exist(const std::string& key);
  // The block stays the session's; null when absent.
  void* Get(const std::string& key);
  LONG GetTimeout() const { return m_timeout.load(); }
  void SetTimeout(LONG minutes) { m_timeout.store(minutes); }
  const std::string& GetID() const { return m_id; }

 private:
  friend class SessionTable;
  void Touch();

  std::mutex m_lock;  // guards m_items
  std::string m_id;
  std::map<std::string, void*> m_items;
  std::atomic<time_t> m_lastAccess;
  std::atomic<LONG> m_timeout{20};
  std::atomic<size_t> m_itemCount{0};
  // Guarded by the table lock: live handles, and whether the table still lists
  // the session. A session leaves memory when both are gone.
  int m_handles = 0;
  bool m_listed = true;
};

class SessionTable {
 public:
  SessionTable();
  ~SessionTable();  // frees every session
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // The process-wide table.
  static SessionTable& Instance();

  // Purges (at most once per second of the clock; the session of `id` is
  // always judged), then answers the live session of `id` or a new one with
  // a fresh id. The caller holds one handle reference and gives it back with Release.
  SessionData* FindOrCreate(const std::string& id);
  // Drops a session from the table; handles still on it keep it alive.
  bool Remove(const std::string& id);
  // Drops every session idle for its timeout or longer.
  void Purge(time_t now);
  // 16 letters 'A'..'Z', each from the system's secure random source.
  std::string NewSessionID();
  // A handle is done: a session that is left without handles and without
  // items is dropped from the table; an unlisted one without handles is freed.
  void Release(SessionData* data);

  // The clock sessions are aged by (time() unless a test replaces it).
  static time_t Now();
  static void SetClock(time_t (*clock)());

 private:
  void Unlist(std::map<std::string, SessionData*>::iterator it);
  static bool Expired(const SessionData* data, time_t now);

  std::mutex m_lock;
  time_t m_lastPurge = 0;
  std::map<std::string, SessionData*> m_sessions;
};

class Session {
 public:
  // The live session of `id`, or a new session with a new id.
  explicit Session(const std::string& id);
  virtual ~Session();  // a session left empty is dropped
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::string GetSessionID() const;
  // Keys are lower-cased first. See SessionData for the results.
  bool Insert(const std::string& key, void* block);
  bool Delete(const std::string& key);
  bool Exist(const std::string& key);
  void* Get(const std::string& key);
  void* operator[](const std::string& key) { return Get(key); }
  LONG GetTimeout() const;
  void SetTimeout(LONG minutes);
  // Ends the session (values freed) and attaches this handle to a new one.
  // No cookie is sent for it.
  void Abandon();

  SessionData* m_pData;
};
