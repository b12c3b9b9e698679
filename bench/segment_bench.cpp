// Segmentation and term production of the full-text engine over a Chinese
// corpus, in MB/s of GBK text: run splitting alone, indexing terms in bigram
// mode and in dictionary mode (each term found or added in the index's
// tables), and the same texts segmented for searching (each term looked up in
// the sorted tables on disk). The peer is a plain std:: loop over the same
// records in UTF-8: runs of one class, overlapping bigrams counted in an
// std::unordered_map, and every dictionary word at every position found in an
// std::unordered_set of the same word list.
//
//   segment_bench CORPUS_DIR    (corpus.gbk.tsv, corpus.utf8.tsv, words.*.txt
//                               from ../shared/bench/make-corpus.sh)
//   segment_bench               generated GBK text instead, no dictionary peer
#include "bench/benchclock.h"
#include "bench/corpusfile.h"
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fulltext/dict/termdict.h"
#include "fulltext/index/indexrecords.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/index/textsegmenter.h"

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Bytes(const std::vector<std::string>& docs) {
  size_t n = 0;
  for (const std::string& d : docs) n += d.size();
  return n;
}

// Generated GBK: ideographs of the GB2312 first level, some ASCII words.
std::vector<std::string> GeneratedDocs() {
  std::mt19937 rng(7);
  std::vector<std::string> docs(8000);
  for (std::string& d : docs) {
    for (int i = 0; i < 800; i++) {
      if (rng() % 10 == 0) {
        d += " word";
        d.push_back((char)('a' + rng() % 26));
        d += ' ';
      } else {
        d.push_back((char)(0xB0 + rng() % 40));
        d.push_back((char)(0xA1 + rng() % 94));
      }
    }
  }
  return docs;
}

// ---- QEL -----------------------------------------------------------------------

struct Figures {
  double seconds = 0;
  size_t terms = 0;
};

std::unique_ptr<CTextIndexCore> Create(const std::string& folder, const TEXT_INDEX_INFO& info, const char* userList,
                                       double& seconds) {
  TEXT_FIELD_ITEM field;
  field.fieldNo = 1;
  field.fieldWidth = 0x7FFFFFFF;
  field.posIndex = 1;
  auto core = std::make_unique<CTextIndexCore>();
  double start = Now();
  int rc = core->Open(folder.c_str(), "bench", "", userList, "", info, TEXTCORE_CREATE, 1, &field);
  seconds = Now() - start;
  if (rc) {
    fprintf(stderr, "creating the index failed: %d\n", rc);
    exit(1);
  }
  return core;
}

Figures Produce(CTextSegmenter& seg, const std::vector<std::string>& docs, bool query = false) {
  Figures f;
  TEXT_TERM term;
  double start = Now();
  for (const std::string& d : docs) {
    if (query)
      seg.StartQuery(d.data(), (int)d.size());
    else
      seg.StartText(d.data(), (int)d.size());
    while (seg.NextTerm(term)) f.terms++;
  }
  f.seconds = Now() - start;
  return f;
}

Figures SplitOnly(CTextSegmenter& seg, const std::vector<std::string>& docs) {
  Figures f;
  double start = Now();
  for (const std::string& d : docs) {
    seg.StartText(d.data(), (int)d.size());
    f.terms += seg.GetRunCount();
  }
  f.seconds = Now() - start;
  return f;
}

// ---- the std:: peer over UTF-8 -------------------------------------------------

// Code point at p (length in len); malformed bytes count as one.
inline unsigned Decode(const unsigned char* p, size_t left, int& len) {
  unsigned c = p[0];
  if (c < 0x80 || left < 2) return len = 1, c;
  if ((c & 0xE0) == 0xC0) return len = 2, ((c & 0x1F) << 6) | (p[1] & 0x3F);
  if ((c & 0xF0) == 0xE0 && left >= 3) return len = 3, ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  if ((c & 0xF8) == 0xF0 && left >= 4)
    return len = 4, ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  return len = 1, c;
}

// 0 ideograph, 3 letter or digit, 4 other, 6 separator.
inline int ClassOf(unsigned c) {
  if (c == ' ' || c == '\r' || c == '\n' || c == 0x3000) return 6;
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 3;
  if (c >= 0x3400 && c <= 0x9FFF) return 0;
  return 4;
}

struct PeerRun {
  size_t start, end;  // bytes [start, end)
  int cls;
  size_t chars;
};

