// The full-text engine as a peer of the shared search benchmark: the same
// commands and output lines as the peer drivers, so its hit sets compare
// with theirs.
//   qelftbench build CORPUS.gbk.tsv INDEX_DIR [BUFFER_MB]
//   qelftbench query INDEX_DIR QUERIES
//   qelftbench build CORPUS.gbk.tsv INDEX_DIR BUFFER_MB FLUSH_EVERY
//   qelftbench optimize INDEX_DIR OUT_DIR [QUERIES] [BUDGET_BYTES]
//   qelftbench basebuild CORPUS.gbk.tsv BASE [--rebuild] [--copies N]
//   qelftbench basequery BASE QUERIES
// FLUSH_EVERY > 0 also flushes after every that many documents (a segment
// each). optimize: the index rewritten into one segment in OUT_DIR with the
// budget (1,024,000 bytes unless given): "OPTIMIZE segments <before> <after>
// optimize_ms <ms> peak_kb <kb> bytes <before> <after>", then, with a query
// file, the queries on both indexes ("BEFORE"/"AFTER" lines as query prints)
// and "SAME <n> of <m>" for the hit sets that agree.
// build: a bigram index of the body field (record id = document number)
// through the document buffer, one segment per full buffer (32 MB unless
// given). query: the UTF-8 query file of the neutral syntax, each line
// turned into GBK and into the query language: term T -> T, and -> AND,
// or -> OR, not -> SUB, xor -> XOR, phrase -> the joined terms as one word,
// near N / pre N -> NEAR/N=2N / PRE/N=2N (the engine counts bytes from the
// first word's start plus its length, and a GBK ideograph is two bytes).
// Prints "Q <n> <kind> <hits> <sethash> <ms> <query>" per query and
// "TOTAL <answered> <ms> <qps>", the set hash being the peers' one.
// basebuild: a native base (title, body) made at BASE (a file path) with
// the default full-text settings over the body (as the peers index it);
// the corpus (N times, ids going on) added record by record, each indexed
// as the base's policy says, and CompleteTextIndex merges the rest at the
// end (index_ms); with --rebuild the records go in unindexed and
// RebuildTextIndex makes the index (index_ms). Prints "BASEBUILD records
// <n> mb <m> add_ms <ms> index_ms <ms> mb_s <x> index_bytes <b> peak_kb
// <kb>" and, over the first 25,000 records, "POLICY appends <a> merges <m>
// optimisations <o>" (an append is one flush into the append index: a walk
// whose text outgrows the buffer flushes more than once). basequery: the
// queries through the base's SearchForText (which opens the index on every
// call), Q and TOTAL lines as above, and "OPEN <n> <ms>" for the cost of
// the openings alone.
#include <iconv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/benchclock.h"
#include "dbcore/base/base.h"
#include "dbcore/base/textparam.h"
#include "dbcore/record/recbase.h"
#include "dbcore/record/recnoset.h"
#include "dbcore/storage/qbase.h"
#include "fulltext/index/indexrecords.h"
#include "fulltext/index/textindexbuffer.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/manage/idb.h"
#include "fulltext/search/textresult.h"

namespace {

const char* const INDEX_NAME = "qelft";

double NowMs() { return Now() * 1000.0; }

// The peers' order-independent hash of a set of record ids.
struct SET_HASH {
  uint64_t sum = 0;
  void Add(uint64_t id) {
    uint64_t z = id + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    sum += z ^ (z >> 31);
  }
};

long long DiskBytes(const std::string& folder) {
  long long sum = 0;
  std::string cmd = "du -sb '" + folder + "'";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (fscanf(p, "%lld", &sum) != 1) sum = -1;
    pclose(p);
  }
  return sum;
}

