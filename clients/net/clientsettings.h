// The time constants and limits of the client libraries' socket, message and
// pool classes, in one place so that a program (or a test) can change them.
// Every read takes a copy, so a change applies from the next operation on.
#pragma once

#include <ctime>

#include "platform/types.h"

struct CClientSettings {
  // Pause after a received frame whose check head is wrong (milliseconds).
  DWORD m_dwBadHeadPause = 2000;
  // Largest payload a received frame may announce; a larger one is refused
  // before anything is allocated.
  DWORD m_dwMaxPayload = 64u * 1024u * 1024u;
  // Largest page content the metadata search server may announce before its
  // reply to a page request; a longer one is refused before anything is
  // allocated.
  DWORD m_dwMaxPageContent = 64u * 1024u * 1024u;
  // The pool's sweep: how often it looks (milliseconds), and how long a
  // connection may stay idle (seconds; one idle longer is closed).
  DWORD m_dwSweepPeriod = 60000;
  DWORD m_dwIdleLimit = 300;
  // Time budget of opening one pooled connection, name lookup excluded
  // (milliseconds).
  DWORD m_dwConnectTimeout = 20000;
  // The pool's clock in seconds; null is time().
  time_t (*m_pfnNow)() = nullptr;
};

// A copy of the settings in force.
CClientSettings GetClientSettings();
// Replaces them; safe while other threads read them.
void SetClientSettings(const CClientSettings& settings);
// The pool's current time in seconds, by the clock of the settings.
time_t ClientSettingsNow(const CClientSettings& settings);
