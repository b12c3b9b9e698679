// Query result sets against SQLite: N records (NAME, AGE with a field
// index). Our side searches into a query result file and pages it through
// the query's entry window; SQLite stores the same result as a table keyed
// by position (INSERT ... SELECT ... ORDER BY) and pages it in windows of
// 1,024 rows. Four steps on the same rows:
//   write    every record, record-number order (sort kind 2)
//   page     every position of that result, window by window
//   sort 3   every record by AGE (ties by record number), written
//   sort 7   N entries with varied hit counts sorted by hits and written
//            (our search gives hits only from full text, so the entries
//            come as a set; the same set is SQLite's input table)
// Each step checks that both sides give the same order.
// Prints both times and their ratio (ours / SQLite: below 1 means faster).
//
// Usage: query_result_bench [N]   (default: 1000000)
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchclock.h"
#include "bench/benchfields.h"
#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/record/recnoset.h"
#include "dbcore/storage/blockfile.h"
#include "dbcore/storage/qbase.h"
#include "query/result/query.h"

namespace {

constexpr DWORD WINDOW = 1024;

int AgeOf(DWORD no) { return int((no * 2654435761u) >> 7) % 100; }
DWORD HitsOf(DWORD no) { return (no * 7919u) % 1000u + 1; }

bool BuildNative(const std::string& path, DWORD n, double& seconds) {
  CQBase base;
  if (base.Create(path.c_str(), BenchKeepsWritersOut() ? DB_OPEN_DENYALL : 0, nullptr) != DBERROR_NULL) return false;
  const struct {
    const char* name;
    char type;
    DWORD width;
    WORD index;
  } columns[] = {{"NAME", 'C', 12, 0}, {"AGE", 'I', 4, INDEXKIND_EXTERN}};
  for (const auto& c : columns) AddBenchField(base, c.name, c.type, c.width, c.index);
  if (base.Save(0, nullptr) != DBERROR_NULL) return false;
  const DWORD BATCH = 500;
  CMoreRecord batch(&base, 0, nullptr);
  batch.Malloc(BATCH);
  for (DWORD k = 0; k < BATCH; ++k) base.InitRecord(batch[int(k)]);
  const double start = Now();
  for (DWORD first = 1; first <= n; first += BATCH) {
    const DWORD count = std::min(BATCH, n - first + 1);
    for (DWORD k = 0; k < count; ++k) {
      std::string name = "n" + std::to_string(first + k), age = std::to_string(AgeOf(first + k));
      batch[int(k)].ModifyFieldStringByOrder(1, name.data(), DWORD(name.size()));
      batch[int(k)].ModifyFieldStringByOrder(2, age.data(), DWORD(age.size()));
    }
    batch.SetTrueCount(count);
    DWORD added = 0;
    if (base.AddRecords(&batch, added, 0, 0, nullptr) != DBERROR_NULL || added != count) return false;
  }
  base.Close(0);
  seconds = Now() - start;
  return true;
}

bool Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  fprintf(stderr, "sqlite: %s: %s\n", sql, error ? error : "");
  sqlite3_free(error);
  return false;
}

bool BuildSqlite(sqlite3* db, DWORD n, double& seconds) {
  if (!Exec(db, "CREATE TABLE people(name TEXT, age INTEGER); CREATE INDEX people_age ON people(age);"
                "CREATE TABLE hits(no INTEGER, hits INTEGER);"))
    return false;
  const double start = Now();
  Exec(db, "BEGIN");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO people VALUES(?,?)", -1, &stmt, nullptr);
  for (DWORD i = 1; i <= n; ++i) {
    std::string name = "n" + std::to_string(i);
    sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 2, AgeOf(i));
    if (sqlite3_step(stmt) != SQLITE_DONE) return false;
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  Exec(db, "COMMIT");
  seconds = Now() - start;
  // The input of the hit sort, not timed.
  Exec(db, "BEGIN");
  sqlite3_prepare_v2(db, "INSERT INTO hits VALUES(?,?)", -1, &stmt, nullptr);
  for (DWORD i = 1; i <= n; ++i) {
    sqlite3_bind_int64(stmt, 1, i);
    sqlite3_bind_int64(stmt, 2, HitsOf(i));
    if (sqlite3_step(stmt) != SQLITE_DONE) return false;
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  Exec(db, "COMMIT");
  return true;
}

// A result stored by SQLite: the table `name` (pos INTEGER PRIMARY KEY, no).
bool SqliteWrite(sqlite3* db, const char* name, const char* select, double& seconds) {
  const std::string sql = std::string("CREATE TABLE ") + name + "(pos INTEGER PRIMARY KEY, no INTEGER);" +
                          "INSERT INTO " + name + "(no) " + select;
  const double start = Now();
  const bool ok = Exec(db, "BEGIN") && Exec(db, sql.c_str()) && Exec(db, "COMMIT");
  seconds = Now() - start;
  return ok;
}

// Every position of a stored result, 1,024 rows at a time; a checksum of
// position times number, and the numbers when asked.
unsigned long long SqlitePage(sqlite3* db, const char* name, DWORD n, double& seconds,
                              std::vector<DWORD>* numbers = nullptr) {
  const std::string sql = std::string("SELECT pos, no FROM ") + name + " WHERE pos BETWEEN ? AND ? ORDER BY pos";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return 0;
  unsigned long long sum = 0;
  const double start = Now();
  for (DWORD first = 1; first <= n; first += WINDOW) {
    sqlite3_bind_int64(stmt, 1, first);
    sqlite3_bind_int64(stmt, 2, first + WINDOW - 1);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const DWORD pos = DWORD(sqlite3_column_int64(stmt, 0)), no = DWORD(sqlite3_column_int64(stmt, 1));
      sum += (unsigned long long)pos * no;
      if (numbers) numbers->push_back(no);
    }
    sqlite3_reset(stmt);
  }
  seconds = Now() - start;
  sqlite3_finalize(stmt);
  return sum;
}

