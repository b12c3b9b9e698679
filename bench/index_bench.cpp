// Full-text indexing of the shared GBK corpus through the document buffer
// and its flushes, in bigram mode and in dictionary mode, beside SQLite FTS5
// over the same record bodies split into bigram tokens as the FTS5 peer of
// the shared benchmark material does. Prints MB/s of GBK text, index size
// and peak memory of each, and the ratios (ours / FTS5).
//
//   index_bench CORPUS_DIR [BUFFER_MB [ROUNDS]]
//
// Each figure is the median of ROUNDS runs (default 3).
//
// CORPUS_DIR holds corpus.gbk.tsv, corpus.utf8.tsv and words.gbk.txt as
// make-corpus.sh writes them; without them generated GBK text is used (and
// said so). Each run goes in a child process, so that its peak memory is its
// own; indexes are written under the system's temporary folder.
#include "bench/benchclock.h"
#include "bench/bigramtext.h"
#include <fcntl.h>
#include <iconv.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fulltext/index/indexrecords.h"
#include "fulltext/index/textindexbuffer.h"
#include "fulltext/index/textindexcore.h"

namespace {

// <chrono> does not compile under the GBK execution character set.
struct RECORD {
  long id;
  std::string body;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "id<TAB>title<TAB>body" lines; only the bodies are indexed, as the peer does.
std::vector<RECORD> ReadCorpus(const std::string& path) {
  std::vector<RECORD> out;
  std::string all = ReadWhole(path);
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    size_t a = all.find('\t', at), b = a == std::string::npos ? a : all.find('\t', a + 1);
    if (b != std::string::npos && b < end) out.push_back({atol(all.c_str() + at), all.substr(b + 1, end - b - 1)});
    at = end + 1;
  }
  return out;
}

// GB2312 ideographs in words of one to four characters, ASCII words and
// punctuation, about as mixed as the corpus.
std::vector<RECORD> GenerateCorpus(size_t records) {
  std::mt19937 rng(42);
  std::vector<RECORD> out;
  for (size_t r = 0; r < records; r++) {
    std::string body;
    size_t size = 200 + rng() % 3000;
    while (body.size() < size) {
      if (rng() % 3) {
        for (int c = 1 + (int)(rng() % 4); c > 0; c--) {
          body += (char)(0xB0 + rng() % 40);
          body += (char)(0xA1 + rng() % 94);
        }
      } else {
        for (int c = 2 + (int)(rng() % 8); c > 0; c--) body += (char)('a' + rng() % 26);
      }
      body += rng() % 4 ? " " : ", ";
    }
    out.push_back({(long)r + 1, body});
  }
  return out;
}

std::string ToUtf8(const std::string& gbk) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  std::string out(gbk.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(gbk.data());
  size_t inLeft = gbk.size(), outLeft = out.size();
  char* o = out.data();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

long long FolderBytes(const std::string& folder) {
  long long total = 0;
  for (auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) total += (long long)e.file_size();
  return total;
}

struct FIGURES {
  double seconds = 0;   // indexing
  double setup = 0;     // making the empty index (word list load)
  long long bytes = 0;  // index size
  long long terms = 0;
  int failed = 0;
};

// ---- ours ----------------------------------------------------------------------

FIGURES RunQel(const std::vector<RECORD>& corpus, bool dictionary, const std::string& wordList,
               const std::string& folder, DWORD bufferBytes) {
  FIGURES f;
  TEXT_INDEX_INFO info;
  info.recNoBits = 24;
  info.fieldNoBits = 8;
  info.foldFullWidth = 1;
  info.lowerCase = 1;
  info.dropSymbols = 1;  // as unicode61, which keeps letters and digits only
  if (dictionary)
    info.singleIdeographs = 1;
  else
    info.ideographBigrams = 1;
  TEXT_FIELD_ITEM body;
  body.fieldNo = 1;
  body.fieldWidth = 0x7FFFFFFF;
  body.posIndex = 1;
  body.SetName("body");

  double t0 = Now();
  CTextIndexCore* core = new CTextIndexCore;
  int rc = core->Open((folder + "/").c_str(), "bench", nullptr, dictionary ? wordList.c_str() : nullptr, nullptr, info,
                      TEXTCORE_CREATE, 1, &body);
  double t1 = Now();
  CTextIndexBuffer buffer(bufferBytes);
  for (size_t i = 0; i < corpus.size() && !rc; i++) {
    ONEDOC doc;
    doc.docNo = (DWORD)corpus[i].id;
    doc.len = (DWORD)corpus[i].body.size();
    doc.fieldCount = 1;
    doc.fieldLens.push_back(doc.len);
    BYTE* at = buffer.AddDoc(doc);
    if (!at) {
      rc = core->AddDocuments(&buffer);
      buffer.Reset();
      at = buffer.AddDoc(doc);
    }
    if (at) memcpy(at, corpus[i].body.data(), doc.len);
  }
  if (!rc) rc = core->AddDocuments(&buffer);
  if (!rc) rc = core->Finish();
  f.terms = (long long)core->GetSegments().size();
  delete core;  // saves the term tables
  double t2 = Now();
  f.setup = t1 - t0;
  f.seconds = t2 - t1;
  f.bytes = FolderBytes(folder);
  f.failed = rc;
  return f;
}

// ---- SQLite FTS5 ---------------------------------------------------------------

FIGURES RunFts5(const std::vector<RECORD>& corpus, const std::string& folder) {
  FIGURES f;
  std::string path = folder + "/fts5.db";
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    f.failed = 1;
    return f;
  }
  double t0 = Now();
  auto exec = [&](const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) f.failed = 1;
  };
  exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;");
  exec("CREATE VIRTUAL TABLE t USING fts5(body, content='', tokenize='unicode61', prefix='1')");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body) VALUES(?, ?)", -1, &ins, nullptr);
  for (const RECORD& r : corpus) {
    std::string text = BigramText(r.body);
    sqlite3_bind_int64(ins, 1, r.id);
    sqlite3_bind_text(ins, 2, text.data(), (int)text.size(), SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) f.failed = 1;
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec("COMMIT");
  exec("INSERT INTO t(t) VALUES('optimize')");
  sqlite3_close(db);
  f.seconds = Now() - t0;
  f.bytes = FolderBytes(folder);
  return f;
}

