#include "dbcore/field/dbenv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbcore/field/corekey.h"
#include "dbcore/field/des.h"
#include "dbcore/storage/blockfile.h"
#include "platform/cfile.h"
#include "platform/testsupport.h"

namespace {

std::string Pairs(const CDBEnv& env) {
  std::string all;
  int pos = 0;
  while (const char* pair = env.GetNextEnvPair(pos)) all += std::string(pair) + "|";
  return all;
}

TEST(DBEnv, AddAndLookUpPairs) {
  CDBEnv env;
  EXPECT_TRUE(env.IsEmpty());
  EXPECT_EQ(env.GetEnv("SPLITCHAR="), nullptr);
  ASSERT_EQ(env.AddEnv("SPLITCHAR=", ","), 1);
  ASSERT_EQ(env.AddEnv("SPLITCHAR=", ";"), 1);  // replaces: one pair
  EXPECT_STREQ(env.GetEnv("SPLITCHAR="), ";");
  EXPECT_EQ(env.GetLength(), 12);
  EXPECT_STREQ(env.GetEnv("SPLIT"), "CHAR=;");    // keys are prefixes
  EXPECT_EQ(env.GetEnv("splitchar="), nullptr);  // case counts
  ASSERT_EQ(env.AddEnv("TIMEFORM=", "YYYY"), 1);
  ASSERT_EQ(env.AddEnv("EMPTY=", ""), 1);
  EXPECT_STREQ(env.GetEnv("EMPTY="), "");  // an empty value is stored
  EXPECT_EQ(Pairs(env), "SPLITCHAR=;|TIMEFORM=YYYY|EMPTY=|");
  ASSERT_EQ(env.AddEnv("SPLITCHAR=", "\n"), 1);  // the replaced pair moves to the end
  EXPECT_EQ(Pairs(env), "TIMEFORM=YYYY|EMPTY=|SPLITCHAR=\n|");
  EXPECT_EQ(static_cast<const char*>(env)[env.GetLength()], '\0');  // one zero after the pairs
  EXPECT_EQ(env.GetLength(), 14 + 7 + 12);

  // Growing past the capacity keeps every pair.
  const std::string big(1000, 'v');
  for (int i = 0; i < 20; ++i) ASSERT_EQ(env.AddEnv(("K" + std::to_string(i) + "=").c_str(), big.c_str()), 1);
  EXPECT_EQ(std::string(env.GetEnv("K7=")), big);
  EXPECT_STREQ(env.GetEnv("TIMEFORM="), "YYYY");
  EXPECT_GE(env.GetCapacity(), env.GetLength());
}

TEST(DBEnv, CopyShareAndDetach) {
  CDBEnv a;
  a.AddEnv("A=", "1");
  CDBEnv copy;
  ASSERT_EQ(copy.CopyFrom(a), 1);
  EXPECT_EQ(copy.GetCapacity(), a.GetCapacity());
  a.AddEnv("A=", "2");
  EXPECT_STREQ(copy.GetEnv("A="), "1");
  CDBEnv shared;
  shared = a;  // takes over the buffer without copying
  EXPECT_EQ(static_cast<const char*>(shared), static_cast<const char*>(a));
  shared.SetNull();
  EXPECT_TRUE(shared.IsEmpty());
  EXPECT_STREQ(a.GetEnv("A="), "2");
  CDBEnv empty;
  ASSERT_EQ(copy.CopyFrom(empty), 1);
  EXPECT_TRUE(copy.IsEmpty());
}

class DBEnvBlock : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(m_file.Open(Path("base.qef").c_str(),
                            CFile::modeCreate | CFile::modeReadWrite));
    m_file.NewBlock(1, 256, nullptr, 0);  // the owner's first block
  }
  // The data bytes of the block at `pos` (tag and slack skipped).
  std::vector<BYTE> Data(DWORD pos, DWORD n) {
    std::vector<BYTE> bytes(n + 2);
    m_file.Seek(pos, CFile::begin);
    m_file.Read(bytes.data(), n + 2);
    return std::vector<BYTE>(bytes.begin() + 2, bytes.end());
  }
  BYTE Tag(DWORD pos) {
    BYTE tag = 0;
    m_file.Seek(pos, CFile::begin);
    m_file.Read(&tag, 1);
    return tag;
  }
  CBlockFile m_file;
};

