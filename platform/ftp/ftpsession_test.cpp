// The FTP session's listing parsers and path encoding (the session against
// servers is tested through the FTP back end of the file-transfer client).
#include "platform/ftp/ftpsession.h"

#include <gtest/gtest.h>

namespace {

// Checks the listing parsers, the path encoding and the refusal of bad paths without needing an
// FTP server. The two parser tests run tables of lines through the static parsers and compare the
// resulting fields, with expected times built here from UTC calendar fields. The last test does
// create a session, but points it at a dead port, so that a refused path and a failed connection
// give different results.
time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

// One listing line and what its parser must report; the MLSD and LIST tests share this type. When
// parsed is false, the fields after it are not compared.
struct CMlsxCase {
  const char* line;
  bool parsed;
  bool skip;
  const char* name;
  bool isDir;
  int64_t size;
  time_t modified;
};

// The name starts after the first space, so "big;name" keeps its semicolon. A fraction of a second
// is dropped, an incomplete time gives -1 and a malformed size gives 0, yet such a line still
// counts as an item. 5368709120 (5 * 2^30) needs more than 32 bits.
TEST(FtpSessionTest, MlsdLinesGiveNameTypeSizeAndUtcTime) {
  const CMlsxCase cases[] = {
      {"modify=20261228055248;perm=radfwMT;size=6;type=file;unique=fe00; a.txt", true, false, "a.txt", false, 6,
       Utc(2026, 12, 28, 5, 52, 48)},
      {"Type=DIR;Modify=20010102030405.123; sub dir", true, false, "sub dir", true, 0, Utc(2001, 1, 2, 3, 4, 5)},
      {"type=file;size=5368709120; big;name", true, false, "big;name", false, 5368709120LL, -1},
      {"type=cdir;modify=20010102030405; .", true, true, ".", true, 0, Utc(2001, 1, 2, 3, 4, 5)},
      {"type=pdir; ..", true, true, "..", true, 0, -1},
      {"type=file;modify=2001; old", true, false, "old", false, 0, -1},
      {"type=file;size=12x; odd", true, false, "odd", false, 0, -1},
      {"type=OS.unix=slink:/x; link", true, false, "link", false, 0, -1},
      {"type=file; ../evil", true, false, "../evil", false, 0, -1},
      {"nofacts", false, false, "", false, 0, -1},
      {"garbage name", false, false, "", false, 0, -1},
      {"type=file; ", false, false, "", false, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CFtpItem item;
    bool skip = false;
    ASSERT_EQ(CFtpSession::ParseMlsxLine(c.line, item, skip), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(skip, c.skip);
    EXPECT_EQ(item.name, c.name);
    EXPECT_EQ(item.isDir, c.isDir);
    EXPECT_EQ(item.size, c.size);
    EXPECT_EQ(item.modified, c.modified);
  }
}

TEST(FtpSessionTest, UnixListLinesGiveNameTypeSizeAndTime) {
  // LIST lines may omit the year, so the parser needs a reference time; a fixed one keeps the
  // results independent of the day the test runs. Mar 11 05:52 is under 18 hours ahead of it and
  // stays in 2026, while Dec 28 falls back to 2025.
  const time_t now = Utc(2026, 3, 10, 12, 0, 0);
  const CMlsxCase cases[] = {
      {"-rw-r--r--   1 root     root            6 Mar 09 05:52 a.txt", true, false, "a.txt", false, 6,
       Utc(2026, 3, 9, 5, 52, 0)},
      // More than a day ahead of now: last year's.
      {"-rw-r--r--   1 root     root            6 Dec 28 05:52 b.txt", true, false, "b.txt", false, 6,
       Utc(2025, 12, 28, 5, 52, 0)},
      {"-rw-r--r--   1 root     root            6 Mar 11 05:52 c", true, false, "c", false, 6,
       Utc(2026, 3, 11, 5, 52, 0)},
      {"drwxr-xr-x   2 u        g            4096 Jan 02  2001 old dir", true, false, "old dir", true, 4096,
       Utc(2001, 1, 2, 0, 0, 0)},
      {"-rw-r--r--   1 u        g      5368709120 Jan  2  2001  lead", true, false, " lead", false, 5368709120LL,
       Utc(2001, 1, 2, 0, 0, 0)},
      {"lrwxrwxrwx   1 u        g               3 Jan 02  2001 ln -> a.txt", true, false, "ln", false, 3,
       Utc(2001, 1, 2, 0, 0, 0)},
      {"drwxr-xr-x   2 u        g            4096 Jan 02  2001 .", true, true, ".", true, 4096,
       Utc(2001, 1, 2, 0, 0, 0)},
      {"drwxr-xr-x   2 u        g            4096 Jan 02  2001 ..", true, true, "..", true, 4096,
       Utc(2001, 1, 2, 0, 0, 0)},
      {"total 12", false, false, "", false, 0, -1},
      {"-rw-r--r--   1 u        g            x6 Jan 02  2001 bad size", false, false, "", false, 0, -1},
      {"-rw-r--r--   1 u        g             6 Foo 02  2001 bad month", false, false, "", false, 0, -1},
      {"-rw-r--r--   1 u        g             6 Jan 02  2001", false, false, "", false, 0, -1},
      {"", false, false, "", false, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CFtpItem item;
    bool skip = false;
    ASSERT_EQ(CFtpSession::ParseListLine(c.line, now, item, skip), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(skip, c.skip);
    EXPECT_EQ(item.name, c.name);
    EXPECT_EQ(item.isDir, c.isDir);
    EXPECT_EQ(item.size, c.size);
    EXPECT_EQ(item.modified, c.modified);
  }
}

TEST(FtpSessionTest, PathsAreEncodedByteForByte) {
  EXPECT_EQ(CFtpSession::EncodePath("/pub/a b.txt"), "%2Fpub%2Fa%20b%2Etxt");
  EXPECT_EQ(CFtpSession::EncodePath("/../x?#%"), "%2F%2E%2E%2Fx%3F%23%25");
  // Bytes above 0x7F are encoded singly, whatever character set they belong to. The "-" also ends
  // the \xD0 escape; a hex digit in its place would be read as part of it.
  EXPECT_EQ(CFtpSession::EncodePath("/\xD6\xD0-_~"), "%2F%D6%D0-_~");
}

TEST(FtpSessionTest, PathsWithControlBytesAreRefusedUnsent) {
  CFtpSession session;
  session.SetServer("127.0.0.1", 1);  // nothing listens there: a sent command would fail, not be refused
  std::vector<CFtpItem> items;
  int64_t size = 0;
  EXPECT_EQ(session.Command("DELE", "/a\r\nDELE /b"), CFtpSession::FTP_REFUSED);
  EXPECT_EQ(session.Command("MKD", "relative"), CFtpSession::FTP_REFUSED);
  EXPECT_EQ(session.Rename("/a", "/b\n"), CFtpSession::FTP_REFUSED);
  // The explicit length keeps the zero byte in the string; without it the path would be a plain
  // "/a".
  EXPECT_EQ(session.Size(std::string("/a\0b", 4), size), CFtpSession::FTP_REFUSED);
  EXPECT_EQ(session.List("/a\tb", items), CFtpSession::FTP_REFUSED);
  // The counter-check: a well-formed path gets past the path test and fails at the connection,
  // which shows that the refusals above came before any connection attempt.
  EXPECT_EQ(session.Command("CWD", "/"), CFtpSession::FTP_FAILED);
}

}  // namespace
