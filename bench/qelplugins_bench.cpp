// Two plug-in workloads beside SQLite on the same rows, each in one run:
//   1. QelIndex's duplicate removal (keys, deletes, pack) over a native base
//      of N records of which 10% repeat an earlier one (ASCII case changed),
//      beside SQLite deleting the rows whose upper-cased pair an earlier row
//      has (GROUP BY over an index-less table, as the base has no key index).
//   2. QelXMLTr's GetXMLTreeImp on a tree of N nodes and depth 10, for the
//      chains of Q nodes at depth 10, beside an SQLite recursive query for
//      the same chains (keyid indexed on both sides); the texts are compared.
//
//   qelplugins_bench [records] [chains] [seed]   (defaults 100000, 200, time)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "JysPlugin/QelIndex/duplicates.h"
#include "JysPlugin/QelXMLTr/recordtree.h"
#include "bench/benchclock.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/record/recbase.h"
#include "dbman/manager/dbmanage.h"

namespace {

bool Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
  sqlite3_free(error);
  return false;
}

void Add(CClientDB& h, const std::vector<std::string>& texts) {
  CRecBase record;
  h->InitRecord(record);
  for (size_t i = 0; i < texts.size(); ++i)
    record.ModifyFieldStringByOrder(WORD(i + 1), const_cast<char*>(texts[i].data()), DWORD(texts[i].size()));
  if (h.AddRecordByOrder(0, &record, 0) != DBERROR_NULL) {
    std::fprintf(stderr, "add failed: %s\n", h.GetError());
    std::exit(1);
  }
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

// ---- 1. duplicate removal

void DuplicateBench(const std::string& folder, int records, std::mt19937& random) {
  // Rows: 90% distinct (name, body) pairs and 10% copies of random ones with
  // the case of their letters changed, all shuffled; either side keeps the
  // first of each group.
  std::vector<std::pair<std::string, std::string>> rows;
  int distinct = records - records / 10;
  for (int i = 0; i < distinct; ++i)
    rows.emplace_back("name" + std::to_string(i), std::string(20 + i % 40, char('a' + i % 26)) + std::to_string(i));
  for (int i = distinct; i < records; ++i) {
    auto copy = rows[random() % distinct];
    copy.first = Upper(copy.first);
    rows.push_back(copy);
  }
  std::shuffle(rows.begin(), rows.end(), random);
  std::string path = folder + "/dup.QEF";
  {
    CClientDB h;
    if (h.Create(path.c_str()) != DBERROR_NULL) std::exit(1);
    h.AddField("name", 'C', 40, 0, 1);
    h.AddField("body", 'C', 80, 0, 1);
    h.Save();
    for (auto& row : rows) Add(h, {row.first, row.second});
    h.Save();
  }
  sqlite3* db = nullptr;
  sqlite3_open((folder + "/dup.sqlite").c_str(), &db);
  Exec(db, "CREATE TABLE t(name TEXT, body TEXT)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
  for (auto& row : rows) {
    sqlite3_bind_text(insert, 1, row.first.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, row.second.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");

  double start = Now();
  CClientDB h;
  h.Open(path.c_str(), 4);
  int result = RemoveDuplicates(h);
  h.Save();
  DWORD left = h.GetTotalRec();
  h.Close();
  double ours = Now() - start;

  start = Now();
  Exec(db, "BEGIN");
  Exec(db, "DELETE FROM t WHERE rowid NOT IN (SELECT MIN(rowid) FROM t GROUP BY upper(name), upper(body))");
  Exec(db, "COMMIT");
  Exec(db, "VACUUM");
  double peer = Now() - start;
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM t", -1, &count, nullptr);
  sqlite3_step(count);
  long sqliteLeft = sqlite3_column_int64(count, 0);
  sqlite3_finalize(count);
  sqlite3_close(db);
  std::printf("duplicate removal, %d records (%d repeats)\n", records, records - distinct);
  std::printf("  QelIndex RemoveDuplicates + pack  %8.3f s   %lu left (result %d)\n", ours, (unsigned long)left,
              result);
  std::printf("  SQLite DELETE ... GROUP BY + VACUUM %6.3f s   %ld left\n", peer, sqliteLeft);
  std::printf("  ours/peer %.2f%s\n", ours / peer, long(left) == sqliteLeft && long(left) == distinct ? "" : "  MISMATCH");
}

// ---- 2. chains of a tree

void TreeBench(const std::string& folder, int nodes, int chains, std::mt19937& random) {
  // Node 1 is the root; node i hangs below a random earlier node of a level
  // below 10, so the deepest chains have ten levels.
  std::vector<int> parent(nodes + 1, 0), level(nodes + 1, 1);
  std::vector<int> open = {1};  // nodes of a level below 10
  for (int i = 2; i <= nodes; ++i) {
    int p = open[random() % open.size()];
    parent[i] = p;
    level[i] = level[p] + 1;
    if (level[i] < 10) open.push_back(i);
  }
  std::vector<int> deepest;
  for (int i = 1; i <= nodes; ++i)
    if (level[i] == 10) deepest.push_back(i);
  std::string path = folder + "/tree.QEF";
  {
    CClientDB h;
    if (h.Create(path.c_str()) != DBERROR_NULL) std::exit(1);
    h.AddField("keyid", 'I', 0, 0, 1);
    h.AddField("parent", 'I', 0, 0, 1);
    h.AddField("brother", 'I', 0, 0, 1);
    h.AddField("flag", 'C', 10, 0, 1);
    h.AddField("label", 'C', 60, 0, 1);
    h.Save();
    for (int i = 1; i <= nodes; ++i)
      Add(h, {std::to_string(i), std::to_string(parent[i]), "0", "", "node " + std::to_string(i)});
    WORD fields[] = {h.GetFieldByOrder(1)->GetNo(), h.GetFieldByOrder(2)->GetNo()};
    WORD kinds[] = {INDEXKIND_INTERN, INDEXKIND_INTERN};
    WORD count = 2;
    h.CreateFieldIndexByNo(fields, kinds, count, nullptr);
    h.Save();
  }
  sqlite3* db = nullptr;
  sqlite3_open((folder + "/tree.sqlite").c_str(), &db);
  Exec(db, "CREATE TABLE t(keyid INTEGER, parent INTEGER, brother INTEGER, flag TEXT, label TEXT)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, 0, '', ?)", -1, &insert, nullptr);
  for (int i = 1; i <= nodes; ++i) {
    std::string label = "node " + std::to_string(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, parent[i]);
    sqlite3_bind_text(insert, 3, label.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  Exec(db, "CREATE INDEX tk ON t(keyid)");
  Exec(db, "CREATE INDEX tp ON t(parent)");

  std::vector<int> asked;
  for (int q = 0; q < chains; ++q) asked.push_back(deepest[random() % deepest.size()]);
  std::vector<std::string> ours(asked.size()), peers(asked.size());
  double start = Now();
  for (size_t q = 0; q < asked.size(); ++q) ours[q] = GetXMLTreeImp(path, asked[q], "5,1");  // record n is keyid n
  double oursTime = Now() - start;

  start = Now();
  sqlite3_stmt* chain = nullptr;
  sqlite3_prepare_v2(db,
                     "WITH RECURSIVE c(keyid, parent, label, depth) AS ("
                     " SELECT keyid, parent, label, 0 FROM t WHERE rowid = ?"
                     " UNION ALL SELECT t.keyid, t.parent, t.label, c.depth + 1 FROM t JOIN c ON t.keyid = c.parent)"
                     " SELECT keyid, label FROM c ORDER BY depth DESC",
                     -1, &chain, nullptr);
  for (size_t q = 0; q < asked.size(); ++q) {
    sqlite3_bind_int(chain, 1, asked[q]);
    std::vector<std::string> levels;
    while (sqlite3_step(chain) == SQLITE_ROW)
      levels.push_back("5=" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(chain, 1))) + "\r\n1=" +
                       std::to_string(sqlite3_column_int(chain, 0)) + "\r\n");
    sqlite3_reset(chain);
    std::string text = "[Info]\r\nLevel=" + std::to_string(levels.size()) + "\r\n\r\n";
    for (size_t i = 0; i < levels.size(); ++i) text += "[Level" + std::to_string(i + 1) + "]\r\n" + levels[i] + "\r\n";
    peers[q] = text;
  }
  sqlite3_finalize(chain);
  double peerTime = Now() - start;
  sqlite3_close(db);
  bool same = ours == peers;
  std::printf("chains of a tree, %d nodes, depth 10, %d chains of ten levels\n", nodes, chains);
  std::printf("  QelXMLTr GetXMLTreeImp            %8.3f s   %.3f ms per chain\n", oursTime, oursTime * 1e3 / chains);
  std::printf("  SQLite WITH RECURSIVE             %8.3f s   %.3f ms per chain\n", peerTime, peerTime * 1e3 / chains);
  std::printf("  ours/peer %.2f%s\n", oursTime / peerTime, same ? "" : "  MISMATCH");
}

}  // namespace

int main(int argc, char** argv) {
  int records = argc > 1 ? std::atoi(argv[1]) : 100000;
  int chains = argc > 2 ? std::atoi(argv[2]) : 200;
  unsigned seed = argc > 3 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : unsigned(time(nullptr));
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  char pattern[] = "/tmp/qelplugins-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string folder = pattern;
  DuplicateBench(folder, records, random);
  TreeBench(folder, records, chains, random);
  std::filesystem::remove_all(folder);
  return 0;
}
