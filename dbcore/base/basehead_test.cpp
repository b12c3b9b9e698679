// The base header bytes and the archive form of a base.
#include "dbcore/base/basehead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/qbase.h"
#include "platform/carchive.h"
#include "platform/cfile.h"

namespace {

// The expected bytes are spelled out as literals, so a changed default or a shifted field shows
// here even while Encode and Decode still agree with each other.
TEST(BaseHead, DefaultBytes) {
  BASE_HEAD head;
  head.InitDefault();
  BYTE b[BASEHEAD_SIZE];
  head.Encode(b);
  std::vector<BYTE> want(BASEHEAD_SIZE, 0);
  want[0] = 3;
  memcpy(&want[1], "NUV", 3);
  StoreLE16(&want[4], 256);
  StoreLE32(&want[72], 0xB1E0);
  want[174] = 20;
  want[175] = 3;
  StoreLE16(&want[176], 1000);
  StoreLE32(&want[178], 65536);
  StoreLE16(&want[182], 100);
  StoreLE16(&want[190], 10);
  EXPECT_EQ(std::vector<BYTE>(b, b + BASEHEAD_SIZE), want);
  EXPECT_EQ(CheckBaseHead(b), DBERROR_NULL);
}

// Random input makes a field that is skipped or cut short show up as a differing byte. The fixed
// seed gives the same 20 headers in each run.
TEST(BaseHead, EveryByteRoundTrips) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    BYTE in[BASEHEAD_SIZE], out[BASEHEAD_SIZE];
    for (BYTE& x : in) x = static_cast<BYTE>(random());
    // Offset 135 is the last title byte. Decode forces it to zero, so a random value there would
    // not come back.
    in[76 + 59] = 0;  // the title always ends inside its field
    BASE_HEAD head;
    head.Decode(in);
    head.Encode(out);
    EXPECT_EQ(memcmp(in, out, BASEHEAD_SIZE), 0) << "round " << round;
  }
  // The round trip would also pass if both directions swapped two fields of equal width. These
  // fixed offsets tie three fields to their places.
  BYTE b[BASEHEAD_SIZE] = {};
  StoreLE32(b + 24, 0x11223344);
  StoreLE16(b + 40, 0x5566);
  StoreLE32(b + 186, 0x778899AA);
  BASE_HEAD head;
  head.Decode(b);
  EXPECT_EQ(head.dwRecCount, 0x11223344u);
  EXPECT_EQ(head.wFieldCount, 0x5566);
  EXPECT_EQ(head.dwTextLastNo, 0x778899AAu);
}

TEST(BaseHead, CheckTable) {
  BASE_HEAD head;
  head.InitDefault();
  BYTE good[BASEHEAD_SIZE];
  head.Encode(good);
  // Each case changes one byte of a good header. Value 1 at offset 4 makes the size word 257, and
  // 2 at offset 5 makes it 512. Offset 72 lies in the flag word, which the check does not look at.
  const struct {
    int offset;
    BYTE value;
    DBERROR code;
  } cases[] = {{0, 4, DBERROR_VERSION}, {0, 2, DBERROR_VERSION}, {1, 'X', DBERROR_FILE},
               {3, 'W', DBERROR_FILE},  {4, 1, DBERROR_FILE},      {5, 2, DBERROR_FILE},
               {72, 0, DBERROR_NULL}};
  for (const auto& c : cases) {
    BYTE b[BASEHEAD_SIZE];
    memcpy(b, good, sizeof b);
    b[c.offset] = c.value;
    EXPECT_EQ(CheckBaseHead(b), c.code) << c.offset;
  }
}

std::vector<BYTE> Store(CBase& base, DWORD mask) {
  CMemFile file;
  {
    // The inner scope destroys the archive before the file's bytes are taken, since closing an
    // archive flushes what it still buffers.
    CArchive ar(&file, CArchive::store);
    base.Serialize(ar, mask);
  }
  std::vector<BYTE> bytes(file.GetData(), file.GetData() + file.GetLength());
  return bytes;
}

