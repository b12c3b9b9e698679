// The dBase fuzz target over hand-written seed tables and a few thousand
// mutations of them (seed printed; QEL_FUZZ_SEED replays a run).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "query/dbf/dbftest_util.h"

// Feeds whole dBase tables, first intact and then damaged at random, to the fuzz entry point
// declared here. Seeds builds the inputs, and the test runs each one once before it mutates copies
// of them. There are no assertions on results: a run passes when the entry point returns without a
// crash or sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

using namespace dbftest;

namespace {

// One input carries two files: a 16-bit table length, the table, then the memo file as the rest.
// An edit in the first two bytes therefore moves the border between them.
Bytes Input(const Bytes& table, const Bytes& memo) { return LE16(unsigned(table.size())) + table + memo; }

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  // The first record's memo field names block 1, which is byte 512, where the text is placed. The
  // second record is marked deleted and all blank.
  seeds.push_back(Input(Table(0x83, {{"NAME", 'C', 6, 0}, {"N", 'N', 4, 1}, {"D", 'D', 8, 0}, {"M", 'M', 10, 0}},
                              {Bytes(" ") + "abcdef" + " 1.5" + "20240101" + "         1",
                               Bytes("*") + "      " + "    " + "        " + "          "},
                              0),
                        PlaceAt(DbtHeader(2), 512, "memo\x1A")));
  // With 64-byte blocks, memo fields 8 and 9 point at bytes 512 and 576.
  seeds.push_back(Input(Table(0xF5, {{"L", 'L', 1, 0}, {"M", 'M', 10, 0}, {"G", 'G', 4, 0}},
                              {Bytes(" ") + "T" + "         8" + "   9"}, 263, 2),
                        PlaceAt(PlaceAt(FptHeader(10, 64), 8 * 64, FptBlock("fox")), 9 * 64, FptBlock("ole"))));
  // Covers the binary field types; 0x4004000000000000 is the double 2.5. Type 'V' is absent from
  // the driver's type table, so it exercises an unknown type.
  seeds.push_back(Input(Table(0x30, {{"I", 'I', 4, 0}, {"B", 'B', 8, 2}, {"T", 'T', 8, 0}, {"Y", 'Y', 8, 4},
                                     {"M", 'M', 4, 0}, {"X", 'V', 3, 0}},
                              {Bytes(" ") + LE32(3) + LE64(0x4004000000000000ull) + LE32(2451545) + LE32(999) +
                               LE64(5) + LE32(8) + "xyz"},
                              263, 2),
                        PlaceAt(FptHeader(9, 64), 8 * 64, FptBlock("vfp"))));
  return seeds;
}

TEST(DBFFuzz, SeedsAndMutationsRunClean) {
  const std::vector<Bytes> seeds = Seeds();
  for (const Bytes& seed : seeds)
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  const char* fixed = getenv("QEL_FUZZ_SEED");
  const unsigned seed = fixed ? unsigned(strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::printf("dBase fuzz seed %u (QEL_FUZZ_SEED replays it)\n", seed);
  std::mt19937 random(seed);
  // QEL_FUZZ_RUNS replaces the default number of mutations; text that is not a number gives 0, so
  // just the seeds run.
  const char* runs = getenv("QEL_FUZZ_RUNS");
  const int count = runs ? atoi(runs) : 2000;
  for (int run = 0; run < count; ++run) {
    Bytes input = seeds[random() % seeds.size()];
    const int edits = 1 + int(random() % 8);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % input.size();
      switch (random() % 5) {
        case 0: input[at] = char(random()); break;                        // any byte
        case 1: input[at] = char(input[at] ^ (1 << (random() % 8))); break;  // one bit
        case 2: input.erase(at, 1 + random() % 16); break;                 // cut
        case 3: input.insert(at, Bytes(1 + random() % 16, char(random()))); break;
        // Bytes with a meaning in the format, such as the memo end 0x1A or the deletion mark '*',
        // reach special branches more often than random bytes would.
        default: input[at] = char(std::vector<int>{0, 0x0D, 0x1A, 0xFF, ' ', '*', '9'}[random() % 7]); break;
      }
      // Cuts can empty the input, and `random() % input.size()` would then divide by zero in the
      // next edit. Starting again from the first seed drops the edits made so far.
      if (input.size() < 3) input = seeds[0];
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}

}  // namespace
