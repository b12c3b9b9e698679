// Engine file access: open modes, positions past 4 GiB, and the short-write
// question over a file layer that fails writes.
#include "fulltext/text/textfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testsupport.h"

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// A disk with `budget` free bytes: overwriting bytes the file already has
// costs nothing, growing it costs its bytes, and a write that finds no room
// moves what fits and then reports a full disk.
class CFullDiskLayer : public CTextFileLayer {
 public:
  // Bytes by which the file may still grow. Write lowers it, Reply raises it, and cutting the file
  // back gives nothing back.
  long long budget = 0;
  int writes = 0;
  long long Write(int fd, const void* buffer, size_t count) override {
    writes++;
    int64_t size = Size(fd);
    // An appending descriptor writes at the end wherever its position stands, so there the size is
    // the place of the write.
    int64_t pos = (fcntl(fd, F_GETFL) & O_APPEND) ? size : Seek(fd, 0, SEEK_CUR);
    // Writing 8 bytes at position 6 of a 10-byte file with budget 1 gives inside = 4 and room = 4
    // + 1 = 5: a short write that has already overwritten old bytes.
    long long inside = size > pos ? std::min<long long>(size - pos, (long long)count) : 0;
    long long room = inside + std::min<long long>(budget, (long long)count - inside);
    if (room <= 0) {
      errno = ENOSPC;
      return -1;
    }
    long long n = CTextFileLayer::Write(fd, buffer, (size_t)room);
    // Growth alone is charged. A failed write (-1) or one that ends inside the old bytes leaves
    // the budget as it is.
    if (n > inside) budget -= n - inside;
    return n;
  }
};

// The answers given in order (Abort when used up); each answer may free
// some room on the disk first.
struct Answers {
  // replies[n] and freed[n] both belong to question n, but either list may be the shorter: a
  // missing reply is Abort and a missing amount frees nothing.
  std::vector<int> replies;
  std::vector<long long> freed;
  CFullDiskLayer* disk = nullptr;
  int asked = 0;
  std::string text, caption;
};

int Reply(void* context, const char* text, const char* caption) {
  Answers* a = static_cast<Answers*>(context);
  a->text = text;
  a->caption = caption;
  int n = a->asked++;
  // The room is freed before the answer goes back, so a Retry already finds it.
  if (a->disk && n < (int)a->freed.size()) a->disk->budget += a->freed[n];
  return n < (int)a->replies.size() ? a->replies[n] : DISKFULL_ABORT;
}

class TextFileTest : public qeltest::TempDirTest {
 protected:
  // The layer and the handler are process-wide and point at locals of the test body, which are
  // gone by now. Resetting them here also covers a test that an ASSERT ended early.
  void TearDown() override {
    SetTextFileLayer(nullptr);
    SetDiskFullHandler(nullptr, nullptr);
    qeltest::TempDirTest::TearDown();
  }
};

}  // namespace

TEST_F(TextFileTest, ModeLetters) {
  std::string path = Path("f.bin");
  EXPECT_EQ(OpenFile(path.c_str(), "rb"), 0);  // missing
  for (const char* bad : {"rw", "ar", "aw", "", "b", "+", "rwb"}) EXPECT_EQ(OpenFile(path.c_str(), bad), 0) << bad;

  int fd = OpenFile(path.c_str(), "wb+");
  ASSERT_GT(fd, 0);
  EXPECT_EQ(WriteItems("abcdefghij", 1, 10, fd), 10);
  EXPECT_EQ(Seek64(fd, 0, 0), 0);
  char buf[16] = {};
  EXPECT_EQ(ReadItems(buf, 4, 3, fd), 2);  // 10 bytes are two whole items of 4
  EXPECT_EQ(std::string(buf, 10), "abcdefghij");
  EXPECT_EQ(CloseFile(fd), 0);

  fd = OpenFile(path.c_str(), "rb");
  ASSERT_GT(fd, 0);
  EXPECT_EQ(WriteItems("x", 1, 1, fd), 0);  // read only
  CloseFile(fd);

  fd = OpenFile(path.c_str(), "+br");  // letters count wherever they stand
  ASSERT_GT(fd, 0);
  // One item of two bytes: the result counts items, so it is 1 and not 2. The mode does not
  // truncate, so the other eight bytes survive.
  EXPECT_EQ(WriteItems("XY", 2, 1, fd), 1);
  CloseFile(fd);
  EXPECT_EQ(ReadWhole(path), "XYcdefghij");

  fd = OpenFile(path.c_str(), "ab");
  ASSERT_GT(fd, 0);
  Seek64(fd, 0, 0);
  EXPECT_EQ(WriteItems("!", 1, 1, fd), 1);  // appends whatever the position
  CloseFile(fd);
  EXPECT_EQ(ReadWhole(path), "XYcdefghij!");

  fd = OpenFile(path.c_str(), "w");
  ASSERT_GT(fd, 0);
  EXPECT_EQ(FileSize64(fd), 0);  // truncated
  char one;
  EXPECT_EQ(ReadItems(&one, 1, 1, fd), 0);  // write only
  CloseFile(fd);

  EXPECT_EQ(CloseFile(0), -1);
  EXPECT_EQ(ReadItems(buf, 1, 1, 0), 0);
  EXPECT_EQ(Seek64(0, 0, 0), -1);
  EXPECT_EQ(Tell64(0), -1);
}

