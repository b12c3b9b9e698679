// Rights-server calls per second and their p50/p99 latency at 1, 8 and 64
// threads against the stand-in server on loopback: zorclient over its pool,
// beside a new connection per call with the same frames, beside a ping-pong
// of the same frame bytes on one plain loopback socket per thread (the limit).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchclock.h"
#include "clients/net/checkedmsg.h"
#include "clients/net/netsocket.h"
#include "clients/testpeer/rightspeer.h"
#include "clients/zor/zorclient.h"

namespace {

// Measures one small request and reply in three ways and prints each rate as a share of the plain
// socket rate. Drive is the common engine: it starts the threads, lets each make its own call
// object, repeats the call until time is up and merges the latencies into one CResult. PingPong
// runs its client half through Drive too, against server threads of its own. The main function
// packs the request and reply once, so the plain sockets carry the same number of bytes as the
// real messages.
const double SECONDS = 2.0;

// Stays all zero when no call was measured or PingPong could not bind or listen, which is why the
// printing code tests the limit's rate before dividing by it.
struct CResult {
  double rate = 0;
  double p50 = 0;  // microseconds
  double p99 = 0;
};

// Runs `threads` callers for SECONDS; each call returns false on failure.
template <class Make>
CResult Drive(int threads, Make make) {
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<double> all;
  std::atomic<long> failures{0};
  std::vector<std::thread> workers;
  double start = Now();
  for (int i = 0; i < threads; ++i)
    workers.emplace_back([&] {
      // Runs inside the worker, so each thread gets its own call object. Set-up done here, such as
      // PingPong's connect, is in no call's latency but does fall within the elapsed time.
      auto call = make();
      std::vector<double> mine;
      mine.reserve(1 << 16);
      // Relaxed order is enough because the flag only ends the loop; the samples are handed over
      // under the lock and by the joins.
      while (!stop.load(std::memory_order_relaxed)) {
        double t = Now();
        if (!call()) failures.fetch_add(1);
        // A failed call is recorded like a good one, so the rate and percentiles include it; the
        // count on stderr tells how many there were.
        mine.push_back((Now() - t) * 1e6);
      }
      std::lock_guard<std::mutex> guard(lock);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  while (Now() - start < SECONDS) usleep(10000);
  stop = true;
  for (auto& w : workers) w.join();
  // Taken after the joins, so calls still running when stop was set are matched by the time they
  // needed.
  double elapsed = Now() - start;
  if (failures.load() > 0) fprintf(stderr, "%ld calls failed\n", failures.load());
  CResult r;
  if (all.empty()) return r;
  std::sort(all.begin(), all.end());
  r.rate = all.size() / elapsed;
  r.p50 = all[all.size() / 2];
  // With 1,000 sorted samples the median is index 500 and the p99 index 990; a single sample gives
  // index 0 for both.
  r.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return r;
}

CCheckedMsg CountRequest() {
  CCheckedMsg request;
  request.SetValue("command", "count");
  request.SetValue("object", "login");
  return request;
}

// Loops because a stream socket may move fewer bytes than asked. A closed peer or an error ends it
// with false, and MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE
// that would kill the process.
bool Exactly(int fd, char* buffer, size_t count, bool receive) {
  size_t done = 0;
  while (done < count) {
    ssize_t r = receive ? recv(fd, buffer + done, count - done, 0) : send(fd, buffer + done, count - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += (size_t)r;
  }
  return true;
}

// Plain sockets: a server that reads a request's bytes and writes the reply's.
CResult PingPong(int threads, const std::string& request, const std::string& reply) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(a);
  if (bind(listener, (sockaddr*)&a, sizeof(a)) != 0 || listen(listener, 128) != 0) return CResult();
  // The address was bound with port 0, so the system chose a port; this reads it back into a,
  // which the clients then connect to.
  getsockname(listener, (sockaddr*)&a, &length);
  std::vector<std::thread> servers;
  // Accepts exactly one connection per caller. Only this thread adds to servers, and the vector is
  // read again only after acceptor has been joined.
  std::thread acceptor([&] {
    for (int i = 0; i < threads; ++i) {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      servers.emplace_back([fd, &request, &reply] {
        std::string in(request.size(), '\0');
        std::string out = reply;
        while (Exactly(fd, in.data(), in.size(), true) && Exactly(fd, out.data(), out.size(), false)) {
        }
        close(fd);
      });
    }
  });
  std::vector<int> fds;
  std::mutex fdLock;
  CResult r = Drive(threads, [&] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, (sockaddr*)&a, sizeof(a));
    {
      std::lock_guard<std::mutex> guard(fdLock);
      fds.push_back(fd);
    }
    return [fd, &request, &reply] {
      std::string out = request;
      std::string in(reply.size(), '\0');
      return Exactly(fd, out.data(), out.size(), false) && Exactly(fd, in.data(), in.size(), true);
    };
  });
  // Must come before the joins: each server thread sits in recv until its client's end closes,
  // then gets 0 and leaves its loop. The sockets were collected in fds because the call objects
  // don't close them.
  for (int fd : fds) close(fd);
  acceptor.join();
  for (auto& t : servers) t.join();
  close(listener);
  return r;
}

}  // namespace

int main() {
  CRightsPeer peer;
  if (!peer.Start()) return 1;
  peer.SetRecording(false);
  peer.SetHandler("count", "login", [](const CCheckedMsg&, CCheckedMsg& reply) {
    reply.SetValue("error", "");
    reply.SetValue("result", "42");
  });
  unsigned short port = (unsigned short)peer.Port();
  std::string requestBytes, replyBytes;
  CountRequest().Pack(requestBytes);
  CCheckedMsg reply;
  reply.SetValue("error", "");
  reply.SetValue("result", "42");
  reply.Pack(replyBytes);

  printf("rights-server calls (count/login, %zu-byte request, %zu-byte reply), loopback, %.0f s each\n",
         requestBytes.size(), replyBytes.size(), SECONDS);
  printf("%-8s %-22s %12s %10s %10s %10s\n", "threads", "way", "calls/s", "p50 us", "p99 us", "vs limit");
  for (int threads : {1, 8, 64}) {
    CResult pooled = Drive(threads, [port] {
      auto client = std::make_shared<CZORClient>("127.0.0.1", port);
      return [client] { return client->CountLogin() == 42; };
    });
    // Keeps nothing between calls, so each latency includes creating, connecting and closing a
    // socket.
    CResult fresh = Drive(threads, [port] {
      return [port] {
        CNetSocket socket;
        if (socket.CreateStream() != 0 || socket.Connect("127.0.0.1", port) != 0) return false;
        CCheckedMsg answer;
        return CountRequest().Send(socket) > 0 && answer.Receive(socket) > 0 && answer.GetValue("result") == "42";
      };
    });
    CResult limit = PingPong(threads, requestBytes, replyBytes);
    const CResult* rows[] = {&pooled, &fresh, &limit};
    const char* names[] = {"zorclient pooled", "new connection a call", "plain ping-pong"};
    // Printing waits for all three runs because each row is divided by the last one's rate; the
    // plain row itself shows 1.00 when it ran.
    for (int i = 0; i < 3; ++i)
      printf("%-8d %-22s %12.0f %10.1f %10.1f %10.2f\n", threads, names[i], rows[i]->rate, rows[i]->p50, rows[i]->p99,
             limit.rate > 0 ? rows[i]->rate / limit.rate : 0);
  }
  peer.Stop();
  return 0;
}