void PeerRuns(const std::string& d, std::vector<PeerRun>& runs) {
  runs.clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data());
  int prev = -1;
  for (size_t i = 0; i < d.size();) {
    int len;
    int cls = ClassOf(Decode(p + i, d.size() - i, len));
    if (cls == prev) {
      runs.back().end = i + len;
      runs.back().chars++;
    } else if (cls == 6) {
      prev = -1;
    } else {
      runs.push_back(PeerRun{i, i + len, cls, 1});
      prev = cls;
    }
    i += len;
  }
}

Figures PeerSplit(const std::vector<std::string>& docs) {
  Figures f;
  std::vector<PeerRun> runs;
  double start = Now();
  for (const std::string& d : docs) {
    PeerRuns(d, runs);
    f.terms += runs.size();
  }
  f.seconds = Now() - start;
  return f;
}

// Overlapping bigrams of ideograph runs (and the run's first character),
// letter words, one term per other character; each counted in a map.
Figures PeerBigrams(const std::vector<std::string>& docs) {
  Figures f;
  std::unordered_map<std::string, int> table;
  std::vector<PeerRun> runs;
  std::vector<size_t> at;
  double start = Now();
  for (const std::string& d : docs) {
    PeerRuns(d, runs);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data());
    for (const PeerRun& r : runs) {
      if (r.cls == 0) {
        at.clear();
        for (size_t i = r.start; i < r.end;) {
          int len;
          Decode(p + i, r.end - i, len);
          at.push_back(i);
          i += len;
        }
        at.push_back(r.end);
        if (r.chars >= 2) table[d.substr(at[0], at[1] - at[0])]++, f.terms++;
        for (size_t k = 0; k + 1 < at.size(); k++) {
          size_t stop = k + 2 < at.size() ? at[k + 2] : at[k + 1];
          table[d.substr(at[k], stop - at[k])]++;
          f.terms++;
        }
      } else if (r.cls == 3) {
        table[d.substr(r.start, std::min<size_t>(16, r.end - r.start))]++;
        f.terms++;
      } else {
        for (size_t i = r.start; i < r.end;) {
          int len;
          Decode(p + i, r.end - i, len);
          table[d.substr(i, len)]++;
          f.terms++;
          i += len;
        }
      }
    }
  }
  f.seconds = Now() - start;
  return f;
}

// Every word of the list that starts at each ideograph of a run (lengths
// tried from the longest word down), letter words, other characters.
Figures PeerDictionary(const std::vector<std::string>& docs, const std::unordered_set<std::string_view>& words,
                       size_t longest) {
  Figures f;
  std::unordered_map<std::string, int> table;
  std::vector<PeerRun> runs;
  std::vector<size_t> at;
  double start = Now();
  for (const std::string& d : docs) {
    PeerRuns(d, runs);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data());
    for (const PeerRun& r : runs) {
      if (r.cls != 0) {
        table[d.substr(r.start, std::min<size_t>(16, r.end - r.start))]++;
        f.terms++;
        continue;
      }
      at.clear();
      for (size_t i = r.start; i < r.end;) {
        int len;
        Decode(p + i, r.end - i, len);
        at.push_back(i);
        i += len;
      }
      at.push_back(r.end);
      for (size_t k = 0; k + 1 < at.size(); k++) {
        table[d.substr(at[k], at[k + 1] - at[k])]++;  // the single character
        f.terms++;
        for (size_t n = std::min(longest, at.size() - 1 - k); n >= 2; n--) {
          std::string_view w(d.data() + at[k], at[k + n] - at[k]);
          if (words.count(w)) {
            table[std::string(w)]++;
            f.terms++;
          }
        }
      }
    }
  }
  f.seconds = Now() - start;
  return f;
}

