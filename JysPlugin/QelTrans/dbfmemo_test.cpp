// DBT and FPT memo files laid out byte by byte: block sizes, memo ends,
// lengths, appends and damaged blocks.
#include "JysPlugin/QelTrans/dbfmemo.h"

#include <gtest/gtest.h>

#include "JysPlugin/QelTrans/dbftestfiles.h"

namespace {

std::string Read(DbtMemoFile& memo, uint64_t block, uint32_t* lengthOut = nullptr) {
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> data;
  memo.ReadBlock(block, length, data);
  if (lengthOut) *lengthOut = length;
  return data ? std::string(reinterpret_cast<char*>(data.get()), length) : std::string("<none>");
}

TEST(DbtMemo, BlockSizeAndMemoEnd) {
  TestFolder folder;
  Bytes plain(512 * 2, 0);  // word at 20 is 0: blocks of 512
  const Bytes body = Text("abc\x1A\x1A");
  std::copy(body.begin(), body.end(), plain.begin() + 512);
  DbtMemoFile memo;
  ASSERT_TRUE(memo.Open(folder.Write("a.dbt", plain).c_str(), 4));
  EXPECT_EQ(memo.BlockSize(), 512);
  EXPECT_EQ(memo.Kind(), 1);
  uint32_t length = 0;
  // The length takes in the end mark, which comes back as a zero: 3 letters and the first 0x1A
  // make 4, and the second 0x1A is not reached.
  EXPECT_EQ(Read(memo, 1, &length), std::string("abc\0", 4));
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(Read(memo, 0), "<none>");
  EXPECT_EQ(Read(memo, 9), "<none>");  // past the end

  // 192 bytes are three blocks of 64, so the text appended next starts exactly at block 3.
  Bytes small(192, 0);
  Put16(small, 20, 64);
  const Bytes third = Text("third\x1A");
  small.insert(small.end(), third.begin(), third.end());
  ASSERT_TRUE(memo.Open(folder.Write("b.dbt", small).c_str(), 4));
  EXPECT_EQ(memo.BlockSize(), 64);
  EXPECT_EQ(Read(memo, 3), std::string("third\0", 6));
  uint8_t into[4];
  memo.ReadBlockInto(3, length, into, sizeof into);  // cut to the buffer
  // Four bytes of capacity leave room for three letters and the closing zero.
  EXPECT_STREQ(reinterpret_cast<char*>(into), "thi");
}

TEST(DbtMemo, MemoRunningToTheEnd) {
  TestFolder folder;
  Bytes file(512, 0);
  for (int i = 0; i < 600; ++i) file.push_back(uint8_t('a' + i % 26));
  DbtMemoFile memo;
  ASSERT_TRUE(memo.Open(folder.Write("c.dbt", file).c_str(), 4));
  uint32_t length = 0;
  const std::string text = Read(memo, 1, &length);
  // No 0x1A occurs, so the file's end ends the memo and, unlike a found mark, adds nothing to the
  // length.
  EXPECT_EQ(length, 600u);
  EXPECT_EQ(text, std::string(file.begin() + 512, file.end()));
  // A memo longer than one read: the buffer grows and the copy stays whole.
  Bytes longer(512, 0);
  for (int i = 0; i < 9000; ++i) longer.push_back(uint8_t('A' + i % 26));
  longer.push_back(0x1A);
  longer.insert(longer.end(), 100, 'x');
  ASSERT_TRUE(memo.Open(folder.Write("d.dbt", longer).c_str(), 4));
  EXPECT_EQ(Read(memo, 1, &length), std::string(longer.begin() + 512, longer.begin() + 512 + 9000) + '\0');
  // 9000 letters and the end mark; the 100 bytes of x behind it stay out.
  EXPECT_EQ(length, 9001u);
}

TEST(DbtMemo, UnopenableFiles) {
  TestFolder folder;
  DbtMemoFile memo;
  EXPECT_FALSE(memo.Open(folder.Path("missing.dbt").c_str(), 4));
  EXPECT_FALSE(memo.Open(folder.Write("short.dbt", Bytes(10, 0)).c_str(), 4));
  EXPECT_FALSE(memo.IsOpen());
  EXPECT_EQ(Read(memo, 1), "<none>");
  FptMemoFile fpt;
  EXPECT_FALSE(fpt.Open(folder.Write("zero.fpt", Bytes(64, 0)).c_str(), 4));  // block size 0
  EXPECT_FALSE(fpt.Open(nullptr, 4));
}

TEST(DbtMemo, WriteInPlaceAndAppend) {
  TestFolder folder;
  Bytes file(64, 0);
  Put32(file, 0, 1);
  Put16(file, 20, 64);
  DbtMemoFile memo;
  ASSERT_TRUE(memo.Open(folder.Write("w.dbt", file).c_str(), 2));
  uint32_t block = 0;
  const Bytes text = Text("hello");
  // Block 0 means no memo yet, so the text goes to the next free block, 1, right behind the
  // 64-byte header.
  memo.WriteBlock(block, uint32_t(text.size()), text.data());
  EXPECT_EQ(block, 1u);
  EXPECT_EQ(Read(memo, 1), std::string("hello\0", 6));
  const Bytes shorter = Text("bye");
  memo.WriteBlock(block, 3, shorter.data());  // fits: same block
  EXPECT_EQ(block, 1u);
  EXPECT_EQ(Read(memo, 1), std::string("bye\0", 4));
  const Bytes big(100, 'z');
  memo.WriteBlock(block, 100, big.data());  // 63 bytes of room: appended
  EXPECT_EQ(block, 2u);
  memo.WriteBlock(block, 0, big.data());
  EXPECT_EQ(block, 0u);
  ASSERT_TRUE(memo.ReadHeader());
  // Closing first flushes the stream, so that the separate fopen below sees the final bytes.
  memo.Close();
  FILE* f = fopen(folder.Path("w.dbt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint8_t next[4];
  ASSERT_EQ(fread(next, 1, 4, f), 4u);
  fclose(f);
  EXPECT_EQ(next[0], 4);  // 1 + one block + two blocks
}

Bytes FptFile(uint16_t blockSize, size_t length) {
  Bytes file(length, 0);
  file[6] = uint8_t(blockSize >> 8), file[7] = uint8_t(blockSize);
  return file;
}

TEST(FptMemo, LengthAndDataOffsets) {
  TestFolder folder;
  Bytes file = FptFile(64, 64 * 9 + 16);
  PutBig32(file, 0, 10);
  PutBig32(file, 512, 1);
  PutBig32(file, 516, 5);
  const Bytes data = Text("fives");
  std::copy(data.begin(), data.end(), file.begin() + 520);
  PutBig32(file, 64 + 4, 0);  // block 1: length 0
  PutBig32(file, 128 + 4, 0xFFFFFFFF);  // block 2: a negative length
  PutBig32(file, 192 + 4, 1000000);  // block 3: runs past the end
  FptMemoFile memo;
  ASSERT_TRUE(memo.Open(folder.Write("a.fpt", file).c_str(), 4));
  EXPECT_EQ(memo.BlockSize(), 64);
  EXPECT_EQ(memo.NextFreeBlock(), 10u);
  EXPECT_EQ(memo.Kind(), 4);
  EXPECT_EQ(Read(memo, 8), "fives");
  EXPECT_EQ(Read(memo, 0), "<none>");
  EXPECT_EQ(Read(memo, 1), "<none>");
  EXPECT_EQ(Read(memo, 2), "<none>");
  uint32_t length = 0;
  Read(memo, 3, &length);
  // The file has 592 bytes and the data of block 3 starts at 200, so the stored 1000000 is cut to
  // the 392 that remain.
  EXPECT_EQ(length, file.size() - (192 + 8));
  EXPECT_EQ(Read(memo, 100), "<none>");
  // 2^60 times 64 is 2^66, more than 64 bits hold; the block must be refused and not wrap round to
  // a low offset.
  EXPECT_EQ(Read(memo, uint64_t(1) << 60), "<none>");
  uint8_t into[16];
  memo.ReadBlockInto(8, length, into, sizeof into);
  EXPECT_STREQ(reinterpret_cast<char*>(into), "fives");
}

TEST(FptMemo, AppendReservesWholeBlocks) {
  TestFolder folder;
  Bytes file = FptFile(64, 64);
  PutBig32(file, 0, 1);
  FptMemoFile memo;
  ASSERT_TRUE(memo.Open(folder.Write("w.fpt", file).c_str(), 2));
  const Bytes sixty(60, 's');
  uint32_t block = 0;
  memo.WriteBlock(block, 60, sixty.data());
  EXPECT_EQ(block, 1u);
  EXPECT_EQ(memo.NextFreeBlock(), 3u);  // 68 bytes of record: 2 blocks
  uint32_t second = 0;
  memo.WriteBlock(second, 56, sixty.data());
  EXPECT_EQ(second, 3u);
  EXPECT_EQ(memo.NextFreeBlock(), 4u);  // 64 bytes: 1 block
  EXPECT_EQ(Read(memo, 1), std::string(60, 's'));
  // 120 bytes of room in block 1's two blocks: rewritten in place.
  const Bytes more(120, 'm');
  memo.WriteBlock(block, 120, more.data());
  EXPECT_EQ(block, 1u);
  EXPECT_EQ(Read(memo, 1), std::string(120, 'm'));
  ASSERT_TRUE(memo.ReadHeader());
  // Read back from the file, the counter is still 4, so the rewrite in place reserved no new
  // blocks.
  EXPECT_EQ(memo.NextFreeBlock(), 4u);
}

TEST(MemoFiles, OpenModeTexts) {
  // The index is the mode: 3 is binary plus update, hence "r+b", and 9 is binary plus create,
  // "w+b"; combinations such as 6, 7 and 10 fall back to "r".
  const char* expected[] = {"r", "b", "r+", "r+b", "r", "rb", "r", "r", "w+", "w+b", "r"};
  for (int mode = 0; mode <= 10; ++mode) EXPECT_STREQ(DbfOpenModeText(mode), expected[mode]) << mode;
}

}  // namespace
