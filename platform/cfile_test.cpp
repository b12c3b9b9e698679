// CFile modes, share-mode and range-lock refusals between two opens,
// positioned I/O, lengths, errors as exceptions with their causes;
// CStdioFile lines; CMemFile growth, attachment and short reads.
#include "platform/cfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/testsupport.h"

namespace {

// The cause of the CFileException that `action` throws; -1 when none is thrown.
int CauseOf(const std::function<void()>& action) {
  // Only CFileException is caught, so an exception of another type leaves the helper and fails the
  // test. The enum of causes starts at none = 0, so -1 can never equal an expected cause and a
  // missing throw shows up as a mismatch.
  try {
    action();
  } catch (const CFileException& e) {
    return e.m_cause;
  }
  return -1;
}

// The two helpers go through the standard streams, not CFile, so what a CFile left on disk is
// checked independently of the class under test.
class CFileTest : public qeltest::TempDirTest {
 protected:
  void WriteFile(const std::string& name, const std::string& content) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it
    // before a CFile opens the same path.
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  std::string ReadFile(const std::string& name) {
    // A file that cannot be opened yields an empty string here, so comparing with "" does not by
    // itself prove that the file exists.
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

}  // namespace

TEST_F(CFileTest, CreateTruncatesUnlessNoTruncate) {
  std::string path = Path("a.dat");
  {
    // Each inner block closes its CFile before the next open, so the opens follow one another and
    // never compete.
    CFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    file.Write("hello", 5);
  }
  {
    CFile file(path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite);
    EXPECT_EQ(file.GetLength(), 5u);
    EXPECT_EQ(file.GetPosition(), 0u);
    char text[8] = {};
    // Eight bytes are asked for and five arrive: a short read returns its count and does not
    // throw. The zero-filled array ends the string.
    EXPECT_EQ(file.Read(text, sizeof(text)), 5u);
    EXPECT_STREQ(text, "hello");
    // The read left the position at 5, so this byte lands behind "hello" and nothing is
    // overwritten.
    file.Write("!", 1);
  }
  EXPECT_EQ(ReadFile("a.dat"), "hello!");
  {
    CFile file(path.c_str(), CFile::modeCreate | CFile::modeReadWrite);
    EXPECT_EQ(file.GetLength(), 0u);
  }
  EXPECT_EQ(ReadFile("a.dat"), "");
}

TEST_F(CFileTest, OpenWithoutCreateNeedsAnExistingFile) {
  for (UINT mode : {(UINT)CFile::modeRead, (UINT)CFile::modeReadWrite, (UINT)CFile::modeWrite}) {
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(Path("missing").c_str(), mode, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(error.m_lOsError, ENOENT);
    EXPECT_EQ(error.m_strFileName, Path("missing").c_str());
    EXPECT_FALSE(file.IsOpen());
  }
  // Checked after the loop, when both writing modes have had their chance to create the file by
  // mistake.
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
  CFile file;
  // Without an error object a failed Open still only returns FALSE. The constructor has no result
  // to return, so it throws, as the last check shows.
  EXPECT_FALSE(file.Open(Path("no/such/folder/x").c_str(), CFile::modeCreate | CFile::modeWrite));
  EXPECT_FALSE(file.Open("", CFile::modeRead));
  EXPECT_FALSE(file.Open(nullptr, CFile::modeRead));
  EXPECT_EQ(CauseOf([&] { CFile f(Path("missing").c_str(), CFile::modeRead); }), CFileException::fileNotFound);
}

TEST_F(CFileTest, ReadOnlyFileRefusesChanges) {
  WriteFile("r.dat", "fixed");
  CFile file(Path("r.dat").c_str(), CFile::modeRead);
  // Had one of these calls got through, the content would differ at the end: WriteAt would give
  // "xixed" and SetLength would cut it to "f".
  EXPECT_EQ(CauseOf([&] { file.Write("x", 1); }), CFileException::accessDenied);
  EXPECT_EQ(CauseOf([&] { file.WriteAt(0, "x", 1); }), CFileException::accessDenied);
  EXPECT_EQ(CauseOf([&] { file.SetLength(1); }), CFileException::accessDenied);
  file.Close();
  EXPECT_EQ(ReadFile("r.dat"), "fixed");
}

TEST_F(CFileTest, ShareModesRefuseConflictingOpens) {
  const UINT RW = CFile::modeReadWrite, R = CFile::modeRead;
  // A row gives the modes of two opens of one file and whether the second must succeed while the
  // first is still held. Both opens are made by this process, so a refusal must work between two
  // opens of one process too.
  struct {
    UINT first, second;
    bool allowed;
  } cases[] = {
      {RW | CFile::shareExclusive, R | CFile::shareDenyWrite, false},
      {RW | CFile::shareExclusive, RW | CFile::shareExclusive, false},
      {R | CFile::shareExclusive, R | CFile::shareExclusive, false},
      {R | CFile::shareDenyWrite, R | CFile::shareDenyWrite, true},   // readers share
      {R | CFile::shareDenyWrite, RW | CFile::shareDenyWrite, false},  // a writer is denied
      {RW | CFile::shareDenyWrite, R | CFile::shareDenyWrite, false},  // a reader denying writers meets one
      {RW | CFile::shareDenyWrite, RW | CFile::shareDenyWrite, false},
      {R | CFile::shareDenyNone, RW | CFile::shareExclusive, false},   // an exclusive open meets a reader
      {RW | CFile::shareDenyNone, RW | CFile::shareDenyNone, true},
      {R | CFile::shareDenyNone, RW | CFile::shareDenyNone, true},
      {RW | CFile::shareExclusive, RW | CFile::shareDenyNone, false},  // even one that denies nothing
      {RW | CFile::shareExclusive, R | CFile::shareDenyNone, false},
      {R | CFile::shareDenyRead, R | CFile::shareDenyNone, false},
      {R | CFile::shareDenyWrite, RW | CFile::shareDenyNone, false},   // a writer meets a reader denying writers
      {RW | CFile::shareDenyNone, R | CFile::shareDenyWrite, false},   // and the other way round
      {R | CFile::shareDenyWrite, R | CFile::shareDenyNone, true},     // readers share
      {R | CFile::shareDenyNone, R | CFile::shareDenyWrite, true},
      {RW | CFile::shareDenyWrite, R | CFile::shareDenyNone, false},   // a writer denying writers keeps all out
      {RW | CFile::shareCompat, RW | CFile::shareExclusive, true},     // compatibility mode takes no lock
  };
  WriteFile("s.dat", "data");
  std::string path = Path("s.dat");
  for (const auto& c : cases) {
    // Both objects are local to the iteration, so their destructors release the share modes before
    // the next row starts.
    CFile first;
    ASSERT_TRUE(first.Open(path.c_str(), c.first));
    CFile second;
    CFileException error;
    EXPECT_EQ(second.Open(path.c_str(), c.second, &error) != FALSE, c.allowed) << std::hex << c.first << " " << c.second;
    if (!c.allowed) {
      EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    }
  }
  // The lock goes with the file's close.
  {
    // The first object stays in scope after Close, so it is Close and not the destructor that has
    // to free the lock. A refused second open would throw from its constructor and fail the test.
    CFile first(path.c_str(), RW | CFile::shareExclusive);
    first.Close();
    CFile second(path.c_str(), RW | CFile::shareExclusive);
  }
  EXPECT_EQ(ReadFile("s.dat"), "data");
}

// Opens of one kind that share a file hold its share mode together: when
// one of them closes, the others still keep out what they deny. A
// write-only writer denying nobody used to take a write lock on the mark
// that writers share; beside another writer it got none, so after that
// writer's close a reader denying writers opened beside it. Each row opens
// the first two, closes the first and tries the third.
TEST_F(CFileTest, ShareModesStayWithTheOpensLeft) {
  const UINT W = CFile::modeWrite, RW = CFile::modeReadWrite, R = CFile::modeRead;
  const UINT NONE = CFile::shareDenyNone, DENYWRITE = CFile::shareDenyWrite;
  // In the first row the write-only writer is what remains after the close, and it must still
  // refuse a reader denying writers. In the "a reader after a writer" row only a reader denying
  // nobody remains, so the same third open succeeds.
  struct {
    const char* name;
    UINT first, second, third;
    bool allowed;
  } cases[] = {
      {"a write-only writer after a writer", RW | NONE, W | NONE, R | DENYWRITE, false},
      {"a writer after a write-only writer", W | NONE, RW | NONE, R | DENYWRITE, false},
      {"two write-only writers", W | NONE, W | NONE, R | DENYWRITE, false},
      {"two writers", RW | NONE, RW | NONE, R | DENYWRITE, false},
      {"two readers denying writers, then a writer", R | DENYWRITE, R | DENYWRITE, RW | NONE, false},
      {"two readers denying writers, then a write-only writer", R | DENYWRITE, R | DENYWRITE, W | NONE, false},
      {"a reader after a writer", RW | NONE, R | NONE, R | DENYWRITE, true},
      {"a writer after a reader denying writers", R | DENYWRITE, R | NONE, W | NONE, true},
  };
  WriteFile("m.dat", "data");
  const std::string path = Path("m.dat");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFile first, second, third;
    ASSERT_TRUE(first.Open(path.c_str(), c.first));
    ASSERT_TRUE(second.Open(path.c_str(), c.second));
    // A write-only writer and a reader denying writers keep each other out.
    CFile probe;
    // The mask keeps the two low bits, which hold the access mode, and drops the share bits. The
    // probe runs while both opens are held; being refused, it holds nothing that could disturb the
    // third open.
    if ((c.second & 3) == W) {
      EXPECT_FALSE(probe.Open(path.c_str(), R | DENYWRITE));
    }
    // The close must come before the third open, so that the second open's share mode alone
    // decides the outcome.
    first.Close();
    CFileException error;
    EXPECT_EQ(third.Open(path.c_str(), c.third, &error) != FALSE, c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    }
  }
  EXPECT_EQ(ReadFile("m.dat"), "data");
}

TEST_F(CFileTest, RefusedCreateDoesNotEmptyALockedFile) {
  WriteFile("l.dat", "precious");
  // The create below has to get its share lock before it truncates. If it emptied the file while
  // opening it, the refusal would come too late and the eight bytes would be lost.
  CFile holder(Path("l.dat").c_str(), CFile::modeReadWrite | CFile::shareExclusive);
  EXPECT_EQ(CauseOf([&] { CFile f(Path("l.dat").c_str(), CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive); }),
            CFileException::sharingViolation);
  EXPECT_EQ(holder.GetLength(), 8u);
  EXPECT_EQ(ReadFile("l.dat"), "precious");
}

TEST_F(CFileTest, RangeLocksConflictBetweenTwoOpens) {
  WriteFile("k.dat", std::string(64, 'k'));
  // Both opens deny nothing, otherwise the second read-write open would be refused before a range
  // lock could be tried.
  CFile a(Path("k.dat").c_str(), CFile::modeReadWrite | CFile::shareDenyNone);
  CFile b(Path("k.dat").c_str(), CFile::modeReadWrite | CFile::shareDenyNone);
  a.LockRange(0, 10);
  // The arguments are offset and length: this asks for bytes 5 to 14 while the other open holds 0
  // to 9, so 5 to 9 collide.
  EXPECT_EQ(CauseOf([&] { b.LockRange(5, 10); }), CFileException::lockViolation);
  b.LockRange(10, 5);  // next to it: no overlap
  EXPECT_EQ(CauseOf([&] { a.LockRange(12, 1); }), CFileException::lockViolation);
  a.UnlockRange(0, 10);
  b.LockRange(0, 10);
  // One call releases two locks taken separately, 0 to 9 and 10 to 14.
  b.UnlockRange(0, 15);
  // Succeeds only if the other open holds nothing in the file any more; a leftover lock would
  // throw and fail the test.
  a.LockRange(0, 64);
}

TEST_F(CFileTest, PositionedIoLeavesThePositionAlone) {
  CFile file(Path("p.dat").c_str(), CFile::modeCreate | CFile::modeReadWrite);
  file.Write("0123456789", 10);
  file.Seek(3, CFile::begin);
  // A and B replace the bytes at 8 and 9, C and D become bytes 10 and 11, so the length grows from
  // 10 to 12. Reading from 6 then finds six bytes, "67ABCD".
  file.WriteAt(8, "ABCD", 4);  // runs past the old end
  char buffer[16] = {};
  EXPECT_EQ(file.ReadAt(6, buffer, sizeof(buffer)), 6u);  // short at the end
  EXPECT_STREQ(buffer, "67ABCD");
  // Starting behind the end is no error; it reads nothing.
  EXPECT_EQ(file.ReadAt(100, buffer, 4), 0u);
  EXPECT_EQ(file.GetPosition(), 3u);
  EXPECT_EQ(file.GetLength(), 12u);
  // 1 << 63 is one more than the largest signed 64-bit offset, so it must be refused as a bad
  // position and not wrap to a negative one.
  EXPECT_EQ(CauseOf([&] { file.ReadAt(1ULL << 63, buffer, 1); }), CFileException::badSeek);
}

TEST_F(CFileTest, SeekAndSetLength) {
  CFile file(Path("n.dat").c_str(), CFile::modeCreate | CFile::modeReadWrite);
  file.Write("abcdef", 6);
  // From the end, 6 - 2 gives 4; one step on from there gives 5. The refused seek that follows
  // must leave the position at 5.
  EXPECT_EQ(file.Seek(-2, CFile::end), 4u);
  EXPECT_EQ(file.Seek(1, CFile::current), 5u);
  EXPECT_EQ(CauseOf([&] { file.Seek(-10, CFile::begin); }), CFileException::badSeek);
  EXPECT_EQ(file.GetPosition(), 5u);
  file.SetLength(3);
  EXPECT_EQ(file.GetLength(), 3u);
  EXPECT_EQ(file.GetPosition(), 3u);  // the position follows the new end
  // Growing the file fills bytes 3 to 7 with zeros. The comparison passes an explicit length,
  // because a plain C string would stop at the first zero.
  file.SetLength(8);
  char buffer[8];
  EXPECT_EQ(file.ReadAt(0, buffer, 8), 8u);
  EXPECT_EQ(std::string(buffer, 8), std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(file.SeekToEnd(), 8u);
  file.SeekToBegin();
  EXPECT_EQ(file.GetPosition(), 0u);
  file.Flush();
}

TEST_F(CFileTest, FailuresThrowWithTheirCauses) {
  WriteFile("x.dat", "x");
  WriteFile("y.dat", "y");
  // POSIX rename replaces an existing target silently, so the refusal has to come from
  // CFile::Rename itself. The source must survive it too, since the later rename to z.dat uses it.
  EXPECT_EQ(CauseOf([&] { CFile::Rename(Path("x.dat").c_str(), Path("y.dat").c_str()); }),
            CFileException::accessDenied);  // an existing target is not replaced
  EXPECT_EQ(ReadFile("y.dat"), "y");
  EXPECT_EQ(CauseOf([&] { CFile::Rename(Path("gone").c_str(), Path("z").c_str()); }), CFileException::fileNotFound);
  CFile::Rename(Path("x.dat").c_str(), Path("z.dat").c_str());
  EXPECT_EQ(ReadFile("z.dat"), "x");
  CFile::Remove(Path("z.dat").c_str());
  EXPECT_FALSE(std::filesystem::exists(Path("z.dat")));
  EXPECT_EQ(CauseOf([&] { CFile::Remove(Path("z.dat").c_str()); }), CFileException::fileNotFound);

  std::filesystem::create_directory(Path("dir"));
  // On Linux a plain read-only open of a directory succeeds, so CFile has to detect the directory
  // and refuse it.
  EXPECT_EQ(CauseOf([&] { CFile f(Path("dir").c_str(), CFile::modeRead); }), CFileException::accessDenied);
  EXPECT_EQ(CauseOf([&] { CFile::Remove(Path("dir").c_str()); }), CFileException::accessDenied);

  // An object that was never opened must report invalidFile from each of these calls.
  CFile closed;
  char byte;
  EXPECT_EQ(CauseOf([&] { closed.Read(&byte, 1); }), CFileException::invalidFile);
  EXPECT_EQ(CauseOf([&] { closed.Write(&byte, 1); }), CFileException::invalidFile);
  EXPECT_EQ(CauseOf([&] { closed.GetLength(); }), CFileException::invalidFile);

  // Caught by hand because CauseOf returns the cause alone, while the file name and the errno
  // value are wanted here. FAIL is reached only if the constructor does not throw.
  try {
    CFile f(Path("none").c_str(), CFile::modeRead);
    FAIL();
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_strFileName, Path("none").c_str());
    EXPECT_EQ(e.m_lOsError, ENOENT);
  }
}

TEST_F(CFileTest, FullDeviceReportsDiskFull) {
  CFile full;
  // On Linux each write to this device fails with ENOSPC, which gives a full disk without filling
  // one.
  if (!full.Open("/dev/full", CFile::modeWrite)) GTEST_SKIP() << "no /dev/full";
  char block[4096] = {};
  EXPECT_EQ(CauseOf([&] { full.Write(block, sizeof(block)); }), CFileException::diskFull);
}

TEST_F(CFileTest, NamesStatusAndDescriptorOwnership) {
  std::string path = Path("status.dat");
  CFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite);
  file.Write("12345", 5);
  EXPECT_EQ(file.GetFileName(), "status.dat");
  EXPECT_EQ(file.GetFilePath(), path.c_str());
  CFileStatus status;
  ASSERT_TRUE(file.GetStatus(status));
  EXPECT_EQ(status.m_size, 5u);
  EXPECT_EQ(status.m_attribute & CFile::directory, 0);
  // The status carries the resolved path, so the expected value is made canonical as well; the two
  // could differ if the temporary folder lies behind a symbolic link.
  EXPECT_EQ(std::string(status.m_szFullName), std::filesystem::canonical(path).string());
  file.Close();
  EXPECT_FALSE(file.IsOpen());

