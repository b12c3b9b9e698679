// Records per second of a remote table on the database server over
// loopback (client handles under logins, each its own connection): one by
// one by position (op 22) and in batches of 10, 100 and 1,000 (op 153),
// beside PostgreSQL through libpq on the same 10-field rows (a point select
// by key and range selects of those sizes); a ping-pong of the bytes of one
// op 22 exchange on plain sockets (the limit); requests per second and p99
// with 1, 10, 50 and 200 clients on one table, reads only and 90/10
// reads/writes, with the process's threads and memory at 200 connections.
//
// PostgreSQL runs from its own scratch folder (initdb, postgres on a free
// loopback port), as the user "nobody" when the bench runs as root, with
// synchronous_commit off: our writes reach the file cache, not the disk,
// before they are answered, and so do its commits then.
//
// QEL_BENCH_SECONDS sets the length of each measurement (default 2).
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchclock.h"
#include "bench/benchserver.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/qbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbbody.h"
#include "dbman/net/dbserversocket.h"
#include "platform/carchive.h"
#include "platform/cfile.h"

namespace {

const DWORD ROWS = 20000;
const int FIELDS = 10;
double g_seconds = 2.0;

// The text depends only on row and field, so any thread can work out the expected answer without
// shared data. Row 1, field 1 gives "f1-1-" and 8 + (7 + 13) % 30 = 28 times the letter 'c'. The
// longest value, at 9 + 37 = 46 characters, fits the 60-wide columns.
std::string Value(DWORD row, int field) {
  if (field == 0) return std::to_string(row);
  return "f" + std::to_string(field) + "-" + std::to_string(row) + "-" +
         std::string(8 + (row * 7 + field * 13) % 30, char('a' + (row + field) % 26));
}

// Orders count from 1, while the fields of Value count from 0. A missing field or value gives an
// empty string, which no Value equals, so the caller sees a mismatch.
std::string Text(CRecBase& record, WORD order) {
  CRDField* field = record.FieldValueByOrder(order);
  if (field == nullptr) return "";
  CRDFieldContent* v = field->GetFirstValue();
  return v != nullptr && v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

void Set(CRecBase& record, WORD order, const std::string& text) {
  record.ModifyFieldStringByOrder(order, const_cast<char*>(text.c_str()), DWORD(text.size()));
}

std::string ProcStatus(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The key must stand at the start of the line and includes its colon. "Threads:" on a line
  // "Threads:", tab, "12" gives "12"; for VmRSS the unit stays in the result. A key that is not
  // found gives "?".
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) {
      std::string rest = line.substr(strlen(key));
      rest.erase(0, rest.find_first_not_of(" \t"));
      return rest;
    }
  return "?";
}

// ---- measurements -----------------------------------------------------------------------

struct CResult {
  double perSecond = 0;  // operations (or records) per second
  double p99 = 0;        // ms per request
  long wrong = 0;        // answers that did not match, failed requests
};

// `clients` threads, each made ready by `prepare` (untimed), then running
// `step` until the time is up; a step returns the records it handled, or
// -1 when it failed. Its latency is recorded.
struct CClientWork {
  std::function<bool(int client)> prepare;
  std::function<long(int client, long round)> step;
  std::function<void(int client)> finish;
};

CResult Drive(int clients, CClientWork work) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> records{0}, wrong{0};
  std::mutex lock;
  std::vector<double> latencies;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // c is captured by value because the loop variable moves on while the thread starts; the rest
    // is shared by reference and stays alive until the joins below.
    threads.emplace_back([&, c] {
      const bool ok = work.prepare(c);
      // A client that failed to prepare is counted as ready too, or the main thread would wait for
      // it forever. It then skips the loop and adds one to wrong.
      ++ready;
      std::vector<double> mine;
      // Room for 65,536 samples is taken before the start signal, so that the vector seldom has to
      // grow, and copy itself, within the timed loop.
      mine.reserve(1 << 16);
      while (!go.load()) usleep(1000);
      long n = 0;
      for (long round = 0; ok && !stop.load(std::memory_order_relaxed); ++round) {
        const double start = Now();
        const long got = work.step(c, round);
        mine.push_back(Now() - start);
        if (got < 0) {
          ++wrong;
          // The count is shared by all clients: past 1000 failures in total, a client stops at its
          // next failure instead of spinning on a dead connection until the time is up.
          if (wrong.load() > 1000) break;
        } else {
          n += got;
        }
      }
      if (!ok) ++wrong;
      records += n;
      if (work.finish) work.finish(c);
      // Latencies are gathered per thread and merged once here, so the lock is not taken while
      // requests are being timed.
      std::lock_guard<std::mutex> hold(lock);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  while (ready.load() < clients) usleep(1000);
  // The clock starts only when all clients are prepared, which keeps logins, opens and prepared
  // statements out of the rate.
  const double start = Now();
  go = true;
  while (Now() - start < g_seconds) usleep(10000);
  stop = true;
  const double elapsed = Now() - start;
  for (auto& t : threads) t.join();
  CResult r;
  r.perSecond = records.load() / elapsed;
  r.wrong = wrong.load();
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    // With 1000 sorted samples the index is 990, the 991st smallest. The min keeps the index
    // inside the vector, and the factor turns seconds into milliseconds.
    r.p99 = latencies[std::min(latencies.size() - 1, size_t(latencies.size() * 0.99))] * 1000;
  }
  return r;
}

// ---- our server --------------------------------------------------------------------------

class COurServer : public CBenchServer {
 public:
  bool Start(const std::string& dir) {
    m_dir = dir;
    std::filesystem::create_directories(dir + "/res");
    // The process moves into the scratch folder because both the server side and the clients name
    // the table by the relative path "res/t.qef". main has to leave the folder again before
    // removing it.
    if (chdir(dir.c_str()) != 0) return false;
    // The order matters: users and table are complete, and the table's handle closed, before the
    // server listens for the first connection.
    return MakeUsers(dir + "/res", "rwdc") && MakeTable() && Listen();
  }