// ---- one run per child ---------------------------------------------------------

struct RESULT {
  FIGURES figures;
  long peakKb = 0;
};

// Resident memory of this process now, in KB.
long ResidentKb() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

template <class Run>
RESULT InChild(Run run) {
  RESULT result;
  int pipes[2];
  if (pipe(pipes) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipes[0]);
    FIGURES f = run();
    ssize_t n = write(pipes[1], &f, sizeof f);
    _exit(n == (ssize_t)sizeof f ? 0 : 1);
  }
  close(pipes[1]);
  if (read(pipes[0], &result.figures, sizeof result.figures) != (ssize_t)sizeof result.figures)
    result.figures.failed = -1;
  close(pipes[0]);
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) == pid) result.peakKb = usage.ru_maxrss;
  return result;
}

std::string NewFolder(const char* tag) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string("qel-index-bench-") + tag + "-XXXXXX")).string();
  char* made = mkdtemp(pattern.data());
  return made ? made : "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "";
  DWORD bufferMb = argc > 2 ? (DWORD)atoi(argv[2]) : 8;
  std::vector<RECORD> gbk, utf8;
  std::string wordList;
  bool real = !dir.empty() && std::filesystem::exists(dir + "/corpus.gbk.tsv") &&
              std::filesystem::exists(dir + "/corpus.utf8.tsv");
  if (real) {
    gbk = ReadCorpus(dir + "/corpus.gbk.tsv");
    utf8 = ReadCorpus(dir + "/corpus.utf8.tsv");
    if (std::filesystem::exists(dir + "/words.gbk.txt")) wordList = dir + "/words.gbk.txt";
    printf("corpus: %s, %zu records\n", dir.c_str(), gbk.size());
  } else {
    printf("corpus: none found in \"%s\"; generated GBK text (8,000 records)\n", dir.c_str());
    gbk = GenerateCorpus(8000);
    for (const RECORD& r : gbk) utf8.push_back({r.id, ToUtf8(r.body)});
  }
  long long gbkBytes = 0, utf8Bytes = 0;
  for (auto& r : gbk) gbkBytes += (long long)r.body.size();
  for (auto& r : utf8) utf8Bytes += (long long)r.body.size();
  printf("record bodies: %.1f MB GBK, %.1f MB UTF-8; document buffer %u MB; word list %s\n\n", gbkBytes / 1e6,
         utf8Bytes / 1e6, bufferMb, wordList.empty() ? "(none: dictionary mode without words)" : wordList.c_str());

  int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
  long baseKb = ResidentKb();  // the corpus, which every child starts with
  std::string fFolder = NewFolder("fts5"), bFolder = NewFolder("bigram"), dFolder = NewFolder("dict");
  // The median of the rounds, run in turn so that the three share the
  // machine's state alike.
  std::vector<RESULT> runs[3];
  for (int r = 0; r < rounds; r++) {
    runs[0].push_back(InChild([&] { return RunFts5(utf8, fFolder); }));
    runs[1].push_back(InChild([&] { return RunQel(gbk, false, wordList, bFolder, bufferMb << 20); }));
    runs[2].push_back(InChild([&] { return RunQel(gbk, true, wordList, dFolder, bufferMb << 20); }));
    for (auto& folder : {fFolder, bFolder, dFolder})
      for (auto& e : std::filesystem::directory_iterator(folder)) std::filesystem::remove(e.path());
  }
  auto median = [](std::vector<RESULT>& v) {
    std::sort(v.begin(), v.end(),
              [](const RESULT& a, const RESULT& b) { return a.figures.seconds < b.figures.seconds; });
    RESULT m = v[v.size() / 2];
    for (auto& r : v) {
      m.peakKb = std::max(m.peakKb, r.peakKb);
      m.figures.failed |= r.figures.failed;
    }
    return m;
  };
  RESULT fts5 = median(runs[0]), bigram = median(runs[1]), dict = median(runs[2]);

  auto mbs = [&](const RESULT& r) { return r.figures.seconds > 0 ? gbkBytes / 1e6 / r.figures.seconds : 0.0; };
  printf("median of %d rounds\n", rounds);
  printf("%-28s %9s %10s %12s %10s %12s %8s\n", "", "MB/s", "seconds", "index MB", "peak MB", "peak-corpus", "result");
  auto line = [&](const char* name, const RESULT& r) {
    printf("%-28s %9.2f %10.2f %12.1f %10.1f %12.1f %8d\n", name, mbs(r), r.figures.seconds, r.figures.bytes / 1e6,
           r.peakKb / 1024.0, (r.peakKb - baseKb) / 1024.0, r.figures.failed);
  };
  line("SQLite FTS5 bigram", fts5);
  line("QEL bigram", bigram);
  line("QEL dictionary words", dict);
  printf("\n(QEL dictionary mode also spent %.2f s making the word table from the list before indexing.)\n",
         dict.figures.setup);
  printf(
      "MB/s counts the GBK bytes of the bodies for all three; peak memory is the child's largest resident\n"
      "size, which starts with the corpus (%.1f MB) held in memory; peak-corpus takes that off.\n\n",
      baseKb / 1024.0);
  printf("ratios, QEL / FTS5:          %9s %12s %10s %12s\n", "speed", "index size", "peak", "peak-corpus");
  auto ratio = [&](const char* name, const RESULT& r) {
    printf("  %-26s %9.2f %12.2f %10.2f %12.2f\n", name, fts5.figures.seconds > 0 ? mbs(r) / mbs(fts5) : 0.0,
           fts5.figures.bytes ? (double)r.figures.bytes / fts5.figures.bytes : 0.0,
           fts5.peakKb ? (double)r.peakKb / fts5.peakKb : 0.0,
           fts5.peakKb > baseKb ? (double)(r.peakKb - baseKb) / (fts5.peakKb - baseKb) : 0.0);
  };
  ratio("bigram", bigram);
  ratio("dictionary words", dict);

  for (auto& f : {fFolder, bFolder, dFolder}) {
    std::error_code ec;
    std::filesystem::remove_all(f, ec);
  }
  return fts5.figures.failed || bigram.figures.failed || dict.figures.failed ? 1 : 0;
}
