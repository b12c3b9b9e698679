// Test peers of the FTP back end: pyftpdlib (Debian's python3-pyftpdlib)
// started on 127.0.0.1 over a scratch folder, and a small hostile FTP
// server whose replies and data connections misbehave on purpose. Only
// tests include this header.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Lets a test talk to a real FTP server in a child process or to a scripted one on threads inside
// the test itself. The child reports its port on standard output, and its standard input stays
// open until the owning object is destroyed. In the scripted server an acceptor thread gives each
// control connection a thread of its own, which reads commands line by line and answers them from
// a script copied at construction. Transfers use a second listener, opened by PASV and used up by
// the next transfer command. Destruction raises a stop flag that the waiting loops poll, then
// joins the threads.
extern char** environ;

namespace ftptest {

inline const char* PYTHON = "/usr/bin/python3";

// ftppeer.py on a folder: Port() is 0 when it did not start.
class CPyFtpPeer {
 public:
  // Each early return leaves the members at their defaults, so Port() stays 0 and the destructor
  // has nothing to close or reap.
  CPyFtpPeer(const std::string& root, const std::vector<std::string>& options) {
    int in[2], out[2];
    if (access(PYTHON, X_OK) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipes are close-on-exec, but dup2 clears that flag on the copies, so the child keeps
    // only descriptors 0 and 1. Other programs the test starts do not inherit the write end, which
    // would delay the end of file the destructor relies on.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> all = {PYTHON, QEL_FTPPEER, root};
    all.insert(all.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside all, so that vector must not change or go away
    // before posix_spawn returns.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, PYTHON, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_stdin = in[1];
    std::string line;
    char c;
    // The port is read one byte at a time up to the newline. The 20 second limit applies to each
    // byte; a timeout or end of file also ends the loop, and an empty line gives port 0.
    struct pollfd p = {out[0], POLLIN, 0};
    while (m_pid > 0 && poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    m_port = line.empty() ? 0 : std::atoi(line.c_str());
  }
  // Closing the pipe gives the child end of file on its standard input. It then has 100 polls of
  // 50 ms, about 5 seconds, to exit before SIGKILL; either way waitpid reaps it, so no zombie
  // remains.
  ~CPyFtpPeer() {
    if (m_stdin >= 0) close(m_stdin);
    if (m_pid > 0) {
      for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
        usleep(50000);
      }
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  CPyFtpPeer(const CPyFtpPeer&) = delete;
  CPyFtpPeer& operator=(const CPyFtpPeer&) = delete;
  int Port() const { return m_port; }

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_port = 0;
};

// What the hostile server does.
struct CHostileScript {
  // PASV replies name this address; the server listens on 127.0.0.1 only.
  std::string pasvAddress = "127,0,0,2";
  std::string listing;  // MLSD data
  std::string file;     // RETR data (SIZE tells its length)
  bool stallData = false;  // RETR sends half, then nothing, connection open
  bool no226 = false;      // RETR sends all and closes, no final reply
  // The reply to this command (or, when empty, the greeting) is
  // replyKind: 1 one 40,000-byte line, 2 a multi-line reply of 10 MB that
  // never ends; 0 normal.
  std::string hostileVerb;
  int replyKind = 0;
};

class CHostileFtp {
 public:
  explicit CHostileFtp(const CHostileScript& script) : m_script(script) {
    m_listen = Listen(&m_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
  }
  // The order matters: the flag is set before shutdown wakes the acceptor, and the acceptor is
  // joined before m_handlers is walked, because it is the thread that appends there. The
  // descriptor is closed last, so its number cannot be reused while a thread still polls it.
  ~CHostileFtp() {
    m_stop = true;
    shutdown(m_listen, SHUT_RDWR);
    m_acceptor.join();
    for (auto& t : m_handlers) t.join();
    close(m_listen);
  }
  CHostileFtp(const CHostileFtp&) = delete;
  CHostileFtp& operator=(const CHostileFtp&) = delete;

  int Port() const { return m_port; }
  int DataAccepts() const { return m_dataAccepts; }
  // Returns a copy taken under the lock, since sessions may still be appending.
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
  }

 private:
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
  // back. The main listener and every PASV listener come from here.
  static int Listen(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
  }
  // Waits for a descriptor while the server runs; false when stopped.
  bool Wait(int fd, short events, int ms) {
    // Polls in 50 ms slices so that m_stop is noticed quickly even under a long limit; callers
    // pass 1 << 30 ms, about 12 days, to mean no limit. Running out of time also gives false. True
    // may mean a hangup or error, which the caller's next socket call reports.
    for (int waited = 0; !m_stop && waited < ms; waited += 50) {
      struct pollfd p = {fd, events, 0};
      if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  void AcceptLoop() {
    while (!m_stop) {
      if (!Wait(m_listen, POLLIN, 1 << 30)) break;
      const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      m_handlers.emplace_back([this, fd] { Serve(fd); });
    }
  }
  // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
  // error return instead of a SIGPIPE that would kill the test process.
  bool Send(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size() && !m_stop) {
      if (!Wait(fd, POLLOUT, 10000)) return false;
      const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return done == bytes.size();
  }
  // The hostile reply; false when the client went away.
  bool SendHostile(int fd, const std::string& code) {
    if (m_script.replyKind == 1) return Send(fd, code + " " + std::string(40000, 'x') + "\r\n");
    const std::string line = code + "-" + std::string(1000, 'y') + "\r\n";
    // Each line is 1,006 bytes (code, dash, 1,000 letters, CRLF), so 9,941 lines pass the limit.
    // The dash after the code marks a continuation, so the client never sees a final line.
    for (size_t sent = 0; sent < 10 * 1000 * 1000; sent += line.size())
      if (!Send(fd, line)) return false;
    // ... and the reply never ends.
    char c;
    // Holds the connection open, discarding input, until the client closes or the server stops.
    while (Wait(fd, POLLIN, 1 << 30) && recv(fd, &c, 1, 0) > 0) {
    }
    return false;
  }
  int AcceptData(int& pasv) {
    // Without a preceding PASV, or when no client connects within 5 seconds, the result is -1.
    // After a timeout the listener stays open for a later command; otherwise it is closed and
    // reset, so one PASV serves one transfer.
    if (pasv < 0 || !Wait(pasv, POLLIN, 5000)) return -1;
    const int fd = accept4(pasv, nullptr, nullptr, SOCK_CLOEXEC);
    close(pasv);
    pasv = -1;
    if (fd >= 0) ++m_dataAccepts;
    return fd;
  }
  void Serve(int fd) {
    int pasv = -1;
    // Set by REST and used by the next RETR, which resets it to 0.
    int64_t offset = 0;
    std::string buffer;
    bool ok = m_script.hostileVerb.empty() && m_script.replyKind != 0 ? SendHostile(fd, "220")
                                                                      : Send(fd, "220 hostile ready\r\n");
    while (ok && !m_stop) {
      size_t lf;
      // One recv may bring several commands or part of one, so the socket is read only when the
      // buffer holds no complete line.
      while ((lf = buffer.find('\n')) == std::string::npos) {
        char chunk[4096];
        if (!Wait(fd, POLLIN, 1 << 30)) {
          ok = false;
          break;
        }
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
          ok = false;
          break;
        }
        buffer.append(chunk, static_cast<size_t>(n));
      }
      if (!ok) break;
      std::string line = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string verb = line.substr(0, line.find(' '));
      const std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      {
        // The command is recorded before its reply goes out, so a client that has the reply will
        // find it in Commands(). The lock is released before any slow sending.
        std::lock_guard<std::mutex> guard(m_lock);
        m_commands.push_back(line);
      }
      // Tested first, so the scripted verb overrides its normal handling below.
      if (!m_script.hostileVerb.empty() && verb == m_script.hostileVerb) {
        ok = SendHostile(fd, "250");
      } else if (verb == "USER") {
        ok = Send(fd, "331 password please\r\n");
      } else if (verb == "PASS") {
        ok = Send(fd, "230 in\r\n");
      } else if (verb == "PWD") {
        ok = Send(fd, "257 \"/\" is the current directory\r\n");
      } else if (verb == "TYPE" || verb == "CWD" || verb == "MKD" || verb == "RMD" || verb == "DELE" ||
                 verb == "RNTO") {
        ok = Send(fd, "250 ok\r\n");
      } else if (verb == "RNFR") {
        ok = Send(fd, "350 go on\r\n");
      } else if (verb == "EPSV" || verb == "MDTM") {
        ok = Send(fd, "500 not here\r\n");
      } else if (verb == "PASV") {
        // A repeated PASV replaces a listener that no transfer has used.
        if (pasv >= 0) close(pasv);
        int port = 0;
        pasv = Listen(&port);
        // The port travels as two decimal bytes: 50000 is sent as 195,80, because 195 * 256 + 80 =
        // 50000.
        ok = Send(fd, "227 Entering Passive Mode (" + m_script.pasvAddress + "," + std::to_string(port / 256) + "," +
                          std::to_string(port % 256) + ")\r\n");
      } else if (verb == "SIZE") {
        ok = Send(fd, "213 " + std::to_string(m_script.file.size()) + "\r\n");
      } else if (verb == "REST") {
        offset = std::atoll(arg.c_str());
        ok = Send(fd, "350 restarting\r\n");
      } else if (verb == "MLSD" || verb == "LIST") {
        // The data connection is accepted before the 150 reply, so a client that waits for 150
        // before connecting is held up for the full 5 seconds. With no data connection, 150 and
        // 226 are still sent.
        const int data = AcceptData(pasv);
        ok = Send(fd, "150 here it comes\r\n");
        if (data >= 0) {
          Send(data, m_script.listing);
          close(data);
        }
        if (ok) ok = Send(fd, "226 done\r\n");
      } else if (verb == "RETR") {
        const int data = AcceptData(pasv);
        ok = Send(fd, "150 here it comes\r\n");
        if (data >= 0) {
          // The clamp keeps substr from throwing: for a 10-byte file, offset 4 sends 6 bytes and
          // offset 25 sends none.
          const std::string bytes = m_script.file.substr(std::min<size_t>(offset, m_script.file.size()));
          if (m_script.stallData) {
            Send(data, bytes.substr(0, bytes.size() / 2));
            char c;
            // Nothing reads the control connection during the stall, so an ABOR is answered only
            // after the client closes the data connection.
            while (Wait(data, POLLIN, 1 << 30) && recv(data, &c, 1, 0) > 0) {
            }
          } else {
            Send(data, bytes);
          }
          close(data);
        }
        offset = 0;
        if (ok && !m_script.no226 && !m_script.stallData) ok = Send(fd, "226 done\r\n");
      } else if (verb == "STOR") {
        const int data = AcceptData(pasv);
        ok = Send(fd, "150 send it\r\n");
        if (data >= 0) {
          char chunk[65536];
          // Uploaded bytes are discarded. The loop ends when the client closes the connection or
          // sends nothing for 10 seconds, and 226 follows in both cases.
          while (Wait(data, POLLIN, 10000) && recv(data, chunk, sizeof chunk, 0) > 0) {
          }
          close(data);
        }
        if (ok) ok = Send(fd, "226 stored\r\n");
      } else if (verb == "QUIT") {
        Send(fd, "221 bye\r\n");
        break;
      } else if (verb == "ABOR") {
        ok = Send(fd, "226 aborted\r\n");
      } else {
        ok = Send(fd, "500 what\r\n");
      }
    }
    if (pasv >= 0) close(pasv);
    close(fd);
  }

  CHostileScript m_script;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  // Totals the data connections of all sessions; atomic because session threads raise it while the
  // test reads it.
  std::atomic<int> m_dataAccepts{0};
  std::thread m_acceptor;
  std::vector<std::thread> m_handlers;
  // Guards m_commands, which the session threads and the test share.
  std::mutex m_lock;
  std::vector<std::string> m_commands;
};

}  // namespace ftptest