TEST_F(TextFileTest, PositionsPastFourGigabytes) {
  std::string path = Path("sparse.bin");
  int fd = OpenFile(path.c_str(), "wb+");
  ASSERT_GT(fd, 0);
  // The offset needs more than 32 bits: cut to 32 it would be 1 GiB + 12345, and the checks below
  // would see a wrong position. Seeking there before writing leaves a hole in front of the tail.
  const int64_t far = (5ll << 30) + 12345;
  ASSERT_EQ(Seek64(fd, far, 0), far);
  ASSERT_EQ(WriteItems("tail", 4, 1, fd), 1);
  EXPECT_EQ(Tell64(fd), far + 4);
  EXPECT_EQ(AtEof(fd), 1);
  EXPECT_EQ(Seek64(fd, -4, 1), far);
  EXPECT_EQ(AtEof(fd), 0);
  EXPECT_EQ(FileSize64(fd), far + 4);
  EXPECT_EQ(Tell64(fd), far);  // the size leaves the position alone
  char buf[4];
  ASSERT_EQ(ReadItems(buf, 4, 1, fd), 1);
  EXPECT_EQ(std::string(buf, 4), "tail");
  EXPECT_EQ(Seek64(fd, -2, 2), far + 2);
  // Origins other than 0, 1 and 2 are refused.
  EXPECT_EQ(Seek64(fd, 0, 7), -1);
  CloseFile(fd);

  fd = OpenFile(path.c_str(), "rb");
  ASSERT_GT(fd, 0);
  EXPECT_EQ(FileSize64(fd), far + 4);
  EXPECT_EQ(Seek64(fd, far + 1, 0), far + 1);
  ASSERT_EQ(ReadItems(buf, 1, 3, fd), 3);
  EXPECT_EQ(std::string(buf, 3), "ail");
  CloseFile(fd);
}

TEST_F(TextFileTest, QuestionTextAndAnswers) {
  Answers a;
  a.replies = {DISKFULL_RETRY, DISKFULL_IGNORE, 99};
  SetDiskFullHandler(&Reply, &a);
  EXPECT_EQ(AskDiskFull(), DISKFULL_RETRY);
  EXPECT_EQ(AskDiskFull(), DISKFULL_IGNORE);
  EXPECT_EQ(AskDiskFull(), DISKFULL_ABORT);  // an unknown answer counts as Abort
  // The expected bytes are written as escapes, so the check does not depend on the encoding this
  // source is saved in.
  EXPECT_EQ(a.text, "\xCE\xC4\xBC\xFE\xD0\xB4\xB4\xED\xCE\xF3,\xBF\xC9\xC4\xDC\xCA\xC7\xB4\xC5\xC5\xCC\xD2\xD1\xC2\xFA");
  EXPECT_EQ(a.caption, "\xBE\xAF\xB8\xE6");
  void* oldContext = nullptr;
  EXPECT_EQ(SetDiskFullHandler(nullptr, nullptr, &oldContext), &Reply);
  EXPECT_EQ(oldContext, &a);
  EXPECT_EQ(AskDiskFull(), DISKFULL_ABORT);  // the default
}

