// Memo files in both layouts against bytes worked out from the published
// formats: headers, block counts at the block bounds, reuse and growth,
// damaged files.
#include "query/dbf/dbfmemo.h"

#include <gtest/gtest.h>

#include "dbcore/util/memory.h"
#include "query/dbf/dbftest_util.h"

using namespace dbftest;

namespace {

// Writes memos through CDBFMemoFile into files of a temporary directory and compares what is read
// back, the block numbers handed out and the raw bytes on disk. Other cases go the opposite way:
// the dbftest helpers lay out a file by hand and the class has to read it or refuse it. Write
// takes the block number by reference, so a case passes in the old number (0 for none) and checks
// the one it gets back. The memo is closed before its raw bytes are read.
class MemoFile : public qeltest::TempDirTest {
 protected:
  // Read hands over a buffer that the caller frees with Mem_Free. The string is built from the
  // length, not up to a zero byte, so binary memos compare in full. A null buffer becomes an empty
  // string.
  std::string ReadBack(CDBFMemoFile& memo, DWORD block) {
    char* text = nullptr;
    DWORD length = 0;
    EXPECT_EQ(memo.Read(block, text, length), DBFMEMO_OK);
    std::string out = text ? std::string(text, length) : std::string();
    if (text) Mem_Free(text);
    return out;
  }
};

TEST_F(MemoFile, NewFilesHoldOnlyTheirHeader) {
  CDBFMemoFile fpt, dbt;
  ASSERT_EQ(fpt.Create(Path("a.FPT").c_str(), 64, DBFMEMO_LENGTHPREFIXED), DBFMEMO_OK);
  ASSERT_EQ(dbt.Create(Path("a.DBT").c_str(), 512, DBFMEMO_TERMINATED), DBFMEMO_OK);
  fpt.Close();
  dbt.Close();
  // The next free block is 8 (512 / 64), big-endian, and the block size 0x40 ends the header. In
  // the DBT it is block 1, little-endian, with 0x0200 as size. The explicit length 8 is needed
  // because the literals contain zero bytes.
  EXPECT_EQ(ReadFile(Path("a.FPT")), Bytes("\0\0\0\x08\0\0\0\x40", 8));
  EXPECT_EQ(ReadFile(Path("a.DBT")), Bytes("\x01\0\0\0\0\0\0\x02", 8));
}

// Blocks taken at the bounds: (length, block size, layout, blocks).
TEST_F(MemoFile, TextsTakeTheirBlocks) {
  // A prefixed memo adds 8 bytes and a terminated one adds 1. So 56 + 8 = 64 fills one block of 64
  // and 57 + 8 = 65 needs two; 511 + 1 fills one block of 512 and 512 + 1 needs two.
  struct Case {
    DWORD length;
    WORD blockSize;
    int layout;
    DWORD blocks;
  } cases[] = {{56, 64, DBFMEMO_LENGTHPREFIXED, 1}, {57, 64, DBFMEMO_LENGTHPREFIXED, 2},
               {511, 512, DBFMEMO_TERMINATED, 1},   {512, 512, DBFMEMO_TERMINATED, 2},
               {1, 32, DBFMEMO_LENGTHPREFIXED, 1},  {1000, 512, DBFMEMO_LENGTHPREFIXED, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << "/" << c.blockSize << "/" << c.layout);
    const std::string path = Path("m" + std::to_string(c.length) + "_" + std::to_string(c.blockSize));
    CDBFMemoFile memo;
    ASSERT_EQ(memo.Create(path.c_str(), c.blockSize, c.layout), DBFMEMO_OK);
    // The first 512 bytes are kept for the header, so memos start at block 8 for size 64, 16 for
    // size 32 and 1 for size 512.
    const DWORD first = 512 / c.blockSize;
    const Bytes text(c.length, 'x');
    DWORD block = 0;
    ASSERT_EQ(memo.Write(block, text.data(), c.length), DBFMEMO_OK);
    EXPECT_EQ(block, first);
    // A second memo shows how many blocks the first one took: for 57/64 the first lies at 8 and
    // the second must land at 10.
    DWORD second = 0;
    ASSERT_EQ(memo.Write(second, "y", 1), DBFMEMO_OK);
    EXPECT_EQ(second, first + c.blocks);
    EXPECT_EQ(ReadBack(memo, block), text);
    memo.Close();
    const Bytes file = ReadFile(path);
    const size_t at = size_t(block) * c.blockSize;
    if (c.layout == DBFMEMO_LENGTHPREFIXED) {
      // The header names the block after both memos; the one-byte memo adds one block. For 57/64
      // that is 8 + 2 + 1 = 11.
      EXPECT_EQ(LoadBE32(file, 0), first + c.blocks + 1);
      EXPECT_EQ(file.substr(6, 2), BE16(c.blockSize));
      EXPECT_EQ(file.substr(at, 8 + c.length), FptBlock(text));
    } else {
      EXPECT_EQ(LoadLE32(file, 0), first + c.blocks + 1);
      EXPECT_EQ(file.substr(6, 2), LE16(c.blockSize));
      EXPECT_EQ(file.substr(at, c.length + 1), text + '\x1A');
    }
  }
}

TEST_F(MemoFile, RewritesKeepTheirBlockOrMoveToTheEnd) {
  for (int layout : {DBFMEMO_LENGTHPREFIXED, DBFMEMO_TERMINATED}) {
    SCOPED_TRACE(layout);
    const WORD size = layout == DBFMEMO_LENGTHPREFIXED ? 64 : 512;
    const std::string path = Path("r" + std::to_string(layout));
    CDBFMemoFile memo;
    ASSERT_EQ(memo.Create(path.c_str(), size, layout), DBFMEMO_OK);
    DWORD a = 0, b = 0;
    ASSERT_EQ(memo.Write(a, Bytes(300, 'a').data(), 300), DBFMEMO_OK);
    ASSERT_EQ(memo.Write(b, "bb", 2), DBFMEMO_OK);
    // With blocks of 64, the 300 letters take 5 blocks (8 to 12), "bb" takes 13 and next is 14.
    // With blocks of 512 they take 1 and 2, and next is 3.
    const DWORD next = memo.GetNextFree();
    DWORD again = a;
    ASSERT_EQ(memo.Write(again, "shorter", 7), DBFMEMO_OK);
    EXPECT_EQ(again, a);
    EXPECT_EQ(ReadBack(memo, a), "shorter");
    // 2000 bytes no longer fit the old room. Prefixed they need 32 blocks (2008 / 64 rounded up),
    // terminated 4 (2001 / 512 rounded up).
    const Bytes longer(2000, 'L');
    DWORD moved = a;
    ASSERT_EQ(memo.Write(moved, longer.data(), DWORD(longer.size())), DBFMEMO_OK);
    EXPECT_EQ(moved, next);
    EXPECT_EQ(memo.GetNextFree(), next + DWORD(CDBFMemoFile::BlocksNeeded(2000, size, layout)));
    EXPECT_EQ(ReadBack(memo, moved), longer);
    EXPECT_EQ(ReadBack(memo, b), "bb");
    memo.Close();
    const Bytes file = ReadFile(path);
    const uint32_t stored = layout == DBFMEMO_LENGTHPREFIXED ? LoadBE32(file, 0) : LoadLE32(file, 0);
    EXPECT_EQ(stored, moved + CDBFMemoFile::BlocksNeeded(2000, size, layout));
  }
}

TEST_F(MemoFile, EmptyTextWritesNothing) {
  CDBFMemoFile memo;
  ASSERT_EQ(memo.Create(Path("e").c_str(), 64, DBFMEMO_LENGTHPREFIXED), DBFMEMO_OK);
  // The old number 12 must come back as 0, which stands for no memo.
  DWORD block = 12;
  ASSERT_EQ(memo.Write(block, "", 0), DBFMEMO_OK);
  EXPECT_EQ(block, 0u);
  memo.Close();
  EXPECT_EQ(ReadFile(Path("e")).size(), 8u);
}

TEST_F(MemoFile, StoredBlockSizeZeroCountsAs512) {
  // A dBase III file whose header leaves the block size 0; its memo at 512.
  WriteFile(Path("z.DBT"), PlaceAt(LE32(2) + Zeros(4), 512, "hello\x1A"));
  CDBFMemoFile memo;
  ASSERT_EQ(memo.Open(Path("z.DBT").c_str(), DBFMEMO_TERMINATED, 0), DBFMEMO_OK);
  EXPECT_EQ(memo.GetBlockSize(), 512);
  EXPECT_EQ(ReadBack(memo, 1), "hello");
}

TEST_F(MemoFile, ReadsHandWrittenFiles) {
  // Blocks 8 and 9 lie at bytes 512 and 576, and the header names 10 as the next free one.
  Bytes fpt = PlaceAt(FptHeader(10, 64), 8 * 64, FptBlock("first memo"));
  fpt = PlaceAt(fpt, 9 * 64, FptBlock(Bytes("\0binary\xFF", 8)));
  WriteFile(Path("h.FPT"), fpt);
  CDBFMemoFile memo;
  ASSERT_EQ(memo.Open(Path("h.FPT").c_str(), DBFMEMO_LENGTHPREFIXED, 1), DBFMEMO_OK);
  EXPECT_EQ(ReadBack(memo, 8), "first memo");
  EXPECT_EQ(ReadBack(memo, 9), Bytes("\0binary\xFF", 8));
  // Read-only: nothing may be written.
  DWORD block = 0;
  EXPECT_EQ(memo.Write(block, "x", 1), DBFMEMO_FILEERROR);
  // A terminated memo that runs to the end of the file ends there.
  WriteFile(Path("t.DBT"), PlaceAt(DbtHeader(2), 512, "no end"));
  CDBFMemoFile dbt;
  ASSERT_EQ(dbt.Open(Path("t.DBT").c_str(), DBFMEMO_TERMINATED, 0), DBFMEMO_OK);
  EXPECT_EQ(ReadBack(dbt, 1), "no end");
}

TEST_F(MemoFile, DamagedFilesGiveErrors) {
  // Block 8 claims 1000000 bytes, but only the five of "short" follow.
  Bytes fpt = PlaceAt(FptHeader(9, 64), 8 * 64, BE32(1) + BE32(1000000) + "short");
  WriteFile(Path("d.FPT"), fpt);
  CDBFMemoFile memo;
  ASSERT_EQ(memo.Open(Path("d.FPT").c_str(), DBFMEMO_LENGTHPREFIXED, 0), DBFMEMO_OK);
  char* text = nullptr;
  DWORD length = 0;
  EXPECT_EQ(memo.Read(8, text, length), DBFMEMO_FILEERROR);   // length past the end
  EXPECT_EQ(memo.Read(500, text, length), DBFMEMO_FILEERROR); // block past the end
  EXPECT_EQ(text, nullptr);
  // The damaged memo's room is not reused: its claimed length leaves the file.
  DWORD block = 8;
  ASSERT_EQ(memo.Write(block, "new", 3), DBFMEMO_OK);
  EXPECT_EQ(block, 9u);
  // A number inside the first 512 bytes is never reused either.
  block = 2;
  ASSERT_EQ(memo.Write(block, "x", 1), DBFMEMO_OK);
  EXPECT_EQ(block, 10u);
  memo.Close();
  WriteFile(Path("tiny.FPT"), Bytes("\0\0", 2));
  EXPECT_EQ(memo.Open(Path("tiny.FPT").c_str(), DBFMEMO_LENGTHPREFIXED, 0), DBFMEMO_FILEERROR);
  EXPECT_EQ(memo.Open(Path("missing.FPT").c_str(), DBFMEMO_LENGTHPREFIXED, 0), DBFMEMO_FILEERROR);
}

TEST_F(MemoFile, HeaderBehindItsFileNeverOverwritesMemos) {
  // The header says block 8 is free, but a memo already lies there.
  WriteFile(Path("lag.FPT"), PlaceAt(FptHeader(8, 64), 8 * 64, FptBlock("keep me")));
  CDBFMemoFile memo;
  ASSERT_EQ(memo.Open(Path("lag.FPT").c_str(), DBFMEMO_LENGTHPREFIXED, 0), DBFMEMO_OK);
  DWORD block = 0;
  ASSERT_EQ(memo.Write(block, "new", 3), DBFMEMO_OK);
  // "keep me" ends at byte 527 (512 + 8 + 7), inside block 8, so the first block behind the end of
  // the file is 9.
  EXPECT_EQ(block, 9u);
  EXPECT_EQ(ReadBack(memo, 8), "keep me");
}

TEST_F(MemoFile, RefusalsWriteNothing) {
  CDBFMemoFile memo;
  ASSERT_EQ(memo.Create(Path("x.DBT").c_str(), 512, DBFMEMO_TERMINATED), DBFMEMO_OK);
  DWORD block = 0;
  // The byte 0x1A would end the text on reading. The literal is split because "\x1Ab" would be
  // read as one longer hex escape.
  EXPECT_EQ(memo.Write(block, "a\x1A" "b", 3), DBFMEMO_BADBYTE);
  // The last argument is the highest block allowed. The first free block is 1, so a limit of 0
  // refuses and a limit of 1 still accepts.
  EXPECT_EQ(memo.Write(block, "abc", 3, 0), DBFMEMO_TOOFAR);
  ASSERT_EQ(memo.Write(block, "abc", 3, 1), DBFMEMO_OK);
  EXPECT_EQ(block, 1u);
  DWORD next = 0;
  EXPECT_EQ(memo.Write(next, "def", 3, 1), DBFMEMO_TOOFAR);
  memo.Close();
  // Only "abc" and its 0x1A lie behind the first 512 bytes; the last block is not padded.
  EXPECT_EQ(ReadFile(Path("x.DBT")).size(), 512u + 4);
}

}  // namespace