std::string Folder(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

TEXT_INDEX_INFO BigramOptions() {
  TEXT_INDEX_INFO info;
  info.recNoBits = 20;
  info.fieldNoBits = 8;
  info.ideographBigrams = 1;
  info.lowerCase = 1;
  info.dropSymbols = 1;
  return info;
}

int Build(const char* corpus, const std::string& folder, long bufferMb, long flushEvery) {
  mkdir(folder.c_str(), 0777);
  std::vector<TEXT_FIELD_ITEM> items(1);
  items[0].fieldNo = 1;
  items[0].fieldWidth = 0x7FFFFFFF;
  items[0].posIndex = 1;
  items[0].SetName("body");
  double t0 = NowMs();
  // The tables are written when the core closes: it lives inside the timing.
  std::unique_ptr<CTextIndexCore> owner(new CTextIndexCore);
  CTextIndexCore& core = *owner;
  int rc = core.Open(folder.c_str(), INDEX_NAME, nullptr, nullptr, nullptr, BigramOptions(), TEXTCORE_CREATE, 1,
                     items.data());
  if (rc) {
    fprintf(stderr, "cannot create the index in %s: %d\n", folder.c_str(), rc);
    return 1;
  }
  std::unique_ptr<CTextIndexBuffer> buffer(new CTextIndexBuffer((DWORD)(bufferMb << 20)));
  std::ifstream in(corpus, std::ios::binary);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", corpus);
    return 1;
  }
  long records = 0, segments = 0;
  auto flush = [&]() -> bool {
    if (buffer->GetCount() == 0) return true;
    int r = core.AddDocuments(buffer.get());
    if (r) fprintf(stderr, "flush failed: %d\n", r);
    buffer->Reset();
    segments++;
    return r == 0;
  };
  for (std::string line; std::getline(in, line);) {
    size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    long id = atol(line.substr(0, a).c_str());
    if (id <= 0) continue;
    std::string body = line.substr(b + 1);
    ONEDOC doc;
    doc.docNo = (DWORD)id;
    doc.len = (DWORD)body.size();
    doc.fieldCount = 1;
    doc.fieldLens.push_back((DWORD)body.size());
    BYTE* at = buffer->AddDoc(doc);
    if (!at) {
      if (!flush()) return 1;
      at = buffer->AddDoc(doc);
      if (!at) {
        fprintf(stderr, "record %ld does not fit the buffer\n", id);
        return 1;
      }
    }
    memcpy(at, body.data(), body.size());
    records++;
    if (flushEvery > 0 && buffer->GetCount() >= flushEvery && !flush()) return 1;
  }
  if (!flush()) return 1;
  buffer.reset();  // every document is in the index: finishing needs no buffer
  double t1 = NowMs();
  rc = core.Finish();
  owner.reset();
  double t2 = NowMs();
  if (rc) {
    fprintf(stderr, "finishing the index failed: %d\n", rc);
    return 1;
  }
  printf("BUILD\t%ld records\tindex_ms %.0f\tfinish_ms %.0f\tbytes %lld\tsegments %ld\n", records, t1 - t0, t2 - t1,
         DiskBytes(folder), segments);
  return 0;
}

// ---- queries ---------------------------------------------------------------------

struct QUERY {
  int n = 0;
  std::string kind, text;
  int dist = 0;
  std::vector<std::string> terms;  // GBK
};

std::string ToGbk(iconv_t cd, const std::string& utf8) {
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size(), outLeft = out.size();
  char* at = &out[0];
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &inLeft, &at, &outLeft) == (size_t)-1) return std::string();
  out.resize(out.size() - outLeft);
  return out;
}

std::vector<QUERY> ReadQueries(const char* path) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::vector<QUERY> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    QUERY q;
    q.text = line;
    ss >> q.kind;
    if (q.kind == "near" || q.kind == "pre") ss >> q.dist;
    for (std::string t; ss >> t;) q.terms.push_back(cd == (iconv_t)-1 ? t : ToGbk(cd, t));
    if (q.kind == "phrase") {
      std::string joined;
      for (const std::string& t : q.terms) joined += t;
      q.terms = {joined};
    }
    q.n = (int)out.size() + 1;
    out.push_back(q);
  }
  if (cd != (iconv_t)-1) iconv_close(cd);
  return out;
}

// The expression of a query, or empty when the kind is unknown.
std::string Expression(const QUERY& q) {
  const std::vector<std::string>& t = q.terms;
  if (t.empty()) return std::string();
  auto joined = [&](const char* op) {
    std::string e;
    for (size_t i = 0; i < t.size(); i++) e += (i ? std::string(" ") + op + " " : "") + t[i];
    return e;
  };
  if (q.kind == "term" || q.kind == "phrase") return t[0];
  if (q.kind == "and") return joined("AND");
  if (q.kind == "or") return joined("OR");
  if (t.size() < 2) return std::string();
  if (q.kind == "not") return t[0] + " SUB " + t[1];
  if (q.kind == "xor") return t[0] + " XOR " + t[1];
  std::string n = std::to_string(2 * q.dist);
  if (q.kind == "near") return t[0] + " NEAR/N=" + n + " " + t[1];
  if (q.kind == "pre") return t[0] + " PRE/N=" + n + " " + t[1];
  return std::string();
}

