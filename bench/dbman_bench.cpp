// The database manager under load: 8 reader threads and 1 writer on one
// native table through client handles (one shared state and gate), beside
// SQLite in WAL mode with 8 reader connections and 1 writer on the same rows;
// then ImportRecords of 100,000 records between two tables beside SQLite's
// INSERT ... SELECT between two attached files. Prints both and the ratios.
//
//   dbman_bench [records] [seconds]     (defaults 20000 and 3)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchclock.h"
#include "dbcore/record/recbase.h"
#include "dbman/manager/dbmanage.h"

namespace {

const int READERS = 8;

// Name and Body depend on i alone, so both databases hold the same rows. Body(27) is 67 letters
// "b" followed by "27"; the letter runs are 40 to 99 long.
std::string Name(DWORD i) { return "name" + std::to_string(i); }
std::string Body(DWORD i) { return std::string(40 + i % 60, char('a' + i % 26)) + std::to_string(i); }

// One counted failure in a load makes ok false, and main then prints no figures.
struct LoadResult {
  double readsPerSecond = 0;
  double writerP99Ms = 0;
  DWORD writes = 0;
  bool ok = true;
};

// Sorts the caller's vector in place. 250 values give index 247, the 248th smallest; a load
// without writes gives 0.
double P99(std::vector<double>& values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(values.size() * 0.99))];
}

// Orders 1 and 2 are name and body, as MakeTable added them. Both strings are named locals, so
// they live until the record has been added.
DBERROR AddOne(CClientDB& h, DWORD i) {
  CRecBase record;
  h->InitRecord(record);
  const std::string name = Name(i), body = Body(i);
  record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
  record.ModifyFieldStringByOrder(2, const_cast<char*>(body.c_str()), DWORD(body.size()));
  return h.AddRecordByOrder(0, &record, 0);
}

// The fields are added and saved before the first record goes in. With records 0 the result is an
// empty table, which main uses as the import target.
bool MakeTable(const std::string& path, DWORD records) {
  CClientDB h;
  if (h.Create(path.c_str()) != DBERROR_NULL) return false;
  h.AddField("name", 'C', 40, 0, 1);
  h.AddField("body", 'C', 0, 0, 1);
  if (h.Save() != DBERROR_NULL) return false;
  for (DWORD i = 1; i <= records; ++i)
    if (AddOne(h, i) != DBERROR_NULL) return false;
  return h.Flush() == DBERROR_NULL;
}

// Readers pick record numbers at random until the time is up; the writer
// adds records one at a time, each timed from the request to its end.
LoadResult OursLoad(const std::string& path, DWORD records, double seconds) {
  LoadResult out;
  std::atomic<bool> stop{false};
  std::atomic<unsigned long long> reads{0};
  std::atomic<int> failures{0};
  // Only the writer thread touches writeMs until it is joined, so it needs no lock.
  std::vector<double> writeMs;
  std::vector<std::thread> threads;
  for (int r = 0; r < READERS; ++r)
    threads.emplace_back([&, r] {
      CClientDB h;
      if (h.Open(path.c_str()) != DBERROR_NULL) {
        ++failures;
        return;
      }
      CRecBase record;
      // Each reader has its own start value, and SqliteLoad uses the same ones, so both sides draw
      // the same sequences of record numbers.
      unsigned seed = unsigned(r) * 2654435761u + 1;
      unsigned long long mine = 0;
      while (!stop) {
        seed = seed * 1103515245u + 12345u;
        // Numbers run from 1 to records, which must not be 0. The rows being added lie above that
        // range, so no reader asks for one that may not exist yet. With 20000 records reader 0
        // starts at 7591.
        if (h.LoadRecByNoTo(1 + seed % records, &record, 0) != DBERROR_NULL) ++failures;
        ++mine;
      }
      // Counting in a local and adding once at the end keeps the readers from contending for one
      // atomic on every read.
      reads += mine;
    });
  std::thread writer([&] {
    CClientDB h;
    if (h.Open(path.c_str()) != DBERROR_NULL) {
      ++failures;
      return;
    }
    DWORD next = records + 1;
    while (!stop) {
      const double start = Now();
      if (AddOne(h, next++) != DBERROR_NULL) ++failures;
      writeMs.push_back((Now() - start) * 1000);
    }
  });
  const double start = Now();
  usleep(useconds_t(seconds * 1e6));
  stop = true;
  for (std::thread& t : threads) t.join();
  writer.join();
  // The clock is read after the joins, so reads that finish after stop are matched by the time
  // they took.
  out.readsPerSecond = double(reads) / (Now() - start);
  out.writes = DWORD(writeMs.size());
  out.writerP99Ms = P99(writeMs);
  out.ok = failures == 0;
  return out;
}