  // With every write permission bit cleared the status must show readOnly. This form of GetStatus
  // takes a path and needs no open file.
  chmod(path.c_str(), 0444);
  ASSERT_TRUE(CFile::GetStatus(path.c_str(), status));
  EXPECT_NE(status.m_attribute & CFile::readOnly, 0);
  ASSERT_TRUE(CFile::GetStatus(m_dir.c_str(), status));
  EXPECT_NE(status.m_attribute & CFile::directory, 0);
  EXPECT_FALSE(CFile::GetStatus(Path("missing").c_str(), status));

  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    // The object takes over the descriptor, so the caller must not close it again. After the block
    // fcntl returns -1, because the number no longer names an open file.
    CFile adopted(fd);
    char text[5];
    EXPECT_EQ(adopted.Read(text, 5), 5u);
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with the object
}

TEST_F(CFileTest, StdioFileReadsAndWritesLines) {
  std::string path = Path("lines.txt");
  {
    CStdioFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText);
    file.WriteString("first\r\n");
    file.WriteString("second\n");
    file.WriteString(std::string(300, 'L').c_str());
    file.WriteString("\nlast");
    // The lengths are 7, 7, 300 + 1 and 4, so 319 in all. The carriage return is counted, so
    // typeText leaves the bytes as they were given.
    EXPECT_EQ(file.GetLength(), 7u + 7u + 301u + 4u);  // buffered bytes count
  }
  CStdioFile file(path.c_str(), CFile::modeRead | CFile::shareDenyWrite);
  CString line;
  ASSERT_TRUE(file.ReadString(line));
  // This form drops the carriage return along with the line feed.
  EXPECT_EQ(line, "first");
  char buffer[16];
  ASSERT_NE(file.ReadString(buffer, sizeof(buffer)), nullptr);
  EXPECT_STREQ(buffer, "second\n");  // this form keeps the line feed
  ASSERT_TRUE(file.ReadString(line));
  EXPECT_EQ(line.GetLength(), 300);
  ASSERT_TRUE(file.ReadString(line));
  EXPECT_EQ(line, "last");  // no line feed at the end
  // At the end both forms report it through their result, FALSE here and null from the buffer
  // form, and neither throws.
  EXPECT_FALSE(file.ReadString(line));
  EXPECT_EQ(file.ReadString(buffer, sizeof(buffer)), nullptr);

