// Search expressions over a native base against SQLite: N records with
// three field indexes (author, copies, year) and two fields without index
// (title, pages). Each condition runs as a search expression on our side and
// as the same condition in a WHERE clause over the same rows with the same
// indexes on SQLite (selecting the row ids); both sides must find the same
// number of records. Conditions answered from indexes only, by a scan only,
// and mixed (index groups narrowing what a scan reads).
// Prints both times and their ratio (ours / SQLite: below 1 means faster).
//
// Usage: search_expression_bench [N]   (default: 1000000)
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
#include "dbcore/storage/qbase.h"
#include "query/dbexpression.h"

namespace {

// One field of the test table. An index of 0 means the field gets no field index, so a condition
// on it can't be answered from an index.
struct Column {
  const char* name;
  char type;
  DWORD width;
  WORD index;
};
// The order here is a contract: Values fills its strings in this order, BuildNative uses position
// plus one as the field number, and the SQLite table lists its columns the same way.
const Column COLUMNS[5] = {{"author", 'C', 16, INDEXKIND_EXTERN},
                           {"copies", 'I', 4, INDEXKIND_EXTERN},
                           {"year", 'I', 4, INDEXKIND_EXTERN},
                           {"title", 'C', 40, 0},
                           {"pages", 'I', 4, 0}};
const int COLUMN_COUNT = 5;

// Derives a row from its record number alone, so both builds get identical data without sharing
// it. Record 42 gives author au2598 (42 * 7919 = 332598, modulo 5000), copies 42, year 1992, title
// "title42 vol3" and pages 814. A product that wraps does so alike for both sides.
void Values(DWORD i, std::vector<std::string>& out) {
  out.resize(COLUMN_COUNT);
  out[0] = "au" + std::to_string((i * 7919u) % 5000u);
  out[1] = std::to_string(i % 50);
  out[2] = std::to_string(1950 + (i * 31u) % 70u);
  out[3] = "title" + std::to_string(i) + " vol" + std::to_string(i % 13);
  out[4] = std::to_string(100 + (i * 17u) % 900u);
}

// The two conditions must select the same rows, since main compares their counts; kind is just a
// printed label.
struct Query {
  const char* kind;
  const char* ours;
  const char* sql;
};
// Where the syntaxes differ, POST is paired with a LIKE on the title's end and IN with instr. The
// substring vol1 also matches vol10, vol11 and vol12. Pages run from 100 to 999, so "pages > 990"
// keeps 9 of 900 possible values, about 1% of the rows.
const Query QUERIES[] = {
    {"index", "author = 'au42'", "author = 'au42'"},
    {"index", "copies = 7 AND year BETWEEN 1960 AND 1969", "copies = 7 AND year BETWEEN 1960 AND 1969"},
    {"index", "(author = 'au42' OR author = 'au43') AND copies < 25",
     "(author = 'au42' OR author = 'au43') AND copies < 25"},
    {"scan", "pages > 990", "pages > 990"},
    {"scan", "'vol7' POST title AND pages < 150", "title LIKE '%vol7' AND pages < 150"},
    {"mixed", "year = 1980 AND pages > 900", "year = 1980 AND pages > 900"},
    {"mixed", "author = 'au42' AND 'vol1' IN title", "author = 'au42' AND instr(title, 'vol1') > 0"},
};

bool BuildNative(const std::string& path, DWORD n, double& seconds) {
  CQBase base;
  if (base.Create(path.c_str(), 0, nullptr) != DBERROR_NULL) return false;
  for (const auto& c : COLUMNS) AddBenchField(base, c.name, c.type, c.width, c.index);
  if (base.Save(0, nullptr) != DBERROR_NULL) return false;
  const DWORD BATCH = 200;
  CMoreRecord batch(&base, 0, nullptr);
  batch.Malloc(BATCH);
  // The slots are prepared once and reused by each batch; that works because the loop below
  // overwrites all five fields.
  for (DWORD k = 0; k < BATCH; ++k) base.InitRecord(batch[int(k)]);
  std::vector<std::string> values;
  const double start = Now();
  for (DWORD first = 1; first <= n; first += BATCH) {
    // The last batch may be short: with n = 450 it starts at 401 and holds 50 records.
    const DWORD count = std::min(BATCH, n - first + 1);
    for (DWORD k = 0; k < count; ++k) {
      Values(first + k, values);
      for (WORD f = 0; f < COLUMN_COUNT; ++f)
        batch[int(k)].ModifyFieldStringByOrder(WORD(f + 1), const_cast<char*>(values[f].c_str()),
                                               DWORD(values[f].size()));
    }
    // After a short batch the slots past count still hold rows of the batch before, so the number
    // of filled ones has to be passed on.
    batch.SetTrueCount(count);
    DWORD added = 0;
    if (base.AddRecords(&batch, added, 0, 0, nullptr) != DBERROR_NULL || added != count) return false;
  }
  // Closing is inside the timed span, as COMMIT is on the SQLite side.
  base.Close(0);
  seconds = Now() - start;
  return true;
}

// The indexes exist before the first row, so the measured time includes keeping them up to date
// during the inserts.
bool BuildSqlite(sqlite3* db, DWORD n, double& seconds) {
  sqlite3_exec(db,
               "CREATE TABLE books(author TEXT, copies INTEGER, year INTEGER, title TEXT, pages INTEGER);"
               "CREATE INDEX books_author ON books(author);"
               "CREATE INDEX books_copies ON books(copies);"
               "CREATE INDEX books_year ON books(year);",
               nullptr, nullptr, nullptr);
  std::vector<std::string> values;
  const double start = Now();
  // One transaction spans all inserts; otherwise SQLite would commit each row separately and that
  // cost would dominate.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO books VALUES(?,?,?,?,?)", -1, &stmt, nullptr);
  for (DWORD i = 1; i <= n; ++i) {
    Values(i, values);
    // SQLITE_TRANSIENT makes SQLite copy the text, as the strings are refilled for the next row.
    sqlite3_bind_text(stmt, 1, values[0].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 2, atoi(values[1].c_str()));
    sqlite3_bind_int(stmt, 3, atoi(values[2].c_str()));
    sqlite3_bind_text(stmt, 4, values[3].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 5, atoi(values[4].c_str()));
    if (sqlite3_step(stmt) != SQLITE_DONE) return false;
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  seconds = Now() - start;
  return true;
}

// Returns the number of matching rows, or -1 if the statement can't be prepared. Preparing happens
// before the clock starts.
long RunSqlite(sqlite3* db, const char* where, double& seconds) {
  std::string sql = std::string("SELECT rowid FROM books WHERE ") + where;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return -1;
  const double start = Now();
  long count = 0;
  // SQLite finds rows as it is stepped, so the loop has to run to the end for the whole search to
  // be timed.
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    (void)sqlite3_column_int64(stmt, 0);
    ++count;
  }
  seconds = Now() - start;
  sqlite3_finalize(stmt);
  return count;
}

// Parses and runs one expression, both within the timed span. On failure it returns -1 and leaves
// seconds untouched, so the caller's initial 0 stays.
long RunOurs(CBase& base, const char* text, double& seconds) {
  const double start = Now();
  CDBExpression exp(&base);
  CExpressError error;
  if (!exp.Analyse(text, &error)) {
    fprintf(stderr, "%s: %s\n", text, (const char*)error.GetMessage());
    return -1;
  }
  CRecNoSet result;
  CString terms;
  if (exp.Search(terms, result, nullptr) != DBERROR_NULL) return -1;
  seconds = Now() - start;
  return long(result.GetCount());
}

}  // namespace