// Each case writes the 8 bytes of "PAYLOAD!" once. In "abort across the end" four bytes land on
// "6789" and one beyond the end, so undoing must both restore old bytes and cut the growth. In
// "retry still short" the first answer frees 2 bytes, which is too little, so a second question
// follows.
TEST_F(TextFileTest, ShortWriteRetriedOrUndone) {
  struct Case {
    const char* name;
    const char* mode;
    std::string before;
    int64_t at;  // position of the write (ignored when appending)
    long long budget;
    std::vector<int> replies;
    std::vector<long long> freed;
    bool written;
    std::string after;
    int asked;
  } cases[] = {
      {"abort at end", "rb+", "head", 4, 3, {}, {}, false, "head", 1},
      {"retry at end", "rb+", "head", 4, 3, {DISKFULL_RETRY}, {100}, true, "headPAYLOAD!", 1},
      {"retry still short", "rb+", "head", 4, 3, {DISKFULL_RETRY, DISKFULL_RETRY}, {2, 100}, true, "headPAYLOAD!", 2},
      {"retry then abort", "rb+", "head", 4, 3, {DISKFULL_RETRY}, {2}, false, "head", 2},
      {"ignore gives up", "rb+", "head", 4, 3, {DISKFULL_IGNORE}, {}, false, "head", 1},
      {"abort across the end", "rb+", "0123456789", 6, 1, {}, {}, false, "0123456789", 1},
      {"retry across the end", "rb+", "0123456789", 6, 1, {DISKFULL_RETRY}, {100}, true, "012345PAYLOAD!", 1},
      {"nothing fits", "rb+", "head", 4, 0, {}, {}, false, "head", 1},
      {"retry appending", "ab+", "head", 0, 3, {DISKFULL_RETRY}, {100}, true, "headPAYLOAD!", 1},
      {"abort appending", "ab+", "head", 0, 3, {}, {}, false, "head", 1},
      {"room enough", "rb+", "head", 4, 100, {}, {}, true, "headPAYLOAD!", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path("w.bin");
    // The file is rewritten for every case, so none sees what the one before it left.
    WriteWhole(path, c.before);
    CFullDiskLayer disk;
    disk.budget = c.budget;
    Answers a;
    a.replies = c.replies;
    a.freed = c.freed;
    a.disk = &disk;
    SetDiskFullHandler(&Reply, &a);
    bool appending = strchr(c.mode, 'a') != nullptr;
    int fd = OpenFile(path.c_str(), c.mode);
    ASSERT_GT(fd, 0);
    if (!appending) {
      ASSERT_EQ(Seek64(fd, c.at, 0), c.at);
    }
    // The file is opened and positioned through the default layer; the full disk is in place only
    // for the call under test, and is removed before `disk` goes out of scope.
    SetTextFileLayer(&disk);
    EXPECT_EQ(WriteOrAskDiskFull(fd, "PAYLOAD!", 8), c.written);
    SetTextFileLayer(nullptr);
    if (!c.written && !appending) {
      EXPECT_EQ(Tell64(fd), c.at);  // back where the write began
    }
    CloseFile(fd);
    EXPECT_EQ(ReadWhole(path), c.after);
    EXPECT_EQ(a.asked, c.asked);
  }
}

TEST_F(TextFileTest, DefaultAnswerIsAbort) {
  std::string path = Path("d.bin");
  WriteWhole(path, "keep");
  // The budget stays 0 and the write starts at the end, so the first attempt moves nothing. No
  // handler is installed, which leaves the answer to the default.
  CFullDiskLayer disk;
  int fd = OpenFile(path.c_str(), "rb+");
  ASSERT_GT(fd, 0);
  Seek64(fd, 0, 2);
  SetTextFileLayer(&disk);
  EXPECT_FALSE(WriteOrAskDiskFull(fd, "more", 4));
  SetTextFileLayer(nullptr);
  EXPECT_EQ(disk.writes, 1);  // given up at once, not retried
  CloseFile(fd);
  EXPECT_EQ(ReadWhole(path), "keep");
}

namespace {

// Passes everything on, counting the reads and seeks a replaced layer sees.
class CCountingReads : public CTextFileLayer {
 public:
  long long Read(int fd, void* buffer, size_t count) override {
    reads++;
    // A failing read is counted as well, and seeks go on working, so a failure seen by the caller
    // comes from the read alone.
    return failReads ? -1 : CTextFileLayer::Read(fd, buffer, count);
  }
  int64_t Seek(int fd, int64_t offset, int whence) override {
    seeks++;
    return CTextFileLayer::Seek(fd, offset, whence);
  }
  int reads = 0, seeks = 0;
  bool failReads = false;
};

}  // namespace

TEST_F(TextFileTest, ReadsAtAnOffset) {
  std::string path = Path("at.bin");
  WriteWhole(path, "0123456789");
  int fd = OpenFile(path.c_str(), "rb");
  ASSERT_GT(fd, 0);
  char buf[16] = {};
  ASSERT_EQ(Seek64(fd, 2, 0), 2);
  EXPECT_EQ(ReadItemsAt(buf, 1, 3, fd, 5), 3);
  EXPECT_EQ(std::string(buf, 3), "567");
  EXPECT_EQ(Tell64(fd), 2);  // the default layer leaves the position
  EXPECT_EQ(ReadItemsAt(buf, 4, 2, fd, 4), 1);  // six bytes left: one whole item of 4
  EXPECT_EQ(std::string(buf, 4), "4567");
  EXPECT_EQ(ReadItemsAt(buf, 1, 1, fd, 10), 0);  // at the end
  // A negative offset, a null buffer and descriptor 0 all end as 0 items, never as -1.
  EXPECT_EQ(ReadItemsAt(buf, 1, 1, fd, -1), 0);
  EXPECT_EQ(ReadItemsAt(nullptr, 1, 1, fd, 0), 0);
  EXPECT_EQ(ReadItemsAt(buf, 1, 1, 0, 0), 0);

  // A replaced layer sees a seek and a read, and its failures count.
  CCountingReads layer;
  // CCountingReads does not override ReadAt, so the inherited one runs and reaches the overridden
  // Seek and Read, one call each.
  SetTextFileLayer(&layer);
  EXPECT_EQ(ReadItemsAt(buf, 1, 2, fd, 1), 2);
  EXPECT_EQ(std::string(buf, 2), "12");
  EXPECT_EQ(layer.seeks, 1);
  EXPECT_EQ(layer.reads, 1);
  layer.failReads = true;
  // The layer's -1 comes out as 0 items.
  EXPECT_EQ(ReadItemsAt(buf, 1, 2, fd, 1), 0);
  SetTextFileLayer(nullptr);
  CloseFile(fd);
}