void Load(CBase& base, const std::vector<BYTE>& bytes, DWORD mask) {
  // The memory file works directly on the vector's bytes, so the vector must outlive it. The cast
  // only fits the constructor; loading does not write.
  CMemFile file(const_cast<BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
  CArchive ar(&file, CArchive::load);
  base.Serialize(ar, mask);
}

TEST(BaseArchive, CountsPartBytes) {
  CQBase base;
  ASSERT_EQ(base.Create("/x/a.QEF", 0, nullptr), DBERROR_NULL);
  base.AddField("f", 'C', 5, 0, 1);
  base.Head()->dwMaxRecNo = 0x01020304;
  base.Head()->wCreateYear = 2024;
  base.Head()->cCreateMonth = 5;
  base.Head()->cCreateDay = 6;
  const std::vector<BYTE> bytes = Store(base, 0x1 | 0x2);
  // The dates take 2 * (2 + 1 + 1) = 8 bytes, the counts 4 * 4 + 3 * 2 = 22.
  ASSERT_EQ(bytes.size(), 8u + 22u);
  EXPECT_EQ(LoadLE16(&bytes[4]), 2024);  // modification first, then creation
  EXPECT_EQ(bytes[6], 5);
  EXPECT_EQ(bytes[7], 6);
  // The counts start at 8, so the highest record number, their third u32, is at 8 + 2 * 4 = 16.
  EXPECT_EQ(LoadLE32(&bytes[16]), 0x01020304u);
  EXPECT_EQ(LoadLE16(&bytes[24]), 1);  // the field count
  // Bit 0x100 names no part, so nothing is written.
  EXPECT_EQ(Store(base, 0x100).size(), 0u);
}

TEST(BaseArchive, WholeDescriptionRoundTrips) {
  CQBase base;
  ASSERT_EQ(base.Create("/x/books.QEF", 0, nullptr), DBERROR_NULL);
  base.AddField("title", 'C', 40, 0, 1);
  base.AddField("year", 'I', 4, 0, 1);
  base.SetTitle("书目");
  base.SetPassword("pw", 1);
  base.SetEnv("OWN=", "v");
  base.Head()->cKeyCount = 2;
  // The key order 2, 1 differs from the field order, so a loader that sorted or renumbered the
  // keys would fail below.
  base.Head()->wKeyFields[0] = 2;
  base.Head()->wKeyFields[1] = 1;
  const DWORD all = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x200 | 0x400;
  const std::vector<BYTE> bytes = Store(base, all);

  CQBase image;
  image.SetImage(1);
  Load(image, bytes, all);
  EXPECT_STREQ(image.Title(), "书目");
  EXPECT_EQ(memcmp(image.Head()->password, base.Head()->password, BASEHEAD_PASSLEN), 0);
  EXPECT_EQ(image.Head()->cKeyCount, 2);
  EXPECT_EQ(image.Head()->wKeyFields[0], 2);
  EXPECT_EQ(image.DBFlag(), base.DBFlag());
  // This is the size set by InitTextIndexDefault, not the 65536 of a header fresh from
  // InitDefault.
  EXPECT_EQ(image.TextIndex_BufSize(), 1024000u);
  ASSERT_EQ(image.GetFieldCount(), 2);
  EXPECT_STREQ(image.GetFieldByOrder(2)->GetName(), "year");
  CString value;
  image.GetEnv("OWN=", value);
  EXPECT_STREQ(value, "v");
  EXPECT_STREQ(image.FullName(), "/x/books.QEF");
  EXPECT_EQ(image.GetDbType(), 2u);
  CStringList names;
  EXPECT_EQ(image.GetSupportType(names), 17);
  EXPECT_EQ(image.SortType(), SORT_CURNO);
  for (char code : {'C', 'I', 'R', char(15)}) {
    ASSERT_TRUE(image.IsSupportType(code));
    EXPECT_STREQ(image.GetFieldTypeStr(code), base.GetFieldTypeStr(code));
  }
  // Stored again, the image gives the same bytes (the type part aside: a
  // hash map walks equal buckets in its own insertion order).
  EXPECT_EQ(Store(image, all & ~0x40u), Store(base, all & ~0x40u));
}

TEST(BaseArchive, HostileStreamsRaiseTheArchiveException) {
  CQBase base;
  ASSERT_EQ(base.Create("/x/a.QEF", 0, nullptr), DBERROR_NULL);
  // A key count of 11 is refused before any field number is read.
  std::vector<BYTE> tooManyKeys = {11};
  CQBase target;
  EXPECT_THROW(Load(target, tooManyKeys, 0x10), CArchiveException);
  std::vector<BYTE> shortCounts = Store(base, 0x2);
  // The counts part shrinks from 22 to 19 bytes, so the stream ends inside the first reserved
  // word.
  shortCounts.resize(shortCounts.size() - 3);
  CQBase other;
  EXPECT_THROW(Load(other, shortCounts, 0x2), CArchiveException);
  // Read little-endian this is 0x7FFFFFFF fields. Loading creates them one by one, so it stops at
  // the first one that finds no data.
  std::vector<BYTE> fields = {0xFF, 0xFF, 0xFF, 0x7F};  // a field count with no fields behind it
  CQBase third;
  EXPECT_THROW(Load(third, fields, 0x20), CArchiveException);
}

}  // namespace
