// Inside GAVClient: the pooled control connection held for one request or
// transfer, the texts the back end sets, and the socket time-outs.
#pragma once

#include <string>

#include "clients/gav/gavclient.h"

class CConnectionPool;
class CNetSocket;

extern const char GAV_TEXT_NO_CONNECTION[];  // "无法连接到服务器"
extern const char GAV_TEXT_DRIVE[];          // "路径不应该包含盘符"

// A control connection borrowed for one exchange. Release gives it back;
// anything else (a failed exchange, an exception) throws it away, so a
// stream left in the middle of a frame is never reused.
class CHeldControl {
 public:
  CHeldControl();
  ~CHeldControl();
  CHeldControl(const CHeldControl&) = delete;
  CHeldControl& operator=(const CHeldControl&) = delete;

  // A connection with the settings' I/O time-out; false when none.
  bool Acquire(const std::string& host, int port);
  CNetSocket* Socket() const { return m_pSocket; }
  void Release();
  void Discard();

 private:
  CConnectionPool* m_pPool;
  CNetSocket* m_pSocket = nullptr;
};

// Sends and receives of the socket give up after `milliseconds` without progress.
void SetIoTimeouts(CNetSocket& socket, DWORD milliseconds);
// Closes with a reset, so the far side sees a broken stream, not its end.
void AbortSocket(CNetSocket& socket);

// The failure site of a failure line.
#define GAV_SITE __FILE_NAME__, __LINE__
