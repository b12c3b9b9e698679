// CLLIO, CStdIO and CStdLib through pages run in a scratch folder: the cases
// of each function as a table, numbers pages never got (touching nothing),
// handles kept from one request to the next, locks and share modes between
// two requests, the open-handle limit and the temporary names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testsupport.h"
#include "script/engine/pagerun.h"
#include "script/lib/libmodules.h"
#include "script/lib/libtest.h"

namespace {

// Each Run builds and drops its own environment and so plays one request; what passes between two
// of them is files in the scratch folder, entries of the process-wide handle table and the page
// umask. Tests carry a handle over by pasting its printed number into the next page's code.
class CLibTest : public qeltest::TempDirTest {
 protected:
  void TearDown() override {
    // The handle table outlives a test, so open entries would count against the limit of the next
    // one. They go before the base class finishes with the folder.
    CloseScriptFiles();
    TempDirTest::TearDown();
  }
  // Runs a page whose folder is the scratch folder.
  std::string Run(const std::string& code) {
    ScriptEnvironment env;
    DefineFunction("write", libtest::CaptureWrite, &env, true);
    DefineVariable(JY_BASE_PATH, ScriptValue(m_dir.string() + "/"), &env, true);
    RegisterAllModules(&env);
    libtest::Captured().clear();
    RunScript("[% " + code + " %]", m_dir.string() + "/", nullptr, &env, "");
    return libtest::Captured();
  }
  // "Kind:text" of an expression after the setup statements.
  std::string Show(const std::string& setup, const std::string& expression) {
    // The expression is evaluated once, into v, because many have side effects: evaluating it for
    // the type and again for the text would show the second close or read.
    return Run(setup + " v = " + expression + "; write(TypeName(v)); write(\":\"); write(v);");
  }
  // The temporary stream closes at the end of the statement, so the bytes are on file before a
  // page looks.
  void Put(const std::string& name, const std::string& bytes) { std::ofstream(Path(name), std::ios::binary) << bytes; }
  std::string Get(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) {
    struct stat st;
    return lstat(Path(name).c_str(), &st) == 0;
  }
};

// Rows run in order in one folder and leave their handles open, so a later row sees files earlier
// ones made. h.txt has to keep its eight bytes throughout, since many offsets and lengths below
// count on them.
TEST_F(CLibTest, CaseTable) {
  Put("h.txt", "abcdefgh");
  Put("l.txt", "ab\ncd");
  // The length is given because a plain literal would end at the zero byte.
  Put("z.bin", std::string("a\0b", 3));
  // Some expected values worked out: fgets(5) takes at most four characters, hence abcd; fgetc
  // twice on h.txt adds 97 and 98 to 195; two bytes before the end of eight is position 6; offset
  // 3 holds d, code 100. The seek constants 1, 2 and 0 joined as text read 120. setmode answers
  // with the mode before the call, so 16384 comes first, then 32768, and -1 for the unknown 5.
  const libtest::Row rows[] = {
      {"f = fopen(\"missing.txt\", \"r\");", "f", "Integer:0"},
      {"", "fgets(80, 0)", "Null:"},
      {"", "fread(3, 0)", "Null:"},
      {"", "TypeName(fopen(\"h.txt\", \"rt\"))", "String:Integer"},
      {"f = fopen(\"h.txt\", \"r\");", "fgets(5, f)", "String:abcd"},
      {"f = fopen(\"l.txt\", \"r\");", "fgets(5, f) + \"|\" + fgets(5, f) + \"|\" + fgets(5, f) + \"|\"",
       "String:ab\n|cd||"},
      {"f = fopen(\"l.txt\", \"r\");", "fgets(0, f)", "Null:"},
      {"f = fopen(\"h.txt\", \"r\"); fread(100, f);", "fread(100, f)", "String:"},
      {"f = fopen(\"h.txt\", \"r\"); fread(100, f);", "feof(f)", "Integer:16"},
      {"f = fopen(\"h.txt\", \"r\");", "feof(f)", "Integer:0"},
      {"f = fopen(\"h.txt\", \"r\"); fputc(65, f);", "ferror(f)", "Integer:32"},
      {"f = fopen(\"h.txt\", \"r\");", "fgetc(f) + fgetc(f)", "Integer:195"},
      {"f = fopen(\"z.bin\", \"rb\");", "Len(fread(10, f))", "Integer:3"},
      {"f = fopen(\"h.txt\", \"r\"); fseek(f, -2, SEEK_END);", "ftell(f) + \":\" + fread(9, f)", "String:6:gh"},
      {"f = fopen(\"h.txt\", \"r\"); fseek(f, 3, SEEK_SET); p = fgetpos(f); fgetc(f); fsetpos(f, p);", "fgetc(f)",
       "Integer:100"},
      {"f = fopen(\"h.txt\", \"r\"); fgetc(f); rewind(f);", "ftell(f)", "Integer:0"},
      {"", "fopen(\"h.txt\", \"q\")", "Integer:0"},
      {"", "fopen(\"h.txt\")", "Null:"},
      {"f = fopen(\"h.txt\", \"r\");", "fclose(f) + \",\" + TypeName(fclose(f)) + \",\" + TypeName(fgetc(f))",
       "String:0,Null,Null"},
      {"fd = open(\"h.txt\", _O_RDONLY);", "fd > 2", "Integer:1"},
      {"fd = open(\"h.txt\", _O_RDONLY);", "TypeName(read(fd, 0)) + TypeName(read(fd, -5)) + read(fd, 3)",
       "String:NullNullabc"},
      {"fd = open(\"h.txt\", _O_RDONLY);", "lseek(fd, 0, SEEK_END) + \",\" + filelength(fd) + \",\" + _eof(fd)",
       "String:8,8,1"},
      {"fd = open(\"h.txt\", _O_WRONLY);", "TypeName(read(fd, 3))", "String:Null"},
      {"fd = open(\"h.txt\", _O_RDONLY); read(fd, 2);", "tell(fd) + \",\" + _eof(fd)", "String:2,0"},
      {"fd = open(\"n1.txt\", _O_CREAT + _O_WRONLY, _S_IREAD + _S_IWRITE);",
       "(fd > 2) + \",\" + _write(fd, \"xyz\") + \",\" + filelength(fd)", "String:1,3,3"},
      {"fd = open(\"h.txt\", _O_RDONLY);", "setmode(fd, _O_BINARY) + \",\" + setmode(fd, _O_TEXT) + \",\" + setmode(fd, 5)",
       "String:16384,32768,-1"},
      {"fd = open(\"h.txt\", _O_RDONLY + _O_BINARY);", "setmode(fd, _O_TEXT)", "Integer:32768"},
      {"fd = open(\"h.txt\", _O_RDONLY); d = dup(fd); read(fd, 3);", "tell(d) + \",\" + close(d) + \",\" + close(d)",
       "String:3,0,-1"},
      {"", "_access(\"\", 0)", "Null:"},
      {"", "_access(\"h.txt\", 0) + \",\" + _access(\"h.txt\", 6) + \",\" + _access(\"nope\", 0)", "String:0,0,-1"},
      {"", "rename(\"h.txt\", \"l.txt\") + \",\" + rename(\"nope\", \"x\")", "String:1,1"},
      {"", "_copy(\"h.txt\", \"l.txt\") + \",\" + _copy(\"h.txt\", \"c.txt\")", "String:1,0"},
      {"", "mkdir(\"d1\") + \",\" + mkdir(\"d1\") + \",\" + rmdir(\"d1\") + \",\" + rmdir(\"d1\")", "String:0,-1,0,-1"},
      {"", "TypeName(mktemp(\"abc\"))", "String:Null"},
      {"", "EOF + \",\" + SEEK_CUR + SEEK_END + SEEK_SET + \",\" + _O_BINARY + \",\" + _SH_DENYNO + \",\" + _LK_NBRLCK",
       "String:-1,120,32768,64,4"},
  };
  for (const auto& row : rows) EXPECT_EQ(Show(row.setup, row.expression), row.expected) << row.setup << row.expression;
  EXPECT_EQ(Get("h.txt"), "abcdefgh");  // the failed rename and copy changed nothing
  EXPECT_EQ(Get("c.txt"), "abcdefgh");
}

// Without a third argument, or with null, an existing target is refused with 1; a nonzero one
// replaces it and gives 0.
TEST_F(CLibTest, RenameAndCopyReplaceOnlyWhenAsked) {
  Put("a.txt", "A");
  Put("b.txt", "B");
  EXPECT_EQ(Run("write(rename(\"a.txt\", \"b.txt\", 1));"), "0");
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_EQ(Get("b.txt"), "A");
  Put("c.txt", "C");
  EXPECT_EQ(Run("write(_copy(\"c.txt\", \"b.txt\", null)); write(_copy(\"c.txt\", \"b.txt\", 1));"), "10");
  EXPECT_EQ(Get("b.txt"), "C");
  EXPECT_EQ(Run("write(remove(\"c.txt\")); write(unlink(\"c.txt\"));"), "0-1");
}

TEST_F(CLibTest, RelativePathsCountFromThePage) {
  EXPECT_EQ(Run("f = fopen(\"rel.txt\", \"w\"); write(fwrite(\"hi\" + Chr(0) + \"!\", f)); fclose(f);"), "4");
  EXPECT_EQ(Get("rel.txt"), std::string("hi\0!", 4));
  EXPECT_EQ(Run("fd = creat(\"sub.txt\", _S_IREAD + _S_IWRITE); write(_write(fd, \"x\")); close(fd);"), "1");
  EXPECT_EQ(Get("sub.txt"), "x");
}

// The second page shows that even the statement calling exit writes nothing more, neither its c
// nor the b after it. In the third the page has assigned JY.exit_flag itself beforehand, and exit
// then no longer stops it.
TEST_F(CLibTest, ExitStopsAfterItsStatement) {
  EXPECT_EQ(Run("write(\"a\"); exit(); write(\"b\");"), "a");
  EXPECT_EQ(Run("write(\"a\"); write(exit() + \"c\"); write(\"b\");"), "a");
  EXPECT_EQ(Run("JY.exit_flag = 0; exit(); write(\"b\");"), "b");
}

TEST_F(CLibTest, HandlesOutliveTheRequest) {
  std::string handle = Run("write(fopen(\"keep.txt\", \"w\"));");
  ASSERT_NE(handle, "0");
  std::string fd = Run("write(open(\"keep2.txt\", _O_CREAT + _O_WRONLY));");
  EXPECT_EQ(Run("write(fwrite(\"later\", " + handle + ")); write(fclose(" + handle + "));"), "50");
  EXPECT_EQ(Get("keep.txt"), "later");
  EXPECT_EQ(Run("write(_write(" + fd + ", \"x\")); write(close(" + fd + "));"), "10");
  EXPECT_EQ(Get("keep2.txt"), "x");
}

// The socket pair belongs to the test, not to a page, so its numbers are valid for the system yet
// absent from the handle table. That separates a lookup in the table from a mere check that the
// descriptor is open.
TEST_F(CLibTest, NumbersPagesNeverGotTouchNothing) {
  Put("t.txt", "data");
  int pair[2];
  // Non-blocking, so that the read at the end fails at once when nothing was sent instead of
  // waiting.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  std::string sock = std::to_string(pair[0]);
  // One descriptor that is in the table, so dup2 is tried with the foreign number as source and as
  // target.
  std::string mine = Run("write(open(\"t.txt\", _O_RDWR));");
  std::string out = Run("write(TypeName(fwrite(\"x\", 12345)) + TypeName(fclose(12345)) + TypeName(fgetc(-1)));"
                        "write(_write(0, \"x\") + \",\" + _write(1, \"x\") + \",\" + _write(2, \"x\") + \",\");"
                        "write(_write(" + sock + ", \"x\") + \",\" + close(" + sock + ") + \",\" + dup(" + sock +
                        ") + \",\");"
                        "write(dup2(" + mine + ", " + sock + ") + \",\" + dup2(" + sock + ", " + mine + ") + \",\");"
                        "write(TypeName(read(" + sock + ", 5)) + lseek(" + sock + ", 0, 0) + chsize(" + sock +
                        ", 0) + locking(" + sock + ", 1, 1) + isatty(0));");
  // Stream functions and read answer an unknown number with Null, the other descriptor functions
  // with -1. The eight -1 in a row are three writes to 0, 1 and 2, then write, close and dup on
  // the socket, and both dup2 calls.
  EXPECT_EQ(out, "NullNullNull-1,-1,-1,-1,-1,-1,-1,-1,Null-1-1-1-1");
  char buffer[8];
  EXPECT_EQ(read(pair[1], buffer, sizeof buffer), -1);  // nothing came through the socket
  EXPECT_NE(fcntl(pair[0], F_GETFD), -1);               // and it is still open
  close(pair[0]);
  close(pair[1]);
  EXPECT_EQ(Get("t.txt"), "data");
}

// Both opens happen in one process, where classic POSIX record locks would not conflict. The -1
// for the second descriptor therefore depends on locks owned by the open file.
TEST_F(CLibTest, LockingExcludesAnotherRequest) {
  Put("lock.txt", "0123456789");
  std::string a = Run("fd = open(\"lock.txt\", _O_RDWR); write(fd + \",\" + locking(fd, _LK_NBLCK, 4));");
  ASSERT_EQ(a.substr(a.find(',')), ",0");
  std::string fdA = a.substr(0, a.find(','));
  std::string b = Run("fd = open(\"lock.txt\", _O_RDWR); write(fd + \",\" + locking(fd, _LK_NBLCK, 2));");
  std::string fdB = b.substr(0, b.find(','));
  EXPECT_EQ(b.substr(b.find(',')), ",-1");
  // Bytes past the locked range are free; after the unlock the range is too.
  EXPECT_EQ(Run("lseek(" + fdB + ", 4, 0); write(locking(" + fdB + ", _LK_NBRLCK, 2));"), "0");
  EXPECT_EQ(Run("write(locking(" + fdA + ", _LK_UNLCK, 4));"), "0");
  EXPECT_EQ(Run("lseek(" + fdB + ", 0, 0); write(locking(" + fdB + ", _LK_LOCK, 4));"), "0");
  EXPECT_EQ(Run("write(locking(" + fdB + ", 9, 4) + \",\" + locking(" + fdB + ", 1, -1));"), "-1,-1");
}

TEST_F(CLibTest, ShareModesBetweenRequests) {
  Put("s.txt", "keep");
  std::string first = Run("write(sopen(\"s.txt\", _O_RDWR, _SH_DENYRW));");
  ASSERT_NE(first, "-1");
  // _SH_DENYRW holds an exclusive lock, so even a reader asking for a shared one is refused.
  EXPECT_EQ(Run("write(sopen(\"s.txt\", _O_RDONLY + _O_TRUNC, _SH_DENYWR));"), "-1");
  EXPECT_EQ(Run("write(sopen(\"s.txt\", _O_WRONLY + _O_TRUNC, _SH_DENYRD));"), "-1");
  EXPECT_EQ(Get("s.txt"), "keep");  // a refused open empties nothing
  // _SH_DENYNO asks for no lock, and the one held is advisory, so this open succeeds.
  EXPECT_NE(Run("write(sopen(\"s.txt\", _O_RDONLY, _SH_DENYNO));"), "-1");
  Run("close(" + first + ");");
  std::string reader = Run("write(sopen(\"s.txt\", _O_RDONLY, _SH_DENYWR));");
  EXPECT_NE(reader, "-1");
  EXPECT_NE(Run("write(sopen(\"s.txt\", _O_RDONLY, _SH_DENYWR));"), "-1");  // readers share
  // A writer with _SH_DENYWR needs the exclusive lock, which the two readers' shared locks bar.
  EXPECT_EQ(Run("write(sopen(\"s.txt\", _O_WRONLY, _SH_DENYWR));"), "-1");
}

TEST_F(CLibTest, OpenHandlesAreLimited) {
  Put("m.txt", "m");
  // Descriptors and streams together, 256 by default.
  std::string out = Run("n = 0; while (n < 300) { if (open(\"m.txt\", 0) < 0) break; n++; }"
                        "while (n < 300) { if (fopen(\"m.txt\", \"r\") == 0) break; n++; } write(n);"
                        "write(\",\" + TypeName(tmpfile()) + tmpfile());");
  // The first loop stops at the limit, so the second adds nothing: n would pass 256 if streams
  // were counted apart. tmpfile obeys the same limit and gives Integer 0.
  EXPECT_EQ(out, "256,Integer0");
  CloseScriptFiles();
  EXPECT_NE(Run("write(open(\"m.txt\", 0));"), "-1");
}

TEST_F(CLibTest, TemporaryNamesNameNothingYet) {
  Put("tXXXXXX", "");
  std::string name = Run("write(mktemp(\"tXXXXXX\"));");
  // A slash, the t and six random characters: 8 more than the folder.
  ASSERT_EQ(name.size(), m_dir.string().size() + 8) << name;
  EXPECT_EQ(name.substr(0, m_dir.string().size() + 2), m_dir.string() + "/t");
  EXPECT_NE(name.substr(name.size() - 6), "XXXXXX");
  struct stat st;
  EXPECT_NE(lstat(name.c_str(), &st), 0);  // names only: nothing is created
  std::string t = Run("write(tempnam(\"" + m_dir.string() + "\", \"pre\"));");
  EXPECT_EQ(t.substr(0, m_dir.string().size() + 4), m_dir.string() + "/pre");
  EXPECT_NE(lstat(t.c_str(), &st), 0);
  EXPECT_NE(Run("write(tempnam(\"/nonexistent/folder\"));"), "");
  std::string n1 = Run("write(tmpnam());"), n2 = Run("write(tmpnam());");
  EXPECT_NE(n1, n2);
  EXPECT_EQ(Run("f = tmpfile(); fwrite(\"abc\", f); rewind(f); write(fread(10, f));"), "abc");
  EXPECT_EQ(Run("write(TypeName(mktemp(\"" + std::string(300, 'a') + "XXXXXX\")));"), "Null");
}

// A fifo lets the test keep a read pending: fread waits until five bytes arrive. Meanwhile fclose
// removes the handle at once, though the stream itself stays usable for the waiting call.
TEST_F(CLibTest, CloseByAnotherRequestWaitsForTheRunningCall) {
  std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = open(fifo.c_str(), O_RDWR);  // keeps the fifo open, so the reader's open does not wait
  ASSERT_GE(writer, 0);
  std::string handle = Run("write(fopen(\"fifo\", \"r\"));");
  ASSERT_NE(handle, "0");
  std::string readOut;
  std::thread reader([&] { readOut = Run("write(fread(5, " + handle + "));"); });
  usleep(200000);  // the reader is now inside fread
  EXPECT_EQ(Run("write(fclose(" + handle + ") + \",\" + TypeName(fgetc(" + handle + ")));"), "0,Null");
  ASSERT_EQ(write(writer, "hello", 5), 5);
  reader.join();
  EXPECT_EQ(readOut, "hello");
  EXPECT_EQ(Run("write(TypeName(fread(5, " + handle + ")));"), "Null");
  close(writer);
}

TEST_F(CLibTest, UmaskStaysWithThePages) {
  // The process mask can be read only by setting it, hence the pair of calls.
  mode_t before = umask(022);
  umask(before);
  // umask returns the mask before it: 0 at first, then 128, which is _S_IWRITE. The closing
  // umask(0) also resets the process-wide page mask for later tests.
  EXPECT_EQ(Run("write(umask(_S_IWRITE)); fd = creat(\"ro.txt\", _S_IREAD + _S_IWRITE); close(fd);"
                "write(\",\" + umask(0));"),
            "0,128");
  mode_t after = umask(before);
  EXPECT_EQ(after, before);
  struct stat st;
  ASSERT_EQ(stat(Path("ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(Run("write(chmod(\"ro.txt\", _S_IREAD + _S_IWRITE));"), "0");
  ASSERT_EQ(stat(Path("ro.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
}

}  // namespace
