// Stored forms of the information record, field items and segment rows
// against hand-made bytes.
#include "fulltext/index/indexrecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Gives two lower-case digits a byte with no separators, so a stored form can be compared as text
// and a failed check prints both byte strings.
std::string Hex(const BYTE* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Drops spaces only, which lets the expected bytes be grouped by field; any other stray character
// would stay and make the comparison fail.
std::string Strip(const char* spaced) {
  std::string s;
  for (const char* p = spaced; *p; p++)
    if (*p != ' ') s += *p;
  return s;
}

}  // namespace

TEST(IndexRecordsTest, InformationRecordBytes) {
  TEXT_INDEX_INFO info;
  info.recNoBits = 20;
  info.fieldNoBits = 8;
  info.firstDoc = 1;
  info.lastDoc = 0x12345678;
  info.segmentCount = 3;
  // Needs more than 32 bits, so both halves of the u64 are tested: it is stored as 89 67 45 23 01
  // 00 00 00.
  info.inxEnd = 0x0123456789ull;
  info.fdxEnd = 0x100000000ull;
  info.dictWords = 1;
  // These five bits must set bytes 52, 50, 54, 55 and 57 and no others; bytes 48, 59 and 60 are
  // set by hand because the flag word does not reach them.
  info.SetOptionsFromFlags(TEXTFLAG_FOLDFULLWIDTH | TEXTFLAG_BIGRAMS | TEXTFLAG_UNMATCHEDIDEOGRAPH |
                           TEXTFLAG_LOWERCASE | TEXTFLAG_JOINLETTERS);
  info.perFieldFiles = 1;
  info.positional = 1;
  ASSERT_TRUE(info.SetJoinChars("-_"));
  info.byte81 = 0x7E;
  // Offset 82 + 45 = 127, the last byte of the record, so a reserved area copied one byte short
  // shows up.
  info.reserved[45] = 0xAB;

  const char* expect =
      "05000000 14000000 08000000 01000000 78563412 03000000"  // version .. segments
      "8967452301000000 4000000000000000 0000000001000000"     // three used ends
      "01 00 01 00 01 00 01 01 00 01 00 01 01"                 // bytes 48..60
      "2d5f0000000000000000000000000000 00000000"              // joining characters
      "7e"                                                     // byte 81
      "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000 00ab";
  BYTE out[TEXT_INDEX_INFO_SIZE];
  // The filler makes a byte that Store leaves unwritten appear as cc instead of passing as a zero.
  memset(out, 0xCC, sizeof out);
  info.Store(out);
  EXPECT_EQ(Hex(out, sizeof out), Strip(expect));

  TEXT_INDEX_INFO back;
  back.Load(out);
  BYTE again[TEXT_INDEX_INFO_SIZE];
  // Storing the loaded record again compares every stored field at once: whatever Load lost or
  // misplaced would differ from the bytes already checked by hand.
  back.Store(again);
  EXPECT_EQ(memcmp(out, again, sizeof out), 0);
  EXPECT_EQ(back.lastDoc, 0x12345678u);
  EXPECT_EQ(back.inxEnd, 0x0123456789ull);
  EXPECT_STREQ(back.joinChars, "-_");
  EXPECT_EQ(back.reserved[45], 0xAB);

  // A fresh record: version 5, ends 128, 64 and 64.
  TEXT_INDEX_INFO fresh;
  fresh.Store(out);
  EXPECT_EQ(Hex(out, 48), Strip("05000000 00000000 00000000 00000000 00000000 00000000"
                                "8000000000000000 4000000000000000 4000000000000000"));
}

TEST(IndexRecordsTest, OptionBytesFollowTheFlagWord) {
  struct Case {
    DWORD flag;
    // A pointer to member lets one loop check the named field, which a sum over stored bytes alone
    // could not tell from its neighbour.
    BYTE TEXT_INDEX_INFO::*byte;
  } cases[] = {
      {TEXTFLAG_FOLDFULLWIDTH, &TEXT_INDEX_INFO::foldFullWidth},
      {TEXTFLAG_SINGLEIDEOGRAPH, &TEXT_INDEX_INFO::singleIdeographs},
      {TEXTFLAG_BIGRAMS, &TEXT_INDEX_INFO::ideographBigrams},
      {TEXTFLAG_CONTINUELONGEST, &TEXT_INDEX_INFO::continueLongest},
      {TEXTFLAG_UNMATCHEDIDEOGRAPH, &TEXT_INDEX_INFO::unmatchedIdeograph},
      {TEXTFLAG_LOWERCASE, &TEXT_INDEX_INFO::lowerCase},
      {TEXTFLAG_DROPSYMBOLS, &TEXT_INDEX_INFO::dropSymbols},
      {TEXTFLAG_JOINLETTERS, &TEXT_INDEX_INFO::joinLetters},
      {TEXTFLAG_ONELETTER, &TEXT_INDEX_INFO::oneLetterPerTerm},
  };
  for (const auto& c : cases) {
    TEXT_INDEX_INFO info;
    info.SetOptionsFromFlags(c.flag | 0x10000);  // the full-text bit itself sets nothing
    BYTE out[TEXT_INDEX_INFO_SIZE];
    info.Store(out);
    int set = 0;
    // The range also covers bytes 48, 49, 59 and 60, which no flag may touch. With the expected
    // byte at 1, a sum of 1 proves the others are 0.
    for (int i = 48; i <= 60; i++) set += out[i];
    EXPECT_EQ(info.*c.byte, 1) << std::hex << c.flag;
    EXPECT_EQ(set, 1) << std::hex << c.flag;
  }
}