// Runs the queries; each answer's hash and count go to `answers` when given.
int Query(const std::string& folder, const char* queries, const char* tag = nullptr,
          std::vector<std::pair<long, uint64_t>>* answers = nullptr) {
  std::string raw;
  {
    std::ifstream in(folder + INDEX_NAME + TEXTINDEX_EXT_INX, std::ios::binary);
    raw.assign(TEXT_INDEX_INFO_SIZE, '\0');
    if (!in.read(&raw[0], TEXT_INDEX_INFO_SIZE)) {
      fprintf(stderr, "no index in %s\n", folder.c_str());
      return 1;
    }
  }
  TEXT_INDEX_INFO info;
  info.Load(reinterpret_cast<const BYTE*>(raw.data()));
  CTextIndexCore core;
  if (core.Open(folder.c_str(), INDEX_NAME, nullptr, nullptr, nullptr, info, TEXTCORE_SEARCH, 0, nullptr)) {
    fprintf(stderr, "cannot open the index in %s\n", folder.c_str());
    return 1;
  }
  int answered = 0;
  double total = 0;
  for (const QUERY& q : ReadQueries(queries)) {
    std::string expr = Expression(q);
    double t = NowMs();
    long hits = -1;
    SET_HASH h;
    if (!expr.empty()) {
      char op[] = "AND";
      core.SetDefaultOperator(op);
      core.SetExactCount(0);
      core.SetPhraseCheck(1);
      std::unique_ptr<CTextResult> result(core.Search(expr.c_str(), nullptr, nullptr));
      if (result) {
        hits = result->GetCount();
        for (LONG i = 0; i < result->GetCount(); i++) h.Add((uint64_t)result->GetItems()[i].docNo);
      } else if (core.GetSearchError() == TEXTERR_NULL) {
        hits = 0;
      } else {
        fprintf(stderr, "query %d failed: %d\n", q.n, core.GetSearchError());
      }
    }
    double ms = NowMs() - t;
    if (answers) answers->push_back({hits, h.sum});
    if (tag) printf("%s\t", tag);
    printf("Q\t%d\t%s\t%ld\t%016llx\t%.3f\t%s\n", q.n, q.kind.c_str(), hits, (unsigned long long)h.sum, ms,
           q.text.c_str());
    if (hits >= 0) {
      answered++;
      total += ms;
    }
  }
  if (tag) printf("%s\t", tag);
  printf("TOTAL\t%d\t%.3f\t%.1f\n", answered, total, total > 0 ? answered * 1000.0 / total : 0.0);
  return 0;
}

long PeakKb() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

int Optimize(const std::string& folder, const std::string& out, const char* queries, DWORD budget) {
  mkdir(out.c_str(), 0777);
  IDB source(folder.c_str(), INDEX_NAME);
  long long before = source.GetSegmentCount();
  long startKb = PeakKb();
  double t0 = NowMs();
  int rc = source.OpenForRewrite();
  if (!rc) rc = source.RewriteTo((out + INDEX_NAME).c_str(), budget, nullptr, nullptr);
  double t1 = NowMs();
  if (rc) {
    fprintf(stderr, "optimisation failed: %d\n", rc);
    return 1;
  }
  IDB target(out.c_str(), INDEX_NAME);
  printf("OPTIMIZE\tsegments %lld %lld\toptimize_ms %.0f\tpeak_kb %ld\tpeak_before_kb %ld\tbytes %lld %lld\n", before,
         target.GetSegmentCount(), t1 - t0, PeakKb(), startKb, DiskBytes(folder), DiskBytes(out));
  if (!queries) return 0;
  std::vector<std::pair<long, uint64_t>> a, b;
  if (Query(folder, queries, "BEFORE", &a) || Query(out, queries, "AFTER", &b)) return 1;
  int same = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) same += a[i] == b[i];
  printf("SAME\t%d of %zu\n", same, a.size());
  return 0;
}

