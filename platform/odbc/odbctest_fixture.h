// Test fixture for code over ODBC: each test gets its own odbcinst.ini and
// odbc.ini in a scratch folder, with ODBCSYSINI and ODBCINI pointed at them for
// the test's life, so the machine's ODBC files are never read or touched.
// The test's data source ("qeltest" and a number) is either a SQLite file
// through the driver registered as "SQLite3" (the library the libsqliteodbc
// package installs), or a PostgreSQL server the fixture starts on 127.0.0.1 in
// a scratch folder as an unprivileged user (UTF-8 inside, GBK to the client);
// tests over PostgreSQL are skipped when its programs or its ODBC driver are
// absent. Only tests include this header.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport.h"

namespace qeltest {

enum class OdbcBackend { sqlite, postgres };

inline const char* BackendName(OdbcBackend backend) {
  return backend == OdbcBackend::sqlite ? "SQLite" : "PostgreSQL";
}

// The first existing path of an ODBC driver library as Debian installs it.
inline std::string FindOdbcDriver(const char* fileName) {
  std::error_code ec;
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc", "/usr/lib/odbc",
                          "/usr/lib64/odbc"}) {
    std::filesystem::path p = std::filesystem::path(dir) / fileName;
    if (std::filesystem::exists(p, ec)) return p.string();
  }
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", ec)) {
    std::filesystem::path p = entry.path() / "odbc" / fileName;
    if (std::filesystem::exists(p, ec)) return p.string();
  }
  return std::string();
}

inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The command's standard output with the last line feed removed; *status gets
// its exit status.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int rc = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A PostgreSQL server of its own: initdb into a scratch folder, postgres on a
// free loopback port, stopped and removed by Stop or the destructor. As root
// both run as the user "nobody" (the server refuses root).
class CPostgresTestServer {
 public:
  ~CPostgresTestServer() { Stop(); }

