// Term dictionary against std::unordered_map on the same words in one run:
// insert and look-up rates of the in-memory table, look-ups in the sorted
// file, the perfect-hash build for several sizes beside building a map of
// the same keys, and the checks of a 500,000-word dictionary.
//
//   dict_bench [words.gbk.txt]   (also QEL_WORDS=path; a "word freq tag"
//                                 list such as the benchmark corpus gives)
#include "bench/benchclock.h"
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fulltext/dict/perfecthash.h"
#include "fulltext/dict/termdict.h"

namespace {

// Distinct GB2312 words of 2 to 4 ideographs, drawn from a seed.
std::vector<std::string> GeneratedWords(size_t count, unsigned seed) {
  // A given seed yields the same words on each run with the same library. Repeats are drawn again
  // until count distinct words exist, so count must stay below the number of possible words. A
  // word has 4 to 8 bytes, none of them zero, and can therefore be passed on as a C string.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> lead(0xB0, 0xF7), trail(0xA1, 0xFE), chars(2, 4);
  std::unordered_set<std::string> seen;
  seen.reserve(count * 2);
  std::vector<std::string> out;
  out.reserve(count);
  while (out.size() < count) {
    std::string w;
    for (int n = chars(rng); n > 0; n--) {
      w.push_back((char)lead(rng));
      w.push_back((char)trail(rng));
    }
    if (seen.insert(w).second) out.push_back(w);
  }
  return out;
}

std::vector<std::string> ListWords(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  std::unordered_set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    // Only the text before the first space counts: "abc 12 n" gives "abc". Without a space find
    // returns npos and substr takes the whole line, which is why a carriage return may need
    // trimming. The first of equal words is kept, and a file that cannot be read gives an empty
    // list.
    std::string w = line.substr(0, line.find(' '));
    while (!w.empty() && (w.back() == '\r' || w.back() == '\n')) w.pop_back();
    if (!w.empty() && seen.insert(w).second) out.push_back(w);
  }
  return out;
}

// Words of the same shape that are not in `words`.
std::vector<std::string> NonWords(const std::vector<std::string>& words, size_t count, unsigned seed) {
  std::unordered_set<std::string> present(words.begin(), words.end());
  std::vector<std::string> out;
  // Half as many again are drawn to make up for those that turn out to be present. The seed must
  // differ from that of `words`: the same seed would repeat them first, and for a million words
  // only the extra 500,000 would be left.
  for (const std::string& w : GeneratedWords(count + count / 2, seed)) {
    if (!present.count(w)) out.push_back(w);
    if (out.size() == count) break;
  }
  return out;
}

struct Rate {
  // Filled with elapsed seconds; PrintRate turns them into rates. A million operations in 0.5 s
  // print as 2.00 Mop/s, and if the map took 1.0 s the last figure is 2.00, so above 1 means QEL
  // is faster.
  double ours, peer;
};

void PrintRate(const char* what, size_t ops, Rate seconds) {
  printf("  %-34s QEL %8.2f Mop/s   unordered_map %8.2f Mop/s   QEL speed / map speed %.2f\n", what, ops / seconds.ours / 1e6,
         ops / seconds.peer / 1e6, seconds.peer / seconds.ours);
}

