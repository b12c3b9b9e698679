// CRightsPeer: a stand-in for the maker's rights server, for tests and
// benches only. It listens on 127.0.0.1 (a free port), reads one checked
// request frame at a time on each connection and answers it with the handler
// registered for the request's (command, object), keeping the connection
// open for the next request, as the clients rely on. It records every raw
// request frame and every accept, and can be told to misbehave: withhold a
// reply, close or reset after reading a request, answer with a bad head,
// close its idle connections. CStalledListener is an endpoint whose accept
// queue is full, so a connect to it hangs.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clients/net/checkedmsg.h"
#include "clients/net/netsocket.h"

class CRightsPeer {
 public:
  // Fills `reply` for `request`; the reply goes out as it is left.
  typedef std::function<void(const CCheckedMsg& request, CCheckedMsg& reply)> HANDLER;

  // What the peer does with the next request it reads (one action each, in
  // order; with none queued it replies).
  enum ACTION {
    ACTION_REPLY,
    ACTION_WITHHOLD,   // no reply; the connection stays open
    ACTION_CLOSE,      // orderly close instead of a reply
    ACTION_RESET,      // reset (RST) instead of a reply
    ACTION_BAD_HEAD,   // a reply frame whose check head is wrong
  };

  CRightsPeer();
  ~CRightsPeer();  // Stop

  // Listens and accepts on a thread of its own; false when it cannot listen.
  bool Start();
  // Ends every connection and the listener, and joins their threads.
  void Stop();
  int Port() const { return m_port; }

  // A handler for requests whose "command" and "object" are these. Requests
  // without one get a reply holding only "error" = "unknown call".
  void SetHandler(const std::string& command, const std::string& object, HANDLER handler);
  void QueueAction(ACTION action);
  // Whether raw requests are kept (on at start; a bench turns it off).
  void SetRecording(bool on) { m_recording = on; }

  // Closes every connection that is waiting for a request (an RST with
  // `reset`); waits until they are gone.
  void CloseIdle(bool reset);

  // The raw frames read so far (whole, head included), and the same parsed.
  std::vector<std::string> RawRequests();
  std::vector<CCheckedMsg> Requests();
  void ClearRecords();
  int Accepts() const { return m_accepts.load(); }
  // A connect completes before the peer accepts it: waits (up to two
  // seconds) until `count` accepts were made, and returns the number made.
  int WaitAccepts(int count);
  // Connections the client closed (the peer read the end of the stream).
  int ClosedByClient() const { return m_closedByClient.load(); }
  int OpenConnections();

 private:
  struct CConnection {
    CNetSocket m_socket;
    std::thread m_thread;
    std::atomic<int> m_closeMode{0};  // 0 none, 1 orderly, 2 reset
    std::atomic<bool> m_waiting{false};
    std::atomic<bool> m_done{false};
    std::mutex m_closeLock;  // the handle is closed and shut down under it
  };
  static void ShutDown(CConnection* connection, int how);

  void AcceptLoop();
  void Serve(CConnection* connection);
  bool ReadFrame(CNetSocket& socket, std::string& frame);
  ACTION NextAction();

  CNetSocket m_listener;
  int m_port = 0;
  int m_stop = 0;  // the listener's abort flag
  std::thread m_acceptThread;
  std::mutex m_lock;
  std::atomic<bool> m_recording{true};
  std::atomic<bool> m_anyAction{false};  // spares the lock while nothing is queued
  std::shared_mutex m_handlerLock;
  std::map<std::pair<std::string, std::string>, HANDLER> m_handlers;
  std::deque<ACTION> m_actions;
  std::vector<std::string> m_raw;
  std::vector<std::shared_ptr<CConnection>> m_connections;  // ended ones reaped at accepts
  std::atomic<int> m_accepts{0};
  std::atomic<int> m_closedByClient{0};
};

// A loopback endpoint that never accepts and whose accept queue is full.
class CStalledListener {
 public:
  CStalledListener();  // listens with the smallest queue and fills it
  int Port() const { return m_port; }

 private:
  CNetSocket m_listener;
  std::vector<std::unique_ptr<CNetSocket>> m_fillers;
  int m_port = 0;
};

// Sets a socket to end with an RST when closed.
void SetResetOnClose(CNetSocket& socket);
