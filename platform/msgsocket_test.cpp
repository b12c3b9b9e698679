// The message-driven socket loop: accept, receive and close events, posted
// messages and timers, deletion deferred past the socket's own handlers,
// calls from other threads, and a loop that sleeps while nothing happens.
#include "platform/msgsocket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A blocking loopback client.
int Connect(UINT port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons((u_short)port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the handshake from the listen backlog, so this blocking call returns
  // although the loop on the same thread has not accepted yet.
  EXPECT_EQ(connect(s, (sockaddr*)&where, sizeof where), 0);
  return s;
}

// Must outlive the sockets that point to it, since CEchoSocket writes to it from its destructor.
// The tests declare it before the listener for that reason.
struct CLog {
  std::vector<std::string> events;
  std::string data;
};

class CEchoSocket : public CMsgSocket {
 public:
  explicit CEchoSocket(CLog* log) : m_log(log) {}
  ~CEchoSocket() override { m_log->events.push_back("deleted"); }
  void OnReceive(int) override {
    char buffer[256];
    const int n = Receive(buffer, sizeof buffer);
    if (n <= 0) {
      m_log->events.push_back("eof");
      // Dispatch has raised the depth to 1, so this only marks the object; "deleted" is logged
      // after the handler returns.
      Destroy(this);
      // Still inside the handler: the object is alive until it returns.
      m_log->events.push_back(IsDying() ? "dying" : "alive");
      return;
    }
    m_log->data.append(buffer, n);
    Send(buffer, n);
    // The message is queued, so it is logged in a later round than the receive that posted it.
    if (std::string(buffer, n).find('!') != std::string::npos) PostMessage(7);
  }
  void OnMessage(UINT id) override { m_log->events.push_back("message " + std::to_string(id)); }
  void OnTimer(UINT id) override { m_log->events.push_back("timer " + std::to_string(id)); }
  CLog* m_log;
};

class CListener : public CMsgSocket {
 public:
  explicit CListener(CLog* log) : m_log(log) {}
  void OnAccept(int) override {
    // Allocated with new because Destroy ends in delete.
    auto* connection = new CEchoSocket(m_log);
    if (!Accept(*connection)) {
      delete connection;
      return;
    }
    m_log->events.push_back("accepted");
    // These pointers are not owned and are not removed when a connection deletes itself, so they
    // are valid only while the connection lives.
    m_accepted.push_back(connection);
  }
  CLog* m_log;
  std::vector<CEchoSocket*> m_accepted;
};

UINT PortOf(CMsgSocket& socket) {
  CString address;
  UINT port = 0;
  EXPECT_TRUE(socket.GetSockName(address, port));
  return port;
}

// At most 2000 rounds of 10 ms, about 20 seconds of waiting, before the test fails instead of
// hanging.
void RunUntil(CSocketLoop& loop, const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) loop.RunOnce(10);
  ASSERT_TRUE(done());
}

TEST(MsgSocketTest, AcceptReceiveMessageAndDeferredDeletion) {
  // Declared before the listener, so the listener is destroyed first and can still unregister.
  CSocketLoop loop;
  loop.Bind();
  CLog log;
  CListener listener(&log);
  ASSERT_TRUE(listener.Create(0, "127.0.0.1", FD_ACCEPT));
  ASSERT_TRUE(listener.Listen(5));
  const int client = Connect(PortOf(listener));
  RunUntil(loop, [&] { return !listener.m_accepted.empty(); });
  ASSERT_EQ(write(client, "hi!", 3), 3);
  RunUntil(loop, [&] { return log.events.size() >= 2; });
  char back[3];
  ASSERT_EQ(read(client, back, 3), 3);
  EXPECT_EQ(std::string(back, 3), "hi!");
  EXPECT_EQ(log.data, "hi!");
  EXPECT_EQ(log.events[1], "message 7");
  close(client);
  RunUntil(loop, [&] { return log.events.size() >= 5; });
  EXPECT_EQ(log.events, (std::vector<std::string>{"accepted", "message 7", "eof", "dying", "deleted"}));
}

TEST(MsgSocketTest, TimersFireOnceInOrderAndCanBeMovedOrKilled) {
  CSocketLoop loop;
  loop.Bind();
  CLog log;
  CListener listener(&log);
  ASSERT_TRUE(listener.Create(0, "127.0.0.1", FD_ACCEPT));
  // The comma operator makes Listen run before the client connects.
  const int client = (listener.Listen(5), Connect(PortOf(listener)));
  RunUntil(loop, [&] { return !listener.m_accepted.empty(); });
  CEchoSocket* s = listener.m_accepted[0];
  s->SetTimer(1, 60);
  s->SetTimer(2, 20);
  s->SetTimer(3, 10);
  s->KillTimer(3);
  // Timer 1 now has one deadline, 40 ms instead of 60, and timer 3 is gone, so 2 and then 1 are
  // expected, once each.
  s->SetTimer(1, 40);  // moved, still after 2
  RunUntil(loop, [&] { return log.events.size() >= 3; });
  EXPECT_EQ(log.events, (std::vector<std::string>{"accepted", "timer 2", "timer 1"}));
  // Deleting the socket drops its pending timers and messages.
  s->SetTimer(4, 1);
  s->PostMessage(5);
  delete s;
  // Rounds enough to let a surviving 1 ms timer or the posted message show up after "deleted".
  for (int i = 0; i < 5; ++i) loop.RunOnce(5);
  EXPECT_EQ(log.events.back(), "deleted");
  close(client);
}

TEST(MsgSocketTest, CallsFromOtherThreadsAndAnIdleLoopSleeps) {
  CSocketLoop loop;
  std::thread runner([&] { loop.Run(); });
  std::atomic<int> sum{0};
  std::thread::id ranOn;
  // If the runner has not reached Run yet, the job waits in the queue and this call blocks until
  // the first round.
  loop.Call([&] {
    ranOn = std::this_thread::get_id();
    sum += 1;
  });
  EXPECT_EQ(ranOn, runner.get_id());
  for (int i = 0; i < 10; ++i) loop.Post([&] { sum += 10; });
  // Queued behind the ten jobs, so when it returns they have all run: 1 + 10 * 10 = 101.
  loop.Call([] {});
  EXPECT_EQ(sum, 101);
  ULONGLONG before = 0;
  loop.Call([&] { before = loop.Wakeups(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ULONGLONG after = 0;
  loop.Call([&] { after = loop.Wakeups(); });
  // The two calls wake it; nothing else does.
  EXPECT_LE(after - before, 2u);
  loop.Quit();
  runner.join();
}

TEST(MsgSocketTest, PumpWithoutALoopAnswersZero) {
  // A new thread starts with no bound loop, whatever earlier tests bound on the main thread.
  std::thread([] { EXPECT_EQ(PumpSocketLoop(), 0); }).join();
}

}  // namespace
