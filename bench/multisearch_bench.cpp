// A search over many tables into one combined result: the time until the
// first table can be read (the caller's thread searches one table and a
// background thread the rest) and until every table is searched, beside
// SQLite running the same condition over as many database files in turn
// (the first file's rows, then all files' rows). The same two measures are
// taken locally and through a database server in this process (loopback).
// Prints both and the ratios.
//
//   multisearch_bench [tables] [records]     (defaults 100 and 10000)
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/benchclock.h"
#include "bench/benchserver.h"
#include "dbcore/record/recbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbserversocket.h"

namespace {

const char* Kind(DWORD i) { return i % 3 == 0 ? "three" : i % 2 ? "odd" : "even"; }

bool MakeTable(const std::string& path, DWORD records) {
  CClientDB h;
  if (h.Create(path.c_str()) != DBERROR_NULL) return false;
  h.AddField("name", 'C', 40, 0, 1);
  h.AddField("kind", 'C', 10, 0, 1);
  if (h.Save() != DBERROR_NULL) return false;
  for (DWORD i = 1; i <= records; ++i) {
    CRecBase record;
    h->InitRecord(record);
    std::string name = "name" + std::to_string(i), kind = Kind(i);
    record.ModifyFieldStringByOrder(1, name.data(), DWORD(name.size()));
    record.ModifyFieldStringByOrder(2, kind.data(), DWORD(kind.size()));
    if (h.AddRecordByOrder(0, &record, 0) != DBERROR_NULL) return false;
  }
  return h.Flush() == DBERROR_NULL;
}

bool MakeSqlite(const std::string& path, DWORD records) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "CREATE TABLE t(name TEXT, kind TEXT); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
  for (DWORD i = 1; i <= records; ++i) {
    const std::string name = "name" + std::to_string(i);
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, Kind(i), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return true;
}

// Rows of one file matching the condition; -1 on failure.
long SqliteSearch(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  sqlite3_stmt* query = nullptr;
  long rows = 0;
  if (sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE kind = 'odd'", -1, &query, nullptr) == SQLITE_OK)
    while (sqlite3_step(query) == SQLITE_ROW) ++rows;
  sqlite3_finalize(query);
  sqlite3_close(db);
  return rows;
}

// The server, its resource G/R over the folder of the tables.
class CServer : public CBenchServer {
 public:
  bool Start(const std::string& folder) { return MakeUsers(folder, "rwdcN", "rwN") && Listen() && Port() != 0; }
};

}  // namespace

int main(int argc, char** argv) {
  const DWORD tables = argc > 1 ? DWORD(strtoul(argv[1], nullptr, 10)) : 100;
  const DWORD records = argc > 2 ? DWORD(strtoul(argv[2], nullptr, 10)) : 10000;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qel-multisearch-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "qef");
  std::filesystem::create_directories(dir / "sqlite");
  if (chdir(dir.c_str()) != 0) return 1;
  std::printf("%u tables of %u records, condition kind = 'odd'\n", tables, records);
  for (DWORD t = 0; t < tables; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "t%03u", t);
    if (!MakeTable("qef/" + std::string(name) + ".QEF", records) ||
        !MakeSqlite("sqlite/" + std::string(name) + ".db", records)) {
      std::fprintf(stderr, "cannot build table %u\n", t);
      return 1;
    }
  }

  // Ours: the caller's thread returns after the first table.
  double start = Now();
  CClientDB h;
  CStringList list;
  list.AddTail("qef");
  if (h.Open(list, 0x4000 | 0x400, nullptr, "kind = 'odd'", 1) != DBERROR_NULL) {
    std::fprintf(stderr, "search: %s\n", h.GetError());
    return 1;
  }
  const double oursFirst = Now() - start;
  const DWORD firstRows = h.GetRecCount();
  while (!h.IsSearchEnd(1)) usleep(200);
  const double oursTotal = Now() - start;
  const DWORD searched = h.GetTableCount();
  const DWORD totalRows = h.GetTotalRec();
  h.Close();
  // Without the background part: every table in the caller's thread.
  start = Now();
  CClientDB whole;
  if (whole.Open(list, 0x400, nullptr, "kind = 'odd'", 0) != DBERROR_NULL) return 1;
  const double oursForeground = Now() - start;
  whole.Close();

  // One table searched alone: the core's search, without the combined result.
  start = Now();
  {
    CClientDB one;
    if (one.Open("qef/t000.QEF", 0x400, nullptr, "kind = 'odd'") != DBERROR_NULL) return 1;
  }
  const double oursAlone = Now() - start;

  // Through the server: the login is made before the clock starts.
  CServer server;
  if (!server.Start((dir / "qef").string())) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  double serverFirst = 0, serverTotal = 0;
  DWORD serverFirstRows = 0, serverTotalRows = 0, serverSearched = 0;
  {
    CDBConnect login;
    if (login.Login("127.0.0.1", server.Port(), "bench", "Pw1") != DBERROR_NULL) {
      std::fprintf(stderr, "login failed\n");
      server.Stop();
      return 1;
    }
    CStringList resource;
    resource.AddTail("/G/R");
    start = Now();
    CClientDB remote(&login);
    if (remote.Open(resource, 0x4000 | 0x400, nullptr, "kind = 'odd'", 1) != DBERROR_NULL) {
      std::fprintf(stderr, "search through the server: %s\n", remote.GetError());
      server.Stop();
      return 1;
    }
    serverFirst = Now() - start;
    serverFirstRows = remote.GetRecCount();
    while (!remote.IsSearchEnd(1)) usleep(200);
    serverTotal = Now() - start;
    serverSearched = remote.GetTableCount();
    serverTotalRows = remote.GetTotalRec();
    remote.Close();
  }
  server.Stop();

  // SQLite: the files in turn.
  start = Now();
  long sqliteRows = SqliteSearch("sqlite/t000.db");
  const double sqliteFirst = Now() - start;
  long sqliteTotalRows = sqliteRows;
  for (DWORD t = 1; t < tables; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "sqlite/t%03u.db", t);
    sqliteTotalRows += SqliteSearch(name);
  }
  const double sqliteTotal = Now() - start;

  std::printf("rows: ours first %u, all %u in %u tables; SQLite first %ld, all %ld\n", firstRows, totalRows,
              searched, sqliteRows, sqliteTotalRows);
  std::printf("rows through the server: first %u, all %u in %u tables\n", serverFirstRows, serverTotalRows,
              serverSearched);
  std::printf("%-34s %12s %12s %8s\n", "", "ours (s)", "SQLite (s)", "ratio");
  std::printf("%-34s %12.4f %12.4f %8.2f\n", "first table (0x4000, n = 1)", oursFirst, sqliteFirst,
              oursFirst / sqliteFirst);
  std::printf("%-34s %12.4f %12.4f %8.2f\n", "first table alone (plain search)", oursAlone, sqliteFirst,
              oursAlone / sqliteFirst);
  std::printf("%-34s %12.4f %12.4f %8.2f\n", "all tables (background)", oursTotal, sqliteTotal,
              oursTotal / sqliteTotal);
  std::printf("%-34s %12.4f %12.4f %8.2f\n", "all tables (caller's thread)", oursForeground, sqliteTotal,
              oursForeground / sqliteTotal);
  std::printf("%-34s %12.4f %12.4f %8.2f\n", "first table through the server", serverFirst, sqliteFirst,
              serverFirst / sqliteFirst);
  std::printf("%-34s %12.4f %12.4f %8.2f\n", "all tables through the server", serverTotal, sqliteTotal,
              serverTotal / sqliteTotal);
  if (chdir("/") != 0) return 1;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