int main(int argc, char** argv) {
  const DWORD n = argc > 1 ? DWORD(strtoul(argv[1], nullptr, 10)) : 1000000;
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/search_expression_bench_XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string path = std::string(folder) + "/books.QEF";
  double ourAdd = 0, peerAdd = 0;
  sqlite3* db = nullptr;
  // The order matters: sqlite3_open sets db before BuildSqlite uses it, and a failure skips the
  // remaining steps.
  bool ok = BuildNative(path, n, ourAdd) && sqlite3_open((std::string(folder) + "/books.sqlite").c_str(), &db) == SQLITE_OK &&
            BuildSqlite(db, n, peerAdd);
  CQBase base;
  ok = ok && base.Open(path.c_str(), DB_OPEN_READONLY, nullptr, nullptr) == DBERROR_NULL;
  if (!ok) {
    fprintf(stderr, "building failed\n");
    std::filesystem::remove_all(folder);
    return 1;
  }
  printf("%u records, field indexes on author, copies, year (build: native %.1f s, sqlite %.1f s)\n", n, ourAdd,
         peerAdd);
  printf("%-6s %-52s %9s %10s %10s %8s\n", "kind", "condition", "records", "native s", "sqlite s", "ratio");
  int failures = 0;
  for (const Query& q : QUERIES) {
    double ours = 0, peer = 0;
    long a = RunOurs(base, q.ours, ours);
    long b = RunSqlite(db, q.sql, peer);
    // Just the counts are compared, not the record numbers. A mismatch is reported and the
    // remaining conditions still run.
    if (a != b) {
      fprintf(stderr, "%s: native %ld records, sqlite %ld\n", q.ours, a, b);
      ++failures;
    }
    // A ratio of 0.00 stands for no measured SQLite time, which avoids dividing by zero.
    printf("%-6s %-52s %9ld %10.3f %10.3f %8.2f\n", q.kind, q.ours, a, ours, peer, peer > 0 ? ours / peer : 0.0);
  }
  printf("(ratio = native / sqlite)\n");
  sqlite3_close(db);
  base.Close(0);
  std::filesystem::remove_all(folder);
  return failures ? 1 : 0;
}
