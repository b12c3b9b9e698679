// Big5 and GB2312 converters: the telling table rows, the edges of decoding,
// the string walks' counts and capacities, and whole-text conversion.
#include "JysPlugin/QelTrans/codeconv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

uint16_t Encoded(const CodeConverter& c, uint16_t unit) {
  char out[2];
  int n = 0;
  EXPECT_EQ(c.EncodeChar(unit, out, &n), 0);
  EXPECT_EQ(n, 2);
  return static_cast<uint16_t>(static_cast<uint8_t>(out[0]) << 8 | static_cast<uint8_t>(out[1]));
}

uint16_t Decoded(const CodeConverter& c, uint16_t code) {
  const char in[3] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF), 0};
  int length = 2;
  uint16_t unit = 0;
  EXPECT_EQ(c.DecodeChar(in, &length, &unit), 0);
  EXPECT_EQ(length, 2);
  return unit;
}

TEST(CodeConvTest, TellingRowsEncodeToBothCodePages) {
  struct Row {
    uint16_t unit, big5, gb;
  };
  const Row rows[] = {
      {0x3000, 0xA140, 0xA1A1}, {0x4E00, 0xA440, 0xD2BB}, {0x4E2D, 0xA4A4, 0xD6D0}, {0x4E1A, 0xB77E, 0xD2B5},
      {0x696D, 0xB77E, 0xD2B5}, {0x56FD, 0xB0EA, 0xB9FA}, {0x570B, 0xB0EA, 0xB9FA}, {0x540E, 0xA65A, 0xBAF3},
      {0x5F8C, 0xABE1, 0xBAF3}, {0x4E07, 0xB855, 0xCDF2}, {0x039B, 0xA34E, 0xA1C4}, {0x00A8, 0xA14C, 0xA1A7},
      {0x2116, 0xA1BC, 0xA1ED}, {0x25A1, 0xA1BC, 0xA1F5}, {0xFFFD, 0xA1BC, 0xA1F5},
  };
  const Big5Converter big5;
  const Gb2312Converter gb;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.unit);
    EXPECT_EQ(Encoded(big5, r.unit), r.big5);
    EXPECT_EQ(Encoded(gb, r.unit), r.gb);
  }
}

TEST(CodeConvTest, DecodingCellsAndOutsidePairs) {
  const Big5Converter big5;
  const Gb2312Converter gb;
  EXPECT_EQ(Decoded(gb, 0xD6D0), 0x4E2D);
  EXPECT_EQ(Decoded(gb, 0xA1A1), 0x3000);
  EXPECT_EQ(Decoded(gb, 0xA1A4), 0x30FB);
  EXPECT_EQ(Decoded(gb, 0xA1AA), 0x2015);
  EXPECT_EQ(Decoded(big5, 0xB0EA), 0x570B);
  // Rows and columns outside the tables give each code page's fixed unit.
  EXPECT_EQ(Decoded(gb, 0xAAA1), 0xA1BC);
  EXPECT_EQ(Decoded(gb, 0xB040), 0xA1BC);
  EXPECT_EQ(Decoded(big5, 0xFA40), 0xF5A1);
  EXPECT_EQ(Decoded(big5, 0xA180), 0xF5A1);
  // Cells this code page leaves empty, though iconv maps them.
  for (uint16_t cell : {0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE}) EXPECT_EQ(Decoded(big5, cell), 0xFFFD);
  // Every undecodable character comes out of a conversion as the box.
  EXPECT_EQ(Encoded(big5, Decoded(gb, 0xAAA1)), 0xA1BC);
  EXPECT_EQ(Encoded(gb, Decoded(big5, 0xFA40)), 0xA1F5);
  EXPECT_EQ(Encoded(gb, Decoded(big5, 0xA1C3)), 0xA1F5);
}

