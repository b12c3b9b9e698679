// QelTrans's own DBF reader: every field of a 100,000-record dBase table read
// as text, beside shapelib's DBF reader on the same file (MB/s of the table
// file and the ratio QelTrans / shapelib); then memo MB/s of a table whose
// records each hold a 2 KB DBT memo, beside plain pread calls of the same
// blocks (the limit), and that ratio.
// Usage: qeltrans_dbf_bench [records] [memo records] [folder]
#include <fcntl.h>
#include <shapefil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "JysPlugin/QelTrans/dbfsource.h"
#include "bench/benchclock.h"

namespace {

// Low byte first, as the DBF header stores its numbers: 193 becomes C1 00. The caller must have
// sized the vector past `at + 1`, since nothing here grows it.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// One field descriptor. Width and decimals are single bytes because WriteTable copies them
// straight into one-byte slots of the header.
struct Column {
  const char* name;
  char type;
  uint8_t width;
  uint8_t decimals;
};

// A dBase table (with a DBT memo file when `memoBytes` > 0) written byte by byte.
long long WriteTable(const std::string& path, const std::vector<Column>& columns, int records, int memoBytes) {
  // A 32-byte prefix, 32 bytes per column and the 0x0D that ends the list: five columns give 193.
  const size_t headerLength = 32 + 32 * columns.size() + 1;
  // Starts at 1 for the deletion flag in front of each record. The five plain columns make 62
  // bytes, and the memo column raises that to 72.
  size_t recordLength = 1;
  for (const Column& c : columns) recordLength += c.width;
  std::vector<uint8_t> header(headerLength, 0);
  header[0] = memoBytes > 0 ? 0x83 : 0x03;
  Put32(header, 4, uint32_t(records));
  Put16(header, 8, uint32_t(headerLength));
  Put16(header, 10, uint32_t(recordLength));
  for (size_t i = 0; i < columns.size(); ++i) {
    uint8_t* d = header.data() + 32 + 32 * i;
    // The name goes in without its terminator. The zero-filled header supplies the padding, so a
    // name has to stay within 10 characters to keep clear of the type at byte 11.
    memcpy(d, columns[i].name, strlen(columns[i].name));
    d[11] = uint8_t(columns[i].type);
    d[16] = columns[i].width;
    d[17] = columns[i].decimals;
  }
  header[headerLength - 1] = 0x0D;
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(header.data(), 1, header.size(), f);
  // Rounds the text plus its one-byte end mark up to whole blocks: 2048 bytes need (2049 + 511) /
  // 512 = 5, as the end mark no longer fits in the fourth.
  const uint32_t memoBlocks = uint32_t((memoBytes + 1 + 511) / 512);
  char record[512];
  for (int r = 0; r < records; ++r) {
    // The layout is fixed here and must match the order and widths in `columns`, or the header
    // describes other records than those written. The leading blank marks a live record. %12.2f
    // pads but never cuts, so the amount is kept between -5000.00 and 119998.75; days stop at 28
    // to be valid in every month.
    int at = snprintf(record, sizeof record, " %-30.30s%12.2f%04d%02d%02d%c%-10.10s", ("name " + std::to_string(r)).c_str(),
                      (r % 100000) * 1.25 - 5000, 1990 + r % 30, 1 + r % 12, 1 + r % 28, r % 2 ? 'T' : 'F',
                      std::to_string(r * 7).c_str());
    // The memo field holds its first block number as right-aligned text. Block 0 is the memo
    // file's header, so with 5 blocks per memo record 0 points to block 1 and record 2 to block
    // 11.
    if (memoBytes > 0) at += snprintf(record + at, sizeof record - size_t(at), "%10u", 1 + uint32_t(r) * memoBlocks);
    fwrite(record, 1, size_t(at), f);
  }
  fputc(0x1A, f);
  const long long bytes = ftell(f);
  fclose(f);
  if (memoBytes > 0) {
    std::string memoPath = path.substr(0, path.rfind('.')) + ".DBT";
    FILE* m = fopen(memoPath.c_str(), "wb");
    std::vector<uint8_t> block(512, 0);
    // Block 0 begins with the number of the next free block, one past the last memo.
    Put32(block, 0, 1 + uint32_t(records) * memoBlocks);
    fwrite(block.data(), 1, 512, m);
    std::vector<uint8_t> memo(memoBlocks * 512, 0);
    for (int r = 0; r < records; ++r) {
      for (int i = 0; i < memoBytes; ++i) memo[size_t(i)] = uint8_t('a' + (r + i) % 26);
      memo[size_t(memoBytes)] = 0x1A;
      fwrite(memo.data(), 1, memo.size(), m);
    }
    fclose(m);
  }
  return bytes;
}

// Volatile, so the compiler has to store the sums and cannot drop the reading loops as unused
// work.
volatile size_t g_sink;

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? atoi(argv[1]) : 100000;
  const int memoRecords = argc > 2 ? atoi(argv[2]) : 20000;
  std::string folder = argc > 3 ? argv[3] : "";
  if (folder.empty()) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/qeltransbench-XXXXXX";
    folder = mkdtemp(pattern);
  }
  const std::vector<Column> columns = {{"NAME", 'C', 30, 0}, {"AMOUNT", 'N', 12, 2}, {"DAY", 'D', 8, 0},
                                       {"FLAG", 'L', 1, 0},  {"CODE", 'C', 10, 0}};
  const std::string table = folder + "/plain.dbf";
  const double tableMb = double(WriteTable(table, columns, records, 0)) / 1e6;

  double start = Now();
  size_t ours = 0;
  {
    // The inner scope puts opening and destroying the source inside the timed span, just as the
    // shapelib side times its open and close.
    DbfDataSource source;
    source.SetDriverType(256);
    if (!source.OpenTable(table.c_str(), 2)) return fprintf(stderr, "cannot open %s\n", table.c_str()), 1;
    const uint32_t count = source.GetRecordCount("");
    for (uint32_t n = 1; n <= count; ++n) {
      DbfRecord* record = source.GetRecord(n, 2);
      for (uint16_t i = 0; i < record->GetFieldCount(); ++i) ours += strlen(record->Field(i)->GetText());
    }
  }
  const double oursSeconds = Now() - start;

  start = Now();
  size_t theirs = 0;
  {
    DBFHandle dbf = DBFOpen(table.c_str(), "rb");
    if (!dbf) return fprintf(stderr, "shapelib cannot open %s\n", table.c_str()), 1;
    const int count = DBFGetRecordCount(dbf), fields = DBFGetFieldCount(dbf);
    for (int r = 0; r < count; ++r) {
      for (int i = 0; i < fields; ++i) theirs += strlen(DBFReadStringAttribute(dbf, r, i));
    }
    DBFClose(dbf);
  }
  const double theirSeconds = Now() - start;
  g_sink = ours + theirs;
  printf("table: %d records, %.1f MB, every field as text\n", records, tableMb);
  printf("  QelTrans DbfDataSource  %8.1f MB/s\n", tableMb / oursSeconds);
  printf("  shapelib DBFRead*       %8.1f MB/s\n", tableMb / theirSeconds);
  // Both sides read the same file, so the inverted times equal the ratio of the speeds: above 1
  // means QelTrans was faster.
  printf("  ratio QelTrans/shapelib %8.2f\n", theirSeconds / oursSeconds);

  // Memos: 2 KB each, in 512-byte DBT blocks.
  const int memoBytes = 2048;
  const std::string memoTable = folder + "/memo.dbf";
  std::vector<Column> memoColumns = columns;
  memoColumns.push_back({"NOTE", 'M', 10, 0});
  WriteTable(memoTable, memoColumns, memoRecords, memoBytes);
  const double memoMb = double(memoRecords) * memoBytes / 1e6;
  start = Now();
  size_t memoOurs = 0;
  {
    DbfDataSource source;
    source.SetDriverType(256);
    if (!source.OpenTable(memoTable.c_str(), 2)) return fprintf(stderr, "cannot open %s\n", memoTable.c_str()), 1;
    for (uint32_t n = 1; n <= source.GetRecordCount(""); ++n) {
      DbfRecord* record = source.GetRecord(n, 2);
      // Fields count from 0, so NOTE, the sixth column, is 5, while records count from 1.
      const char* memo = record->Field(5)->GetText();
      memoOurs += memo ? strlen(memo) : 0;
    }
  }
  const double memoOursSeconds = Now() - start;
  // A differing total is only reported; the timings are still printed.
  if (memoOurs != size_t(memoRecords) * memoBytes) fprintf(stderr, "memo bytes read: %zu\n", memoOurs);
  start = Now();
  size_t memoLimit = 0;
  {
    const int fd = open((folder + "/memo.DBT").c_str(), O_RDONLY);
    std::vector<char> buffer(memoBytes + 1);
    const uint32_t blocks = uint32_t((memoBytes + 1 + 511) / 512);
    for (int r = 0; r < memoRecords; ++r) {
      // Reads 2049 bytes, the text and its end mark, from where WriteTable put them: record 2
      // starts at 11 * 512 = 5632. The cast comes before the multiplication so that the offset is
      // computed in off_t.
      memoLimit += size_t(pread(fd, buffer.data(), buffer.size(), off_t(1 + uint32_t(r) * blocks) * 512));
    }
    close(fd);
  }
  const double memoLimitSeconds = Now() - start;
  g_sink = memoOurs + memoLimit;
  printf("memos: %d records of %d bytes in a DBT file, %.1f MB of memo\n", memoRecords, memoBytes, memoMb);
  printf("  QelTrans (records and memos) %8.1f MB/s\n", memoMb / memoOursSeconds);
  printf("  pread of the same blocks     %8.1f MB/s\n", memoMb / memoLimitSeconds);
  printf("  ratio QelTrans/pread         %8.2f\n", memoLimitSeconds / memoOursSeconds);
  // With a third argument the tables stay on disk for the caller.
  if (argc <= 3) system(("rm -rf '" + folder + "'").c_str());
  return 0;
}
