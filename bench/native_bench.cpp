// The native base against SQLite: append N records of 10 fields and read
// them back by position. Our side adds through the base's record operations
// and closes once (one flush of its caches); SQLite gets one table filled in
// one transaction and one full scan. Both on files in one scratch folder.
// Prints both times and their ratio (ours / SQLite: below 1 means faster).
//
// Usage: native_bench [N]   (default: 100000)
#include "bench/benchclock.h"
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/storage/blockfile.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/qbase.h"

namespace {

// Ten fields: five texts of different lengths, two integers, a number, a
// date and a logical value.
struct Column {
  const char* name;
  char type;
  DWORD width;
  BYTE decimals;
};
// The order is a contract: Values fills its ten strings in this order, RunNative adds fields and
// RunSqlite creates columns in it, and both address column f as position f + 1. Moving a row here
// means moving the matching line in Values.
const Column COLUMNS[10] = {{"title", 'C', 60, 0},   {"author", 'C', 30, 0}, {"publisher", 'C', 40, 0},
                            {"isbn", 'C', 20, 0},     {"abstract", 'C', 400, 0}, {"pages", 'I', 10, 0},
                            {"copies", 'I', 10, 0},   {"price", 'N', 12, 2}, {"issued", 'D', 8, 0},
                            {"lent", 'L', 1, 0}};

// The texts of record i, the same for both sides.
void Values(DWORD i, std::vector<std::string>& out) {
  out.resize(10);
  out[0] = "书名" + std::to_string(i) + " of the collection";
  out[1] = "作者" + std::to_string(i % 997);
  out[2] = "publisher " + std::to_string(i % 61);
  out[3] = "978-7-" + std::to_string(100000 + i);
  // Lengths run from 50 to 249 bytes, inside the declared width of 400. For i = 230 this gives 50
  // + 30 = 80 copies of 'w' (230 % 26 = 22).
  out[4] = std::string(50 + i % 200, char('a' + i % 26));
  out[5] = std::to_string(i % 1000 + 10);
  out[6] = std::to_string(i % 17);
  // The fixed ".25" fits the two decimals declared for the column; i = 1234 gives "234.25".
  out[7] = std::to_string(i % 500) + ".25";
  char date[16];
  // The day stays within 1 to 28, so the date exists in whichever month it falls. For i = 100 the
  // result is "20000517".
  snprintf(date, sizeof date, "%04u%02u%02u", 1990 + i % 30, 1 + i % 12, 1 + i % 28);
  out[8] = date;
  out[9] = (i & 1) ? "T" : "F";
}

// The checksum is the sum of the value lengths read back, not of their contents; it also makes the
// read loops use what they fetch.
struct Times {
  CBenchSpan append, read;
  unsigned long long checksum = 0;
  bool ok = true;
};

// Writes in an inner scope, so that the first base is closed and destroyed before a second object
// opens the same file for reading. Failures use the comma operator: ok is cleared first, then t is
// returned.
Times RunNative(const std::string& path, DWORD n) {
  Times t;
  std::vector<std::string> values;
  {
    CQBase base;
    if (base.Create(path.c_str(), BenchKeepsWritersOut() ? DB_OPEN_DENYALL : 0, nullptr) != DBERROR_NULL) return t.ok = false, t;
    for (const Column& c : COLUMNS) {
      CField field;
      field.SetName(c.name);
      field.SetWidth(c.width);
      field.SetDecimal(c.decimals);
      base.SetFieldType(&field, c.type);
      base.AddFieldByOrder(&field, 0, 0);
    }
    if (base.Save(0, nullptr) != DBERROR_NULL) return t.ok = false, t;
    CRecBase record;
    base.InitRecord(record);
    // Creating the base and saving its fields stay outside the measured time; building the texts
    // in Values is inside it, as it is on the SQLite side.
    const CBenchTimer timer;
    for (DWORD i = 1; i <= n; ++i) {
      Values(i, values);
      // One record object serves every add, so all ten fields must be set each time or a value of
      // the previous record could remain.
      for (WORD f = 0; f < 10; ++f)
        record.ModifyFieldStringByOrder(WORD(f + 1), const_cast<char*>(values[f].c_str()),
                                        DWORD(values[f].size()));
      if (base.AddRecordByOrder(0, &record, 0) != DBERROR_NULL) {
        fprintf(stderr, "add %u: %s\n", i, base.GetError());
        return t.ok = false, t;
      }
    }
    // Closing comes before the timer stops, so the final flush counts as part of the append time.
    base.Close(0);
    t.append = timer.Stop();
  }
  CQBase base;
  if (base.Open(path.c_str(), DB_OPEN_READONLY | (BenchKeepsWritersOut() ? DB_OPEN_DENYWRITE : 0), nullptr, nullptr) != DBERROR_NULL) return t.ok = false, t;
  CRecBase record;
  base.InitRecord(record);
  const CBenchTimer timer;
  for (DWORD i = 1; i <= n; ++i) {
    if (base.LoadRecByOrderTo(i, &record, 0) != DBERROR_NULL) return t.ok = false, t;
    for (WORD f = 1; f <= 10; ++f) {
      CRDField* field = record.FieldValueByOrder(f);
      if (field && field->GetFirstValue()) t.checksum += field->GetFirstValue()->GetLength();
    }
  }
  t.read = timer.Stop();
  return t;
}

Times RunSqlite(const std::string& path, DWORD n) {
  Times t;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return t.ok = false, t;
  std::string create = "CREATE TABLE books(";
  std::string insert = "INSERT INTO books VALUES(";
  for (int f = 0; f < 10; ++f) {
    // The comma goes before each column but the first, giving "title TEXT,author TEXT,...".
    create += std::string(f ? "," : "") + COLUMNS[f].name + " TEXT";
    insert += f ? ",?" : "?";
  }
  create += ")";
  insert += ")";
  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  std::vector<std::string> values;
  const CBenchTimer timer;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr);
  for (DWORD i = 1; i <= n; ++i) {
    Values(i, values);
    for (int f = 0; f < 10; ++f)
      sqlite3_bind_text(stmt, f + 1, values[f].c_str(), int(values[f].size()), SQLITE_TRANSIENT);
    // A failed insert does not stop the loop; it clears ok, and main then prints no figures.
    if (sqlite3_step(stmt) != SQLITE_DONE) t.ok = false;
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  // The commit is timed, as the native close is.
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  t.append = timer.Stop();
  const CBenchTimer readTimer;
  sqlite3_prepare_v2(db, "SELECT * FROM books ORDER BY rowid", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW)
    for (int f = 0; f < 10; ++f) t.checksum += unsigned(sqlite3_column_bytes(stmt, f));
  sqlite3_finalize(stmt);
  t.read = readTimer.Stop();
  sqlite3_close(db);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  QEL_BENCH_CACHE_SETTING();
  const DWORD n = argc > 1 ? DWORD(strtoul(argv[1], nullptr, 10)) : 100000;
  // A writable array is needed because mkdtemp replaces the six X characters in place.
  char folder[] = "/tmp/native_bench_XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const Times ours = RunNative(std::string(folder) + "/books.QEF", n);
  const Times peer = RunSqlite(std::string(folder) + "/books.sqlite", n);
  // Removal comes before the result check, so a failed run leaves no folder behind either.
  std::filesystem::remove_all(folder);
  if (!ours.ok || !peer.ok) {
    fprintf(stderr, "a run failed\n");
    return 1;
  }
  printf("%u records of 10 fields\n", n);
  printf("our files opened %s\n", BenchShareMode());
  PrintSpanHead(8);
  PrintSpanRow(8, "append", ours.append, peer.append);
  PrintSpanRow(8, "read", ours.read, peer.read);
  printf("(seconds; ratio = native / sqlite; bytes read: native %llu, sqlite %llu)\n", ours.checksum, peer.checksum);
  return 0;
}
