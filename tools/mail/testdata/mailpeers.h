// Test peers of Mailkit: Debian's python3 running a script of this folder
// (it prints its port, and ends when its standard input closes), and a
// scripted one-connection TCP server on 127.0.0.1 for exact byte dialogues.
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

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace mailtest {

inline const char* PYTHON = "/usr/bin/python3";

inline std::string TestData(const std::string& name) { return std::string(QEL_MAIL_TESTDATA) + "/" + name; }

// Runs `python3 script args...`; Port() is the first line it prints.
class CPythonPeer {
 public:
  explicit CPythonPeer(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> all = {PYTHON};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, PYTHON, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_stdin = in[1];
    std::string line;
    char c;
    struct pollfd p = {out[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    m_port = line.empty() ? 0 : std::atoi(line.c_str());
  }
  ~CPythonPeer() {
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
  unsigned short Port() const { return static_cast<unsigned short>(m_port); }

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_port = 0;
};

// Runs a python script to its end; its exit status.
inline int RunPython(const std::vector<std::string>& args, const std::string& outputFile) {
  std::string command = std::string(PYTHON);
  for (const auto& a : args) command += " '" + a + "'";
  if (!outputFile.empty()) command += " > '" + outputFile + "'";
  return std::system(command.c_str());
}

// One connection on 127.0.0.1: the dialogue runs on its own thread with the
// accepted descriptor; everything the client sent is kept in Received().
class CScriptServer {
 public:
  using Dialogue = std::function<void(CScriptServer&)>;
  explicit CScriptServer(Dialogue dialogue) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_listen, 1);
    socklen_t len = sizeof a;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this, dialogue] {
      m_fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (m_fd < 0) return;
      dialogue(*this);
      // Drain until the client closes, so its last lines are recorded.
      char buf[4096];
      struct pollfd p = {m_fd, POLLIN, 0};
      while (!m_closed && poll(&p, 1, 5000) > 0) {
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        m_received.append(buf, n);
      }
      close(m_fd);
    });
  }
  ~CScriptServer() {
    Join();
    close(m_listen);
  }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }
  unsigned short Port() const { return m_port; }

  // Sends the bytes, pausing a little first so they arrive as their own segment.
  void Send(const std::string& bytes, int pauseMs = 0) {
    if (pauseMs) usleep(pauseMs * 1000);
    send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // The next line the client sent, without its CR LF; empty when it closed.
  std::string ReadLine() {
    for (;;) {
      size_t lf = m_received.find('\n', m_consumed);
      if (lf != std::string::npos) {
        std::string line = m_received.substr(m_consumed, lf - m_consumed);
        m_consumed = lf + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      char buf[4096];
      struct pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return std::string();
      ssize_t n = recv(m_fd, buf, sizeof buf, 0);
      if (n <= 0) return std::string();
      m_received.append(buf, n);
    }
  }
  // Reads DATA up to the end line; the bytes before it.
  std::string ReadData() {
    std::string data;
    for (;;) {
      std::string line = ReadLine();
      if (line == ".") return data;
      if (m_consumed >= m_received.size() && line.empty() && m_closed) return data;
      data += line + "\r\n";
    }
  }
  void Close() {
    shutdown(m_fd, SHUT_RDWR);
    m_closed = true;
  }
  // Waits for the dialogue to end; all bytes the client sent.
  const std::string& Received() {
    Join();
    return m_received;
  }

 private:
  int m_listen = -1;
  int m_fd = -1;
  unsigned short m_port = 0;
  bool m_closed = false;
  std::string m_received;
  size_t m_consumed = 0;
  std::thread m_thread;
};

}  // namespace mailtest
