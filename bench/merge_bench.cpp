// Merging an append index into the current index, beside SQLite FTS5
// taking the same new documents into its index. The shared corpus's first
// 90 % of records is the current index (bigram mode, one flush per 8 MB
// document buffer), the rest the append index; the merge writes the target
// index. FTS5 (pre-split bigrams, as the shared FTS5 peer) holds the first
// 90 % and inserts the rest in one transaction. Prints seconds and bytes
// written (the process's write calls) of each, and the ratios (ours / FTS5).
//
//   merge_bench CORPUS_DIR [ROUNDS]      COPIES=n repeats the corpus
//
// Each figure is the median of ROUNDS runs (default 3); the indexes are
// built once and copied before every round.
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/benchclock.h"
#include "bench/bigramtext.h"
#include "dbcore/util/longaction.h"
#include "fulltext/index/indexrecords.h"
#include "fulltext/index/textindexbuffer.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/manage/idb.h"
#include "fulltext/manage/textindexops.h"
#include "platform/textconv.h"

namespace fs = std::filesystem;

namespace {

// Bytes this process has handed to write calls so far.
long long WrittenBytes() {
  // Each line is a name with its colon and a number, so reading by whitespace leaves the colon in
  // the key. The counter only grows, and callers use differences. If the file cannot be read the
  // result is 0, and so are the differences.
  std::ifstream in("/proc/self/io");
  std::string key;
  long long value;
  while (in >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

struct RECORD {
  long id;
  std::string body;
};

std::vector<RECORD> ReadCorpus(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<RECORD> out;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    // A record is number, tab, a second column, tab, body: "7", "x" and "hello" give id 7 and body
    // "hello". The search for tabs may run into the next line, so the second tab counts only if it
    // lies before this line's end. Lines with fewer tabs are skipped.
    size_t a = all.find('\t', at), b = a == std::string::npos ? a : all.find('\t', a + 1);
    if (b != std::string::npos && b < end) out.push_back({atol(all.c_str() + at), all.substr(b + 1, end - b - 1)});
    at = end + 1;
  }
  return out;
}

int BuildIndex(const std::string& folder, const char* name, const std::vector<RECORD>& records, size_t from,
               size_t to) {
  // Indexes the records from `from` up to but not including `to`, and returns 0 or the first error
  // code. After an error the remaining steps are skipped.
  TEXT_INDEX_INFO info;
  info.recNoBits = 24;
  info.fieldNoBits = 8;
  info.foldFullWidth = 1;
  info.lowerCase = 1;
  info.dropSymbols = 1;
  info.ideographBigrams = 1;
  TEXT_FIELD_ITEM body;
  body.fieldNo = 1;
  body.fieldWidth = 0x7FFFFFFF;
  body.posIndex = 1;
  body.SetName("body");
  CTextIndexCore core;
  int rc = core.Open(folder.c_str(), name, nullptr, nullptr, nullptr, info, TEXTCORE_CREATE, 1, &body);
  CTextIndexBuffer buffer(8 << 20);
  for (size_t i = from; i < to && !rc; i++) {
    ONEDOC doc;
    // The number comes from the position in the whole list, not from the record's id. With 1000
    // records and a split at 900, the append index holds 901 to 1000, so its numbers do not meet
    // those of the current index, even when the corpus is repeated.
    doc.docNo = (DWORD)(i + 1);
    doc.len = (DWORD)records[i].body.size();
    doc.fieldCount = 1;
    doc.fieldLens.push_back(doc.len);
    BYTE* at = buffer.AddDoc(doc);
    // A null result means no room: the full buffer goes to the index, is emptied, and the same
    // record is tried again. AddDoc only makes the room, so the body must be copied in before the
    // next AddDocuments.
    if (!at) {
      rc = core.AddDocuments(&buffer);
      buffer.Reset();
      at = buffer.AddDoc(doc);
    }
    if (at) memcpy(at, records[i].body.data(), doc.len);
  }
  // The loop flushes only when a record does not fit, so the last records are still in the buffer
  // here and must be added before Finish.
  if (!rc) rc = core.AddDocuments(&buffer);
  if (!rc) rc = core.Finish();
  return rc;
}

long long FilesBytes(const std::string& stem) {
  long long total = 0;
  std::string folder = fs::path(stem).parent_path().string(), name = fs::path(stem).filename().string();
  for (auto& e : fs::directory_iterator(folder)) {
    std::string file = e.path().filename().string();
    // The dot is part of the comparison, so the size of "app" does not take in the files of
    // "app1".
    if (e.is_regular_file() && file.compare(0, name.size() + 1, name + ".") == 0) total += (long long)e.file_size();
  }
  return total;
}

// ---- SQLite FTS5 ---------------------------------------------------------------

bool Fts5Insert(const std::string& path, const std::vector<std::string>& texts, size_t from, size_t to,
                bool create) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = true;
  // Once a statement has failed, the later ones are not run, COMMIT included, and the function
  // returns false.
  auto exec = [&](const char* sql) { ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
  // Without a rollback journal and syncs, the written bytes are those of the database alone. BEGIN
  // puts the table and all rows into one transaction.
  exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;");
  // The empty content option makes FTS5 keep only the index and not the texts. The table must
  // exist before the INSERT below is prepared.
  if (create) exec("CREATE VIRTUAL TABLE t USING fts5(body, content='', tokenize='unicode61', prefix='1')");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body) VALUES(?, ?)", -1, &ins, nullptr);
  for (size_t i = from; i < to && ok; i++) {
    // Row numbers follow the same rule as the document numbers in BuildIndex, so the rows added
    // later continue after those of the base.
    sqlite3_bind_int64(ins, 1, (sqlite3_int64)(i + 1));
    // SQLITE_STATIC makes SQLite use the string in place without a copy. That holds because the
    // texts outlive the step below.
    sqlite3_bind_text(ins, 2, texts[i].data(), (int)texts[i].size(), SQLITE_STATIC);
    ok = sqlite3_step(ins) == SQLITE_DONE;
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec("COMMIT");
  // Optimize joins the index into one structure. It runs only for the base, outside the timed
  // rounds, so the timed insert starts from a compact index and pays just for its own work.
  if (create) exec("INSERT INTO t(t) VALUES('optimize')");
  sqlite3_close(db);
  return ok;
}

struct FIGURE {
  double seconds = 0;
  long long written = 0;
};

// Sorts by time and returns one whole run, so the bytes belong to the same run as the seconds. An
// even count takes the upper middle: of 4 runs the third fastest. The list must not be empty,
// which main ensures with at least one round.
FIGURE Median(std::vector<FIGURE> v) {
  std::sort(v.begin(), v.end(), [](const FIGURE& a, const FIGURE& b) { return a.seconds < b.seconds; });
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "";
  int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  int copies = getenv("COPIES") ? std::max(1, atoi(getenv("COPIES"))) : 1;
  if (dir.empty() || !fs::exists(dir + "/corpus.gbk.tsv")) {
    fprintf(stderr, "usage: merge_bench CORPUS_DIR [ROUNDS] (corpus.gbk.tsv from make-corpus.sh)\n");
    return 2;
  }
  std::vector<RECORD> one = ReadCorpus(dir + "/corpus.gbk.tsv"), records;
  for (int c = 0; c < copies; c++) records.insert(records.end(), one.begin(), one.end());
  // Integer division rounds down: 1005 records give 904 for the current index and 101 for the
  // append index.
  const size_t split = records.size() * 9 / 10;
  long long gbkBytes = 0;
  for (const RECORD& r : records) gbkBytes += (long long)r.body.size();
  printf("corpus: %s x %d = %zu records, %.1f MB GBK; current index %zu records, append index %zu\n",
         dir.c_str(), copies, records.size(), gbkBytes / 1e6, split, records.size() - split);

  std::string work = (fs::temp_directory_path() / "qel-merge-bench-XXXXXX").string();
  if (!mkdtemp(work.data())) return 1;
  std::string folder = work + "/";
  double t0 = Now();
  if (BuildIndex(folder, "cur", records, 0, split) || BuildIndex(folder, "app", records, split, records.size())) {
    fprintf(stderr, "building the indexes failed\n");
    return 1;
  }
  std::vector<std::string> texts;
  // The conversion is done once, before any timing, so FTS5 is not charged for it.
  for (const RECORD& r : records) texts.push_back(BigramText(GbkToUtf8(r.body)));
  std::string base = work + "/fts5-base.db";
  if (!Fts5Insert(base, texts, 0, split, true)) return 1;
  printf("built in %.1f s: current index %.1f MB (%lld segments), append index %.1f MB, FTS5 %.1f MB\n\n",
         Now() - t0, FilesBytes(folder + "cur") / 1e6, (long long)IDB((folder + "cur").c_str()).GetSegmentCount(),
         FilesBytes(folder + "app") / 1e6, fs::file_size(base) / 1e6);

  std::vector<FIGURE> qel, fts5;
  long long targetBytes = 0;
  for (int r = 0; r < rounds; r++) {
    // The merge gets a fresh copy of the append index each round, while the current index is
    // passed itself. The rounds are comparable only as long as the merge leaves the current index
    // unchanged.
    if (!CopyTextIndexFiles((folder + "app").c_str(), (folder + "app1").c_str())) return 1;
    FIGURE f;
    // Both readings come after the copying, so neither the time nor the bytes of the copy count
    // towards the merge.
    long long w0 = WrittenBytes();
    double s0 = Now();
    CLongAction action;
    DBERROR rc = MergeTextIndexCore((folder + "cur").c_str(), (folder + "app1").c_str(), (folder + "tgt").c_str(),
                                    1024000, &action);
    f.seconds = Now() - s0;
    f.written = WrittenBytes() - w0;
    if (rc) {
      fprintf(stderr, "merge failed: %d\n", (int)rc);
      return 1;
    }
    // The size must be taken before the target is deleted. Deleting it lets each round write its
    // target anew.
    targetBytes = FilesBytes(folder + "tgt");
    DeleteTextIndexFiles((folder + "tgt").c_str());
    qel.push_back(f);

    std::string db = work + "/fts5.db";
    // The insert changes the database in place, so each round starts from the untouched base.
    fs::copy_file(base, db, fs::copy_options::overwrite_existing);
    w0 = WrittenBytes();
    s0 = Now();
    // The measured time includes opening and closing the database as well as the transaction.
    if (!Fts5Insert(db, texts, split, records.size(), false)) return 1;
    f.seconds = Now() - s0;
    f.written = WrittenBytes() - w0;
    fts5.push_back(f);
    fs::remove(db);
  }
  FIGURE q = Median(qel), s = Median(fts5);
  printf("%-34s %10s %14s\n", "", "seconds", "MB written");
  printf("%-34s %10.3f %14.1f\n", "QEL merge (target written whole)", q.seconds, q.written / 1e6);
  printf("%-34s %10.3f %14.1f\n", "FTS5 insert of the same records", s.seconds, s.written / 1e6);
  // The byte ratio prints as 0 when no written bytes were counted, which avoids a division by
  // zero.
  printf("%-34s %10.2f %14.2f\n", "ratio QEL / FTS5", q.seconds / s.seconds,
         s.written ? (double)q.written / (double)s.written : 0.0);
  printf("\nmerged index %.1f MB; median of %d rounds\n", targetBytes / 1e6, rounds);
  fs::remove_all(work);
  return 0;
}