 private:
  bool MakeTable() {
    CClientDB h;
    if (h.Create("res/t.qef") != DBERROR_NULL) return false;
    h.AddField("id", 'I', 10, 0, 1);
    for (int f = 1; f < FIELDS; ++f) h.AddField(("f" + std::to_string(f)).c_str(), 'C', 60, 0, 1);
    if (h.Save() != DBERROR_NULL) return false;
    const DWORD CHUNK = 1000;
    // ROWS must be a multiple of CHUNK, as each batch is filled and added whole: 20000 / 1000
    // gives 20 batches, the last one holding rows 19001 to 20000.
    for (DWORD first = 1; first <= ROWS; first += CHUNK) {
      CMoreRecord batch(h.GetBase(), 0, nullptr);
      if (!batch.Malloc(CHUNK)) return false;
      batch.SetTrueCount(CHUNK);
      for (DWORD i = 0; i < CHUNK; ++i) {
        // Each record is laid out by the table before its fields are set. The id is first + i,
        // which makes it equal to the record's position, and the checks in OurWork depend on that.
        h->InitRecord(batch[(int)i]);
        for (int f = 0; f < FIELDS; ++f) Set(batch[(int)i], WORD(f + 1), Value(first + i, f));
      }
      DWORD added = 0;
      if (h.AddRecords(&batch, added, 0, REC_FLAG_FLUSH, nullptr) != DBERROR_NULL || added != CHUNK) return false;
    }
    return h.Close() == DBERROR_NULL;
  }

