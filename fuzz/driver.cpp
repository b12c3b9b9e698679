// The fuzz driver of make test: runs one target's LLVMFuzzerTestOneInput over
// its seed inputs, then over inputs mutated from them (bit flips, interesting
// bytes, inserted and dropped runs, copied runs, splices of two seeds, HTTP and
// form tokens). The generator's seed is printed and replays the same inputs.
// An input that kills the process under a sanitizer, or that takes longer than
// --max-seconds (a cost that grows with the square of the input), is written
// to a file.
//
//   NAME_fuzz [--mutations N] [--seed S] [--max-size B] [--max-seconds T] PATH...
//   PATH is a seed file or a folder of them. With one file and no
//   --mutations it runs that file alone (as AFL++ runs a target with @@).
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

const std::string* g_current = nullptr;
const char* g_name = "fuzz";

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void SaveCurrent() {
  if (g_current == nullptr) return;
  std::string path = std::string("crash-") + g_name + ".bin";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(g_current->data(), 1, g_current->size(), f);
    std::fclose(f);
    std::fprintf(stderr, "fuzz: the input that failed is in %s\n", path.c_str());
  }
}

// splitmix64: small, and the same sequence on every machine.
struct CRandom {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
};

const char* const kTokens[] = {
    "\r\n",   "\r\n\r\n", "\n",      " ",        ":",          "?",          "&",        "=",
    "%",      "%00",      "%zz",     "+",        ";",          ",",          "--",       "\"",
    "0\r\n\r\n", "chunked", "Content-Length: ", "Transfer-Encoding: chunked\r\n", "Host: x\r\n",
    "Expect: 100-continue\r\n", "Connection: close\r\n", "boundary=", "multipart/form-data",
    "Content-Disposition: form-data; name=\"a\"; filename=\"b\"\r\n", "HTTP/1.1", "HTTP/1.0",
    "\xff",   "\x80",     "\xd6\xd0", "99999999999999999999", "-1", "ffffffff",
};

void Mutate(std::string& s, const std::vector<std::string>& seeds, CRandom& r, size_t maxSize) {
  const int steps = 1 + static_cast<int>(r.Below(4));
  for (int i = 0; i < steps; ++i) {
    const size_t pos = r.Below(s.size() + 1);
    switch (r.Below(8)) {
      case 0:  // flip a bit
        if (!s.empty()) s[r.Below(s.size())] ^= static_cast<char>(1u << r.Below(8));
        break;
      case 1: {  // an interesting byte
        static const char kBytes[] = {0, '\r', '\n', ' ', '\t', '-', '?', '%', ':', ';', '"', '\x7f', '\xff'};
        if (!s.empty()) s[r.Below(s.size())] = kBytes[r.Below(sizeof kBytes)];
        break;
      }
      case 2:  // drop a run
        if (!s.empty()) s.erase(pos == s.size() ? pos - 1 : pos, 1 + r.Below(std::min<size_t>(64, s.size())));
        break;
      case 3:  // a token
        s.insert(pos, kTokens[r.Below(sizeof kTokens / sizeof kTokens[0])]);
        break;
      case 4: {  // copy a run elsewhere, sometimes many times
        if (s.empty()) break;
        size_t from = r.Below(s.size()), len = 1 + r.Below(std::min<size_t>(32, s.size() - from));
        std::string run = s.substr(from, len);
        size_t times = r.Below(4) == 0 ? 1 + r.Below(200) : 1;
        std::string many;
        for (size_t t = 0; t < times; ++t) many += run;
        s.insert(pos, many);
        break;
      }
      case 5: {  // splice with another seed
        const std::string& other = seeds[r.Below(seeds.size())];
        size_t cut = r.Below(other.size() + 1);
        s = s.substr(0, pos) + other.substr(cut);
        break;
      }
      case 6:  // cut short
        s.resize(pos);
        break;
      default: {  // a number changed
        size_t digit = s.find_first_of("0123456789", pos);
        if (digit != std::string::npos) s[digit] = static_cast<char>('0' + r.Below(10));
        break;
      }
    }
  }
  if (s.size() > maxSize) s.resize(maxSize);
}

void AddSeeds(const std::string& path, std::vector<std::string>& seeds, std::vector<std::string>& names) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "fuzz: no %s\n", path.c_str());
    std::exit(2);
  }
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> files;
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') files.push_back(path + "/" + e->d_name);
      ::closedir(d);
    }
    std::sort(files.begin(), files.end());  // the same order everywhere, for the replay
    for (const auto& f : files) AddSeeds(f, seeds, names);
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  seeds.push_back(text.str());
  names.push_back(path);
}

}  // namespace

int main(int argc, char** argv) {
  long mutations = -1;
  uint64_t seed = 1;
  size_t maxSize = 1 << 20;
  double maxSeconds = 10;
  std::vector<std::string> paths;
  const char* slash = std::strrchr(argv[0], '/');
  g_name = slash ? slash + 1 : argv[0];
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mutations" && i + 1 < argc) mutations = std::atol(argv[++i]);
    else if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--max-size" && i + 1 < argc) maxSize = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--max-seconds" && i + 1 < argc) maxSeconds = std::atof(argv[++i]);
    else paths.push_back(a);
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: %s [--mutations N] [--seed S] [--max-size B] [--max-seconds T] PATH...\n", argv[0]);
    return 2;
  }
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(&SaveCurrent);
  std::vector<std::string> seeds, names;
  for (const auto& p : paths) AddSeeds(p, seeds, names);
  if (seeds.empty()) seeds.emplace_back();
  auto run = [&](const std::string& input, const std::string& what) {
    g_current = &input;
    const double start = Now();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    const double took = Now() - start;
    if (took > maxSeconds) {
      std::fprintf(stderr, "fuzz: %s took %.1f s (more than %.1f)\n", what.c_str(), took, maxSeconds);
      SaveCurrent();
      std::exit(1);
    }
  };
  for (size_t i = 0; i < seeds.size(); ++i) run(seeds[i], i < names.size() ? names[i] : "the empty input");
  if (mutations < 0) mutations = paths.size() == 1 && names.size() == 1 ? 0 : 1000;
  std::printf("%s: %zu seeds; %ld mutations from seed %llu (replay: --seed %llu)\n", g_name, seeds.size(), mutations,
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  CRandom random{seed};
  std::string input;
  for (long m = 0; m < mutations; ++m) {
    input = seeds[random.Below(seeds.size())];
    Mutate(input, seeds, random, maxSize);
    run(input, "mutation " + std::to_string(m));
  }
  g_current = nullptr;
  std::printf("%s: no failure\n", g_name);
  return 0;
}
