// B-tree index against SQLite's B-tree: insert, exact search and ordered
// walk of N keys of K bytes (K = 4, 8, 256), in sequential and random order.
// Both run on files in one scratch folder; SQLite gets an indexed table
// filled in one transaction. Prints both times and their ratio.
//
// Usage: btree_bench [N ...]   (default: 1000000); QEL_BENCH_ONLY="K=8 seq"
// runs one workload.
#include "bench/benchclock.h"
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbcore/storage/blockfile.h"
#include "dbcore/storage/btree.h"

namespace {

// A monotonic clock in seconds (<chrono> does not build with the GBK
// execution character set: its "µs" suffix has no GBK form).
ULONGLONG SplitMix(ULONGLONG x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The i-th key of a workload as a number: sequential keys are i, random keys
// a bijection of i (so all are distinct).
ULONGLONG KeyNumber(ULONGLONG i, bool random, int keySize) {
  if (!random) return i;
  if (keySize == 4) return (DWORD)(i * 2654435761u);
  return SplitMix(i);
}

// The key bytes: 4-byte keys little-endian (compared as unsigned numbers),
// longer keys big-endian then zero padding (compared as bytes).
void KeyBytes(ULONGLONG number, int keySize, BYTE* out) {
  memset(out, 0, keySize);
  if (keySize == 4) {
    for (int i = 0; i < 4; i++) out[i] = (BYTE)(number >> (8 * i));
  } else {
    for (int i = 0; i < 8; i++) out[i] = (BYTE)(number >> (8 * (7 - i)));
  }
}

struct Times {
  CBenchSpan insert, search, walk;
  bool ok = true;
};

Times RunQel(const std::string& fileName, ULONGLONG n, int keySize, bool random) {
  Times t;
  CBlockFile file;
  if (!file.Open(fileName.c_str(), CFile::modeCreate | CFile::modeReadWrite | (BenchKeepsWritersOut() ? CFile::shareExclusive : 0))) {
    t.ok = false;
    return t;
  }
  CBTree tree(keySize);
  if (!tree.CreateHead(&file)) {
    t.ok = false;
    return t;
  }
  std::vector<BYTE> buffer(NodeItemSize(keySize), 0);
  CNodeItem* item = reinterpret_cast<CNodeItem*>(buffer.data());
  CCompareULong numberKey(item);
  CCompareBytes bytesKey(item);
  CCompareItem* key = keySize == 4 ? static_cast<CCompareItem*>(&numberKey) : &bytesKey;
  CSearchPath path(keySize);

  CBenchTimer timer;
  for (ULONGLONG i = 0; i < n && t.ok; i++) {
    KeyBytes(KeyNumber(i, random, keySize), keySize, item->GetKey());
    item->SetValue((DWORD)i);
    t.ok = tree.Insert(&file, key, &path, BTREE_INSERT_UNIQUE);
  }
  t.ok = t.ok && tree.FlushHead(&file);
  // What is cached reaches the file inside the timed part, as SQLite's
  // commit is inside its own.
  try {
    file.WriteBack();
  } catch (const CException&) {
    t.ok = false;
  }
  t.insert = timer.Stop();

  timer = CBenchTimer();
  for (ULONGLONG i = 0; i < n && t.ok; i++) {
    KeyBytes(KeyNumber(i, random, keySize), keySize, item->GetKey());
    t.ok = tree.Search(&file, key, BTREE_SEARCH_EXACT, 0, &path) == 1 && item->GetValue() == (DWORD)i;
  }
  t.search = timer.Stop();

  timer = CBenchTimer();
  ULONGLONG seen = 0;
  path.Reset();
  for (BOOL more = tree.GetFirst(&file, item, &path); more; more = tree.GetNext(&file, item, &path)) seen++;
  t.walk = timer.Stop();
  t.ok = t.ok && seen == n;
  if (!t.ok) fprintf(stderr, "qel: %s\n", tree.GetLastErrorText());
  return t;
}

Times RunSqlite(const std::string& fileName, ULONGLONG n, int keySize, bool random) {
  Times t;
  sqlite3* db = nullptr;
  if (sqlite3_open(fileName.c_str(), &db) != SQLITE_OK) {
    t.ok = false;
    return t;
  }
  auto exec = [&](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
  t.ok = exec("CREATE TABLE t(k, v INTEGER)") && exec("CREATE INDEX tk ON t(k)");
  std::vector<BYTE> bytes(keySize);
  auto bind = [&](sqlite3_stmt* s, ULONGLONG i) {
    ULONGLONG number = KeyNumber(i, random, keySize);
    if (keySize == 4) {
      sqlite3_bind_int64(s, 1, (sqlite3_int64)number);
    } else {
      KeyBytes(number, keySize, bytes.data());
      sqlite3_bind_blob(s, 1, bytes.data(), keySize, SQLITE_STATIC);
    }
  };

  sqlite3_stmt* insert = nullptr;
  CBenchTimer timer;
  t.ok = t.ok && exec("BEGIN") && sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr) == SQLITE_OK;
  for (ULONGLONG i = 0; i < n && t.ok; i++) {
    bind(insert, i);
    sqlite3_bind_int64(insert, 2, (sqlite3_int64)i);
    t.ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  t.ok = t.ok && exec("COMMIT");
  t.insert = timer.Stop();

  sqlite3_stmt* search = nullptr;
  timer = CBenchTimer();
  t.ok = t.ok && exec("BEGIN") && sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &search, nullptr) == SQLITE_OK;
  for (ULONGLONG i = 0; i < n && t.ok; i++) {
    bind(search, i);
    t.ok = sqlite3_step(search) == SQLITE_ROW && (ULONGLONG)sqlite3_column_int64(search, 0) == i;
    sqlite3_reset(search);
  }
  sqlite3_finalize(search);
  t.search = timer.Stop();

  sqlite3_stmt* walk = nullptr;
  timer = CBenchTimer();
  ULONGLONG seen = 0;
  t.ok = t.ok && sqlite3_prepare_v2(db, "SELECT k, v FROM t ORDER BY k", -1, &walk, nullptr) == SQLITE_OK;
  while (t.ok && sqlite3_step(walk) == SQLITE_ROW) {
    sqlite3_column_int64(walk, 1);
    seen++;
  }
  sqlite3_finalize(walk);
  t.walk = timer.Stop();
  exec("COMMIT");
  t.ok = t.ok && seen == n;
  if (!t.ok) fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
  sqlite3_close(db);
  return t;
}

void Report(const char* workload, ULONGLONG n, const char* op, const CBenchSpan& qel, const CBenchSpan& sqlite) {
  printf("%-16s %10llu  %-7s %9.3f %9.3f %8.2f %9.3f %9.3f %8.2f\n", workload, (unsigned long long)n, op, qel.cpu,
         sqlite.cpu, sqlite.cpu > 0 ? qel.cpu / sqlite.cpu : 0.0, qel.wall, sqlite.wall,
         sqlite.wall > 0 ? qel.wall / sqlite.wall : 0.0);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QEL_BENCH_CACHE_SETTING();
  std::vector<ULONGLONG> sizes;
  for (int i = 1; i < argc; i++) sizes.push_back(strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes.push_back(1000000);

  std::string pattern = (std::filesystem::temp_directory_path() / "qelbench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    perror("mkdtemp");
    return 1;
  }
  std::filesystem::path dir = pattern;
  printf("B-tree index (QEL) against SQLite %s (indexed table, one transaction), files in %s\n",
         sqlite3_libversion(), dir.c_str());
  printf("ratio = QEL time / SQLite time in seconds of CPU and of wall clock (above 1: QEL is slower)\n");
  printf("index file opened %s\n", BenchKeepsWritersOut() ? "exclusive (cached)" : "shared (QEL_BENCH_SHARE=none)");
  printf("%-16s %10s  %-7s %9s %9s %8s %9s %9s %8s\n", "workload", "keys", "op", "qel cpu", "sqlite cpu", "ratio",
         "qel wall", "sqlite wall", "ratio");
  int failures = 0;
  for (ULONGLONG n : sizes) {
    for (int keySize : {4, 8, 256}) {
      for (bool random : {false, true}) {
        char workload[64];
        snprintf(workload, sizeof workload, "K=%d %s", keySize, random ? "random" : "seq");
        // QEL_BENCH_ONLY="K=256 random" runs only the workloads of that name.
        const char* only = getenv("QEL_BENCH_ONLY");
        if (only && *only && strcmp(only, workload) != 0) continue;
        // Block positions are 32-bit: a tree whose nodes may pass 4 GB
        // (half-full nodes after ascending insertions) cannot be built.
        if ((double)n * NodeItemSize(keySize) * 2.2 > 4.0e9) {
          printf("%-16s %10llu  skipped: the index would pass the 4 GB reach of 32-bit block positions\n",
                 workload, (unsigned long long)n);
          continue;
        }
        std::string qelPath = (dir / "bench.qid").string(), sqlitePath = (dir / "bench.db").string();
        Times q = RunQel(qelPath, n, keySize, random);
        Times s = RunSqlite(sqlitePath, n, keySize, random);
        std::error_code ec;
        std::filesystem::remove(qelPath, ec);
        std::filesystem::remove(sqlitePath, ec);
        if (!q.ok || !s.ok) {
          printf("%-16s %10llu  FAILED (qel %s, sqlite %s)\n", workload, (unsigned long long)n, q.ok ? "ok" : "failed",
                 s.ok ? "ok" : "failed");
          failures++;
          continue;
        }
        Report(workload, n, "insert", q.insert, s.insert);
        Report(workload, n, "search", q.search, s.search);
        Report(workload, n, "walk", q.walk, s.walk);
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return failures ? 1 : 0;
}