  std::string m_dir;
};

// One client of ours: its own login (connection) and a handle on the table.
struct COurClient {
  CDBConnect login;
  // The handle is built on the address of login, so it is declared after it: members are destroyed
  // in reverse order, and the handle goes first.
  std::unique_ptr<CClientDB> handle;
  bool Open(UINT port) {
    if (login.Login("127.0.0.1", port, "bench", "Pw1") != DBERROR_NULL) return false;
    handle = std::make_unique<CClientDB>(&login);
    // The record count is compared as well, so a client that sees a partly filled table counts as
    // failed before any timing starts.
    return handle->Open("res/t.qef") == DBERROR_NULL && handle->GetRecCount() == ROWS;
  }
};

// Spreads clients and rounds over the table in a repeatable way and keeps the whole span inside
// it. Client 0, round 1, span 1000: 104729 % 19001 = 9724, so rows 9725 to 10724. The largest
// start is 19001, whose span ends at 20000. Both servers use it and so get the same row sequence.
// span must lie between 1 and ROWS.
DWORD RowOf(int client, long round, DWORD span) {
  return DWORD((client * 7919L + round * 104729L) % (ROWS - span + 1)) + 1;
}

// The returned functions keep a reference to clients, so the vector must outlive the Drive call
// that uses them and must not change its size meanwhile. Each thread touches only its own element.
CClientWork OurWork(UINT port, std::vector<std::unique_ptr<COurClient>>& clients, DWORD batch, int writeEvery) {
  CClientWork w;
  w.prepare = [&clients, port](int c) { return clients[c]->Open(port); };
  w.finish = [&clients](int c) { clients[c]->handle.reset(); };
  w.step = [&clients, batch, writeEvery](int c, long round) -> long {
    CClientDB& h = *clients[c]->handle;
    const DWORD at = RowOf(c, round, batch);
    // With writeEvery = 10, rounds 9, 19, 29 and so on write and the other nine in ten read. Zero
    // means reads only, and the test for it must come first because it guards the division.
    if (writeEvery > 0 && round % writeEvery == writeEvery - 1) {
      CRecBase r;
      h->InitRecord(r);
      Set(r, WORD(FIELDS), Value(at, FIELDS - 1));  // the same text again: rows stay as they were
      return h.ModifyRecordByOrder(at, &r, REC_FLAG_FLUSH) == DBERROR_NULL ? 1 : -1;
    }
    if (batch == 1) {
      CRecBase r;
      h->InitRecord(r);
      if (h.LoadRecByOrderTo(at, &r, 0) != DBERROR_NULL) return -1;
      // Only the first and the last field are compared: enough to notice a wrong or cut-off record
      // while adding little client work to the measured step.
      return Text(r, 1) == Value(at, 0) && Text(r, FIELDS) == Value(at, FIELDS - 1) ? 1 : -1;
    }
    CRange range(at, at + batch - 1);
    CMoreRecord records(h.GetBase(), 0, nullptr);
    // count goes in as 1, beside the single range, and must equal batch after the call. A short
    // answer is a failure, not a smaller count.
    DWORD count = 1;
    if (h.LoadRecs(&range, count, &records, 0, nullptr) != DBERROR_NULL || count != batch) return -1;
    // Samples the batch instead of checking all of it: 1000 records are checked at every 125th,
    // which makes 8 checks, while for 10 records the step is 1 and each one is checked.
    for (DWORD i = 0; i < count; i += std::max<DWORD>(1, count / 8))
      if (Text(records[(int)i], 1) != Value(at + i, 0)) return -1;
    return long(count);
  };
  return w;
}

// ---- PostgreSQL ------------------------------------------------------------------------

class CPostgres {
 public:
  ~CPostgres() { Stop(); }
  bool Start(std::string& why) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      const auto bin = entry.path() / "bin";
      // Of several installed versions the path that sorts last as text is taken, so 16 wins over
      // 14. A missing folder only sets ec and leaves m_bin empty.
      if (std::filesystem::exists(bin / "initdb", ec) && bin.string() > m_bin) m_bin = bin.string();
    }
    // The comma operator stores the reason and then yields false, so each failure leaves its text
    // in why for main to print.
    if (m_bin.empty()) return why = "no PostgreSQL server programs", false;
    std::string pattern = (std::filesystem::temp_directory_path() / "qelpgbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return why = "no scratch folder", false;
    m_dir = pattern;
    m_uid = getuid();
    m_gid = getgid();
    // PostgreSQL refuses to run as root, so its programs get another user. mkdtemp makes the
    // folder accessible to its owner alone, hence the chown before initdb is started.
    if (geteuid() == 0) {
      struct passwd* pw = getpwnam("nobody");
      if (pw == nullptr) return why = "no unprivileged user", false;
      m_uid = pw->pw_uid;
      m_gid = pw->pw_gid;
      if (chown(m_dir.c_str(), m_uid, m_gid) != 0) return why = "cannot hand the folder over", false;
    }
    // initdb must have finished before the server starts, so this call waits. Trust authentication
    // lets Connect do without a password, and the user made here is the one it names.
    if (Spawn({m_bin + "/initdb", "-D", m_dir + "/data", "-U", "bench", "-E", "UTF8", "--locale=C", "--auth=trust",
               "-N"},
              true) != 0)
      return why = "initdb failed (see " + m_dir + "/log)", false;
    m_port = FreePort();
    // Runs in the background, with its Unix socket in the scratch folder too. The 260 connections
    // leave room above the 200 clients of the largest run.
    m_pid = Spawn({m_bin + "/postgres", "-D", m_dir + "/data", "-h", "127.0.0.1", "-p", std::to_string(m_port), "-k",
                   m_dir, "-c", "max_connections=260", "-c", "shared_buffers=128MB", "-c", "synchronous_commit=off"},
                  false);
    // The server needs a moment before it accepts connections, so this tries up to 300 times with
    // pauses of 0.1 s, about 30 s in all. PQfinish is due after a failed attempt as well, since
    // the connection object exists either way.
    for (int i = 0; i < 300; ++i) {
      PGconn* c = Connect();
      const bool ok = PQstatus(c) == CONNECTION_OK;
      PQfinish(c);
      if (ok) return true;
      usleep(100000);
    }
    return why = "the server did not start", false;
  }
  // May be called twice, and is, by main and by the destructor: pid and folder are reset once
  // dealt with. SIGINT asks PostgreSQL for a fast shutdown that does not wait for clients to
  // leave, and waitpid makes sure the server is gone before its files are removed.
  void Stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGINT);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
    if (!m_dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(m_dir, ec);
      m_dir.clear();
    }
  }
  PGconn* Connect() const {
    const std::string info = "host=127.0.0.1 port=" + std::to_string(m_port) + " user=bench dbname=postgres";
    return PQconnectdb(info.c_str());
  }
  bool Fill() {
    PGconn* c = Connect();
    std::string sql = "CREATE TABLE t (id integer PRIMARY KEY";
    for (int f = 1; f < FIELDS; ++f) sql += ", f" + std::to_string(f) + " varchar(60)";
    sql += ")";
    bool ok = Exec(c, sql.c_str()) && Exec(c, "COPY t FROM STDIN");
    for (DWORD row = 1; ok && row <= ROWS; ++row) {
      std::string line;
      // COPY's text format wants tabs between columns and a newline after each row. Value produces
      // neither of them, nor a backslash, so nothing has to be escaped.
      for (int f = 0; f < FIELDS; ++f) line += Value(row, f) + (f + 1 < FIELDS ? "\t" : "\n");
      ok = PQputCopyData(c, line.data(), int(line.size())) == 1;
    }
    ok = ok && PQputCopyEnd(c, nullptr) == 1;
    // PQputCopyEnd only sends the end mark; whether the server took the rows shows in the result
    // fetched here.
    PGresult* r = PQgetResult(c);
    ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    // Gives the planner statistics on the fresh table before the first query is prepared.
    ok = ok && Exec(c, "ANALYZE t");
    PQfinish(c);
    return ok;
  }
  // PGRES_COPY_IN counts as success because Fill starts its COPY through this function and then
  // sends the rows itself.
  static bool Exec(PGconn* c, const char* sql) {
    PGresult* r = PQexec(c, sql);
    const ExecStatusType s = PQresultStatus(r);
    PQclear(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_COPY_IN;
  }

 private:
  // Binding to port 0 lets the system choose a port, which is read back and released for the
  // server to bind. A result of 0 means that failed.
  static int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &n) == 0) port = ntohs(a.sin_port);
    close(fd);
    return port;
  }
  // With wait the result is the exit code, or -1 if the program ended by a signal; without it, the
  // process id. A failed fork gives -1 in both cases, which Stop takes as nothing to stop.
  int Spawn(const std::vector<std::string>& args, bool wait) const {
    const pid_t pid = fork();
    if (pid == 0) {
      const int log = open((m_dir + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      // The groups must be given up before the user id, because after setuid the process no longer
      // has the right to change them. If a step fails the child leaves with 126 rather than run on
      // as root.
      if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(m_gid) != 0 || setuid(m_uid) != 0)) _exit(126);
      // Comes after the change of user because Linux clears this setting when a process changes
      // its credentials.
      prctl(PR_SET_PDEATHSIG, SIGQUIT);  // the server goes with the bench
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv failed. _exit skips the exit handlers and stdio buffers that the
      // child has copied from the bench.
      _exit(127);
    }
    if (pid < 0 || !wait) return pid;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string m_bin, m_dir;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  int m_port = 0;
  pid_t m_pid = -1;
};

