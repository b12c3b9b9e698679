// The client session table: one lock for the table and its limit, held for
// each whole operation, so a sweep, lookup and append form one step.
#include "JysPlugin/Ipkit/ipsession.h"

#include <mutex>
#include <vector>

#include "platform/wintime.h"

namespace {

constexpr size_t MAX_ADDRESS = 51;

struct IP_SESSION {
  std::string address;
  uint32_t lastAccess;
  uint32_t timeout;
};

std::mutex g_lock;
std::vector<IP_SESSION> g_sessions;  // in the order of creation
uint32_t g_limit = 10;
std::function<uint32_t()> g_clock;

uint32_t Now() { return g_clock ? g_clock() : GetTickCount(); }

// The caller holds g_lock. Idle time in unsigned 32-bit arithmetic, so the
// tick count's wrap-around still gives the right answer.
void SweepLocked(uint32_t now) {
  std::erase_if(g_sessions, [now](const IP_SESSION& s) { return now - s.lastAccess > s.timeout; });
}

bool RefreshLocked(const std::string& address, uint32_t now) {
  SweepLocked(now);
  for (IP_SESSION& s : g_sessions)
    if (s.address == address) {
      s.lastAccess = now;
      return true;
    }
  return false;
}

}  // namespace

extern "C" {

uint32_t SettingSessionCount(uint32_t limit) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_limit = limit;
  return limit;
}

void ClearSession() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_sessions.clear();
}

int IsSessionActive(std::string address) {
  std::lock_guard<std::mutex> hold(g_lock);
  return RefreshLocked(address, Now()) ? 1 : 0;
}

int AddSession(std::string address, uint32_t timeoutMs) {
  std::lock_guard<std::mutex> hold(g_lock);
  uint32_t now = Now();
  if (RefreshLocked(address, now)) return 1;
  if (address.size() > MAX_ADDRESS) return 0;
  if (g_sessions.size() >= g_limit) return 0;
  g_sessions.push_back({std::move(address), now, timeoutMs});
  return 1;
}

void DeleteSession(std::string address) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (auto it = g_sessions.begin(); it != g_sessions.end(); ++it)
    if (it->address == address) {
      g_sessions.erase(it);
      return;
    }
}

}  // extern "C"

void SetSessionClock(std::function<uint32_t()> clock) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_clock = std::move(clock);
}

size_t SessionCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_sessions.size();
}
