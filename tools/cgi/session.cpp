// Sessions: the process-wide table, session data and the per-call handle.
// Handles are counted under the table lock, so a session removed or purged
// while a call still uses it lives on until that call's handle is gone.
#include "tools/cgi/session.h"

#include <cstdlib>
#include <random>

#include "tools/misc/strutil.h"

namespace {

std::atomic<time_t (*)()> g_clock{nullptr};

// Built when the library is loaded, destroyed when it is unloaded.
SessionTable g_table;

}  // namespace

SessionData::SessionData(const std::string& id, time_t now) : m_id(id), m_lastAccess(now) {}

SessionData::~SessionData() {
  for (auto& item : m_items) std::free(item.second);
}

void SessionData::Touch() { m_lastAccess.store(SessionTable::Now()); }

bool SessionData::Insert(const std::string& key, void* block) {
  Touch();
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_items.find(key);
  if (it != m_items.end()) {
    if (it->second != block) std::free(it->second);
    it->second = block;
    return true;
  }
  try {
    m_items.emplace(key, block);
  } catch (...) {
    std::free(block);  // the session owns the block from the call on
    return false;
  }
  m_itemCount.store(m_items.size());
  return false;
}

bool SessionData::Delete(const std::string& key) {
  Touch();
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_items.find(key);
  if (it == m_items.end()) return false;
  std::free(it->second);
  m_items.erase(it);
  m_itemCount.store(m_items.size());
  return true;
}

bool SessionData::Exist(const std::string& key) {
  Touch();
  std::lock_guard<std::mutex> guard(m_lock);
  return m_items.count(key) != 0;
}

void* SessionData::Get(const std::string& key) {
  Touch();
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_items.find(key);
  return it == m_items.end() ? nullptr : it->second;
}

SessionTable::SessionTable() = default;

SessionTable::~SessionTable() {
  for (auto& entry : m_sessions) delete entry.second;
}

SessionTable& SessionTable::Instance() { return g_table; }

time_t SessionTable::Now() {
  time_t (*clock)() = g_clock.load();
  return clock ? clock() : std::time(nullptr);
}

void SessionTable::SetClock(time_t (*clock)()) { g_clock.store(clock); }

std::string SessionTable::NewSessionID() {
  // One source per thread: drawing needs no lock, and the table lock is not
  // held while the system's generator is asked.
  thread_local std::random_device random;
  std::string id;
  while (id.size() < 16) {
    unsigned bits = random();
    for (int k = 0; k < 4 && id.size() < 16; ++k, bits >>= 8) {
      unsigned byte = bits & 0xFF;
      if (byte < 26 * 9) id += static_cast<char>('A' + byte % 26);  // below 234: no bias
    }
  }
  return id;
}

void SessionTable::Unlist(std::map<std::string, SessionData*>::iterator it) {
  SessionData* data = it->second;
  m_sessions.erase(it);
  data->m_listed = false;
  if (data->m_handles == 0) delete data;
}

void SessionTable::Purge(time_t now) {
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    auto next = std::next(it);
    if (Expired(it->second, now)) Unlist(it);
    it = next;
  }
}

bool SessionTable::Expired(const SessionData* data, time_t now) {
  return static_cast<int64_t>(data->m_lastAccess.load()) + 60 * static_cast<int64_t>(data->GetTimeout()) <=
         static_cast<int64_t>(now);
}

SessionData* SessionTable::FindOrCreate(const std::string& id) {
  std::unique_lock<std::mutex> guard(m_lock);
  const time_t now = Now();
  // The whole table is swept once per second of the clock, not on every
  // call (a sweep is linear in the sessions and runs under the lock); the
  // session asked for is judged on its own every time, so what a caller sees
  // is the same as with a sweep per call.
  if (now != m_lastPurge) {
    Purge(now);
    m_lastPurge = now;
  }
  auto it = m_sessions.find(id);
  if (it != m_sessions.end() && Expired(it->second, now)) {
    Unlist(it);
    it = m_sessions.end();
  }
  if (it != m_sessions.end()) {
    ++it->second->m_handles;
    return it->second;
  }
  std::string fresh;
  do {
    guard.unlock();
    fresh = NewSessionID();
    guard.lock();
  } while (m_sessions.count(fresh) != 0);
  SessionData* data = new SessionData(fresh, now);
  try {
    m_sessions.emplace(fresh, data);
  } catch (...) {
    delete data;
    throw;
  }
  data->m_handles = 1;
  return data;
}

bool SessionTable::Remove(const std::string& id) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_sessions.find(id);
  if (it == m_sessions.end()) return false;
  Unlist(it);
  return true;
}

void SessionTable::Release(SessionData* data) {
  if (data == nullptr) return;
  std::lock_guard<std::mutex> guard(m_lock);
  // With no handle left nobody can change the items until the table lock is
  // given up, so the emptiness test cannot race with a store.
  if (--data->m_handles > 0) return;
  if (!data->m_listed) {
    delete data;
    return;
  }
  if (data->m_itemCount.load() == 0) Unlist(m_sessions.find(data->m_id));
}

Session::Session(const std::string& id) : m_pData(SessionTable::Instance().FindOrCreate(id)) {}

Session::~Session() { SessionTable::Instance().Release(m_pData); }

std::string Session::GetSessionID() const { return m_pData ? m_pData->GetID() : std::string(); }
bool Session::Insert(const std::string& key, void* block) {
  if (m_pData == nullptr) {
    std::free(block);
    return false;
  }
  return m_pData->Insert(LCase(key), block);
}
bool Session::Delete(const std::string& key) { return m_pData && m_pData->Delete(LCase(key)); }
bool Session::Exist(const std::string& key) { return m_pData && m_pData->Exist(LCase(key)); }
void* Session::Get(const std::string& key) { return m_pData ? m_pData->Get(LCase(key)) : nullptr; }
LONG Session::GetTimeout() const { return m_pData ? m_pData->GetTimeout() : 0; }
void Session::SetTimeout(LONG minutes) {
  if (m_pData) m_pData->SetTimeout(minutes);
}

void Session::Abandon() {
  SessionTable& table = SessionTable::Instance();
  if (m_pData != nullptr) {
    table.Remove(m_pData->GetID());
    table.Release(m_pData);
    m_pData = nullptr;
  }
  m_pData = table.FindOrCreate(std::string());
}
