// Field indexes of the native base against SQLite: add N records with three
// field indexes (a unique one over the isbn, one over the author, one over
// the number of copies) and read every record in the order of the author
// index and of the isbn index. Our side adds through record batches (the
// index files open once per batch) and closes once; SQLite gets one table
// with the same three indexes filled in one transaction, and reads with
// ORDER BY over each indexed column. Both on files in one scratch folder.
// Prints both times and their ratio (ours / SQLite: below 1 means faster).
//
// Usage: index_ops_bench [N]   (default: 100000)
#include "bench/benchclock.h"
#include "bench/benchfields.h"
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/storage/blockfile.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/qbase.h"

namespace {

// One field of the native base. RunNative turns each entry into a field with its index; the SQLite
// table spells out the same columns by hand in its CREATE TABLE text.
struct Column {
  const char* name;
  char type;
  DWORD width;
  WORD index;  // index kinds; 0: no index
};
// The order matters in several places: Values fills its texts in it, the SQLite table and its
// INSERT follow it, and RunNative reads by field 2 (author) and field 1 (isbn), counted from 1.
const Column COLUMNS[5] = {{"isbn", 'C', 20, INDEXKIND_EXTERN | INDEXKIND_UNIQUE},
                           {"author", 'C', 30, INDEXKIND_EXTERN},
                           {"copies", 'I', 10, INDEXKIND_INTERN},
                           {"title", 'C', 60, 0},
                           {"pages", 'I', 10, 0}};
const int COLUMN_COUNT = 5;

// The texts of record i (isbns come in a shuffled order), the same for both sides.
void Values(DWORD i, DWORD isbn, std::vector<std::string>& out) {
  // The caller passes the same vector for every record, so its strings can reuse their memory.
  out.resize(COLUMN_COUNT);
  // Adding 1000000 keeps the number at seven digits for isbn values below 9000000, so text order
  // equals number order: 42 gives "978-7-1000042". Distinct isbn values give distinct texts, as
  // the unique index requires.
  out[0] = "978-7-" + std::to_string(1000000 + isbn);
  // Scatters neighbouring records over up to 4999 authors: record 1 gets 2920, record 2 gets 841.
  // Author keys thus arrive out of order and repeat in larger runs.
  out[1] = "作者" + std::to_string((i * 7919u) % 4999u);
  out[2] = std::to_string(i % 23);
  out[3] = "书名" + std::to_string(i) + " of the collection";
  out[4] = std::to_string(100 + i % 900);
}

// The outcome of one side: three spans and a flag that turns false on failure. Both reads add to
// the same checksum.
struct Times {
  CBenchSpan add, byAuthor, byIsbn;
  unsigned long long checksum = 0;
  bool ok = true;
};

// Selects the order of the given field's index, then loads positions 1 to n. A record count other
// than n counts as a failure, so an incomplete index order is not timed.
bool ReadInOrder(CQBase& base, WORD field, DWORD n, CBenchSpan& seconds, unsigned long long& checksum) {
  if (base.SetSortType(SORT_FIELD, 0, -1, field) != DBERROR_NULL || base.GetRecCount() != n) {
    fprintf(stderr, "order %u: %s\n", field, base.GetError());
    return false;
  }
  CRecBase record;
  base.InitRecord(record);
  // Started after the sort order is set, so only the loading of records is measured; ReadSqlite
  // likewise prepares its query before the clock starts.
  const CBenchTimer timer;
  for (DWORD p = 1; p <= n; ++p) {
    if (base.LoadRecByOrderTo(p, &record, 0) != DBERROR_NULL) return false;
    CRDField* key = record.FieldValueByOrder(field);
    // Looks at the key so that the loaded record is really used. The sum takes key lengths and
    // record numbers while SQLite's takes the lengths of all columns, so the two sums are not
    // comparable.
    if (key && key->GetFirstValue()) checksum += key->GetFirstValue()->GetLength() + record.GetNo() % 7;
  }
  seconds = timer.Stop();
  return true;
}

Times RunNative(const std::string& path, const std::vector<DWORD>& isbns) {
  Times t;
  const DWORD n = DWORD(isbns.size());
  std::vector<std::string> values;
  {
    // The writing base lives in a block of its own, so it is gone before the file is opened again
    // for reading.
    CQBase base;
    // The comma expression sets the flag and then yields t, so the caller gets a result marked as
    // failed.
    if (base.Create(path.c_str(), BenchKeepsWritersOut() ? DB_OPEN_DENYALL : 0, nullptr) != DBERROR_NULL) return t.ok = false, t;
    for (const auto& c : COLUMNS) AddBenchField(base, c.name, c.type, c.width, c.index);
    if (base.Save(0, nullptr) != DBERROR_NULL) return t.ok = false, t;
    const DWORD BATCH = 100;
    CMoreRecord batch(&base, 0, nullptr);
    batch.Malloc(BATCH);
    // The batch slots are prepared once, before the clock starts, and reused; each round
    // overwrites all five fields of the slots it fills.
    for (DWORD k = 0; k < BATCH; ++k) base.InitRecord(batch[int(k)]);
    const CBenchTimer timer;
    for (DWORD first = 1; first <= n; first += BATCH) {
      // The last batch may be short: with n = 250 and first = 201 it is min(100, 50) = 50.
      const DWORD count = std::min(BATCH, n - first + 1);
      for (DWORD k = 0; k < count; ++k) {
        // Record numbers start at 1 but isbns at 0, hence the - 1.
        Values(first + k, isbns[first + k - 1], values);
        for (WORD f = 0; f < COLUMN_COUNT; ++f)
          batch[int(k)].ModifyFieldStringByOrder(WORD(f + 1), const_cast<char*>(values[f].c_str()),
                                                 DWORD(values[f].size()));
      }
      // Slots past count still hold records of the batch before, so the true count must be set
      // before the batch is added.
      batch.SetTrueCount(count);
      DWORD added = 0;
      if (base.AddRecords(&batch, added, 0, 0, nullptr) != DBERROR_NULL || added != count) {
        fprintf(stderr, "add %u: %s\n", first, base.GetError());
        return t.ok = false, t;
      }
    }
    // Closing is inside the measured time, as COMMIT is on the SQLite side.
    base.Close(0);
    t.add = timer.Stop();
  }
  CQBase base;
  if (base.Open(path.c_str(), DB_OPEN_READONLY | (BenchKeepsWritersOut() ? DB_OPEN_DENYWRITE : 0), nullptr, nullptr) != DBERROR_NULL) return t.ok = false, t;
  if (!ReadInOrder(base, 2, n, t.byAuthor, t.checksum) || !ReadInOrder(base, 1, n, t.byIsbn, t.checksum))
    return t.ok = false, t;
  return t;
}

bool ReadSqlite(sqlite3* db, const char* sql, CBenchSpan& seconds, unsigned long long& checksum) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return false;
  const CBenchTimer timer;
  // Asking for the byte length makes SQLite fetch each column; an integer is turned into text for
  // it, so 22 copies count as 2.
  while (sqlite3_step(stmt) == SQLITE_ROW)
    for (int f = 0; f < COLUMN_COUNT; ++f) checksum += unsigned(sqlite3_column_bytes(stmt, f));
  sqlite3_finalize(stmt);
  seconds = timer.Stop();
  return true;
}

