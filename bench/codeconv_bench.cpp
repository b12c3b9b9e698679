// GB2312 <-> Big5 conversion in MB/s: QelTrans's converters (the text walk
// of TransWordEx's bits 0x100 and 0x80) beside glibc iconv, EUC-CN -> BIG5
// and BIG5 -> EUC-CN, on the same 10 MB in one run. Speed only: our tables
// fold simplified and traditional characters, iconv drops the characters the
// other code page lacks, so the outputs differ.
//
//   codeconv_bench CORPUS_DIR   (corpus.gbk.tsv from ../shared/bench/make-corpus.sh)
//   codeconv_bench              generated GB2312 text instead
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "JysPlugin/QelTrans/codeconv.h"
#include "bench/benchclock.h"
#include "bench/corpusfile.h"

namespace {

constexpr size_t TEXT_BYTES = size_t(10) << 20;
constexpr int ROUNDS = 3;  // the best of three

// The corpus's GBK text with every character GB2312 lacks written as □.
std::string Gb2312Text(const std::vector<std::string>& bodies) {
  const Gb2312Converter gb;
  std::string text;
  for (size_t i = 0; text.size() < TEXT_BYTES; ++i) {
    const std::string& body = bodies[i % bodies.size()];
    for (size_t k = 0; k < body.size() && text.size() < TEXT_BYTES;) {
      if (static_cast<unsigned char>(body[k]) < 0x80) {
        text += body[k++];
        continue;
      }
      int length = static_cast<int>(body.size() - k);
      uint16_t unit = 0;
      if (gb.DecodeChar(body.data() + k, &length, &unit) != 0 || length != 2) break;
      if (unit == 0xFFFD || unit == 0xA1BC)
        text += "\xA1\xF5";
      else
        text.append(body, k, 2);
      k += 2;
    }
    text += '\n';
  }
  return text;
}

// One iconv pass over `in`; characters it cannot convert are skipped (two
// bytes at a lead byte). Returns the seconds and counts the skips.
double IconvPass(const char* to, const char* from, const std::string& in, std::string& out, size_t& skipped) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open");
    std::exit(1);
  }
  skipped = 0;
  const double start = Now();  // the output's allocation counts, as it does for ours
  out.assign(in.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char* dst = out.data();
  size_t room = out.size();
  while (left > 0) {
    if (iconv(cd, &src, &left, &dst, &room) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    const size_t skip = static_cast<unsigned char>(*src) >= 0x80 && left >= 2 ? 2 : 1;
    src += skip;
    left -= skip;
    ++skipped;
  }
  const double seconds = Now() - start;
  out.resize(out.size() - room);
  iconv_close(cd);
  return seconds;
}

double Best(const std::string& in, std::string& out, const CodeConverter& source, const CodeConverter& target) {
  double best = 1e9;
  for (int r = 0; r < ROUNDS; ++r) {
    const double start = Now();
    out = ConvertCodePage(in, source, target);
    best = std::min(best, Now() - start);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> bodies;
  if (argc > 1) bodies = CorpusBodies(std::string(argv[1]) + "/corpus.gbk.tsv");
  if (bodies.empty()) {
    std::printf("no corpus given or found: generated GB2312 text\n");
    std::mt19937 random(12345);
    for (int i = 0; i < 2000; ++i) {
      std::string body;
      while (body.size() < 2000) {
        body += char(0xB0 + random() % 40);
        body += char(0xA1 + random() % 94);
        if (random() % 30 == 0) body += "，";
      }
      bodies.push_back(body);
    }
  }
  const std::string gbText = Gb2312Text(bodies);
  const Big5Converter big5;
  const Gb2312Converter gb;
  const std::string big5Text = ConvertCodePage(gbText, gb, big5);
  std::printf("input: %.1f MB GB2312 (its Big5 form %.1f MB); ratio: our speed over iconv's (above 1: faster)\n",
              gbText.size() / 1e6, big5Text.size() / 1e6);
  std::printf("%-16s %10s %10s %7s %9s %9s %8s\n", "direction", "ours MB/s", "iconv MB/s", "ratio", "ours MB", "iconv MB",
              "skipped");
  struct Direction {
    const char* name;
    const std::string& in;
    const CodeConverter& source;
    const CodeConverter& target;
    const char* iconvTo;
    const char* iconvFrom;
  };
  const Direction directions[] = {{"GB2312 -> Big5", gbText, gb, big5, "BIG5", "EUC-CN"},
                                  {"Big5 -> GB2312", big5Text, big5, gb, "EUC-CN", "BIG5"}};
  for (const Direction& d : directions) {
    std::string ours, theirs;
    const double oursSeconds = Best(d.in, ours, d.source, d.target);
    double iconvSeconds = 1e9;
    size_t skipped = 0;
    for (int r = 0; r < ROUNDS; ++r) iconvSeconds = std::min(iconvSeconds, IconvPass(d.iconvTo, d.iconvFrom, d.in, theirs, skipped));
    const double oursRate = d.in.size() / oursSeconds / 1e6, iconvRate = d.in.size() / iconvSeconds / 1e6;
    std::printf("%-16s %10.1f %10.1f %7.2f %9.2f %9.2f %8zu\n", d.name, oursRate, iconvRate, oursRate / iconvRate,
                ours.size() / 1e6, theirs.size() / 1e6, skipped);
  }
  return 0;
}