TEST(CodeConvTest, DecodeCharEdges) {
  const Gb2312Converter gb;
  uint16_t unit = 7;
  int length = 0;
  EXPECT_EQ(gb.DecodeChar("a", &length, &unit), -1);
  length = -1;
  EXPECT_EQ(gb.DecodeChar("", &length, &unit), -1);  // the terminator alone is length 0
  length = 3;
  EXPECT_EQ(gb.DecodeChar("\0ab", &length, &unit), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(unit, 0);
  length = -1;
  EXPECT_EQ(gb.DecodeChar("ab", &length, &unit), 0);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(unit, 'a');
  // A lone lead byte at the end of a heap text (ASan sees any read past it).
  auto* lone = new char[1]{static_cast<char>(0xB0)};
  length = 1;
  EXPECT_EQ(gb.DecodeChar(lone, &length, &unit), -1);
  EXPECT_EQ(length, 0);
  int count = 1;
  uint16_t units[4];
  int capacity = 4;
  EXPECT_EQ(gb.DecodeString(lone, &count, units, &capacity), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(capacity, 0);
  EXPECT_EQ(units[0], 0);
  delete[] lone;
}

TEST(CodeConvTest, StringWalksCountAndStopAtCapacity) {
  const Gb2312Converter gb;
  const uint16_t text[] = {'a', 'b', 0x4E2D, 0};
  int count = -1;
  int capacity = 0;
  EXPECT_EQ(gb.EncodeString(text, &count, nullptr, &capacity), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(capacity, 4);

  char out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  count = -1;
  capacity = 5;
  gb.EncodeString(text, &count, out, &capacity);
  EXPECT_EQ(std::string(out, 5), std::string("ab\xD6\xD0\0", 5));
  EXPECT_EQ(capacity, 4);
  // The unit that does not fit counts as consumed.
  count = -1;
  capacity = 3;
  gb.EncodeString(text, &count, out, &capacity);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(capacity, 2);

  const char bytes[] = "\xD6\xD0" "a\xB9\xFA";
  uint16_t units[4] = {9, 9, 9, 9};
  count = -1;
  capacity = 0;
  gb.DecodeString(bytes, &count, nullptr, &capacity);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(capacity, 3);
  count = -1;
  capacity = 2;
  gb.DecodeString(bytes, &count, units, &capacity);
  EXPECT_EQ(count, 5);  // the third character counts as consumed
  EXPECT_EQ(capacity, 2);
  EXPECT_EQ(units[0], 0x4E2D);
  EXPECT_EQ(units[1], 'a');
  EXPECT_EQ(units[2], 9);  // no room for the zero
  count = 3;
  capacity = 4;
  gb.DecodeString(bytes, &count, units, &capacity);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(capacity, 2);
  EXPECT_EQ(units[2], 0);
}

TEST(CodeConvTest, TextConversionKeepsAsciiAndFolds) {
  const Big5Converter big5;
  const Gb2312Converter gb;
  // <b>中国业</b> in GB2312 -> Big5 中國業, markup unchanged.
  EXPECT_EQ(ConvertCodePage("<b>\xD6\xD0\xB9\xFA\xD2\xB5</b>", gb, big5), "<b>\xA4\xA4\xB0\xEA\xB7\x7E</b>");
  EXPECT_EQ(ConvertCodePage("x\xB0\xEA\xAB\xE1 y", big5, gb), "x\xB9\xFA\xBA\xF3 y");
  EXPECT_EQ(ConvertCodePage("\xAA\xA1", gb, big5), "\xA1\xBC");
  EXPECT_EQ(ConvertCodePage("\xFA\x40", big5, gb), "\xA1\xF5");
  // A lead byte at the end stays; nothing past the text is read.
  const std::string text = "a\xD6\xD0\xB0";
  EXPECT_EQ(ConvertCodePage(std::string_view(text.data(), text.size()), gb, big5), "a\xA4\xA4\xB0");
}

// The one-table walk between the two code pages against decoding then
// encoding each pair, for every pair with a lead byte.
TEST(CodeConvTest, TextConversionMatchesTheCharacterSteps) {
  const Big5Converter big5;
  const Gb2312Converter gb;
  struct Way {
    const CodeConverter& source;
    const CodeConverter& target;
  };
  for (const Way& way : {Way{gb, big5}, Way{big5, gb}}) {
    std::string text, expected;
    for (int pair = 0x8000; pair <= 0xFFFF; ++pair) {
      const char bytes[2] = {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
      if (bytes[1] == 0) continue;
      text.append(bytes, 2);
      text += 'x';
      int length = 2;
      uint16_t unit = 0;
      ASSERT_EQ(way.source.DecodeChar(bytes, &length, &unit), 0);
      char out[2];
      int n = 0;
      way.target.EncodeChar(unit, out, &n);
      expected.append(out, n);
      expected += 'x';
    }
    EXPECT_EQ(ConvertCodePage(text, way.source, way.target), expected);
  }
}

// The generated tables against the published figures (15,823 Big5 and
// 10,437 GB2312 codes; 67 Big5 and 24 GB2312 codes that do not come back as
// themselves). The folding lists are not the original's, so the figures are
// printed beside ours and only their soundness is checked: every character
// of a code page encodes in it, every code an encoding table holds decodes to
// a character there, and few codes are replaced by a folded form.
TEST(CodeConvTest, EncodableCountsAndRoundTrips) {
  const Big5Converter big5;
  const Gb2312Converter gb;
  struct Page {
    const CodeConverter& converter;
    int leadLast, trailFirst;
    uint16_t box;
    int published, publishedStrays;
    const char* name;
  };
  const Page pages[] = {{big5, 0xF9, 0x40, 0xA1BC, 15823, 67, "Big5"}, {gb, 0xF7, 0xA1, 0xA1F5, 10437, 24, "GB2312"}};
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    const CodeConverter& c = page.converter;
    int cells = 0, strays = 0;
    for (int lead = 0xA1; lead <= page.leadLast; ++lead)
      for (int trail = page.trailFirst; trail <= 0xFE; ++trail) {
        const uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
        const uint16_t unit = Decoded(c, code);
        if (unit < 0x80 || unit == 0xFFFD || unit == 0xF5A1 || unit == 0xA1BC) continue;
        ++cells;
        const uint16_t back = Encoded(c, unit);
        if (back == code) continue;
        ++strays;
        EXPECT_TRUE(back != page.box || unit == 0x25A1) << std::hex << code;
      }
    int encodable = 0;
    for (uint32_t unit = 0x80; unit <= 0xFFFF; ++unit) {
      const uint16_t code = Encoded(c, static_cast<uint16_t>(unit));
      if (code == page.box && unit != 0x25A1) continue;
      ++encodable;
      const uint16_t decoded = Decoded(c, code);
      EXPECT_TRUE(decoded >= 0x80 && decoded != 0xFFFD && decoded != 0xF5A1 && decoded != 0xA1BC)
          << std::hex << unit << " -> " << code;
    }
    const int counted = page.name[0] == 'B' ? CountBig5Encodable() : CountGb2312Encodable();
    std::printf("%s: %d encodable (published %d), %d codes not back as themselves (published %d), %d cells\n",
                page.name, encodable, page.published, strays, page.publishedStrays, cells);
    EXPECT_EQ(encodable, counted);
    EXPECT_GE(encodable, cells);
    EXPECT_LT(strays, 100);
  }
}

}  // namespace
