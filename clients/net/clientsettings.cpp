// The process-wide settings of the client classes, under one lock.
#include "clients/net/clientsettings.h"

#include <mutex>

namespace {

std::mutex g_settingsLock;
CClientSettings g_settings;

}  // namespace

CClientSettings GetClientSettings() {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  return g_settings;
}

void SetClientSettings(const CClientSettings& settings) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_settings = settings;
}

time_t ClientSettingsNow(const CClientSettings& settings) {
  return settings.m_pfnNow != nullptr ? settings.m_pfnNow() : time(nullptr);
}