CClientWork PgWork(CPostgres& pg, std::vector<PGconn*>& conns, DWORD batch, int writeEvery) {
  CClientWork w;
  // Statements belong to a connection, so each client prepares its own three. The vector already
  // has a slot for each client, and a failed connection stays in its slot for finish to close.
  w.prepare = [&pg, &conns](int c) {
    conns[c] = pg.Connect();
    if (PQstatus(conns[c]) != CONNECTION_OK) return false;
    PGresult* a = PQprepare(conns[c], "point", "SELECT * FROM t WHERE id = $1::integer", 1, nullptr);
    PGresult* b = PQprepare(conns[c], "range", "SELECT * FROM t WHERE id BETWEEN $1::integer AND $2::integer ORDER BY id",
                            2, nullptr);
    PGresult* u = PQprepare(conns[c], "write", "UPDATE t SET f9 = $2 WHERE id = $1::integer", 2, nullptr);
    const bool ok = PQresultStatus(a) == PGRES_COMMAND_OK && PQresultStatus(b) == PGRES_COMMAND_OK &&
                    PQresultStatus(u) == PGRES_COMMAND_OK;
    PQclear(a);
    PQclear(b);
    PQclear(u);
    return ok;
  };
  w.finish = [&conns](int c) {
    PQfinish(conns[c]);
    conns[c] = nullptr;
  };
  w.step = [&conns, batch, writeEvery](int c, long round) -> long {
    const DWORD at = RowOf(c, round, batch);
    const std::string first = std::to_string(at), last = std::to_string(at + batch - 1);
    if (writeEvery > 0 && round % writeEvery == writeEvery - 1) {
      const std::string value = Value(at, FIELDS - 1);
      const char* params[] = {first.c_str(), value.c_str()};
      PGresult* r = PQexecPrepared(conns[c], "write", 2, params, nullptr, nullptr, 0);
      const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
      return ok ? 1 : -1;
    }
    const char* params[] = {first.c_str(), last.c_str()};
    PGresult* r = batch == 1 ? PQexecPrepared(conns[c], "point", 1, params, nullptr, nullptr, 0)
                             : PQexecPrepared(conns[c], "range", 2, params, nullptr, nullptr, 0);
    long n = -1;
    // The checks match those on our side: row count, then first and last field of the first row.
    // The results come as text, so they compare directly with Value.
    if (PQresultStatus(r) == PGRES_TUPLES_OK && DWORD(PQntuples(r)) == batch &&
        Value(at, 0) == PQgetvalue(r, 0, 0) && Value(at, FIELDS - 1) == PQgetvalue(r, 0, FIELDS - 1))
      n = long(batch);
    PQclear(r);
    return n;
  };
  return w;
}