// SQLite allocates the message, so sqlite3_free releases it. The bool result lets callers chain
// statements with && and stop at the first failure.
bool Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    sqlite3_free(error);
    return false;
  }
  return true;
}

// WAL mode is stored in the database file, so the connections SqliteLoad opens later use it too.
// Once ok is false the remaining steps are skipped; finalize accepts a null statement, and the
// close still runs.
bool MakeSqlite(const std::string& path, DWORD records) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = Exec(db, "PRAGMA journal_mode=WAL") && Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, body TEXT)") &&
            Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &insert, nullptr) == SQLITE_OK;
  // All rows go into the one transaction opened above; otherwise each insert would commit by
  // itself.
  for (DWORD i = 1; ok && i <= records; ++i) {
    const std::string name = Name(i), body = Body(i);
    sqlite3_bind_int64(insert, 1, i);
    // SQLITE_TRANSIENT makes SQLite take its own copy, so name and body may end with this loop
    // pass.
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, body.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && Exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// Mirrors OursLoad thread for thread, but here each thread has a connection that it alone uses, as
// SQLITE_OPEN_NOMUTEX requires.
LoadResult SqliteLoad(const std::string& path, DWORD records, double seconds) {
  LoadResult out;
  std::atomic<bool> stop{false};
  std::atomic<unsigned long long> reads{0};
  std::atomic<int> failures{0};
  std::vector<double> writeMs;
  std::vector<std::thread> threads;
  for (int r = 0; r < READERS; ++r)
    threads.emplace_back([&, r] {
      sqlite3* db = nullptr;
      sqlite3_stmt* select = nullptr;
      if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
          sqlite3_prepare_v2(db, "SELECT name, body FROM t WHERE id=?", -1, &select, nullptr) != SQLITE_OK) {
        ++failures;
        // A failed open usually still leaves a handle to close, and closing a null one does
        // nothing.
        sqlite3_close(db);
        return;
      }
      // A locked database is retried for up to 10 seconds before a step reports it as busy.
      sqlite3_busy_timeout(db, 10000);
      unsigned seed = unsigned(r) * 2654435761u + 1;
      unsigned long long mine = 0;
      while (!stop) {
        seed = seed * 1103515245u + 12345u;
        sqlite3_bind_int64(select, 1, 1 + seed % records);
        if (sqlite3_step(select) != SQLITE_ROW) ++failures;
        // The statement has to be reset before the next id can be bound; this also ends its read
        // transaction.
        sqlite3_reset(select);
        ++mine;
      }
      reads += mine;
      sqlite3_finalize(select);
      sqlite3_close(db);
    });
  std::thread writer([&] {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &insert, nullptr) != SQLITE_OK) {
      ++failures;
      sqlite3_close(db);
      return;
    }
    sqlite3_busy_timeout(db, 10000);
    Exec(db, "PRAGMA synchronous=OFF");  // as our writes: no sync per record
    DWORD next = records + 1;
    while (!stop) {
      const double start = Now();
      // The texts are built inside the timed part, as AddOne does for our table.
      const std::string name = Name(next), body = Body(next);
      sqlite3_bind_int64(insert, 1, next++);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, body.c_str(), -1, SQLITE_TRANSIENT);
      // No BEGIN is open, so each insert commits by itself and the time covers that commit.
      if (sqlite3_step(insert) != SQLITE_DONE) ++failures;
      sqlite3_reset(insert);
      writeMs.push_back((Now() - start) * 1000);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
  });
  const double start = Now();
  usleep(useconds_t(seconds * 1e6));
  stop = true;
  for (std::thread& t : threads) t.join();
  writer.join();
  out.readsPerSecond = double(reads) / (Now() - start);
  out.writes = DWORD(writeMs.size());
  out.writerP99Ms = P99(writeMs);
  out.ok = failures == 0;
  return out;
}