  char head[6] = {};
  EXPECT_EQ(file.ReadAt(0, head, 5), 5u);  // goes through the stream
  EXPECT_STREQ(head, "first");
  // ReadAt fetched bytes from the start, yet the stream must still stand at the end, where the
  // last line left it.
  EXPECT_EQ(file.GetPosition(), file.GetLength());
  // Seeking back has to make the stream readable again after it ran into the end; from offset 2 of
  // "first" come "rst".
  EXPECT_EQ(file.Seek(2, CFile::begin), 2u);
  EXPECT_EQ(file.Read(head, 3), 3u);
  EXPECT_EQ(std::string(head, 3), "rst");
  // The reader above is still open and denies writers, so share modes must hold for CStdioFile as
  // for CFile.
  EXPECT_EQ(CauseOf([&] { CStdioFile f(path.c_str(), CFile::modeWrite | CFile::shareDenyWrite); }),
            CFileException::sharingViolation);
}

TEST(CMemFileTest, GrowsAndReadsBack) {
  CMemFile file(16);
  std::string data;
  for (int i = 0; i < 1000; ++i) data += std::to_string(i) + ",";
  // The text has 2890 digits and 1000 commas, 3890 bytes. Pieces of 7 leave 5 bytes for the last
  // write, hence the min.
  for (size_t at = 0; at < data.size(); at += 7) file.Write(data.data() + at, (UINT)std::min<size_t>(7, data.size() - at));
  EXPECT_EQ(file.GetLength(), data.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.GetData()), data.size()), data);
  file.SeekToBegin();
  std::string back(data.size() + 10, '\0');
  EXPECT_EQ(file.Read(back.data(), (UINT)back.size()), data.size());  // fewer bytes at the end
  EXPECT_EQ(back.substr(0, data.size()), data);
  EXPECT_EQ(file.Read(back.data(), 1), 0u);
}