// ---- the limit: the bytes of one op 22 exchange on plain sockets ---------------------------------

size_t BodyBytes(const CObject& body) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    const_cast<CObject&>(body).Serialize(ar);
    ar.Close();
  }
  return size_t(file.GetLength());
}

bool Exactly(int fd, BYTE* buffer, size_t count, bool receive) {
  size_t done = 0;
  while (done < count) {
    const ssize_t r =
        receive ? recv(fd, buffer + done, count - done, 0) : send(fd, buffer + done, count - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

double PingPong(size_t request, size_t reply) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(listener, (sockaddr*)&a, sizeof a) != 0 || listen(listener, 4) != 0) return 0;
  getsockname(listener, (sockaddr*)&a, &n);
  std::thread server([&] {
    // Serves a single connection and ends when the client closes it, which is what lets the join
    // below return.
    const int fd = accept(listener, nullptr, nullptr);
    int on = 1;
    // Set on both ends, as otherwise small messages could be held back to be merged with later
    // ones, and the limit would measure that delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<BYTE> in(request), out(reply);
    while (Exactly(fd, in.data(), request, true) && Exactly(fd, out.data(), reply, false)) {
    }
    close(fd);
  });
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  long pairs = 0;
  double start = Now();
  if (connect(fd, (sockaddr*)&a, sizeof a) == 0) {
    std::vector<BYTE> out(request), in(reply);
    // The clock is set again here, so that connecting and making the buffers stay out of the rate.
    start = Now();
    while (Now() - start < g_seconds && Exactly(fd, out.data(), request, false) && Exactly(fd, in.data(), reply, true))
      ++pairs;
  }
  const double elapsed = Now() - start;
  close(fd);
  server.join();
  close(listener);
  return pairs / elapsed;
}

void Row(const char* what, const CResult& ours, const CResult& peer, bool latency) {
  printf("%-34s %12.0f %12.0f %7.2f", what, ours.perSecond, peer.perSecond,
         peer.perSecond > 0 ? ours.perSecond / peer.perSecond : 0.0);
  if (latency) printf("   p99 %7.2f ms %7.2f ms", ours.p99, peer.p99);
  // Failures are shown only when there are some, as a rate with wrong answers behind it cannot be
  // compared.
  if (ours.wrong || peer.wrong) printf("   wrong/failed: ours %ld, peer %ld", ours.wrong, peer.wrong);
  printf("\n");
  fflush(stdout);
}

}  // namespace