void RunWordSet(const char* name, const std::vector<std::string>& words, const std::string& dir) {
  printf("%s: %zu words\n", name, words.size());
  std::vector<std::string> misses = NonWords(words, words.size(), 4242);
  std::string path = dir + "/bench.cdc";

  CDict_HashTable dict;
  dict.Create(path.c_str(), false);
  std::unordered_map<std::string, DICT_ENTRYHEAD> map;

  Rate insert;
  double t = Now();
  // Raising a counter in the returned head makes both sides reach the entry itself, not just its
  // place in the table.
  for (const std::string& w : words) dict.Add(w.c_str())->postingBytes++;
  insert.ours = Now() - t;
  t = Now();
  for (const std::string& w : words) map[w].postingBytes++;
  insert.peer = Now() - t;
  PrintRate("insert", words.size(), insert);

  Rate hit, miss;
  // Adding up the results keeps the compiler from dropping the look-ups, and checks them too: both
  // tables find each word once and the absent words add nothing, so a million words must give
  // 2,000,000.
  size_t found = 0;
  t = Now();
  for (const std::string& w : words) found += dict.Find(w.c_str()) != nullptr;
  hit.ours = Now() - t;
  t = Now();
  for (const std::string& w : words) found += map.find(w) != map.end();
  hit.peer = Now() - t;
  PrintRate("look-up, present", words.size(), hit);
  t = Now();
  for (const std::string& w : misses) found += dict.Find(w.c_str()) != nullptr;
  miss.ours = Now() - t;
  t = Now();
  for (const std::string& w : misses) found += map.find(w) != map.end();
  miss.peer = Now() - t;
  PrintRate("look-up, absent", misses.size(), miss);

  t = Now();
  // Must follow the in-memory measurements, since it sorts the table they ran on; Close then
  // writes the sorted file whose size is printed.
  int tries = dict.Seriation();
  double seriation = Now() - t;
  t = Now();
  bool saved = dict.Close();
  double save = Now() - t;
  printf("  sorting with perfect hash %.3f s (tries %d), sorted file written %.3f s (%s, %lld bytes)\n", seriation,
         tries, save, saved ? "ok" : "FAILED", (long long)std::filesystem::file_size(path));

  // The sorted file: three g reads and one entry read per word.
  dict.Open(path.c_str(), true, false);
  dict.LoadHash();
  Rate file;
  size_t onDisk = 0;
  LONG index;
  t = Now();
  // The dictionary now answers from the reopened file, while the map it is compared with is still
  // the one in memory.
  for (const std::string& w : words) onDisk += dict.FindEntry(w.c_str(), index) != nullptr;
  file.ours = Now() - t;
  t = Now();
  for (const std::string& w : words) onDisk += map.find(w) != map.end();
  file.peer = Now() - t;
  PrintRate("look-up in the sorted file", words.size(), file);
  printf("  (found %zu of %zu in memory, %zu of %zu on disk)\n", found, 2 * words.size(), onDisk,
         2 * words.size());
  dict.Close();
  std::filesystem::remove(path);
}

void PerfectHashTimes() {
  printf("perfect hash build (sorted generated words) beside an unordered_map of the same keys:\n");
  std::vector<std::string> all = GeneratedWords(1000000, 77);
  for (size_t n : {1ul, 10ul, 200ul, 100000ul, 1000000ul}) {
    // Each size takes the first n words of one list, so a larger set contains the smaller ones.
    std::vector<std::string> keys(all.begin(), all.begin() + n);
    std::sort(keys.begin(), keys.end());
    std::vector<const void*> p;
    // These pointers lead into the strings of keys, so keys is sorted beforehand and must not
    // change while p is in use.
    for (const std::string& k : keys) p.push_back(k.c_str());
    CPerfectHash builder;
    std::unique_ptr<CHashFunction> fn;
    double t = Now();
    int tries = builder.Build((LONG)n, p.data(), false, fn);
    double ours = Now() - t;
    t = Now();
    std::unordered_map<std::string, LONG> map;
    for (size_t i = 0; i < n; i++) map.emplace(keys[i], (LONG)i);
    double peer = Now() - t;
    size_t right = 0;
    // The keys are sorted, so a correct function maps each to its own position. If the build gave
    // no function, right stays 0 and the line says WRONG.
    if (fn)
      for (size_t i = 0; i < n; i++) right += fn->Evaluate((const BYTE*)keys[i].data(), (int)keys[i].size()) == i;
    printf("  n %8zu  m %8d  tries %3d  build %10.6f s   unordered_map %10.6f s   map time / build time %.2f   %s\n", n,
           fn ? fn->m_tableSize : 0, tries, ours, peer, peer / ours, right == n ? "every key on its index" : "WRONG");
  }
}