  // The versioned folder of the server programs (Debian keeps them off PATH).
  static std::string FindBinaries() {
    std::error_code ec;
    std::string best;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      std::filesystem::path bin = entry.path() / "bin";
      if (std::filesystem::exists(bin / "initdb", ec) && std::filesystem::exists(bin / "postgres", ec) &&
          std::filesystem::exists(bin / "psql", ec) && bin.string() > best) {
        best = bin.string();
      }
    }
    return best;
  }

  // Starts the server; false with the reason when it cannot.
  bool Start(std::string& why) {
    m_bin = FindBinaries();
    if (m_bin.empty()) {
      why = "no PostgreSQL server programs";
      return false;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "qelpg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      why = "no scratch folder";
      return false;
    }
    m_dir = pattern;
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (geteuid() == 0) {
      struct passwd* pw = getpwnam("nobody");
      if (pw == nullptr) {
        why = "no unprivileged user";
        return false;
      }
      uid = pw->pw_uid;
      gid = pw->pw_gid;
      if (chown(m_dir.c_str(), uid, gid) != 0) {
        why = "cannot hand the scratch folder over";
        return false;
      }
    }
    m_uid = uid;
    m_gid = gid;
    if (Spawn({m_bin + "/initdb", "-D", m_dir + "/data", "-U", "qeltest", "-E", "UTF8", "--locale=C",
               "--auth=trust", "-N"},
              true) != 0) {
      why = "initdb failed";
      return false;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
      m_port = FreePort();
      m_pid = SpawnServer();
      if (m_pid <= 0) break;
      for (int i = 0; i < 300; ++i) {
        int status = -1;
        Psql("select 1", &status);
        if (status == 0) return true;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
          m_pid = -1;
          break;
        }
        usleep(100000);
      }
      if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
      }
    }
    why = "the server did not start";
    return false;
  }

  void Stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGINT);  // fast shutdown
      for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
          m_pid = -1;
          break;
        }
        usleep(100000);
      }
      if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
      }
    }
    if (!m_dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(m_dir, ec);
      m_dir.clear();
    }
  }

  int Port() const { return m_port; }

  // psql's unaligned output ("|" between columns) of one statement.
  std::string Psql(const std::string& sql, int* status = nullptr) const {
    return RunCommand(ShellQuote(m_bin + "/psql") + " -X -q -A -t -F '|' -h 127.0.0.1 -p " + std::to_string(m_port) +
                          " -U qeltest -d postgres -c " + ShellQuote(sql) + " 2>/dev/null",
                      status);
  }

 private:
  static int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
  }

  // Runs a program as the server's user; waits for it when `wait`, returning
  // its exit status, else returns its process id.
  int Spawn(const std::vector<std::string>& args, bool wait) const {
    pid_t pid = fork();
    if (pid == 0) {
      int log = open((m_dir + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      if (geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(m_gid) != 0 || setuid(m_uid) != 0) _exit(126);
      }
      // A test program that dies takes its server along (set after the
      // change of user, which clears it).
      prctl(PR_SET_PDEATHSIG, SIGQUIT);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid < 0) return -1;
    if (!wait) return pid;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t SpawnServer() const {
    return Spawn({m_bin + "/postgres", "-D", m_dir + "/data", "-h", "127.0.0.1", "-p", std::to_string(m_port), "-k",
                  m_dir, "-F", "-c", "max_connections=20", "-c", "shared_buffers=16MB"},
                 false);
  }

  std::string m_bin;
  std::string m_dir;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  int m_port = 0;
  pid_t m_pid = -1;
};

// A scratch folder made on first use and removed when the process ends.
class CProcessFolder {
 public:
  ~CProcessFolder() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  const std::string& Get() {
    if (m_path.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "qelodbc-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    return m_path;
  }

 private:
  std::string m_path;
};

// A test with its own ODBC files and data source.
class OdbcTest : public TempDirTest {
 protected:
  // Writes the ODBC files for the backend and points the environment at them;
  // skips the test (GTEST_SKIP from the caller's SetUp) when it is missing.
  void SetUpBackend(OdbcBackend backend) {
    m_backend = backend;
    // A new data source name for every test: the driver manager caches what
    // it read of odbc.ini for a while, by name.
    static int s_count = 0;
    m_dsn = "qeltest" + std::to_string(++s_count);
    m_connect = "ODBC;DSN=" + m_dsn;
    SaveEnv("ODBCSYSINI");
    SaveEnv("ODBCINI");
    // Both drivers are always registered: the driver manager reads
    // odbcinst.ini once per process, so every test writes the same one.
    std::string sqliteDriver = FindOdbcDriver("libsqlite3odbc.so");
    std::string postgresDriver = FindOdbcDriver("psqlodbca.so");
    std::string inst;
    if (!sqliteDriver.empty()) {
      inst += "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" + sqliteDriver + "\nDontDLClose=1\n\n";
    }
    if (!postgresDriver.empty()) {
      inst += "[PostgreSQL]\nDescription=PostgreSQL ODBC driver (ANSI)\nDriver=" + postgresDriver +
              "\nDontDLClose=1\n\n";
    }
    std::string ini;
    if (backend == OdbcBackend::sqlite) {
      if (sqliteDriver.empty()) {
        m_skip = "no SQLite ODBC driver";
        return;
      }
      ini = "[" + m_dsn + "]\nDriver=SQLite3\nDatabase=" + DatabaseFile() + "\n";
    } else {
      if (postgresDriver.empty()) {
        m_skip = "no PostgreSQL ODBC driver";
        return;
      }
      m_server = std::make_unique<CPostgresTestServer>();
      if (!m_server->Start(m_skip)) return;
      ini = "[" + m_dsn + "]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(m_server->Port()) +
            "\nDatabase=postgres\nUsername=qeltest\nBoolsAsChar=0\nByteaAsLongVarBinary=1\n"
            "ConnSettings=SET client_encoding TO 'GBK'\n";
    }
    // The driver manager keeps what it read of an ini file for the life of
    // the process, keyed by the file rather than its content: every test
    // writes a file of its own into one folder that lasts as long as the process.
    static CProcessFolder s_folder;
    std::string folder = s_folder.Get();
    std::ofstream(folder + "/odbcinst.ini") << inst;
    std::string odbcIni = folder + "/" + m_dsn + ".ini";
    std::ofstream(odbcIni) << ini;
    setenv("ODBCSYSINI", folder.c_str(), 1);
    setenv("ODBCINI", odbcIni.c_str(), 1);
    m_skip.clear();
  }

  void TearDown() override {
    for (const auto& [name, value] : m_savedEnv) {
      if (value.first) {
        setenv(name.c_str(), value.second.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    m_server.reset();
    TempDirTest::TearDown();
  }

  // "ODBC;DSN=" and the test's data source.
  const char* Connect() const { return m_connect.c_str(); }
  const std::string& DataSourceName() const { return m_dsn; }
  std::string DatabaseFile() const { return Path("qeltest.db"); }
  OdbcBackend Backend() const { return m_backend; }

  // Rows of a query run by the backend's own client (sqlite3 or psql), one
  // line per row, "|" between columns: the cross-check beside the ODBC path.
  std::string Query(const std::string& sql) const {
    if (m_backend == OdbcBackend::postgres) return m_server->Psql(sql);
    return RunCommand("sqlite3 -batch -noheader -separator '|' " + ShellQuote(DatabaseFile()) + " " +
                      ShellQuote(sql) + " 2>&1");
  }
  // SQL giving the bytes of a text or binary column in lower-case hex.
  std::string HexOf(const std::string& column) const {
    if (m_backend == OdbcBackend::postgres) return "encode(convert_to(" + column + "::text,'GBK'),'hex')";
    return "lower(hex(" + column + "))";
  }
  std::string BlobHexOf(const std::string& column) const {
    if (m_backend == OdbcBackend::postgres) return "encode(" + column + ",'hex')";
    return "lower(hex(" + column + "))";
  }
  // Type names of the backend.
  const char* BlobType() const { return m_backend == OdbcBackend::postgres ? "bytea" : "blob"; }
  const char* DoubleType() const { return "double precision"; }
  const char* BoolType() const { return m_backend == OdbcBackend::postgres ? "boolean" : "bit"; }

  std::string m_skip;  // why the backend is missing; empty when ready

 private:
  void SaveEnv(const char* name) {
    const char* value = getenv(name);
    m_savedEnv.emplace_back(name, std::make_pair(value != nullptr, value != nullptr ? std::string(value) : ""));
  }

  OdbcBackend m_backend = OdbcBackend::sqlite;
  std::string m_dsn;
  std::string m_connect;
  std::unique_ptr<CPostgresTestServer> m_server;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_savedEnv;
};

// The same tests over each backend: TEST_P(Name, ...) with
// INSTANTIATE_TEST_SUITE_P(..., Name, ::testing::Values(OdbcBackend::sqlite, OdbcBackend::postgres)).
class OdbcBackendTest : public OdbcTest, public ::testing::WithParamInterface<OdbcBackend> {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    SetUpBackend(GetParam());
    if (!m_skip.empty()) GTEST_SKIP() << BackendName(GetParam()) << ": " << m_skip;
  }
};

inline std::string OdbcBackendParamName(const ::testing::TestParamInfo<OdbcBackend>& info) {
  return BackendName(info.param);
}

}  // namespace qeltest

// The ODBC drivers keep a few blocks for the life of the process (the SQLite
// driver's per-connection setup, for one); they are theirs, not ours. The
// drivers are built without frame pointers, so only the slow unwinder finds
// their frames. Written once in one test file of a test program.
#define QEL_ODBC_TEST_SANITIZER_HOOKS                                                                \
  extern "C" const char* __lsan_default_suppressions() {                                              \
    return "leak:libsqlite3odbc.so\nleak:psqlodbca.so\n";                                            \
  }                                                                                                   \
  extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