TEST(IndexRecordsTest, JoiningCharactersTakeAtMostNineteenBytes) {
  TEXT_INDEX_INFO info;
  ASSERT_TRUE(info.SetJoinChars("ab"));
  EXPECT_TRUE(info.SetJoinChars("0123456789012345678"));
  EXPECT_STREQ(info.joinChars, "0123456789012345678");
  // Twenty bytes would fill the whole field and leave no room for the terminator.
  EXPECT_FALSE(info.SetJoinChars("01234567890123456789"));
  EXPECT_STREQ(info.joinChars, "0123456789012345678");  // unchanged
  // A null text is accepted and clears the field, unlike a text that is too long.
  EXPECT_TRUE(info.SetJoinChars(nullptr));
  EXPECT_STREQ(info.joinChars, "");

  // A stored field without a terminator is read back terminated.
  BYTE raw[TEXT_INDEX_INFO_SIZE] = {5};
  // Fills offsets 61 to 80 completely; Load must give up the last byte for the terminator, leaving
  // 19 characters.
  memset(raw + 61, 'x', 20);
  info.Load(raw);
  EXPECT_EQ(strlen(info.joinChars), 19u);
}

TEST(IndexRecordsTest, FieldItemAndSegmentBytes) {
  TEXT_FIELD_ITEM item;
  item.fieldNo = 3;
  item.fieldWidth = 200;
  item.recIndex = 1;
  item.multiValue = 1;
  // The expected bytes b1 ea cc e2 are the GBK form, so this test depends on string literals being
  // compiled as GBK.
  ASSERT_TRUE(item.SetName("标题"));
  ASSERT_TRUE(item.SetSplitChars(";,"));
  BYTE out[TEXT_FIELD_ITEM_SIZE];
  item.Store(out);
  EXPECT_EQ(Hex(out, sizeof out),
            Strip("03000000 c8000000 01000000 00000000 01000000"
                  "b1eacce2000000000000000000000000000000000000"
                  "3b2c0000000000000000000000000000000000000000"));
  TEXT_FIELD_ITEM back;
  back.Load(out);
  EXPECT_EQ(back.fieldWidth, 200u);
  EXPECT_STREQ(back.name, "标题");
  EXPECT_STREQ(back.splitChars, ";,");
  EXPECT_FALSE(item.SetName("0123456789012345678901"));  // 22 bytes
  EXPECT_TRUE(item.SetName("012345678901234567890"));

  TEXT_SEGMENT seg;
  seg.firstDoc = 10;
  seg.lastDoc = 20;
  seg.docCount = 11;
  // The u64 fields start at offset 12, not a multiple of 8, so a struct with aligned members
  // cannot simply be copied to the 36-byte row.
  seg.inxPos = 0x100000080ull;
  seg.in2Pos = 64;
  // Eight different bytes reveal any swap within the value.
  seg.fdxPos = 0x0102030405060708ull;
  BYTE row[TEXT_SEGMENT_SIZE];
  seg.Store(row);
  EXPECT_EQ(Hex(row, sizeof row), Strip("0a000000 14000000 0b000000 8000000001000000 4000000000000000 0807060504030201"));
  TEXT_SEGMENT segBack;
  segBack.Load(row);
  EXPECT_EQ(segBack.inxPos, seg.inxPos);
  EXPECT_EQ(segBack.fdxPos, seg.fdxPos);
  EXPECT_EQ(segBack.docCount, 11u);
}

TEST(IndexRecordsTest, MemberFileNames) {
  char ext[16];
  // Zero must still give two digits.
  FormFieldDictExt(0, ext);
  EXPECT_STREQ(ext, ".f00");
  FormFieldDictExt(0xAB, ext);
  EXPECT_STREQ(ext, ".fab");
  FormFieldDictExt(0xFE, ext);
  EXPECT_STREQ(ext, ".ffe");
  EXPECT_EQ(TEXT_INDEX_INFO_SIZE, 128);
  EXPECT_EQ(TEXT_FIELD_ITEM_SIZE, 64);
  EXPECT_EQ(TEXT_SEGMENT_SIZE, 36);
}