// The 500,000-word dictionary: growth sizes, every word found with its
// head after sorting, a million non-words absent, the predicted file size.
void CheckLargeDictionary(const std::string& dir) {
  const size_t n = 500000;
  std::vector<std::string> words = GeneratedWords(n, 500);
  std::string path = dir + "/large.cdc";
  CDict_HashTable dict;
  dict.Create(path.c_str(), false);
  LONG expectedBuckets = DICT_INITIAL_BUCKETS;
  bool growthOk = true;
  for (size_t i = 0; i < n; i++) {
    DICT_ENTRYHEAD* h = dict.Add(words[i].c_str());
    // Each head gets values derived from its position, so a head that ends up with the wrong word
    // after sorting is noticed. The pointer is used before the next Add, which may grow the table.
    h->postingBytes = (LONG)i + 1;
    h->newestEntry = i * 3;
    // Replays the growth rule beside the table: it grows as soon as more than half the buckets are
    // used. With 1,000 buckets the 500th word changes nothing and the 501st calls for GrownSize.
    // Comparing after each word also catches growth that comes too early or too late.
    if ((LONG)(i + 1) > expectedBuckets / 2) expectedBuckets = CDict_HashTable::GrownSize(expectedBuckets);
    growthOk &= dict.GetBucketCount() == expectedBuckets;
  }
  int tries = dict.Seriation();
  dict.Close();

  std::set<unsigned char> bytes;
  size_t longest = 0;
  for (const std::string& w : words) {
    bytes.insert(w.begin(), w.end());
    longest = std::max(longest, w.size());
  }
  // The size follows from the words alone: 12 bytes for each pair of distinct byte value and
  // position, 4 for each slot of the hash table, and entries of equal width, padded to the longest
  // word. With 94 byte values and 8 positions the first part is 94 * 8 * 12 = 9,024 bytes.
  long long predicted = DICT_FILEHEAD_SIZE + DICT_HASHHEAD_SIZE + (long long)bytes.size() * longest * 12 +
                        DICT_CLASSMAP_SIZE + 4LL * CHashFunction::TableSizeFor((LONG)n) +
                        (long long)n * (longest + DICT_ENTRY_EXTRA);
  long long size = (long long)std::filesystem::file_size(path);

  dict.Open(path.c_str(), true, false);
  dict.LoadHash();
  size_t found = 0;
  LONG index;
  for (size_t i = 0; i < n; i++) {
    DICT_ENTRYHEAD* h = dict.FindEntry(words[i].c_str(), index);
    // The word must be found and must also carry the two values given to it before sorting.
    found += h && h->postingBytes == (LONG)i + 1 && h->newestEntry == i * 3;
  }
  size_t falsePositives = 0;
  std::vector<std::string> misses = NonWords(words, 1000000, 501);
  for (const std::string& w : misses) falsePositives += dict.FindEntry(w.c_str(), index) != nullptr;
  dict.Close();
  printf("500,000 words: growth %s (last %d buckets), tries %d, %zu found with their heads, "
         "%zu of %zu non-words reported present, file %lld bytes, predicted %lld: %s\n",
         growthOk ? "as specified" : "WRONG", expectedBuckets, tries, found, falsePositives, misses.size(), size,
         predicted,
         growthOk && found == n && falsePositives == 0 && size == predicted ? "PASS" : "FAIL");
  std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/dict_bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string dir = pattern;

  // The argument wins over the environment variable. Without either, only the generated words are
  // measured.
  const char* listPath = argc > 1 ? argv[1] : getenv("QEL_WORDS");
  if (listPath) {
    std::vector<std::string> real = ListWords(listPath);
    if (!real.empty())
      RunWordSet("word list", real, dir);
    else
      printf("word list %s: no words read\n", listPath);
  }
  RunWordSet("generated GBK words", GeneratedWords(1000000, 1), dir);
  PerfectHashTimes();
  CheckLargeDictionary(dir);
  std::filesystem::remove_all(dir);
  return 0;
}