Times RunSqlite(const std::string& path, const std::vector<DWORD>& isbns) {
  Times t;
  const DWORD n = DWORD(isbns.size());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return t.ok = false, t;
  // The indexes exist before the first insert, so keeping them up is part of the add time, as on
  // the native side. Creating them is not timed on either side.
  sqlite3_exec(db,
               "CREATE TABLE books(isbn TEXT, author TEXT, copies INTEGER, title TEXT, pages INTEGER);"
               "CREATE UNIQUE INDEX books_isbn ON books(isbn);"
               "CREATE INDEX books_author ON books(author);"
               "CREATE INDEX books_copies ON books(copies);",
               nullptr, nullptr, nullptr);
  std::vector<std::string> values;
  const CBenchTimer timer;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO books VALUES(?,?,?,?,?)", -1, &stmt, nullptr);
  for (DWORD i = 1; i <= n; ++i) {
    Values(i, isbns[i - 1], values);
    for (int f = 0; f < COLUMN_COUNT; ++f)
      sqlite3_bind_text(stmt, f + 1, values[f].c_str(), int(values[f].size()), SQLITE_TRANSIENT);
    // A failed insert only marks the run; main then prints no figures.
    if (sqlite3_step(stmt) != SQLITE_DONE) t.ok = false;
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  t.add = timer.Stop();
  // Authors repeat, so rowid settles ties in the order of insertion; the author index already
  // holds rowids in that order. The isbn is unique and needs no second key.
  if (!ReadSqlite(db, "SELECT * FROM books ORDER BY author, rowid", t.byAuthor, t.checksum) ||
      !ReadSqlite(db, "SELECT * FROM books ORDER BY isbn", t.byIsbn, t.checksum))
    t.ok = false;
  sqlite3_close(db);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  QEL_BENCH_CACHE_SETTING();
  const DWORD n = argc > 1 ? DWORD(strtoul(argv[1], nullptr, 10)) : 100000;
  std::vector<DWORD> isbns(n);
  for (DWORD i = 0; i < n; ++i) isbns[i] = i;
  // The fixed seed gives the same shuffle on each run, and both sides get this one list. Isbn keys
  // therefore reach the index in random order.
  std::shuffle(isbns.begin(), isbns.end(), std::mt19937(12345));
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/index_ops_bench_XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const Times ours = RunNative(std::string(folder) + "/books.QEF", isbns);
  const Times peer = RunSqlite(std::string(folder) + "/books.sqlite", isbns);
  // Removed before the results are checked, so a failed run leaves no files behind either.
  std::filesystem::remove_all(folder);
  if (!ours.ok || !peer.ok) {
    fprintf(stderr, "a run failed\n");
    return 1;
  }
  printf("%u records, three field indexes (one unique)\n", n);
  printf("our files opened %s\n", BenchShareMode());
  PrintSpanHead(16);
  PrintSpanRow(16, "add", ours.add, peer.add);
  PrintSpanRow(16, "read by author", ours.byAuthor, peer.byAuthor);
  PrintSpanRow(16, "read by isbn", ours.byIsbn, peer.byIsbn);
  printf("(seconds; ratio = native / sqlite)\n");
  return 0;
}