int main() {
  // Text that is not a number reads as 0 and so becomes the minimum of 0.2 s.
  if (const char* s = getenv("QEL_BENCH_SECONDS")) g_seconds = std::max(0.2, atof(s));
  // A write to a connection the peer has closed then returns an error, which the steps count as a
  // failure, instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  std::string pattern = (std::filesystem::temp_directory_path() / "qeldbserver-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  COurServer ours;
  if (!ours.Start(dir)) {
    fprintf(stderr, "our server did not start\n");
    return 1;
  }
  CPostgres pg;
  std::string why;
  if (!pg.Start(why) || !pg.Fill()) {
    fprintf(stderr, "PostgreSQL: %s\n", why.empty() ? "the table could not be filled" : why.c_str());
    ours.Stop();
    std::filesystem::remove_all(dir);
    return 1;
  }
  printf("%u rows of %d fields; %.1f s per measurement; ours: remote table over loopback, peer: PostgreSQL %s\n",
         ROWS, FIELDS, g_seconds, "through libpq (prepared statements)");

  // The list lives until Drive has joined its threads, and then closes every login on return, so
  // each measurement begins with new connections.
  auto ourRun = [&](int clients, DWORD batch, int writeEvery) {
    std::vector<std::unique_ptr<COurClient>> list;
    for (int i = 0; i < clients; ++i) list.push_back(std::make_unique<COurClient>());
    return Drive(clients, OurWork(ours.Port(), list, batch, writeEvery));
  };
  auto pgRun = [&](int clients, DWORD batch, int writeEvery) {
    std::vector<PGconn*> conns(size_t(clients), nullptr);
    return Drive(clients, PgWork(pg, conns, batch, writeEvery));
  };

  printf("\nrecords per second, one client                 ours         peer   ratio\n");
  for (DWORD batch : {1u, 10u, 100u, 1000u}) {
    const std::string what = batch == 1 ? "one by one (op 22 / point select)"
                                        : "batches of " + std::to_string(batch) + " (op 153 / range)";
    // C++ leaves open which of the two arguments is evaluated first, but one run ends before the
    // other begins, so they do not compete for the processor.
    Row(what.c_str(), ourRun(1, batch, 0), pgRun(1, batch, 0), false);
  }
  printf("\nrecords per second, 200 clients\n");
  for (DWORD batch : {1u, 10u, 100u, 1000u}) {
    const std::string what = batch == 1 ? "one by one" : "batches of " + std::to_string(batch);
    Row(what.c_str(), ourRun(200, batch, 0), pgRun(200, batch, 0), false);
  }

  {
    CQBase base;
    base.AddField("id", 'I', 10, 0, 1);
    for (int f = 1; f < FIELDS; ++f) base.AddField(("f" + std::to_string(f)).c_str(), 'C', 60, 0, 1);
    CRecBase record;
    base.InitRecord(record);
    // Row 10000 stands for a typical one: request and reply are built around a real record with
    // the table's ten fields, so the sizes match what the clients exchange.
    for (int f = 0; f < FIELDS; ++f) Set(record, WORD(f + 1), Value(ROWS / 2, f));
    CGetRecord request(ROWS / 2, 0, 0, &record);
    CRecordReply reply(&record);
    const size_t up = 10 + BodyBytes(request), down = 10 + BodyBytes(reply);
    CResult limit;
    limit.perSecond = PingPong(up, down);
    CResult one = ourRun(1, 1, 0);
    printf("\nthe limit: ping-pong of one op 22 exchange's bytes (%zu up, %zu down), one connection\n", up, down);
    // Here the peer column holds the plain sockets, so the ratio is the share of the limit that is
    // reached.
    Row("op 22 / the same bytes on sockets", one, limit, false);
  }

  printf("\nrequests per second on one table              ours         peer   ratio\n");
  for (int writeEvery : {0, 10}) {
    for (int clients : {1, 10, 50, 200}) {
      const std::string what = std::to_string(clients) + (clients == 1 ? " client, " : " clients, ") +
                               (writeEvery ? "90/10 reads/writes" : "reads only");
      CResult a, b;
      if (clients == 200) {
        // Threads and memory of this process while 200 connections run.
        std::string threads, memory;
        std::thread probe([&] {
          // Waits up to 6000 times 10 ms, one minute, for all clients to connect. The bound lets
          // the thread end even if some logins fail.
          for (int i = 0; i < 6000 && ours.Connections() < clients; ++i) usleep(10000);
          // Half the measuring time in microseconds: at 2 s it sleeps 1 s, which aims the sample
          // at the middle of the run.
          usleep(useconds_t(g_seconds * 500000));
          threads = ProcStatus("Threads:");
          memory = ProcStatus("VmRSS:");
        });
        a = ourRun(clients, 1, writeEvery);
        // The probe writes both strings, so they may be read only after this join.
        probe.join();
        b = pgRun(clients, 1, writeEvery);
        Row(what.c_str(), a, b, true);
        printf("%-34s threads %s, resident %s (server and clients in one process)\n", "  ours at 200 connections",
               threads.c_str(), memory.c_str());
      } else {
        a = ourRun(clients, 1, writeEvery);
        b = pgRun(clients, 1, writeEvery);
        Row(what.c_str(), a, b, true);
      }
    }
  }

  pg.Stop();
  ours.Stop();
  // Leaves the scratch folder that COurServer::Start made the working directory, before it is
  // deleted.
  if (chdir("/") != 0) return 1;
  std::filesystem::remove_all(dir);
  return 0;
}
