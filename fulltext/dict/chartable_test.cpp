// Character table: slots of GBK and UCS-2 characters both ways, the file
// sizes of both widths, records round-tripping through the file with the
// working fields dropped, reads without slots in memory, and bad files.
#include "fulltext/dict/chartable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fulltext/testutil/dicttest_util.h"
#include "platform/testsupport.h"

namespace {

// Each test writes its table files under the fixture's Path, so a table built by one case is read
// back by name within the same test.
class CharTableTest : public qeltest::TempDirTest {};

// Both directions are checked on the same pairs. For B0 A1 the narrow slot is (0xB000 & 0x7FFF) |
// 0xA1 = 0x30A1, or 12,449; going back, the dropped high bit must reappear in the first byte. Wide
// slots keep all sixteen bits, so FF FF and 00 00 are the two ends of the range.
TEST_F(CharTableTest, SlotsMapCharactersBothWays) {
  struct Case {
    BYTE b0, b1;
    bool wide;
    LONG slot;
  } cases[] = {
      {0xB0, 0xA1, false, (0xB0 - 0x80) * 256 + 0xA1},
      {0x81, 0x40, false, 0x0140},
      {0xFE, 0xFE, false, 0x7EFE},
      {0x2D, 0x4E, true, 0x2D4E},  // U+4E2D in memory order
      {0xFF, 0xFF, true, 0xFFFF},
      {0x00, 0x00, true, 0},
  };
  for (const Case& c : cases) {
    BYTE ch[2] = {c.b0, c.b1};
    EXPECT_EQ(CCharTable::SlotIndex(ch, c.wide), c.slot);
    BYTE back[4];
    CCharTable::SlotCharacter(c.slot, c.wide, back);
    EXPECT_EQ(back[0], c.b0);
    EXPECT_EQ(back[1], c.b1);
    EXPECT_EQ(back[2], 0);
    EXPECT_EQ(back[3], 0);
  }
}

// The whole cycle runs once per width: create, fill one slot, save, compare raw bytes, load into
// memory, then read record by record from the open file.
TEST_F(CharTableTest, RecordsRoundTripThroughTheFile) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    std::string path = Path(wide ? "w.dic" : "n.dic");
    const LONG slots = wide ? 65536 : 32768;
    CCharTable t;
    ASSERT_TRUE(t.Create(path.c_str(), wide));
    // Create writes the head alone; the records first reach the file with Save.
    EXPECT_EQ(std::filesystem::file_size(path), (uintmax_t)CHARTABLE_HEAD_SIZE);
    EXPECT_EQ(t.SlotCount(), slots);
    const BYTE gbk[2] = {0xB0, 0xA1};
    const BYTE ucs[2] = {0x2D, 0x4E};
    DICT_ENTRYHEAD* h = t.SlotOf(wide ? ucs : gbk);
    ASSERT_TRUE(h);
    h->postingBytes = 11;
    h->largestBlock = 22;
    h->termEntryBytes = 33;
    h->newestEntry = 0x0102030405060708ull;
    h->localNo = 44;    // working fields: not stored
    h->flushHits = 55;
    h->lengthHint = -3;
    t.Rewind();
    LONG walked = 0;
    while (t.HasNext()) {
      DICT_ENTRYHEAD* s = t.Next();
      // Slot 0 gets a largestBlock of 1 as a mark for the later read of record 1. The character
      // under test lies in another slot and keeps its 22.
      s->largestBlock += walked == 0 ? 1 : 0;
      walked++;
    }
    EXPECT_EQ(walked, slots);
    ASSERT_TRUE(t.Save());
    EXPECT_FALSE(t.IsOpen());

    std::string bytes = dicttest::ReadFile(path);
    // The expected sizes are 64 + 32,768 x 21 = 688,192 bytes narrow and 64 + 65,536 x 21 =
    // 1,376,320 bytes wide.
    ASSERT_EQ(bytes.size(), (size_t)CHARTABLE_HEAD_SIZE + (size_t)slots * DICT_SHORTHEAD_SIZE);
    EXPECT_EQ(bytes.substr(0, 16), std::string("\5\0\0\0\x10\0\0\0", 8) + std::string(wide ? "\1" : "\0", 1) +
                                       std::string("\0\0\0", 3) + std::string(wide ? "\0\0\1\0" : "\0\x80\0\0", 4));
    EXPECT_EQ(bytes.substr(16, 48), std::string(48, '\0'));
    LONG slot = CCharTable::SlotIndex(wide ? ucs : gbk, wide);
    // The record follows the short head's order, not the order of assignment above: 11, then 33,
    // the 64-bit position low byte first, 22, and -3 as the byte FD. In the narrow file it begins
    // at 64 + 12,449 x 21 = 261,493.
    EXPECT_EQ(bytes.substr(CHARTABLE_HEAD_SIZE + (size_t)slot * 21, 21),
              std::string("\x0B\0\0\0\x21\0\0\0\x08\x07\x06\x05\x04\x03\x02\x01\x16\0\0\0\xFD", 21));

