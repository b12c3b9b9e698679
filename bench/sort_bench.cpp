// Sorting a base's records by two fields (SortRecordset into its sort-result
// file) against SQLite's ORDER BY over the same rows, read in full. Both
// sides hold the rows already; only the sort and the read of the order are
// timed. Checks that both give the same order of record numbers.
//
// Usage: sort_bench [N]   (default: 1000000)
#include "bench/benchclock.h"
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/qbase.h"

// Builds n rows of made-up authors and years from a fixed seed, so each run with the same n sorts
// the same data. The rows go into a base in a temporary folder, which is sorted and read position
// by position, and then into an in-memory SQLite table, which is queried in the same order. Each
// side leaves a vector of record numbers, and comparing the two gives the last printed line.
// Filling either store stays outside the compared times.
int main(int argc, char** argv) {
  const DWORD n = argc > 1 ? DWORD(strtoul(argv[1], nullptr, 10)) : 1000000;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qelsortbench" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::mt19937 rng(7);
  std::vector<std::string> authors(n), years(n);
  for (DWORD i = 0; i < n; i++) {
    // 5,000 authors times 120 years give 600,000 pairs, so the default million rows must contain
    // ties. In UTF-8 the prefix takes 6 bytes and the number 4 at most, which fits the author
    // field's width of 12.
    authors[i] = "作者" + std::to_string(rng() % 5000);
    years[i] = std::to_string(1900 + rng() % 120);
  }

  CQBase base;
  const std::string path = (dir / "sort.QEF").string();
  if (base.Create(path.c_str(), DB_OPEN_DENYALL, nullptr) != DBERROR_NULL) return 1;
  const struct {
    const char* name;
    char type;
    DWORD width;
  } fields[] = {{"author", 'C', 12}, {"year", 'N', 4}};
  for (const auto& f : fields) {
    CField field;
    field.SetName(f.name);
    field.SetWidth(f.width);
    base.SetFieldType(&field, f.type);
    base.AddFieldByOrder(&field, 0, 0);
  }
  base.Save(0, nullptr);
  double t = Now();
  for (DWORD i = 0; i < n; i++) {
    CRecBase r;
    base.InitRecord(r);
    r.ModifyFieldStringByOrder(1, authors[i].data(), DWORD(authors[i].size()));
    r.ModifyFieldStringByOrder(2, years[i].data(), DWORD(years[i].size()));
    if (base.AddRecordByOrder(0, &r, 0) != DBERROR_NULL) {
      fprintf(stderr, "add %u: %s\n", (unsigned)i, (const char*)base.GetError());
      return 1;
    }
  }
  const double fill = Now() - t;
  t = Now();
  if (base.FormSortFields("SORTBY author,year") != DBERROR_NULL || base.SortRecordset() != DBERROR_NULL) {
    fprintf(stderr, "sort: %s\n", (const char*)base.GetError());
    return 1;
  }
  std::vector<DWORD> ours;
  ours.reserve(n);
  // Sort positions count from 1, and the read belongs to the timed part because the SQLite side
  // also steps through its whole result.
  for (DWORD p = 1; p <= n; p++) ours.push_back(DWORD(base.GetSortNo(p)));
  const double qel = Now() - t;

  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(no INTEGER PRIMARY KEY, author TEXT, year INTEGER)", nullptr, nullptr, nullptr);
  // One transaction around all inserts spares SQLite a commit per row.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &ins, nullptr);
  for (DWORD i = 0; i < n; i++) {
    // Numbering from 1 lets the SQLite keys be compared with the record numbers from GetSortNo.
    sqlite3_bind_int64(ins, 1, i + 1);
    // A blob keeps its type in a TEXT column, so authors compare byte by byte. SQLITE_STATIC means
    // SQLite takes no copy; authors stays unchanged until the statement is finalized.
    sqlite3_bind_blob(ins, 2, authors[i].data(), int(authors[i].size()), SQLITE_STATIC);
    sqlite3_bind_int(ins, 3, atoi(years[i].c_str()));
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  t = Now();
  sqlite3_stmt* sel = nullptr;
  // Ties need the third key: without it SQLite may return rows of equal author and year in any
  // order, and the comparison would mean nothing.
  sqlite3_prepare_v2(db, "SELECT no FROM t ORDER BY author, year, no", -1, &sel, nullptr);
  std::vector<DWORD> theirs;
  theirs.reserve(n);
  while (sqlite3_step(sel) == SQLITE_ROW) theirs.push_back(DWORD(sqlite3_column_int64(sel, 0)));
  sqlite3_finalize(sel);
  const double peer = Now() - t;
  sqlite3_close(db);
  base.Close(0);
  std::filesystem::remove_all(dir);

  printf("records %u (filled in %.1f s)\n", (unsigned)n, fill);
  printf("| sort by two fields, read in order | QEL SortRecordset | SQLite ORDER BY | QEL / SQLite |\n|---|---|---|---|\n");
  printf("| seconds | %.2f | %.2f | %.2f |\n", qel, peer, qel / peer);
  printf("same order: %s\n", ours == theirs ? "yes" : "no");
  return 0;
}