TEST_F(DBEnvBlock, NewBlockLayoutAndReadBack) {
  CDBEnv env;
  env.AddEnv("A=", "1");  // one pair of 3 bytes, 4 with its zero
  DWORD address = 0;
  WORD size = 0;
  ASSERT_EQ(env.SaveEnv(&m_file, 5, address, size), 1);
  EXPECT_NE(address, 0u);
  EXPECT_EQ(size, 128);
  EXPECT_EQ(Tag(address), 5);
  const std::vector<BYTE> data = Data(address, 128);
  EXPECT_EQ(data[0], 0x2A);
  EXPECT_EQ(std::vector<BYTE>(data.begin() + 1, data.begin() + 5), (std::vector<BYTE>{4, 0, 0, 0}));
  char expected[8];
  Encrypt_Mem(GetCoreKey(), "A=1\0", expected, 4);
  EXPECT_EQ(std::vector<BYTE>(data.begin() + 5, data.begin() + 13),
            std::vector<BYTE>(expected, expected + 8));

  CDBEnv back;
  ASSERT_EQ(back.ReadEnv(&m_file, 5, address, size), 1);
  EXPECT_EQ(back.GetLength(), 4);
  EXPECT_STREQ(back.GetEnv("A="), "1");
  // Another tag is refused and leaves an empty environment.
  EXPECT_EQ(back.ReadEnv(&m_file, 10, address, size), 0);
  EXPECT_TRUE(back.IsEmpty());
  // No block: nothing to read, nothing changed.
  back.AddEnv("B=", "2");
  EXPECT_EQ(back.ReadEnv(&m_file, 5, 0, 0), 1);
  EXPECT_STREQ(back.GetEnv("B="), "2");
}

TEST_F(DBEnvBlock, RewriteInPlaceGrowAndEmpty) {
  CDBEnv env;
  env.AddEnv("CURTEXTPATH=", "d:\\idx");
  DWORD address = 0;
  WORD size = 0;
  ASSERT_EQ(env.SaveEnv(&m_file, 10, address, size), 1);
  const DWORD first = address;
  env.AddEnv("CURTEXTPATH=", "d:\\index\\text");  // still fits the 128 bytes
  ASSERT_EQ(env.SaveEnv(&m_file, 10, address, size), 1);
  EXPECT_EQ(address, first);
  EXPECT_EQ(size, 128);
  CDBEnv back;
  ASSERT_EQ(back.ReadEnv(&m_file, 10, address, size), 1);
  EXPECT_STREQ(back.GetEnv("CURTEXTPATH="), "d:\\index\\text");

  // A larger environment is rewritten into a block of its own length.
  env.AddEnv("WORDLIST=", std::string(300, 'w').c_str());
  ASSERT_EQ(env.SaveEnv(&m_file, 10, address, size), 1);
  const DWORD n = 1 + 4 + DWORD(env.GetLength() + 7) / 8 * 8;
  EXPECT_EQ(size, n);
  ASSERT_EQ(back.ReadEnv(&m_file, 10, address, size), 1);
  EXPECT_EQ(std::string(back.GetEnv("WORDLIST=")), std::string(300, 'w'));
  EXPECT_STREQ(back.GetEnv("CURTEXTPATH="), "d:\\index\\text");

  // Emptying and saving zero-fills the block, which stays allocated.
  env.Free();
  const DWORD kept = address;
  const WORD keptSize = size;
  ASSERT_EQ(env.SaveEnv(&m_file, 10, address, size), 1);
  EXPECT_EQ(address, kept);
  EXPECT_EQ(size, keptSize);
  EXPECT_EQ(Data(address, size), std::vector<BYTE>(size, 0));
  back.AddEnv("X=", "y");
  ASSERT_EQ(back.ReadEnv(&m_file, 10, address, size), 1);
  EXPECT_TRUE(back.IsEmpty());
}