void Line(const char* what, size_t ourBytes, const Figures& ours, size_t peerBytes, const Figures* peer) {
  double oursMb = ourBytes / 1e6 / ours.seconds;
  if (!peer) {
    printf("%-34s qel %7.1f MB/s (%9zu terms)\n", what, oursMb, ours.terms);
    return;
  }
  printf("%-34s qel %7.1f MB/s (%9zu terms)   std:: utf-8 %7.1f MB/s (%9zu terms)   qel time / peer time %.2f\n", what,
         oursMb, ours.terms, peerBytes / 1e6 / peer->seconds, peer->terms, ours.seconds / peer->seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus = argc > 1 ? argv[1] : "";
  std::vector<std::string> gbk, utf8;
  std::string wordList;
  if (!corpus.empty()) {
    gbk = CorpusBodies(corpus + "/corpus.gbk.tsv");
    utf8 = CorpusBodies(corpus + "/corpus.utf8.tsv");
    wordList = corpus + "/words.gbk.txt";
  }
  bool real = !gbk.empty() && gbk.size() == utf8.size();
  if (!real) {
    printf("no corpus given or found: generated GBK text, no peer\n");
    gbk = GeneratedDocs();
    utf8.clear();
    wordList.clear();
  }
  size_t gbkBytes = Bytes(gbk), utf8Bytes = Bytes(utf8);
  printf("%zu records, %.1f MB GBK, %.1f MB UTF-8\n", gbk.size(), gbkBytes / 1e6, utf8Bytes / 1e6);

  char pattern[] = "/tmp/segbench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string folder = std::string(pattern) + "/";

  // Bigram mode.
  TEXT_INDEX_INFO bigram;
  bigram.recNoBits = 20;
  bigram.fieldNoBits = 8;
  bigram.ideographBigrams = 1;
  double setup;
  auto core = Create(folder, bigram, "", setup);
  CTextSegmenter& seg = *core->GetSegmenter();
  Figures split = SplitOnly(seg, gbk);
  Figures index = Produce(seg, gbk);
  LONG bigramWords = core->GetWordTable()->GetWordCount();
  double finish = Now();
  core->Finish();
  TEXT_INDEX_INFO info = core->GetInfo();
  core.reset();
  finish = Now() - finish;
  CTextIndexCore searchCore;
  searchCore.Open(folder.c_str(), "bench", "", "", "", info, TEXTCORE_SEARCH, 0, nullptr);
  CTextSegmenter searchSeg(&searchCore, info);
  Figures search = Produce(searchSeg, gbk);

  Figures peerSplit, peerBigrams;
  if (real) {
    peerSplit = PeerSplit(utf8);
    peerBigrams = PeerBigrams(utf8);
  }
  Line("runs only", gbkBytes, split, utf8Bytes, real ? &peerSplit : nullptr);
  Line("bigram mode, indexing", gbkBytes, index, utf8Bytes, real ? &peerBigrams : nullptr);
  Line("bigram mode, searching", gbkBytes, search, 0, nullptr);
  printf("  (sorting the %ld-word table and saving it: %.2f s)\n", (long)bigramWords, finish);

  if (!real) return 0;

  // Dictionary mode: single characters and every dictionary word.
  TEXT_INDEX_INFO dict;
  dict.recNoBits = 20;
  dict.fieldNoBits = 8;
  dict.singleIdeographs = 1;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  core = Create(folder, dict, wordList.c_str(), setup);
  LONG dictWords = core->GetWordTable() ? core->GetWordTable()->GetWordCount() : 0;
  Figures dindex = Produce(*core->GetSegmenter(), gbk);
  core->Finish();
  info = core->GetInfo();
  core.reset();
  CTextIndexCore dsearchCore;
  dsearchCore.Open(folder.c_str(), "bench", "", "", "", info, TEXTCORE_SEARCH, 0, nullptr);
  CTextSegmenter dsearchSeg(&dsearchCore, info);
  Figures dsearch = Produce(dsearchSeg, gbk);

  // The peer's word list: the first field of every line of the UTF-8 list.
  std::string list = ReadWhole(corpus + "/words.utf8.txt");
  std::unordered_set<std::string_view> words;
  size_t longest = 0;
  for (size_t i = 0; i < list.size();) {
    size_t end = list.find('\n', i);
    if (end == std::string::npos) end = list.size();
    size_t sp = list.find(' ', i);
    if (sp > end) sp = end;
    std::string_view w(list.data() + i, sp - i);
    size_t chars = 0;
    for (unsigned char c : w) chars += (c & 0xC0) != 0x80;
    if (chars >= 2) {
      words.insert(w);
      longest = std::max(longest, chars);
    }
    i = end + 1;
  }
  Figures peerDict = PeerDictionary(utf8, words, longest);
  printf("dictionary: %ld entries after loading the list in %.2f s (std:: set: %zu words)\n", (long)dictWords, setup,
         words.size());
  Line("dictionary mode, indexing", gbkBytes, dindex, utf8Bytes, &peerDict);
  Line("dictionary mode, searching", gbkBytes, dsearch, 0, nullptr);
  std::filesystem::remove_all(folder);
  return 0;
}
