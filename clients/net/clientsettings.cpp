// The process-wide settings of the client classes. Readers keep a copy per
// thread and take the lock only when a change has been made since.
#include "clients/net/clientsettings.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex g_settingsLock;
CClientSettings g_settings;
std::atomic<unsigned> g_version{1};

struct CCachedSettings {
  unsigned m_version = 0;
  CClientSettings m_settings;
};
thread_local CCachedSettings t_cached;

}  // namespace

CClientSettings GetClientSettings() {
  unsigned version = g_version.load(std::memory_order_acquire);
  if (t_cached.m_version != version) {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    t_cached.m_settings = g_settings;
    t_cached.m_version = g_version.load(std::memory_order_relaxed);
  }
  return t_cached.m_settings;
}

void SetClientSettings(const CClientSettings& settings) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_settings = settings;
  g_version.fetch_add(1, std::memory_order_release);
}

time_t ClientSettingsNow(const CClientSettings& settings) {
  return settings.m_pfnNow != nullptr ? settings.m_pfnNow() : time(nullptr);
}
