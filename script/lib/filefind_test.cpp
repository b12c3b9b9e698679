// MFCFileFind through pages over a scratch tree: the stepping with one entry
// read ahead, root and paths in '/' form, titles, attributes, times, a sparse
// 3 GiB file, wrong objects and failed searches.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/testsupport.h"
#include "script/engine/pagerun.h"
#include "script/lib/libtest.h"

namespace {

// Runs small page scripts over files in a scratch folder and compares what they write with the
// expected text. A test creates its files with Put, then Run executes the code in a new
// environment and returns the captured output; files last from one Run to the next within a test,
// but script variables and search objects do not. In the scripts FindFile only reads the first
// entry ahead, so FindNextFile has to be called before an entry's name, size or times can be read.
class FileFindTest : public qeltest::TempDirTest {
 protected:
  std::string Run(const std::string& code) {
    ScriptEnvironment env;
    DefineFunction("write", libtest::CaptureWrite, &env, true);
    // Relative patterns such as "*.txt" are looked up in the scratch folder because of this base
    // path.
    DefineVariable(JY_BASE_PATH, ScriptValue(m_dir.string() + "/"), &env, true);
    RegisterAllModules(&env);
    // The capture buffer is shared between runs, so without this the output of an earlier Run
    // would come first.
    libtest::Captured().clear();
    RunScript("[% " + code + " %]", m_dir.string() + "/", nullptr, &env, "");
    return libtest::Captured();
  }
  void Put(const std::string& name, const std::string& bytes = "x") {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a page looks at it.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Dir() const { return m_dir.string(); }
};

// Every entry of a listing as "name:dir,hidden,dots,readonly,archive" lines, sorted.
const char* const LIST_LOOP =
    "more = FileFind.FindFile(f, p); write(more + \"|\");"
    "while (more) { more = FileFind.FindNextFile(f);"
    "  write(FileFind.GetFileName(f) + \":\" + FileFind.IsDirectory(f) + FileFind.IsHidden(f) + FileFind.IsDots(f) +"
    "        FileFind.IsReadOnly(f) + FileFind.IsArchived(f) + FileFind.IsNormal(f) + \";\"); }";

// Cuts "1|a:000010;b:100000;" into the set {"a:000010", "b:100000"}, which makes the folder's own
// order irrelevant. Each record must end with ';', as LIST_LOOP writes it, for the loop to move
// on.
std::set<std::string> Entries(const std::string& out) {
  std::set<std::string> entries;
  size_t at = out.find('|') + 1;
  while (at < out.size()) {
    size_t end = out.find(';', at);
    entries.insert(out.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

TEST_F(FileFindTest, StepsWithOneEntryReadAhead) {
  Put("a.txt");
  Put("b.txt");
  // Must stay out of the "*.txt" results, since the mask is matched with letter case.
  Put("c.TXT");
  Put("d.doc");
  // The return value tells whether another entry follows, not whether the step worked. With two
  // matches FindFile gives 1 and no name yet; the steps then give 1, 0 and 0, although the second
  // one did move to the second file.
  std::string out = Run(
      "f = FileFind.New(); write(FileFind.FindFile(f, \"*.txt\")); write(FileFind.GetFileName(f) + \",\");"
      "n1 = FileFind.FindNextFile(f); name1 = FileFind.GetFileName(f);"
      "n2 = FileFind.FindNextFile(f); name2 = FileFind.GetFileName(f);"
      "n3 = FileFind.FindNextFile(f); write(n1 + \"\" + n2 + n3 + FileFind.GetFileName(f) + \",\");"
      "write(name1 + name2 + \",\" + FileFind.GetRoot(f) + \",\" + FileFind.GetFilePath(f));");
  // The order is the folder's; the last call leaves its entry current.
  ASSERT_TRUE(out == "1,100b.txt,a.txtb.txt," + Dir() + "," + Dir() + "/b.txt" ||
              out == "1,100a.txt,b.txta.txt," + Dir() + "," + Dir() + "/a.txt")
      << out;
}

TEST_F(FileFindTest, AttributesOfATree) {
  Put(".profile");
  Put("plain.txt");
  Put("ro.txt");
  // The read-only attribute comes from the missing write bits of the mode, not from an attempt to
  // write, so the user running the test does not matter.
  chmod(Path("ro.txt").c_str(), 0444);
  std::filesystem::create_directory(Path("sub"));
  std::filesystem::create_directory(Path(".git"));
  // The backslash before the mask checks that it is accepted as a separator. "*.*" takes in names
  // without a dot too, such as "sub".
  std::string out = Run(std::string("f = FileFind.New(); p = \"") + Dir() + "\\\\*.*\";" + LIST_LOOP);
  EXPECT_EQ(out.substr(0, 2), "1|");
  // The digits stand for directory, hidden, dots, read-only, archived and normal. "." and ".." are
  // not hidden despite their leading dot, and the last digit stays 0 because each entry here is
  // marked as either directory or archive.
  EXPECT_EQ(Entries(out), (std::set<std::string>{".:101000", "..:101000", ".profile:010010", "plain.txt:000010",
                                                 "ro.txt:000110", "sub:100000", ".git:110000"}))
      << out;
  // .profile has the attributes 2 + 32 = 34. The mask 18 shares the bit 2 with it, so one common
  // bit is enough for 1; the mask 16 shares none. The title is empty because the name's only dot
  // is its first character.
  EXPECT_EQ(Run("f = FileFind.New(); FileFind.FindFile(f, \".profile\"); FileFind.FindNextFile(f);"
                "write(FileFind.MatchesMask(f, 16 + 2) + \"\" + FileFind.MatchesMask(f, 16) + FileFind.IsDots(f) +"
                "FileFind.IsSystem(f) + FileFind.IsCompressed(f) + FileFind.IsTemporary(f) + \",\" +"
                "FileFind.GetFileTitle(f));"),
            "100000,");
}

TEST_F(FileFindTest, NamesTitlesAndUrls) {
  Put("report.final.doc");
  Put("README");
  // The title loses only what follows the last dot, so "report.final" keeps its inner one.
  EXPECT_EQ(Run("f = FileFind.New(); write(FileFind.FindFile(f, \"report*\")); FileFind.FindNextFile(f);"
                "write(\",\" + FileFind.GetFileTitle(f) + \",\" + FileFind.GetFileURL(f));"),
            "1,report.final,file://" + Dir() + "/report.final.doc");
  // The title is read before the next FindFile, which drops the current entry. A name without a
  // dot is its own title.
  EXPECT_EQ(Run("f = FileFind.New(); FileFind.FindFile(f, \"READ?E\"); FileFind.FindNextFile(f);"
                "write(FileFind.GetFileTitle(f) + FileFind.FindFile(f, \"readme\") + FileFind.FindFile(f, \"rEADM*\"));"),
            "README00");  // letter case counts
}

TEST_F(FileFindTest, FailedSearchesAndWrongObjects) {
  Put("a.txt");
  EXPECT_EQ(Run("f = FileFind.New(); write(FileFind.FindFile(f, \"*.none\") + \"\" + FileFind.FindNextFile(f) +"
                "TypeName(FileFind.GetLastWriteTime(f)) + TypeName(FileFind.GetCreationTime(f)) +"
                "FileFind.GetLength(f) + \"[\" + FileFind.GetFileName(f) + FileFind.GetFilePath(f) + \"]\");"),
            "00NullNull0[]");
  // A missing pattern and a null one are both taken as empty text, which finds nothing, just like
  // a folder that does not exist.
  EXPECT_EQ(Run("f = FileFind.New(); write(FileFind.FindFile(f) + \"\" + FileFind.FindFile(f, null) +"
                "FileFind.FindNextFile(f) + FileFind.FindFile(f, \"nosuchdir/*\"));"),
            "0000");
  // A number, an Array and a missing argument all fail the lookup of the search object and give
  // Null. MatchesMask also gives Null when its mask is missing.
  EXPECT_EQ(Run("a = Array.New(); write(TypeName(FileFind.GetLength(5)) + TypeName(FileFind.Close()) +"
                "TypeName(FileFind.FindFile(a, \"*\")) + TypeName(FileFind.MatchesMask(FileFind.New())));"),
            "NullNullNullNull");
  // Close ends the search; a new one starts over.
  EXPECT_EQ(Run("f = FileFind.New(); FileFind.FindFile(f, \"*.txt\"); FileFind.Close(f);"
                "write(FileFind.FindNextFile(f) + \"\" + FileFind.FindFile(f, \"a.*\") + FileFind.FindNextFile(f) +"
                "FileFind.GetFileName(f));"),
            "010a.txt");
}

TEST_F(FileFindTest, SizesAndTimes) {
  int fd = open(Path("big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // 3 GiB is more than a signed 32-bit number holds, so GetLength is expected to wrap to
  // 3221225472 - 4294967296 = -1073741824. The LL keeps the shift itself from overflowing.
  ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);  // sparse: takes no space
  close(fd);
  Put("small.txt", "12345");
  // utimensat takes the access time first and the modification time second, the reverse of the
  // order in which the script writes them.
  struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("small.txt").c_str(), times, 0), 0);
  EXPECT_EQ(Run("f = FileFind.New(); FileFind.FindFile(f, \"big.bin\"); FileFind.FindNextFile(f);"
                "write(FileFind.GetLength(f));"),
            std::to_string(static_cast<int32_t>(3u << 30)));
  // Adding 0 turns a Date into its number of seconds. utimensat cannot set the creation time, so
  // only its type is checked.
  EXPECT_EQ(Run("f = FileFind.New(); FileFind.FindFile(f, \"small.txt\"); FileFind.FindNextFile(f);"
                "write(FileFind.GetLength(f) + \",\" + (FileFind.GetLastWriteTime(f) + 0) + \",\" +"
                "(FileFind.GetLastAccessTime(f) + 0) + \",\" + TypeName(FileFind.GetCreationTime(f)));"),
            "5,1234567890,1000000000,Date");
  // Past the 32-bit range: the invalid Date.
  struct timespec late[2] = {{4000000000LL, 0}, {4000000000LL, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("small.txt").c_str(), late, 0), 0);
  EXPECT_EQ(Run("f = FileFind.New(); FileFind.FindFile(f, \"small.txt\"); FileFind.FindNextFile(f);"
                "write((FileFind.GetLastWriteTime(f) + 0) + \",\" + (FileFind.GetLastAccessTime(f) + 0));"),
            "-1,-1");
}

}  // namespace