// ---- the base's road ------------------------------------------------------------

long long BaseIndexBytes(CBase& base) {
  long long total = 0;
  CString path;
  for (int which = 0; which < 3; which++) {
    if (which == 0) base.GetCurTextIndexPath(path, 1);
    if (which == 1) base.GetAppendTextIndexPath(path, 1);
    if (which == 2) base.GetMergeTextIndexPath(path, 1);
    IDB index((const char*)path);
    LONGLONG size = index.GetIndexSize();
    if (size > 0) total += size;
  }
  return total;
}

int BaseBuild(const char* corpus, const char* path, bool rebuild, int copies) {
  std::remove(path);
  CQBase base;
  if (base.Create(path, 0, nullptr) != DBERROR_NULL) {
    fprintf(stderr, "cannot create %s: %s\n", path, (const char*)base.GetError());
    return 1;
  }
  const struct {
    const char* name;
    char kind;
    DWORD width;
  } fields[] = {{"title", 'C', 400}, {"body", 'M', 0}};
  for (const auto& f : fields) {
    CField field;
    field.SetName(f.name);
    if (f.width) field.SetWidth(f.width);
    base.SetFieldType(&field, f.kind);
    if (base.AddFieldByOrder(&field, 0, 0) != DBERROR_NULL) return 1;
  }
  // The body alone is full-text indexed, as the peers index it.
  WORD numbers[1] = {base.GetFieldByOrder(2)->GetNo()};
  if (base.Save(0, nullptr) != DBERROR_NULL || base.CreateFullTextIndexByNo(numbers, 1, 0, nullptr) != DBERROR_NULL) {
    fprintf(stderr, "cannot set up %s: %s\n", path, (const char*)base.GetError());
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> rows;
  {
    std::ifstream in(corpus, std::ios::binary);
    if (!in) {
      fprintf(stderr, "cannot read %s\n", corpus);
      return 1;
    }
    for (std::string line; std::getline(in, line);) {
      size_t a = line.find('\t'), b = line.find('\t', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      rows.emplace_back(line.substr(a + 1, b - a - 1), line.substr(b + 1));
    }
  }
  long records = 0, appends = 0, merges = 0, optimisations = 0;
  double bytes = 0;
  const DWORD flags = rebuild ? REC_FLAG_TEXTINDEX_NOTADD : 0;
  const double t0 = NowMs();
  for (int copy = 0; copy < copies; copy++) {
    for (auto& row : rows) {
      CRecBase record;
      base.InitRecord(record);
      record.ModifyFieldStringByOrder(1, row.first.data(), (DWORD)row.first.size());
      record.ModifyFieldStringByOrder(2, row.second.data(), (DWORD)row.second.size());
      const WORD appendTimes = base.TextIndex_AppendTimes(), mergeTimes = base.TextIndex_MergeTimes();
      if (base.AddRecordByOrder(0, &record, flags) != DBERROR_NULL) {
        fprintf(stderr, "record %ld: %s\n", records + 1, (const char*)base.GetError());
        return 1;
      }
      records++;
      bytes += (double)(row.first.size() + row.second.size());
      if (records <= 25000) {
        // A flush counts one append; a merge sets the count back to 0 after
        // the flush that reached the start-merge count, and an optimisation
        // does the same to the merge count.
        const WORD after = base.TextIndex_AppendTimes();
        if (after >= appendTimes) {
          appends += after - appendTimes;
        } else {
          merges++;
          appends += base.TextIndex_StartMergeCount() - appendTimes + after;
        }
        if (base.TextIndex_MergeTimes() < mergeTimes) optimisations++;
      }
    }
  }
  const double t1 = NowMs();
  // The search reads the current index only: the rest is merged in at the
  // end (one by one) or the whole index made (rebuild).
  const DBERROR last = rebuild ? base.RebuildTextIndex(nullptr) : base.CompleteTextIndex(REC_FLAG_TEXTINDEX_FORCEMERGE, nullptr);
  if (last != DBERROR_NULL) {
    fprintf(stderr, "%s failed: %s\n", rebuild ? "rebuild" : "completing", (const char*)base.GetError());
    return 1;
  }
  const double t2 = NowMs();
  const double mb = bytes / (1 << 20);
  printf("BASEBUILD\trecords %ld\tmb %.1f\tadd_ms %.0f\tindex_ms %.0f\tmb_s %.2f\tindex_bytes %lld\tpeak_kb %ld\t%s\n",
         records, mb, t1 - t0, t2 - t1, mb / ((t2 - t0) / 1000.0), BaseIndexBytes(base), PeakKb(),
         rebuild ? "rebuild" : "one by one");
  if (!rebuild)
    printf("POLICY\tfirst %ld records\tappends %ld\tmerges %ld\toptimisations %ld\tlast_no %lu\n",
           records < 25000 ? records : 25000L, appends, merges, optimisations, (unsigned long)base.TextIndex_LastNo());
  base.Close(0);
  return 0;
}

int BaseQuery(const char* path, const char* queries) {
  CQBase base;
  if (base.Open(path, DB_OPEN_READONLY, nullptr, nullptr) != DBERROR_NULL) {
    fprintf(stderr, "cannot open %s: %s\n", path, (const char*)base.GetError());
    return 1;
  }
  int answered = 0, opened = 0;
  double total = 0, openTotal = 0;
  for (const QUERY& q : ReadQueries(queries)) {
    std::string expr = Expression(q);
    // What one opening costs, measured apart: SearchForText pays it again.
    double t = NowMs();
    delete base.OpenTextIndex(IDB_SEARCH);
    openTotal += NowMs() - t;
    opened++;
    t = NowMs();
    long hits = -1;
    SET_HASH h;
    if (!expr.empty()) {
      CString terms;
      CRecNoSet result;
      if (base.SearchForText(expr.c_str(), terms, result, nullptr) == DBERROR_NULL) {
        std::vector<DWORD> nos;
        result.GetAll(
            [](LONG_PTR value, RECNO& entry) {
              reinterpret_cast<std::vector<DWORD>*>(value)->push_back(entry.m_nNo);
              return 1;
            },
            reinterpret_cast<LONG_PTR>(&nos));
        hits = (long)nos.size();
        for (DWORD no : nos) h.Add(no);
      } else {
        fprintf(stderr, "query %d failed: %s\n", q.n, (const char*)base.GetError());
      }
    }
    const double ms = NowMs() - t;
    printf("Q\t%d\t%s\t%ld\t%016llx\t%.3f\t%s\n", q.n, q.kind.c_str(), hits, (unsigned long long)h.sum, ms,
           q.text.c_str());
    if (hits >= 0) {
      answered++;
      total += ms;
    }
  }
  printf("TOTAL\t%d\t%.3f\t%.1f\n", answered, total, total > 0 ? answered * 1000.0 / total : 0.0);
  printf("OPEN\t%d\t%.3f\n", opened, openTotal);
  base.Close(0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "build" && argc >= 4 && argc <= 6)
    return Build(argv[2], Folder(argv[3]), argc >= 5 ? atol(argv[4]) : 32, argc == 6 ? atol(argv[5]) : 0);
  if (cmd == "optimize" && argc >= 4 && argc <= 6)
    return Optimize(Folder(argv[2]), Folder(argv[3]), argc >= 5 ? argv[4] : nullptr,
                    argc == 6 ? (DWORD)atol(argv[5]) : 1024000);
  if (cmd == "query" && argc == 4) return Query(Folder(argv[2]), argv[3]);
  if (cmd == "basebuild" && argc >= 4) {
    bool rebuild = false;
    int copies = 1;
    for (int i = 4; i < argc; i++) {
      if (!strcmp(argv[i], "--rebuild")) rebuild = true;
      else if (!strcmp(argv[i], "--copies") && i + 1 < argc) copies = atoi(argv[++i]);
    }
    return BaseBuild(argv[2], argv[3], rebuild, copies < 1 ? 1 : copies);
  }
  if (cmd == "basequery" && argc == 4) return BaseQuery(argv[2], argv[3]);
  fprintf(stderr,
          "usage: qelftbench build CORPUS.gbk.tsv INDEX_DIR [BUFFER_MB [FLUSH_EVERY]] | query INDEX_DIR QUERIES |\n"
          "       optimize INDEX_DIR OUT_DIR [QUERIES [BUDGET_BYTES]] |\n"
          "       basebuild CORPUS.gbk.tsv BASE [--rebuild] [--copies N] | basequery BASE QUERIES\n");
  return 2;
}
