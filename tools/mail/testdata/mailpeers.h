// Test peers of Mailkit: Debian's python3 running a script of this folder
// (it prints its port, and ends when its standard input closes), and a
// scripted one-connection TCP server on 127.0.0.1 for exact byte dialogues.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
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

// Debian's dovecot as a real POP3 server, run as `dovecot -F -c CONF` with
// its configuration, sockets, state, log and one maildir in a scratch folder,
// listening on 127.0.0.1 at a free port, with one passwd-file user "u"
// (password "p"). As root the mail user is "nobody" and the package's own
// users run the login and internal processes; otherwise everything runs as
// the calling user.
class CDovecotPeer {
 public:
  static constexpr const char* DOVECOT = "/usr/sbin/dovecot";
  static bool Installed() { return access(DOVECOT, X_OK) == 0; }

  CDovecotPeer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qeldoveXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    m_dir = pattern;
    chmod(m_dir.c_str(), 0755);  // dovecot's own users go through it
    m_uid = getuid();
    m_gid = getgid();
    const bool root = m_uid == 0;
    if (root) {
      const struct passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr) return;
      m_uid = nobody->pw_uid;
      m_gid = nobody->pw_gid;
    }
    for (const char* sub : {"base", "state"}) mkdir(In(sub).c_str(), 0755);
    for (const char* sub : {"mailhome", "mailhome/Maildir", "mailhome/Maildir/new", "mailhome/Maildir/cur",
                            "mailhome/Maildir/tmp"}) {
      mkdir(In(sub).c_str(), 0700);
      if (chown(In(sub).c_str(), m_uid, m_gid) != 0) return;
    }
    Write("passwd", "u:{PLAIN}p:" + std::to_string(m_uid) + ":" + std::to_string(m_gid) + "::" + In("mailhome") + "\n");
    std::string users;
    if (!root) {
      const struct passwd* me = getpwuid(getuid());
      const struct group* mine = getgrgid(getgid());
      if (me == nullptr || mine == nullptr) return;
      users = std::string("default_internal_user = ") + me->pw_name + "\ndefault_login_user = " + me->pw_name +
              "\ndefault_internal_group = " + mine->gr_name + "\nservice pop3-login {\n  chroot =\n}\n";
    }
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) Start(users);
  }
  ~CDovecotPeer() {
    Stop();
    if (!m_dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(m_dir, ignored);
    }
  }
  unsigned short Port() const { return m_port; }
  // A message for the mailbox, before a session begins.
  bool AddMail(const std::string& name, const std::string& bytes) {
    const std::string rel = "mailhome/Maildir/new/" + name;
    return Write(rel, bytes) && chown(In(rel).c_str(), m_uid, m_gid) == 0;
  }
  // Messages left in the maildir.
  int CountMail() const {
    int n = 0;
    for (const char* sub : {"mailhome/Maildir/new", "mailhome/Maildir/cur"}) {
      DIR* d = opendir(In(sub).c_str());
      if (d == nullptr) continue;
      while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
      closedir(d);
    }
    return n;
  }
  std::string Log() const {
    std::string text;
    if (FILE* f = fopen(In("dovecot.log").c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      fclose(f);
    }
    return text;
  }

 private:
  // A path inside the scratch folder.
  std::string In(const std::string& rel) const { return m_dir + "/" + rel; }
  bool Write(const std::string& rel, const std::string& bytes) {
    FILE* f = fopen(In(rel).c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
  }
  static unsigned short FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    unsigned short port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    close(fd);
    return port > 1024 ? port : 0;
  }
  static bool Accepts(unsigned short port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }
  void Start(const std::string& users) {
    const unsigned short port = FreePort();
    if (port == 0) return;
    const std::string conf = "protocols = pop3\nlisten = 127.0.0.1\nbase_dir = " + In("base") +
                             "\nstate_dir = " + In("state") + "\nlog_path = " + In("dovecot.log") +
                             "\ninfo_log_path = " + In("dovecot.log") +
                             "\nssl = no\ndisable_plaintext_auth = no\nauth_failure_delay = 0\n"
                             "first_valid_uid = 1\nmail_location = maildir:~/Maildir\n" + users +
                             "passdb {\n  driver = passwd-file\n  args = " + In("passwd") + "\n}\n"
                             "userdb {\n  driver = passwd-file\n  args = " + In("passwd") + "\n}\n"
                             "service anvil {\n  chroot =\n}\n"
                             "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " +
                             std::to_string(port) + "\n  }\n}\n";
    if (!Write("dovecot.conf", conf)) return;
    const std::string log = In("dovecot.log"), path = In("dovecot.conf");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> all = {DOVECOT, "-F", "-c", path};
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, DOVECOT, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (m_pid <= 0) return;
    for (int i = 0; i < 200; ++i) {  // ten seconds at most
      if (Accepts(port)) {
        m_port = port;
        return;
      }
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {  // gave up, e.g. the port was taken meanwhile
        m_pid = -1;
        return;
      }
      usleep(50000);
    }
    Stop();
  }
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return;
      }
      usleep(50000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  std::string m_dir;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  pid_t m_pid = -1;
  unsigned short m_port = 0;
};

}  // namespace mailtest