unsigned long long OurPage(CQuery& query, double& seconds, std::vector<DWORD>* numbers = nullptr) {
  unsigned long long sum = 0;
  const double start = Now();
  const DWORD n = query.GetRecCount();
  for (DWORD pos = 1; pos <= n; ++pos) {
    const DWORD no = query.ConvertOrderToNo(pos);
    sum += (unsigned long long)pos * no;
    if (numbers) numbers->push_back(no);
  }
  seconds = Now() - start;
  return sum;
}

void Row(const char* step, double ours, double peer, bool same) {
  printf("%-40s %10.3f %10.3f %8.2f  %s\n", step, ours, peer, peer > 0 ? ours / peer : 0.0, same ? "same" : "DIFFERENT");
}

}  // namespace

int main(int argc, char** argv) {
  const DWORD n = argc > 1 ? DWORD(strtoul(argv[1], nullptr, 10)) : 1000000;
  QEL_BENCH_CACHE_SETTING();
  char folder[] = "/tmp/query_result_bench_XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string path = std::string(folder) + "/people.QEF";
  double ourBuild = 0, peerBuild = 0;
  sqlite3* db = nullptr;
  bool ok = BuildNative(path, n, ourBuild) &&
            sqlite3_open((std::string(folder) + "/people.sqlite").c_str(), &db) == SQLITE_OK &&
            BuildSqlite(db, n, peerBuild);
  CQBase base;
  ok = ok && base.Open(path.c_str(), DB_OPEN_READONLY | (BenchKeepsWritersOut() ? DB_OPEN_DENYWRITE : 0), nullptr,
                       nullptr) == DBERROR_NULL;
  if (!ok) {
    fprintf(stderr, "building failed\n");
    std::filesystem::remove_all(folder);
    return 1;
  }
  printf("%u records, field index on AGE (build: native %.1f s, sqlite %.1f s); SQLite pages %u rows a window\n", n,
         ourBuild, peerBuild, WINDOW);
  printf("our files opened %s\n", BenchShareMode());
  printf("%-40s %10s %10s %8s\n", "step", "native s", "sqlite s", "ratio");
  int failures = 0;
  auto check = [&](bool same) {
    if (!same) ++failures;
    return same;
  };

  // Write, record-number order.
  CQuery byNo(2, &base, WINDOW);
  double ours = Now();
  ok = byNo.Open(path.c_str(), 0, "", "AGE >= 0", nullptr) == DBERROR_NULL;
  ours = Now() - ours;
  double peer = 0;
  ok = ok && SqliteWrite(db, "r2", "SELECT rowid FROM people WHERE age >= 0 ORDER BY rowid", peer);
  Row("write (sort kind 2)", ours, peer, check(ok && byNo.GetRecCount() == n));

  // Page every position.
  const unsigned long long a = OurPage(byNo, ours);
  const unsigned long long b = SqlitePage(db, "r2", n, peer);
  Row("page every position", ours, peer, check(a == b && a != 0));

  // Sort kind 3 by AGE.
  CQuery byAge(2, &base, WINDOW);
  ours = Now();
  ok = byAge.Open(path.c_str(), 0, "SORTBY AGE", "AGE >= 0", nullptr) == DBERROR_NULL;
  ours = Now() - ours;
  ok = ok && SqliteWrite(db, "r3", "SELECT rowid FROM people WHERE age >= 0 ORDER BY age, rowid", peer);
  std::vector<DWORD> mine, theirs;
  double pageOurs = 0, pagePeer = 0;
  OurPage(byAge, pageOurs, &mine);
  SqlitePage(db, "r3", n, pagePeer, &theirs);
  Row("write sorted by AGE (sort kind 3)", ours, peer, check(ok && mine == theirs && mine.size() == n));
  Row("page every position of it", pageOurs, pagePeer, true);

  // Sort kind 7: the same entries with varied hits.
  {
    CRecNoSet set;
    CRecNoNode* last = nullptr;
    for (DWORD i = 1; i <= n; ++i) set.AppendNo(RECNO(i, HitsOf(i), 0), last);
    CQuery byHits(2, &base, WINDOW);
    ok = byHits.SetExp("SORTBY HITNUM", "") == DBERROR_NULL;
    std::vector<RECNO> sorted;
    const std::string file = std::string(folder) + "/hits.tmp";
    ours = Now();
    ok = ok && byHits.SaveSortEx(set, sorted) == DBERROR_NULL;
    CQueryFile writer;
    QUERY_TABLEHEAD head;
    ok = ok && writer.WriteSingle(file.c_str(), "", "SORTBY HITNUM", "", "", head, sorted.data(), DWORD(sorted.size())) == 0;
    writer.Close();
    ours = Now() - ours;
    ok = ok && SqliteWrite(db, "r7", "SELECT no FROM hits ORDER BY hits, no", peer);
    mine.clear();
    for (const RECNO& e : sorted) mine.push_back(e.m_nNo);
    theirs.clear();
    SqlitePage(db, "r7", n, pagePeer, &theirs);
    Row("sort by hits and write (sort kind 7)", ours, peer, check(ok && mine == theirs));
  }
  printf("(ratio = native / sqlite)\n");
  byNo.Close(1);
  byAge.Close(1);
  sqlite3_close(db);
  base.Close(0);
  std::filesystem::remove_all(folder);
  return failures ? 1 : 0;
}