// The clock covers ImportRecords alone, with both tables already open. -1 means failure, which
// includes unequal record counts, so the target must start empty.
double OursImport(const std::string& from, const std::string& to) {
  CClientDB source, target;
  if (source.Open(from.c_str()) != DBERROR_NULL || target.Open(to.c_str()) != DBERROR_NULL) return -1;
  const double start = Now();
  if (target.ImportRecords(&source, nullptr, 0, 0, 0, nullptr, nullptr) != DBERROR_NULL) return -1;
  const double took = Now() - start;
  return target.GetTotalRec() == source.GetTotalRec() ? took : -1;
}

double SqliteImport(const std::string& from, const std::string& to) {
  sqlite3* db = nullptr;
  if (sqlite3_open(to.c_str(), &db) != SQLITE_OK) return -1;
  const std::string attach = "ATTACH '" + from + "' AS src";
  bool ok = Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, body TEXT)") && Exec(db, attach.c_str());
  const double start = Now();
  // SELECT * relies on both tables having the same columns in the same order. As a single
  // statement, the whole copy is one transaction.
  ok = ok && Exec(db, "INSERT INTO main.t SELECT * FROM src.t");
  const double took = Now() - start;
  sqlite3_close(db);
  return ok ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const DWORD records = argc > 1 ? DWORD(strtoul(argv[1], nullptr, 10)) : 20000;
  const double seconds = argc > 2 ? atof(argv[2]) : 3;
  // Does not follow the records argument; the label of the import row below spells the number out
  // and has to change with it.
  const DWORD importCount = 100000;
  char pattern[] = "/tmp/qel-dbman-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  const std::string table = dir + "/load.QEF", peer = dir + "/load.db";
  const std::string from = dir + "/from.QEF", to = dir + "/to.QEF";
  const std::string peerFrom = dir + "/from.db", peerTo = dir + "/to.db";
  // peerTo is not prepared here, because SqliteImport creates that file and its table itself.
  if (!MakeTable(table, records) || !MakeSqlite(peer, records) || !MakeTable(from, importCount) ||
      !MakeTable(to, 0) || !MakeSqlite(peerFrom, importCount)) {
    fprintf(stderr, "setting up failed\n");
    return 1;
  }
  // The two loads run one after the other, so they do not compete for the processor or the disk.
  const LoadResult ours = OursLoad(table, records, seconds);
  const LoadResult sqlite = SqliteLoad(peer, records, seconds);
  const double oursImport = OursImport(from, to);
  const double sqliteImport = SqliteImport(peerFrom, peerTo);
  // Comes before the check, so the folder is removed even when a run failed.
  std::filesystem::remove_all(dir);
  if (!ours.ok || !sqlite.ok || oursImport < 0 || sqliteImport < 0) {
    fprintf(stderr, "a run failed\n");
    return 1;
  }
  printf("%d readers and 1 writer, %u records, %.1f s each\n", READERS, records, seconds);
  printf("%-22s %14s %14s %10s\n", "", "QEL", "SQLite WAL", "ratio");
  printf("%-22s %14.0f %14.0f %10.2f\n", "reads per second", ours.readsPerSecond, sqlite.readsPerSecond,
         ours.readsPerSecond / sqlite.readsPerSecond);
  // Here and in the import row a ratio below 1 means QEL was faster; in the reads row it is a
  // ratio above 1.
  printf("%-22s %14.3f %14.3f %10.2f\n", "writer p99 ms", ours.writerP99Ms, sqlite.writerP99Ms,
         ours.writerP99Ms / sqlite.writerP99Ms);
  printf("%-22s %14u %14u\n", "writes done", ours.writes, sqlite.writes);
  printf("%-22s %14.3f %14.3f %10.2f\n", "import 100000 s", oursImport, sqliteImport, oursImport / sqliteImport);
  printf("(ratio = QEL / SQLite; import: ImportRecords beside INSERT ... SELECT between attached files)\n");
  return 0;
}
