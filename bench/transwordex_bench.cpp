// TransWordEx in ms per call on 1 MB of GBK HTML with about 1,000
// highlighted occurrences: plain, and in the line summary, context and
// anchor modes, beside the linking benchmarks' std::unordered_map
// longest-match linker (bench/maplinker.h) highlighting the same words in
// the same text, which is the cost of linking alone.
//
//   transwordex_bench CORPUS_DIR   (corpus.gbk.tsv and words.gbk.txt from
//                                  ../shared/bench/make-corpus.sh)
//   transwordex_bench              generated GBK text and words instead
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "JysPlugin/QelTrans/transwordex.h"
#include "bench/benchclock.h"
#include "bench/corpusfile.h"
#include "bench/maplinker.h"

namespace {

constexpr size_t TEXT_BYTES = size_t(1) << 20;
constexpr size_t HITS = 1000;
constexpr int CALLS = 10;

std::vector<std::string> Words(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const std::string w = line.substr(0, line.find(' '));
    if (w.size() == 4 && static_cast<unsigned char>(w[0]) >= 0xB0) out.push_back(w);  // two hanzi
  }
  return out;
}

// Occurrences of `word` at character starts of `text`, outside tags.
size_t Count(const std::string& text, const std::string& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
  return count;
}

template <typename TWork>
double MsPerCall(TWork work) {
  work();  // warm
  const double start = Now();
  for (int i = 0; i < CALLS; ++i) work();
  return (Now() - start) * 1000 / CALLS;
}

}  // namespace

int main(int argc, char** argv) {
  std::mt19937 random(12345);
  std::vector<std::string> bodies, words;
  if (argc > 1) {
    bodies = CorpusBodies(std::string(argv[1]) + "/corpus.gbk.tsv");
    words = Words(std::string(argv[1]) + "/words.gbk.txt");
  }
  if (bodies.empty() || words.size() < 5000) {
    std::printf("no corpus given or found: generated GBK text and words\n");
    bodies.clear();
    for (int i = 0; i < 2000; ++i) bodies.push_back(Generated(2000, random));
    words.clear();
    for (int i = 0; i < 20000; ++i) words.push_back(Generated(4, random).substr(0, 4));
  }
  const std::string text = Html(bodies, TEXT_BYTES);
  // Words of a few dozen occurrences each until about 1,000 in all.
  std::shuffle(words.begin(), words.end(), random);
  std::string list;
  MapLinker peer(FORMATS);
  std::vector<std::string> chosen;
  size_t expected = 0;
  for (size_t i = 0; i < words.size() && expected < HITS; ++i) {
    const size_t n = Count(text, words[i]);
    if (n < 5 || n > 60) continue;
    chosen.push_back(words[i]);
    expected += n;
  }
  for (const std::string& w : chosen) {
    list += w + " ";
    peer.listed.insert(w);
    peer.AddLength(w.size());
  }
  const auto call = [&](int32_t flags) {
    char* out = TransWordEx(text.c_str(), list.c_str(), flags, "", nullptr, nullptr, nullptr);
    std::string copy(out);
    std::free(out);
    return copy;
  };
  const std::string plain = call(7);
  size_t hits = 0;
  for (size_t at = plain.find("<font color=red>"); at != std::string::npos; at = plain.find("<font color=red>", at + 1))
    ++hits;
  std::printf("text %.2f MB, %zu listed words, %zu highlighted occurrences; ratio: our time over the map linker's\n",
              text.size() / 1e6, chosen.size(), hits);
  const double map = MsPerCall([&] {
    if (peer.Link(text).size() < text.size()) std::abort();
  });
  std::printf("%-14s %10s %10s %7s %12s\n", "mode", "ours ms", "map ms", "ratio", "output MB");
  struct Mode {
    const char* name;
    int32_t flags;
  };
  for (const Mode& mode : {Mode{"plain", 7}, Mode{"line 0x20", 7 | 0x20}, Mode{"context 0x400", 7 | 0x400},
                           Mode{"anchor 0x40", 7 | 0x40}}) {
    size_t size = 0;
    const double ours = MsPerCall([&] { size = call(mode.flags).size(); });
    std::printf("%-14s %10.2f %10.2f %7.2f %12.2f\n", mode.name, ours, map, ours / map, size / 1e6);
  }
  return 0;
}