    CCharTable loaded;
    ASSERT_TRUE(loaded.Load(path.c_str(), true));
    EXPECT_FALSE(loaded.IsOpen());
    EXPECT_TRUE(loaded.IsWide() == wide);
    DICT_ENTRYHEAD* back = loaded.SlotOf(wide ? ucs : gbk);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->postingBytes, 11);
    EXPECT_EQ(back->newestEntry, 0x0102030405060708ull);
    EXPECT_EQ(back->localNo, 0);
    EXPECT_EQ(back->flushHits, 0);
    EXPECT_EQ(back->lengthHint, -3);
    // The bytes 00 00 map to slot 0 in either width, so the distance between the two heads is the
    // slot number itself.
    EXPECT_EQ(loaded.SlotOf(wide ? ucs : gbk) - loaded.SlotOf(reinterpret_cast<const BYTE*>("\0\0")), slot);

    // Without slots in memory the records come from the open file.
    CCharTable onDisk;
    ASSERT_TRUE(onDisk.Load(path.c_str(), false));
    EXPECT_TRUE(onDisk.IsOpen());
    EXPECT_FALSE(onDisk.SlotOf(gbk));
    DICT_SHORTHEAD r;
    ASSERT_TRUE(onDisk.ReadSlot(wide ? ucs : gbk, r));
    EXPECT_TRUE(r == back->Short());
    CTextString ch;
    // Record numbers count from 1 and slots from 0, hence slot + 1 here; 0 and slots + 1 below are
    // the nearest numbers outside the range.
    ASSERT_TRUE(onDisk.ReadSlotByNo(slot + 1, ch, r));
    EXPECT_EQ(std::string(ch.GetBuffer(), 2), std::string(reinterpret_cast<const char*>(wide ? ucs : gbk), 2));
    EXPECT_EQ(r.termEntryBytes, 33);
    ASSERT_TRUE(onDisk.ReadSlotByNo(1, ch, r));
    EXPECT_EQ(r.largestBlock, 1);
    EXPECT_FALSE(onDisk.ReadSlotByNo(0, ch, r));
    EXPECT_FALSE(onDisk.ReadSlotByNo(slots + 1, ch, r));
    EXPECT_FALSE(onDisk.Save());  // no slots: the file is left alone
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
  }
}

// Turning each returned character back into its slot must give the running count, which proves
// that the walk neither skips nor repeats a slot.
TEST_F(CharTableTest, IterationGivesEveryCharacterInSlotOrder) {
  CCharTable t;
  ASSERT_TRUE(t.Create(Path("it.dic").c_str(), false));
  t.Rewind();
  CTextString ch;
  LONG n = 0;
  while (t.HasNext()) {
    ASSERT_TRUE(t.NextWithChar(ch));
    ASSERT_EQ(ch.GetLength(), 2);
    ASSERT_EQ(CCharTable::SlotIndex(reinterpret_cast<const BYTE*>(ch.GetBuffer()), false), n);
    n++;
  }
  EXPECT_EQ(n, 32768);
  // At the end of the walk Next gives null instead of reading past the last slot.
  EXPECT_FALSE(t.Next());
}

TEST_F(CharTableTest, EmptyPathSavesNothingAndBadFilesAreRefused) {
  CCharTable none;
  // A table that was not given a path counts as saved, although it holds no slots.
  EXPECT_TRUE(none.Save());

  std::string path = Path("c.dic");
  CCharTable t;
  ASSERT_TRUE(t.Create(path.c_str(), false));
  ASSERT_TRUE(t.Save());
  std::string good = dicttest::ReadFile(path);
  std::string bad = Path("bad.dic");
  // Each case spoils one property of a good narrow file. The wide flag at byte 8 is set while the
  // count at byte 12 still says 32,768, and the last case stores a count of 0x4000, or 16,384.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"head only", good.substr(0, CHARTABLE_HEAD_SIZE)},
      {"short head", good.substr(0, 10)},
      {"last record cut", good.substr(0, good.size() - 1)},
      {"wide flag without the wide records", good.substr(0, 8) + std::string("\1", 1) + good.substr(9)},
      {"slot count of neither width", good.substr(0, 12) + std::string("\0\x40\0\0", 4) + good.substr(16)},
  };
  for (const Case& c : cases) {
    dicttest::WriteFile(bad, c.bytes);
    CCharTable loaded;
    EXPECT_FALSE(loaded.Load(bad.c_str(), true)) << c.what;
    EXPECT_FALSE(loaded.IsOpen()) << c.what;
    EXPECT_FALSE(loaded.IsInMemory()) << c.what;
  }
  CCharTable missing;
  EXPECT_FALSE(missing.Load(Path("none.dic").c_str(), false));
  // Create fails here because the directory it would write into does not exist.
  EXPECT_FALSE(missing.Create(Path("no/dir.dic").c_str(), false));
}

}  // namespace