TEST(CMemFileTest, SeekPastTheEndAndLengthChanges) {
  CMemFile file;
  file.Write("ab", 2);
  // Seeking alone may pass the end: 2 + 5 gives 7. Only the write at 7 makes the length 8.
  EXPECT_EQ(file.Seek(5, CFile::end), 7u);
  file.Write("z", 1);  // the gap is zero-filled
  char buffer[8];
  file.SeekToBegin();
  ASSERT_EQ(file.Read(buffer, 8), 8u);
  EXPECT_EQ(std::string(buffer, 8), std::string("ab\0\0\0\0\0z", 8));
  EXPECT_EQ(CauseOf([&] { file.Seek(-1, CFile::begin); }), CFileException::badSeek);
  file.SetLength(3);
  EXPECT_EQ(file.GetLength(), 3u);
  EXPECT_EQ(file.GetPosition(), 3u);
  // A memory file has no path to open and no range to lock: Open returns FALSE, while LockRange
  // throws.
  EXPECT_FALSE(file.Open("x", CFile::modeRead));
  EXPECT_EQ(CauseOf([&] { file.LockRange(0, 1); }), CFileException::generic);
}

TEST(CMemFileTest, AttachedBlocksAndDetach) {
  BYTE fixed[4] = {'w', 'x', 'y', 'z'};
  {
    CMemFile file(fixed, sizeof(fixed));  // fixed block: its bytes are the file
    EXPECT_EQ(file.GetLength(), 4u);
    file.Write("AB", 2);
    // Two bytes of room are left and three are offered. The write is refused as a whole, so "yz"
    // is still there at the end.
    EXPECT_EQ(CauseOf([&] { file.Write("CDE", 3); }), CFileException::diskFull);
    EXPECT_EQ(file.GetLength(), 4u);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fixed), 4), "AByz");

  BYTE room[4] = {'.', '.', '.', '.'};
  {
    CMemFile file(room, sizeof(room), 8);  // growable: the block is only room
    EXPECT_EQ(file.GetLength(), 0u);
    file.Write("123456", 6);  // moves to a block of its own
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.GetData()), 6), "123456");
    BYTE* block = file.Detach();
    EXPECT_EQ(file.GetLength(), 0u);
    // Guards the next line: Detach hands the block to the caller, who releases it with free, and
    // that must never be the local array.
    ASSERT_NE(block, room);
    free(block);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(room), 4), "....");
}
