// Sequential reading of a 100,000-record dBase table: QEL's dBase base
// (every record loaded with all its values) beside shapelib's DBF reader
// (every attribute read as text) on the same table, and QEL alone on a
// FoxPro table with a memo in every record. Prints MB/s (file bytes read
// per second) and the ratio QEL / shapelib.
// Usage: dbf_bench [records] [folder]
#include <shapefil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/benchclock.h"
#include "dbcore/record/recbase.h"
#include "query/dbf/dbf.h"

namespace fs = std::filesystem;

namespace {

// order counts from 1 and follows Make's AddField calls; Make runs InitRecord on the record before
// setting its fields.
void Set(CRecBase& record, int order, const std::string& text) {
  record.ModifyFieldStringByOrder(WORD(order), const_cast<char*>(text.c_str()), DWORD(text.size()));
}

// Creates the table, saves its field layout, then adds the records one by one; a reported error
// ends the program. dbf is destroyed on return, before main opens the file for reading.
double Make(const std::string& path, int kind, bool memo, int records) {
  const double start = Now();
  CDBF dbf;
  DWORD flags = DB_OPEN_NOEXT;
  // Puts the kind into flags, so it has to run before Create receives them.
  CBase::AddSubType(flags, BYTE(kind));
  dbf.Create(path.c_str(), flags, nullptr);
  dbf.AddField("NAME", 'C', 30, 0, 1);
  dbf.AddField("AMOUNT", 'N', 12, 2, 1);
  dbf.AddField("DAY", 'D', 8, 0, 1);
  dbf.AddField("FLAG", 'L', 1, 0, 1);
  dbf.AddField("CODE", 'C', 10, 0, 1);
  if (memo) dbf.AddField("NOTE", 'M', 10, 0, 1);
  if (dbf.Save(0, nullptr) != DBERROR_NULL) {
    fprintf(stderr, "cannot create %s: %s\n", path.c_str(), dbf.GetError());
    exit(1);
  }
  CRecBase record;
  for (int i = 1; i <= records; ++i) {
    dbf.InitRecord(record);
    Set(record, 1, "书名第" + std::to_string(i) + "册 title");
    Set(record, 2, std::to_string(i) + ".25");
    char day[16];
    // Keeping the day at 28 or below makes the date valid in every month: record 100 gives 2000, 5
    // and 17, so "20000517".
    snprintf(day, sizeof day, "%04d%02d%02d", 1990 + i % 30, 1 + i % 12, 1 + i % 28);
    Set(record, 3, day);
    Set(record, 4, i % 2 ? "T" : "F");
    Set(record, 5, "C" + std::to_string(i % 9973));
    if (memo) Set(record, 6, "备注 " + std::string(180, char('a' + i % 26)) + std::to_string(i));
    if (dbf.AddRecordByOrder(0, &record, 0) != DBERROR_NULL) {
      fprintf(stderr, "cannot add record %d: %s\n", i, dbf.GetError());
      exit(1);
    }
  }
  return Now() - start;
}

// Seconds to load every record; `checksum` keeps the work from being skipped.
double ReadQel(const std::string& path, int records, size_t& checksum) {
  const double start = Now();
  std::unique_ptr<CBase> base(CBase::NewTable(path.c_str()));
  if (base->Open(path.c_str(), DB_OPEN_READONLY, nullptr, nullptr) != DBERROR_NULL) {
    fprintf(stderr, "cannot open %s: %s\n", path.c_str(), base->GetError());
    exit(1);
  }
  CRecBase record;
  for (int n = 1; n <= records; ++n) {
    // Record numbers start at 1, while the field index below starts at 0. One record object is
    // refilled for the whole pass.
    base->LoadRecByNoTo(DWORD(n), &record, 0);
    for (int f = 0; f < record.GetFieldCount(); ++f) checksum += record[f]->GetFirstValue()->GetLength();
  }
  return Now() - start;
}

// Takes the record count from the table itself and numbers records and fields from 0. Text lengths
// go into checksum, as value lengths do in ReadQel, so the reading has a result that is used.
double ReadShapelib(const std::string& path, size_t& checksum) {
  const double start = Now();
  DBFHandle dbf = DBFOpen(path.c_str(), "rb");
  if (!dbf) {
    fprintf(stderr, "shapelib cannot open %s\n", path.c_str());
    exit(1);
  }
  const int records = DBFGetRecordCount(dbf), fields = DBFGetFieldCount(dbf);
  for (int n = 0; n < records; ++n)
    for (int f = 0; f < fields; ++f) {
      // The text sits in a buffer shapelib owns and reuses, so it is measured at once and not
      // freed.
      const char* text = DBFReadStringAttribute(dbf, n, f);
      if (text) checksum += strlen(text);
    }
  DBFClose(dbf);
  return Now() - start;
}

// The file must exist: with an error_code, file_size does not throw but returns the largest
// uintmax_t.
double MB(const std::string& path) {
  std::error_code ec;
  return double(fs::file_size(path, ec)) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? atoi(argv[1]) : 100000;
  std::string folder = argc > 2 ? argv[2] : (fs::temp_directory_path() / "qeldbfbench-XXXXXX").string();
  // mkdtemp writes the unique name over the X's in folder itself, so the paths have to be built
  // after it. A folder given as an argument is used as it is and kept at the end.
  if (argc <= 2 && !mkdtemp(folder.data())) return 1;
  const std::string plain = folder + "/plain.dbf", memo = folder + "/memo.dbf";
  printf("dBase sequential read, %d records\n", records);
  const double made = Make(plain, 0, false, records);
  const double madeMemo = Make(memo, 2, true, records);
  printf("written by QEL: %.2f s without memos, %.2f s with memos\n", made, madeMemo);
  size_t a = 0, b = 0, c = 0;
  // One warm-up pass each, then the timed pass.
  ReadQel(plain, records, a);
  ReadShapelib(plain, b);
  // Drops the warm-up's sums, so the printed checksums cover the timed passes alone.
  a = b = 0;
  const double qel = ReadQel(plain, records, a);
  const double shp = ReadShapelib(plain, b);
  const double plainMB = MB(plain);
  // The ratio divides seconds, not speeds: 0.5 means QEL needed half of shapelib's time.
  printf("without memos (%.1f MB): QEL %.3f s = %.1f MB/s; shapelib %.3f s = %.1f MB/s; ratio QEL/shapelib %.2f\n",
         plainMB, qel, plainMB / qel, shp, plainMB / shp, qel / shp);
  ReadQel(memo, records, c);
  c = 0;
  const double withMemo = ReadQel(memo, records, c);
  // The memo texts lie in a second file beside the table, so its size counts towards the bytes
  // read.
  const double memoMB = MB(memo) + MB(folder + "/memo.FPT");
  printf("with memos (%.1f MB table and memo file): QEL %.3f s = %.1f MB/s\n", memoMB, withMemo, memoMB / withMemo);
  printf("(checksums %zu %zu %zu)\n", a, b, c);
  if (argc <= 2) fs::remove_all(folder);
  return 0;
}
