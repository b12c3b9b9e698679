// Linking dictionary words in GBK HTML, in MB/s: the link dictionary's scan
// (the plug-in's TranslateWord work) with dictionaries of 1k, 50k and 200k
// words and 0, 5 and 50 listed words, on 1 to 8 threads, beside a
// longest-match linker over std::unordered_map of the same words doing the
// same replacements. Then, as information, the engine's form on 8
// concurrent pages sharing the dictionary and under one exclusive lock.
//
// On 10 MB only one and eight threads run, as the peer takes long there.
//
//   linkdict_bench CORPUS_DIR    (corpus.gbk.tsv and words.gbk.txt from
//                                ../shared/bench/make-corpus.sh)
//   linkdict_bench               generated GBK text and words instead
//   linkdict_bench CORPUS_DIR engine    the engine's form only
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/benchclock.h"
#include "bench/corpusfile.h"
#include "bench/maplinker.h"
#include "script/bind/linkdict/linkdict.h"

namespace {

// Words of the list file (first column), lower-cased as the loader does.
std::vector<std::string> Words(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::string w = line.substr(0, line.find(' '));
    for (char& c : w)
      if (c >= 'A' && c <= 'Z') c += 32;
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

// MB/s of `threads` threads each running `work` over the text `rounds` times.
template <typename TWork>
double Rate(const std::string& text, int threads, int rounds, TWork work) {
  const double start = Now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int r = 0; r < rounds; ++r) work();
    });
  for (auto& t : pool) t.join();
  const double seconds = Now() - start;
  return double(text.size()) * threads * rounds / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::mt19937 random(12345);
  std::vector<std::string> bodies, words;
  if (argc > 1) {
    bodies = CorpusBodies(std::string(argv[1]) + "/corpus.gbk.tsv");
    words = Words(std::string(argv[1]) + "/words.gbk.txt");
  }
  if (bodies.empty() || words.size() < 200000) {
    printf("no corpus given or found: generated GBK text and words\n");
    bodies.clear();
    for (int i = 0; i < 2000; ++i) bodies.push_back(Generated(2000, random));
    std::unordered_set<std::string> seen;
    words.clear();
    while (words.size() < 210000) {
      std::string w = Generated(2 * (2 + random() % 3), random);
      if (w.find("，") == std::string::npos && seen.insert(w).second) words.push_back(w);
    }
  }
  std::shuffle(words.begin(), words.end(), random);
  const std::vector<std::string> listPool(words.end() - 50, words.end());

  // ratio: our time over the peer's on the same work (below 1: we are faster).
  const bool engineOnly = argc > 2 && std::string(argv[2]) == "engine";
  if (!engineOnly)
    printf("%-6s %-7s %-5s %-7s %12s %12s %7s\n", "text", "dict", "list", "threads", "ours MB/s", "map MB/s",
           "ratio");
  const std::vector<size_t> textSizes =
      engineOnly ? std::vector<size_t>{} : std::vector<size_t>{size_t(1) << 20, size_t(10) << 20};
  for (size_t textBytes : textSizes) {
    const std::string text = Html(bodies, textBytes);
    const int rounds = 1;
    for (size_t dictSize : {size_t(1000), size_t(50000), size_t(200000)}) {
      LinkDictionary dictionary;
      MapLinker peer(FORMATS);
      for (size_t i = 0; i < dictSize; ++i) {
        const std::string link = "/w/" + std::to_string(i) + ".htm";
        if (WordTrie* node = dictionary.Insert(words[i].c_str(), 3)) {
          auto* entry = static_cast<LinkDictionary*>(node);
          if (entry->Links().empty()) entry->AddLink(link);
        }
        peer.links.emplace(words[i], link);
        peer.AddLength(words[i].size());
      }
      for (size_t listSize : {size_t(0), size_t(5), size_t(50)}) {
        std::string list;
        peer.listed.clear();
        for (size_t i = 0; i < listSize; ++i) {
          list += listPool[i] + " ";
          peer.listed.insert(listPool[i]);
          peer.AddLength(listPool[i].size());
        }
        // The peer is slow on 10 MB: there, one and eight threads only.
        const std::vector<int> threadCounts =
            textBytes > (size_t(1) << 20) ? std::vector<int>{1, 8} : std::vector<int>{1, 2, 4, 8};
        for (int threads : threadCounts) {
          const double ours = Rate(text, threads, rounds, [&] {
            WordTrie listed;
            EnterWordList(listed, list, " ", 7, LINK_PLUGIN);
            std::string out = LinkText(text.c_str(), &dictionary, listed, FORMATS, 7, LINK_PLUGIN);
            if (out.size() < text.size()) abort();
          });
          const double map = Rate(text, threads, rounds, [&] {
            std::string out = peer.Link(text);
            if (out.size() < text.size()) abort();
          });
          printf("%-6s %-7zu %-5zu %-7d %12.1f %12.1f %7.2f\n", textBytes > (size_t(1) << 20) ? "10MB" : "1MB",
                 dictSize, listSize, threads, ours, map, map / ours);
          fflush(stdout);
        }
      }
    }
  }

  // The engine's form: 8 pages at once on a 50k-word dictionary of the
  // simpler trie, under the shared lock and under one exclusive lock.
  const std::string text = Html(bodies, size_t(1) << 20);
  LinkDictionary simple(WordTrie::TRIE_SIMPLE);
  MapLinker peer(FORMATS);
  for (size_t i = 0; i < 50000; ++i) {
    const std::string link = "/w/" + std::to_string(i) + ".htm";
    if (WordTrie* node = simple.Insert(words[i].c_str(), 3)) static_cast<LinkDictionary*>(node)->AddLink(link);
    peer.links.emplace(words[i], link);
    peer.AddLength(words[i].size());
  }
  std::shared_mutex shared;
  std::mutex exclusive;
  auto page = [&] {
    WordTrie listed(WordTrie::TRIE_SIMPLE);
    return LinkText(text.c_str(), &simple, listed, FORMATS, 7, LINK_ENGINE);
  };
  const double reader = Rate(text, 8, 4, [&] {
    std::shared_lock<std::shared_mutex> hold(shared);
    page();
  });
  const double single = Rate(text, 8, 4, [&] {
    std::lock_guard<std::mutex> hold(exclusive);
    page();
  });
  const double map = Rate(text, 8, 1, [&] { peer.Link(text); });
  printf("\nengine form, 8 pages, 1MB, 50k words (information): shared as the engine shares it %.1f MB/s, one exclusive lock "
         "%.1f MB/s, unordered_map linker %.1f MB/s\n",
         reader, single, map);
  return 0;
}
