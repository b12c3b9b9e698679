// The stored record entries of the native base, byte by byte.
#include "dbcore/storage/qentry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The long form is asked for so that the size does not depend on the value: the entry holds a
// 4-byte address whatever the length, and even 0xFFFFFFFF cannot overflow the sum. Length 65536
// has class 2, so 2 + 3 + 4 = 9 bytes.
TEST(QefEntry, SizeClassesAtTheirBounds) {
  const struct {
    DWORD length;
    BYTE sizeClass;
  } cases[] = {{0, 0}, {255, 0}, {256, 1}, {65535, 1}, {65536, 2}, {16777215, 2}, {16777216, 3}, {0xFFFFFFFF, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(QefLengthClass(c.length), c.sizeClass) << c.length;
    EXPECT_EQ(QefEntrySize(false, c.length, true, 0), 2u + c.sizeClass + 1u + 4u) << c.length;
  }
}

TEST(QefEntry, NarrowAndWideBytes) {
  const BYTE value[3] = {'a', 'b', 'c'};
  std::vector<BYTE> out(QefEntrySize(false, 3, false, 0));
  ASSERT_EQ(QefEncodeEntry(out.data(), false, QEF_ENTRY_USERCODE, 7, 3, value, 0, nullptr, 0), out.size());
  EXPECT_EQ(out, (std::vector<BYTE>{0x08, 7, 3, 'a', 'b', 'c'}));

  // 300 is 0x012C and needs two length bytes, so the entry takes 5 + 2 + 4 (address) + 2 + 2
  // (title) = 15 bytes.
  std::vector<BYTE> wide(QefEntrySize(true, 300, true, 2));
  const BYTE title[2] = {'t', 'x'};
  // The value pointer may be null here because with QEF_ENTRY_LONG the encoder stores the address
  // and does not read the value. The size class 1 joins the flag 0x04 to give 0x05.
  ASSERT_EQ(QefEncodeEntry(wide.data(), true, QEF_ENTRY_LONG, 0x01020304, 300, nullptr, 0xA0B0C0D0, title, 2),
            wide.size());
  EXPECT_EQ(wide, (std::vector<BYTE>{0x05, 4, 3, 2, 1, 0x2C, 0x01, 0xD0, 0xC0, 0xB0, 0xA0, 2, 0, 't', 'x'}));

  QEF_RDFIELD_HEAD entry;
  ASSERT_EQ(QefDecodeEntry(wide.data(), DWORD(wide.size()), true, entry), wide.size());
  EXPECT_EQ(entry.dwNo, 0x01020304u);
  EXPECT_EQ(entry.dwLength, 300u);
  EXPECT_TRUE(entry.IsLong());
  EXPECT_EQ(entry.dwAddress, 0xA0B0C0D0u);
  // Flags, item number and two length bytes make 7; the address brings dwEntryLength to 11, which
  // leaves out the title and its length word.
  EXPECT_EQ(entry.wHeadLength, 7);
  EXPECT_EQ(entry.dwEntryLength, 11u);
  EXPECT_EQ(entry.wTitleLength, 2);
  EXPECT_EQ(memcmp(entry.pTitle, "tx", 2), 0);
  std::vector<BYTE> copy(wide.size());
  // For a wide entry the copy adds 2 + wTitleLength to dwEntryLength, 11 + 2 + 2 = 15; without
  // that the title would be cut off.
  EXPECT_EQ(QefCopyEntry(copy.data(), entry, true), wide.size());
  EXPECT_EQ(copy, wide);
}

// The head written alone for an inline narrow value: flags with the size
// class, the field number, the length in as many bytes as the class says.
TEST(QefEntry, NarrowHeadAlone) {
  const struct {
    BYTE flags;
    DWORD no, length;
    std::vector<BYTE> bytes;
  } cases[] = {{0, 1, 5, {0x00, 1, 5}},
               {QEF_ENTRY_USERCODE, 255, 0x1234, {0x09, 255, 0x34, 0x12}},
               {QEF_ENTRY_COMPRESS | QEF_ENTRY_ENCRYPT, 7, 0x010203, {0x62, 7, 0x03, 0x02, 0x01}},
               {QEF_ENTRY_AUTOCODE | 0x03, 2, 0x05060708, {0x13, 2, 0x08, 0x07, 0x06, 0x05}}};
  for (const auto& c : cases) {
    // The largest head: flags, field number and four length bytes.
    BYTE head[6];
    ASSERT_EQ(QefEncodeNarrowHead(head, c.flags, c.no, c.length), c.bytes.size()) << c.no;
    EXPECT_EQ(std::vector<BYTE>(head, head + c.bytes.size()), c.bytes) << c.no;
  }
}

// A decoded entry is whole whatever the structure held before: a narrow
// inline entry decoded over a wide long one keeps nothing of it.
TEST(QefEntry, DecodingSetsEveryMember) {
  const BYTE wide[] = {0x05, 4, 3, 2, 1, 0x2C, 0x01, 0xD0, 0xC0, 0xB0, 0xA0, 2, 0, 't', 'x'};
  const BYTE narrow[] = {0x00, 9, 2, 'o', 'k'};
  const BYTE narrowLong[] = {0x04, 3, 0x10, 0x44, 0x33, 0x22, 0x11};
  // One structure takes all three decodes in turn, since the decoder does not clear it first and a
  // member it left unset would show the previous entry's data.
  QEF_RDFIELD_HEAD entry;
  ASSERT_EQ(QefDecodeEntry(wide, sizeof wide, true, entry), sizeof wide);
  ASSERT_EQ(QefDecodeEntry(narrow, sizeof narrow, false, entry), sizeof narrow);
  EXPECT_EQ(entry.cFlags, 0);
  EXPECT_EQ(entry.dwNo, 9u);
  EXPECT_EQ(entry.dwLength, 2u);
  EXPECT_EQ(entry.wHeadLength, 3);
  EXPECT_EQ(entry.dwEntryLength, 5u);
  // The decoder copies no value bytes, so the buffer must outlive the entry.
  EXPECT_EQ(entry.pValue, narrow + 3);
  EXPECT_EQ(entry.dwAddress, 0u);
  EXPECT_EQ(entry.wTitleLength, 0);
  EXPECT_EQ(entry.pTitle, nullptr);
  EXPECT_EQ(entry.pEntry, narrow);
  // The length 0x10 counts bytes in the other block, so it is not checked against this buffer; the
  // entry itself takes 7 bytes.
  ASSERT_EQ(QefDecodeEntry(narrowLong, sizeof narrowLong, false, entry), sizeof narrowLong);
  EXPECT_TRUE(entry.IsLong());
  EXPECT_EQ(entry.dwLength, 0x10u);
  EXPECT_EQ(entry.dwAddress, 0x11223344u);
  EXPECT_EQ(entry.pValue, nullptr);
  EXPECT_EQ(entry.pTitle, nullptr);
}

TEST(QefEntry, EntriesThatLeaveTheirBufferAreRefused) {
  const BYTE value[5] = {1, 2, 3, 4, 5};
  std::vector<BYTE> narrow(QefEntrySize(false, 5, false, 0));
  QefEncodeEntry(narrow.data(), false, 0, 1, 5, value, 0, nullptr, 0);
  std::vector<BYTE> wide(QefEntrySize(true, 5, false, 3));
  QefEncodeEntry(wide.data(), true, 0, 9, 5, value, 0, reinterpret_cast<const BYTE*>("abc"), 3);
  QEF_RDFIELD_HEAD entry;
  for (DWORD cut = 0; cut < narrow.size(); ++cut)
    EXPECT_EQ(QefDecodeEntry(narrow.data(), cut, false, entry), 0u) << cut;
  // The 16 bytes are cut at each stage: 0 to 4 in flags and number, 5 before the length, 6 to 10
  // in the value, 11 and 12 in the title length, 13 to 15 in the title.
  for (DWORD cut = 0; cut < wide.size(); ++cut) EXPECT_EQ(QefDecodeEntry(wide.data(), cut, true, entry), 0u) << cut;
  // A length that claims four bytes of length field and more data than there is.
  const BYTE hostile[] = {0x03, 1, 0xFF, 0xFF, 0xFF, 0xFF, 'x'};
  // The decoder compares the length with the 1 byte left after the head; adding 6 + 0xFFFFFFFF
  // instead would wrap to 5 and seem to fit.
  EXPECT_EQ(QefDecodeEntry(hostile, sizeof hostile, false, entry), 0u);
  EXPECT_EQ(QefDecodeEntry(narrow.data(), DWORD(narrow.size()), false, entry), narrow.size());
}

TEST(QefEntry, RecordHead) {
  QEF_RECORD_HEAD head{0x1234, 200};
  BYTE b[3];
  head.Encode(b);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  EXPECT_EQ(b[2], 200);
  QEF_RECORD_HEAD back{};
  back.Decode(b);
  EXPECT_EQ(back.wLength, 0x1234);
  EXPECT_EQ(back.cCount, 200);
}

}  // namespace