TEST_F(DBEnvBlock, PlainBlocksAndDamagedBlocks) {
  // A plain block with two pairs and zero padding.
  const char plain[] = "A=1\0B=22\0\0\0\0\0\0\0";
  const DWORD address = m_file.NewBlock(5, sizeof plain - 1, plain, sizeof plain - 1);
  CDBEnv env;
  ASSERT_EQ(env.ReadEnv(&m_file, 5, address, WORD(sizeof plain - 1)), 1);
  EXPECT_EQ(env.GetLength(), 9);
  EXPECT_EQ(Pairs(env), "A=1|B=22|");

  // A plain block without a final zero is still walked inside its buffer.
  const char unended[] = "KEY=value";
  const DWORD at = m_file.NewBlock(5, 9, unended, 9);
  ASSERT_EQ(env.ReadEnv(&m_file, 5, at, 9), 1);
  EXPECT_STREQ(env.GetEnv("KEY="), "value");
  EXPECT_EQ(env.GetEnv("OTHER="), nullptr);

  // An enciphered block whose frame is damaged is refused.
  BYTE bad[40] = {0x2A, 200, 0, 0, 0};
  const DWORD badAt = m_file.NewBlock(5, sizeof bad, bad, sizeof bad);
  env.AddEnv("Z=", "z");
  EXPECT_EQ(env.ReadEnv(&m_file, 5, badAt, sizeof bad), 0);
  EXPECT_TRUE(env.IsEmpty());
  // A block address past the end of the file is a read failure, not a crash.
  EXPECT_EQ(env.ReadEnv(&m_file, 5, 1u << 30, 128), 0);
}

TEST_F(DBEnvBlock, TooLargeForTheSixteenBitLengthIsRefusedUnwritten) {
  CDBEnv env;
  env.AddEnv("BIG=", std::string(65530, 'b').c_str());
  DWORD address = 0;
  WORD size = 0;
  const ULONGLONG before = m_file.GetLength();
  EXPECT_EQ(env.SaveEnv(&m_file, 10, address, size), 0);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(m_file.GetLength(), before);
  // Just below the limit it is stored and read back whole.
  env.AddEnv("BIG=", std::string(65500, 'b').c_str());
  ASSERT_EQ(env.SaveEnv(&m_file, 10, address, size), 1);
  CDBEnv back;
  ASSERT_EQ(back.ReadEnv(&m_file, 10, address, size), 1);
  EXPECT_EQ(std::string(back.GetEnv("BIG=")).size(), 65500u);
}

TEST(DBEnvArchive, RoundTripAndByteForm) {
  CDBEnv env;
  env.AddEnv("A=", "1");
  env.AddEnv("B=", "2");
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    env.Serialize(ar);
  }
  const BYTE* bytes = file.GetData();
  ASSERT_EQ(file.GetLength(), 8u + 8u);
  const LONG capacity = env.GetCapacity();
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 8),
            (std::vector<BYTE>{BYTE(capacity), BYTE(capacity >> 8), 0, 0, 8, 0, 0, 0}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 8), 8), std::string("A=1\0B=2\0", 8));
  file.SeekToBegin();
  CDBEnv back;
  back.AddEnv("OLD=", "x");
  {
    CArchive ar(&file, CArchive::load);
    back.Serialize(ar);
  }
  EXPECT_EQ(back.GetLength(), 8);
  EXPECT_GE(back.GetCapacity(), back.GetLength());
  EXPECT_EQ(Pairs(back), "A=1|B=2|");
  EXPECT_EQ(back.GetEnv("OLD="), nullptr);
}

TEST(DBEnvArchive, HostileStreamsRaiseTheArchiveException) {
  const struct {
    std::vector<BYTE> bytes;
    const char* why;
  } bad[] = {
      {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "negative length"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 'A', '=', '1', 0}, "negative capacity"},
      {{0, 0, 0, 0x7F, 0, 0, 0, 0x7F, 'A', '='}, "length far beyond the stream"},
      {{16, 0, 0, 0}, "stream ends in the counts"},
  };
  for (const auto& b : bad) {
    std::vector<BYTE> copy = b.bytes;
    CMemFile file(copy.data(), UINT(copy.size()));
    CDBEnv env;
    bool thrown = false;
    try {
      CArchive ar(&file, CArchive::load);
      env.Serialize(ar);
    } catch (const CArchiveException&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown) << b.why;
  }
  // A huge capacity with a small length allocates no more than needed.
  std::vector<BYTE> fine = {0, 0, 0, 0x7F, 4, 0, 0, 0, 'A', '=', '1', 0};
  CMemFile file(fine.data(), UINT(fine.size()));
  CDBEnv env;
  CArchive ar(&file, CArchive::load);
  env.Serialize(ar);
  EXPECT_STREQ(env.GetEnv("A="), "1");
  EXPECT_LE(env.GetCapacity(), 4 + 65536);
}

}  // namespace
