// Ipkit's client sessions: a process-wide table keyed by the client's address
// text, with an idle timeout per session and a limit on live sessions (10 at
// first), so pages can cap concurrent clients. It is no login: the key is
// the address the request came from. Nothing is stored on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

extern "C" {

// The limit becomes `limit` (taken as unsigned); returns it. Sessions beyond
// a lowered limit stay until they end; none is added while the table holds
// as many as the limit or more.
uint32_t SettingSessionCount(uint32_t limit);
// Removes every session.
void ClearSession();
// Removes expired sessions, then 1 when the address has a session (its idle
// time starts again), else 0. Addresses compare byte for byte.
int IsSessionActive(std::string address);
// 1 when the address has a live session afterwards: an existing one is
// refreshed (its timeout kept), else one is added with `timeoutMs` of allowed
// idle time. 0 when the table is full or the address is longer than 51 bytes.
int AddSession(std::string address, uint32_t timeoutMs);
// Removes the address's session, if any.
void DeleteSession(std::string address);

}  // extern "C"

// The millisecond tick count sessions are timed by (the system's GetTickCount
// unless replaced; null restores it). For tests.
void SetSessionClock(std::function<uint32_t()> clock);
// Sessions in the table, expired ones not yet swept included. For tests.
size_t SessionCount();
