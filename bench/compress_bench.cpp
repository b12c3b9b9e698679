// The stored-value coder beside zlib (level 6) on values cut from the
// shared corpus: 33-byte, 1 KB and 64 KB values, MB/s both ways and the
// coded size, for each and their ratio.
//   compress_bench CORPUS.gbk.tsv [MB_PER_SIZE]
// Values are consecutive cuts of the corpus bodies (joined), so both coders
// see the same bytes; every value is checked to come back whole.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchclock.h"
#include "bench/corpusfile.h"
#include "dbcore/util/compress.h"
#include "dbcore/util/memory.h"

namespace {

// Times are totals in milliseconds over the whole set of values and sizes are byte sums, so main
// can form both rates and a coded/plain ratio.
struct RESULT {
  double packMs = 0, unpackMs = 0;
  size_t plain = 0, coded = 0;
};

// Packs all values first and unpacks them in a second loop, so each time covers one direction. An
// empty coded[i] tells the second loop that Compress returned false.
RESULT RunLzari(const std::vector<std::string>& values) {
  RESULT r;
  std::vector<std::vector<BYTE>> coded(values.size());
  double t = (Now() * 1000.0);
  for (size_t i = 0; i < values.size(); i++) {
    CCompress coder;
    if (coder.Compress(reinterpret_cast<const BYTE*>(values[i].data()), DWORD(values[i].size()))) {
      DWORD n = 0;
      // The coded buffer is handed over here with its length in n, so it has to go back through
      // Mem_Free once copied.
      BYTE* p = coder.DetachCoded(&n);
      coded[i].assign(p, p + n);
      Mem_Free(p);
    }
  }
  r.packMs = (Now() * 1000.0) - t;
  t = (Now() * 1000.0);
  for (size_t i = 0; i < values.size(); i++) {
    r.plain += values[i].size();
    // A value that stayed plain adds its size to both sums, for example 33 and 33, and is not
    // expanded.
    if (coded[i].empty()) {
      r.coded += values[i].size();  // kept plain, as the base stores it
      continue;
    }
    r.coded += coded[i].size();
    CCompress coder;
    BYTE* p = coder.Expand(coded[i].data(), DWORD(coded[i].size()));
    // The length is compared before memcmp, which could otherwise read past a shorter result.
    if (!p || coder.GetPlainLength() != values[i].size() || memcmp(p, values[i].data(), values[i].size()) != 0) {
      fprintf(stderr, "LZARI value %zu did not come back\n", i);
      exit(1);
    }
  }
  r.unpackMs = (Now() * 1000.0) - t;
  return r;
}

RESULT RunZlib(const std::vector<std::string>& values) {
  RESULT r;
  std::vector<std::vector<Bytef>> coded(values.size());
  double t = (Now() * 1000.0);
  for (size_t i = 0; i < values.size(); i++) {
    // compressBound gives room for the worst case. compress2 takes n as the capacity and sets it
    // to the bytes written, to which the second resize cuts the buffer.
    uLongf n = compressBound(values[i].size());
    coded[i].resize(n);
    compress2(coded[i].data(), &n, reinterpret_cast<const Bytef*>(values[i].data()), values[i].size(), 6);
    coded[i].resize(n);
  }
  r.packMs = (Now() * 1000.0) - t;
  std::vector<Bytef> out;
  t = (Now() * 1000.0);
  for (size_t i = 0; i < values.size(); i++) {
    r.plain += values[i].size();
    // A value zlib makes longer counts at its plain size, matching how RunLzari counts the ones
    // kept plain.
    r.coded += std::min(coded[i].size(), values[i].size());
    out.resize(values[i].size() + 1);
    uLongf n = out.size();
    if (uncompress(out.data(), &n, coded[i].data(), coded[i].size()) != Z_OK || n != values[i].size() ||
        memcmp(out.data(), values[i].data(), n) != 0) {
      fprintf(stderr, "zlib value %zu did not come back\n", i);
      exit(1);
    }
  }
  r.unpackMs = (Now() * 1000.0) - t;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: compress_bench CORPUS.gbk.tsv [MB_PER_SIZE]\n");
    return 2;
  }
  const double mbPerSize = argc > 2 ? atof(argv[2]) : 8;
  std::string text;
  for (const std::string& body : CorpusBodies(argv[1])) text += body;
  // The largest cut is 65536 bytes, so the text must be at least that long for substr to return
  // whole values.
  if (text.size() < 70000) {
    fprintf(stderr, "the corpus is too small\n");
    return 1;
  }
  printf("| value | coder | pack MB/s | unpack MB/s | coded/plain | LZARI/zlib pack | LZARI/zlib unpack |\n");
  printf("|---|---|---|---|---|---|---|\n");
  for (size_t size : {size_t(33), size_t(1024), size_t(65536)}) {
    std::vector<std::string> values;
    size_t at = 0;
    for (double total = 0; total < mbPerSize * 1048576; total += size) {
      // Starts over rather than take a short piece off the end: with 70000 bytes of text a second
      // 64 KB value would end at 131072, so it begins at 0 again.
      if (at + size > text.size()) at = 0;
      values.push_back(text.substr(at, size));
      at += size;
    }
    const RESULT a = RunLzari(values), z = RunZlib(values);
    const double mb = a.plain / 1048576.0;
    // Both coders got the same values, so mb serves both: 8 MB in 400 ms gives 20 MB/s.
    auto rate = [&](double ms) { return ms > 0 ? mb / (ms / 1000.0) : 0.0; };
    printf("| %zu B | LZARI | %.1f | %.1f | %.3f | %.2f | %.2f |\n", size, rate(a.packMs), rate(a.unpackMs),
           double(a.coded) / a.plain, rate(a.packMs) / rate(z.packMs), rate(a.unpackMs) / rate(z.unpackMs));
    printf("| %zu B | zlib 6 | %.1f | %.1f | %.3f | | |\n", size, rate(z.packMs), rate(z.unpackMs),
           double(z.coded) / z.plain);
  }
  return 0;
}
