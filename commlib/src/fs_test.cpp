// Path text, path tests and the disk operations of the utility library, the
// latter in a scratch folder.
#include "commlib/src/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commlib/src/os/win32/oslayer.h"
#include "platform/testsupport.h"

namespace stdfs = std::filesystem;

// Checks the path functions with tables of inputs and expected texts, and the disk functions on
// real files in a scratch folder. CommlibFsTest adds helpers that write and read files there;
// CommlibTreeTest builds on it and sets up a tree with links that lead to an outside folder. The
// tree tests copy or remove that tree and then check that the outside folder is unchanged.
// Expected values follow a case-sensitive file system with one root, where a backslash may be part
// of a name.
TEST(CommlibPathTextTest, DirFileAndParentParts) {
  struct Case {
    const char* path;
    const char* dir;
    const char* file;
  } cases[] = {
      {"C:\\a.txt", "C:\\", "a.txt"},
      {"C:/x/y.txt", "C:/x", "y.txt"},
      {"a\\b/c", "a\\b", "c"},
      {"/etc", "/", "etc"},
      {"name", "", "name"},
      {"dir/", "dir", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDirPart(c.path), c.dir) << c.path;
    EXPECT_EQ(GetFileNamePart(c.path), c.file) << c.path;
  }
  std::string out;
  // The closing separator is ignored, so the parent of "/a/b/c/" is "/a/b/" and not "/a/b/c/".
  EXPECT_TRUE(GetParentDir("/a/b/c/", out));
  EXPECT_EQ(out, "/a/b/");
  EXPECT_TRUE(GetParentDir("C:\\a", out));
  EXPECT_EQ(out, "C:\\");
  // out still holds "C:\" from the call before, so the next check proves that a failure clears it.
  EXPECT_FALSE(GetParentDir("plain", out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(GetParentDir("", out));
  EXPECT_FALSE(GetParentDir(nullptr, out));
}

TEST(CommlibPathTextTest, ExtensionsCountOnlyInTheFileName) {
  std::string ext;
  EXPECT_EQ(SplitExtension("/lib/libQELBASE.so", ext), "/lib/libQELBASE");
  EXPECT_EQ(ext, ".so");
  EXPECT_EQ(SplitExtension("a.b.c", ext), "a.b");
  EXPECT_EQ(ext, ".c");
  // ext still holds ".c" here; the empty value expected next shows that it is reset and not merely
  // left alone.
  EXPECT_EQ(SplitExtension("/opt/app.d/prog", ext), "/opt/app.d/prog");  // a dotted folder is no extension
  EXPECT_EQ(ext, "");
  struct Case {
    const char* path;
    const char* ext;
    const char* want;
  } cases[] = {
      {"C:\\App\\QELBASE.dll", "log", "C:\\App\\QELBASE.log"},
      {"/x/libQELBASE.so", "..log", "/x/libQELBASE.log"},
      {"/x/base.QEF", "", "/x/base"},
      {"/x/noext", "ini", "/x/noext.ini"},
      {"/v1.2/noext", "ini", "/v1.2/noext.ini"},
  };
  // Covers a replaced extension, one given with extra dots, removal by an empty one, and adding to
  // a name that has none, also below a dotted folder.
  for (const Case& c : cases) EXPECT_EQ(ReplaceExtension(c.path, c.ext), c.want) << c.path;
  EXPECT_EQ(ReplaceSeparators("a\\b/c", '|'), "a|b|c");
  char buf[] = "a\\b\\c";
  ForwardSlashes(buf);
  EXPECT_STREQ(buf, "a/b/c");
}

// Each row joins one name to one base. Results use "/" except where a text is returned untouched:
// an empty name gives base back, and a name with two leading backslashes is returned itself.
// Climbing stops at the root, so "/a" with ".." gives an empty text and "C:/a" gives "C:".
TEST(CommlibPathTextTest, JoinPathTable) {
  struct Case {
    const char* base;
    const char* name;
    const char* want;
  } cases[] = {
      {"C:\\data\\in", "..\\out\\a.txt", "C:/data/out/a.txt"},
      {"C:\\data\\in", "\\tmp", "C:/tmp"},
      {"C:\\data\\in", "", "C:\\data\\in"},  // empty name: base unchanged, backslashes kept
      {"C:/a", "..", "C:"},
      {"/a", "..", ""},
      {"/a", "../../..", ""},  // never above the root
      {"/srv/www/", "./img/./x.gif", "/srv/www/img/x.gif"},
      {"/srv", "D:\\other", "D:/other"},
      {"/srv", "\\\\host\\share", "\\\\host\\share"},
      {"/srv", "a//b", "/srv/a/b"},
      {"C:abc", "..", "C:"},
      {"/", "etc", "/etc"},
      {"", "a/b", "a/b"},
      {"rel", "../x", "x"},
      {"/home/u", "/etc/passwd", "/etc/passwd"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.base, c.name), c.want) << c.base << " + " << c.name;
}

TEST(CommlibPathTextTest, NormalizeAndBuildFullPath) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/a/b/../c", "/a/c"},
      {"/a/./b/.", "/a/b/"},
      {"/a/b/..", "/a/"},
      {"/../x", "/x"},
      {"C:/../x", "C:/x"},  // the drive stays
      {"C:/a/b/../../c", "C:/c"},
      {"rel/../x", "rel/../x"},  // relative text unchanged
      {"\\a\\..\\b", "\\a\\..\\b"},
  };
  // The buffer is larger than every input in the table, and the result is at most one character
  // longer than its input before the cuts, so null here would be a real failure.
  for (const Case& c : cases) {
    char out[64];
    ASSERT_NE(NormalizePath(c.in, out, sizeof out), nullptr) << c.in;
    EXPECT_STREQ(out, c.want) << c.in;
  }
  // Input and output share one buffer, which works because the result is built in a separate
  // string before it is written back.
  char same[] = "/p/q/../r";
  EXPECT_STREQ(NormalizePath(same, same, sizeof same), "/p/r");  // in place
  // "/abc/def" needs 9 bytes with its terminator, so 4 must give null instead of a shortened path.
  char tiny[4];
  EXPECT_EQ(NormalizePath("/abc/def", tiny, sizeof tiny), nullptr);
  // With a null buffer the size is not looked at; the block returned belongs to the caller and is
  // released with OsFree.
  char* made = NormalizePath("/a/./b", nullptr, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made, "/a/b");
  OsFree(made);

  // The rows cover a base that is a file, one that is a folder, a rooted name that ignores the
  // base, and bases that are relative or null, where the name is placed under "/". In the last row
  // "C:/w/" with "../g" leaves the folder but keeps the drive.
  struct Build {
    const char* base;
    const char* name;
    bool baseIsFile;
    const char* want;
  } builds[] = {
      {"/site/dir/page.htm", "img/a.gif", true, "/site/dir/img/a.gif"},
      {"/site/dir", "../a.gif", false, "/site/a.gif"},
      {"/site/dir/page.htm", "/root.htm", true, "/root.htm"},
      {"rel/base", "x", false, "/x"},
      {nullptr, "a/./b", false, "/a/b"},
      {"C:/w/f.htm", "../g", true, "C:/g"},
  };
  for (const Build& b : builds) {
    char* got = BuildFullPath(b.base, b.name, nullptr, 0, b.baseIsFile);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, b.want) << (b.base ? b.base : "(null)") << " + " << b.name;
    OsFree(got);
  }
  // The joined path "/abc/def" needs 9 bytes, so the 5 given here must be refused.
  char small[5];
  EXPECT_EQ(BuildFullPath("/abc", "def", small, sizeof small, false), nullptr);
}

TEST(CommlibPathTextTest, RelativePaths) {
  // One folder, "a", is shared, so one ".." leaves "b" before "c" is entered.
  EXPECT_EQ(MakeRelativePath("a/b/page.htm", "a/c/img.gif", '/'), "../c/img.gif");
  EXPECT_EQ(MakeRelativePath("a/page.htm", "a/img.gif", '/'), "img.gif");
  // A source without folders needs no "..", and the target comes back whole.
  EXPECT_EQ(MakeRelativePath("page.htm", "x/y/img.gif", '/'), "x/y/img.gif");
  // The separator passed in both splits the paths and joins the result: leaving "c" and "b" takes
  // two steps up.
  EXPECT_EQ(MakeRelativePath("a\\b\\c\\p.htm", "a\\i.gif", '\\'), "..\\..\\i.gif");
  // Names differ in case: another folder on this system.
  EXPECT_EQ(MakeRelativePath("A/p.htm", "a/i.gif", '/'), "../a/i.gif");
}

// The three flags narrow step by step: a root is also absolute, and an absolute path is also
// valid. "C:x" fails all three because its colon is allowed only when a separator follows, and a
// share counts as a root only with its closing separator.
TEST(CommlibPathTextTest, ValidAbsoluteAndRootTests) {
  struct Case {
    const char* path;
    bool valid, absolute, root;
  } cases[] = {
      {"C:\\", true, true, true},
      {"c:/", true, true, true},
      {"C:\\x", true, true, false},
      {"C:x", false, false, false},  // a colon outside an absolute drive prefix
      {"/", true, true, true},
      {"/usr/lib", true, true, false},
      {"\\\\srv\\share\\", true, true, true},
      {"\\\\srv/share/", true, true, true},
      {"\\\\srv\\share", true, true, false},  // no closing separator
      {"\\\\srv\\share\\x", true, true, false},
      {"rel/x", true, false, false},
      {"a*b", false, false, false},
      {"a\tb", false, false, false},
      {"\xC4\xEA/\xD4\xC2", true, false, false},  // GBK names pass
      {"x|y", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidPath(c.path), c.valid) << c.path;
    EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_EQ(IsRootPath(c.path), c.root) << c.path;
  }
}

class CommlibFsTest : public qeltest::TempDirTest {
 protected:
  // Creates the parent folders first, so a test can name a file at any depth. An existing file is
  // overwritten.
  void Write(const std::string& rel, const std::string& body) {
    stdfs::create_directories(stdfs::path(Path(rel)).parent_path());
    std::ofstream(Path(rel), std::ios::binary) << body;
  }
  // A file that cannot be opened gives an empty text, so a comparison with expected content fails
  // for a missing file too.
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(CommlibFsTest, ExistenceSizeAndTime) {
  Write("f.txt", "12345");
  EXPECT_TRUE(FileExists(Path("f.txt").c_str()));
  EXPECT_FALSE(DirExists(Path("f.txt").c_str()));
  EXPECT_TRUE(DirExists(m_dir.c_str()));
  // FileExists means a file and not merely a name that is taken, so a folder gives false.
  EXPECT_FALSE(FileExists(m_dir.c_str()));
  EXPECT_FALSE(FileExists(Path("none").c_str()));
  // Null is an allowed argument and counts as a missing file.
  EXPECT_FALSE(FileExists(nullptr));
  EXPECT_EQ(FileSizeOf(Path("f.txt")), 5);
  EXPECT_EQ(FileSizeOf(Path("none")), -1);
  EXPECT_GT(FileModifyTime(Path("f.txt").c_str()), 0);
  EXPECT_EQ(FileModifyTime(Path("none").c_str()), static_cast<time_t>(-1));
  // Backslashes are separators on input.
  std::string back = m_dir.string() + "\\f.txt";
  // The same file is found when the last separator is a backslash, although the system itself
  // would take that as part of the name.
  EXPECT_TRUE(FileExists(back.c_str()));
}

TEST_F(CommlibFsTest, CreateDirsAndMakeDirPath) {
  // Mixes both separators and ends with one, so the backslash has to create a level of its own:
  // "b" and "c", not one folder with a backslash in its name.
  std::string deep = Path("a/b\\c/");
  EXPECT_TRUE(CreateDirs(deep.c_str()));
  EXPECT_TRUE(stdfs::is_directory(Path("a/b/c")));
  EXPECT_TRUE(CreateDirs(deep.c_str()));  // again: nothing to do
  EXPECT_FALSE(CreateDirs("relative/dir"));
  // This path passes as absolute; it is refused because the drive root does not exist.
  EXPECT_FALSE(CreateDirs("Q:/no/such/drive"));
  EXPECT_FALSE(CreateDirs(""));
  EXPECT_TRUE(CreateDirs("/"));
  Write("file", "x");
  // "file" exists and is passed over as an existing name, but nothing can be created below a
  // regular file.
  EXPECT_FALSE(CreateDirs(Path("file/sub").c_str()));  // a file in the way

  // A path that is not rooted is created under the base, which already exists here.
  EXPECT_EQ(MakeDirPath("m/n/o", m_dir.c_str(), 1, 0777), 0);
  EXPECT_TRUE(stdfs::is_directory(Path("m/n/o")));
  EXPECT_EQ(MakeDirPath(Path("p/q").c_str(), nullptr, 1, 0777), 0);
  EXPECT_TRUE(stdfs::is_directory(Path("p/q")));
  // The same obstacle as above, reported as -1 by the function called directly.
  EXPECT_EQ(MakeDirPath(Path("file/z").c_str(), nullptr, 1, 0777), -1);
}

TEST_F(CommlibFsTest, CopyAndRemoveFiles) {
  Write("src.txt", "payload");
  // An unusual mode, so that the check below can tell copied permissions from the defaults of a
  // new file.
  chmod(Path("src.txt").c_str(), 0640);
  std::string dst = Path("out/deeper/dst.txt");
  EXPECT_TRUE(CopyFileTo(Path("src.txt"), dst, false));
  EXPECT_EQ(Read(dst), "payload");
  // Owner read and write plus group read is 0640: the copy carries the mode of its source.
  EXPECT_EQ(stdfs::status(dst).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);
  // The source now differs from the copy, so the text read back shows whether a call replaced it.
  Write("src.txt", "changed");
  EXPECT_FALSE(CopyFileTo(Path("src.txt"), dst, false));  // exists, no overwrite
  EXPECT_EQ(Read(dst), "payload");
  EXPECT_TRUE(CopyFileTo(Path("src.txt"), dst, true));
  EXPECT_EQ(Read(dst), "changed");
  EXPECT_FALSE(CopyFileTo(Path("missing"), Path("m2"), false));
  // A failed copy must not leave an empty destination behind.
  EXPECT_FALSE(stdfs::exists(Path("m2")));

  EXPECT_TRUE(RemoveFile(dst));
  EXPECT_FALSE(stdfs::exists(dst));
  // Removing the same file again reports false, since there is nothing left to remove.
  EXPECT_FALSE(RemoveFile(dst));
  EXPECT_FALSE(RemoveFile(Path("out")));  // a folder is not a file
}

TEST_F(CommlibFsTest, RenameNoReplaceNeverReplaces) {
  Write("a.txt", "A");
  Write("b.txt", "B");
  Write("dir/in.txt", "I");
  stdfs::create_symlink(Path("nowhere"), Path("dangling"));
  // Every name in the way refuses the rename and both sides stay as they were.
  for (const char* inTheWay : {"b.txt", "dir", "dangling"}) {
    // Clears an older value, so EEXIST can only come from the call under test.
    errno = 0;
    EXPECT_FALSE(RenameNoReplace(Path("a.txt").c_str(), Path(inTheWay).c_str())) << inTheWay;
    EXPECT_EQ(errno, EEXIST) << inTheWay;
    EXPECT_EQ(Read(Path("a.txt")), "A");
  }
  EXPECT_EQ(Read(Path("b.txt")), "B");
  // The link leads nowhere, so a test that follows links would take the name as free; it must
  // still be there as a link.
  EXPECT_TRUE(stdfs::is_symlink(Path("dangling")));

  EXPECT_TRUE(RenameNoReplace(Path("a.txt").c_str(), Path("dir/moved.txt").c_str()));
  EXPECT_FALSE(stdfs::exists(Path("a.txt")));
  EXPECT_EQ(Read(Path("dir/moved.txt")), "A");
  EXPECT_TRUE(RenameNoReplace(Path("dir").c_str(), Path("dir2").c_str()));  // folders too
  EXPECT_EQ(Read(Path("dir2/in.txt")), "I");
  EXPECT_FALSE(RenameNoReplace(Path("missing").c_str(), Path("x").c_str()));
  // Empty names are refused before the system is asked.
  EXPECT_FALSE(RenameNoReplace("", Path("x").c_str()));
  EXPECT_FALSE(stdfs::exists(Path("x")));
}

// A tree with a file, a nested folder, a link to an outside folder and a link
// to an outside file; the outside must survive copy and removal untouched.
class CommlibTreeTest : public CommlibFsTest {
 protected:
  // Runs the base set-up first, because the scratch folder must exist before files are written.
  // One link leads to a folder and sits one level down, the other leads to a file at the top, so
  // the walks meet both kinds at different depths.
  void SetUp() override {
    CommlibFsTest::SetUp();
    Write("outside/keep.txt", "precious");
    Write("tree/a.txt", "A");
    Write("tree/sub/b.txt", "B");
    Write("tree/sub/deeper/c.txt", "C");
    stdfs::create_directory_symlink(Path("outside"), Path("tree/sub/to_dir"));
    stdfs::create_symlink(Path("outside/keep.txt"), Path("tree/to_file"));
  }
  // The content check notices a changed or deleted file, and the count of one entry notices
  // anything added beside it.
  void ExpectOutsideIntact() {
    EXPECT_EQ(Read(Path("outside/keep.txt")), "precious");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(Path("outside")), stdfs::directory_iterator()), 1);
  }
};

TEST_F(CommlibTreeTest, RemoveDirTreeLeavesLinkTargets) {
  // The closing slash checks that it is trimmed and does not disturb the walk.
  EXPECT_TRUE(RemoveDirTree(Path("tree/").c_str()));
  EXPECT_FALSE(stdfs::exists(Path("tree")));
  ExpectOutsideIntact();
}

TEST_F(CommlibTreeTest, RemoveDirAllLeavesLinkTargets) {
  // The same tree for the variant that stops at the first failure; 0 means that every step
  // succeeded, the removal of both links included.
  EXPECT_EQ(RemoveDirAll(Path("tree").c_str()), 0);
  EXPECT_FALSE(stdfs::exists(Path("tree")));
  ExpectOutsideIntact();
}

TEST_F(CommlibTreeTest, TreeGivenAsLinkIsRefused) {
  // The alias is the top itself and not an entry inside a tree. Removing through it would empty
  // the outside folder, so each function has to refuse before it reads any entry.
  stdfs::create_directory_symlink(Path("outside"), Path("alias"));
  EXPECT_FALSE(RemoveDirTree(Path("alias").c_str()));
  EXPECT_EQ(RemoveDirAll(Path("alias").c_str()), -1);
  EXPECT_FALSE(CopyDirTree(Path("alias").c_str(), Path("copy").c_str()));
  ExpectOutsideIntact();
}

TEST_F(CommlibTreeTest, CopyDirTreeCopiesLinksAsLinks) {
  std::string copy = Path("copy");
  EXPECT_TRUE(CopyDirTree(Path("tree").c_str(), copy.c_str()));
  EXPECT_EQ(Read(copy + "/a.txt"), "A");
  EXPECT_EQ(Read(copy + "/sub/deeper/c.txt"), "C");
  // Following this link would have produced a real folder with its own copy of the outside file.
  EXPECT_TRUE(stdfs::is_symlink(copy + "/sub/to_dir"));
  EXPECT_TRUE(stdfs::is_symlink(copy + "/to_file"));
  // The link text is carried over as it was and still names the outside folder.
  EXPECT_EQ(stdfs::read_symlink(copy + "/sub/to_dir"), stdfs::path(Path("outside")));
  // Removing the copy never reaches through its links either.
  EXPECT_TRUE(RemoveDirTree(copy.c_str()));
  ExpectOutsideIntact();
  // An existing destination: false, nothing copied.
  stdfs::create_directory(Path("exists"));
  // The tree is not merged into a folder that is already there, even an empty one.
  EXPECT_FALSE(CopyDirTree(Path("tree").c_str(), Path("exists").c_str()));
  EXPECT_TRUE(stdfs::is_empty(Path("exists")));
}

TEST_F(CommlibTreeTest, NamesWithBackslashesAreNotReadAsPaths) {
  // A name that the layer would read as "..\..\outside\keep.txt" must not
  // lead a tree walk out of the tree.
  Write("tree/sub/..\\..\\outside\\keep.txt", "trap");
  EXPECT_FALSE(RemoveDirTree(Path("tree").c_str()));  // that entry stays, so the top stays
  // A skipped entry does not stop this function: the files and folders beside it are still
  // removed.
  EXPECT_FALSE(stdfs::exists(Path("tree/a.txt")));     // everything else went
  EXPECT_FALSE(stdfs::exists(Path("tree/sub/deeper")));
  // What is left is "sub" with the odd name inside; this variant stops there with an error instead
  // of passing over it.
  EXPECT_NE(RemoveDirAll(Path("tree").c_str()), 0);
  ExpectOutsideIntact();
}

TEST_F(CommlibFsTest, RemoveDirTreeReportsWhatItCouldNotRemove) {
  // Root may delete files in a folder without write permission, so the failure this test depends
  // on would not occur.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  Write("t/locked/x.txt", "x");
  Write("t/free.txt", "y");
  // Mode 0500 still allows the folder to be listed and searched, so the walk reaches x.txt and
  // fails only when deleting it.
  chmod(Path("t/locked").c_str(), 0500);  // x.txt cannot be unlinked
  EXPECT_FALSE(RemoveDirTree(Path("t").c_str()));
  // The entry that can be removed goes, whichever of the two is read first.
  EXPECT_FALSE(stdfs::exists(Path("t/free.txt")));
  EXPECT_TRUE(stdfs::exists(Path("t/locked/x.txt")));
  EXPECT_NE(RemoveDirAll(Path("t").c_str()), 0);
  // With write permission back, the same call succeeds, which ties the earlier failures to the
  // mode alone. It also lets the scratch folder be cleared.
  chmod(Path("t/locked").c_str(), 0700);
  EXPECT_EQ(RemoveDirAll(Path("t").c_str()), 0);
  EXPECT_FALSE(stdfs::exists(Path("t")));
  // Empty and null paths are refused at once, each with the failure value of its function.
  EXPECT_EQ(RemoveDirAll(""), -1);
  EXPECT_FALSE(RemoveDirTree(nullptr));
}

// ---- rename without replacing ------------------------------------------------

TEST_F(CommlibFsTest, RenameNoReplaceNeverReplacesWhatIsThere) {
  // Uses the overload for std::string, which passes both texts on to the version for C strings.
  const std::string from = Path("from"), to = Path("to");
  std::ofstream(from) << "new";
  ASSERT_TRUE(RenameNoReplace(from, to));
  EXPECT_FALSE(stdfs::exists(from));
  std::ifstream in(to);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "new");

  // A file, a folder and a dangling link at the target all stay as they were.
  std::ofstream(from) << "other";
  stdfs::create_directory(Path("dir"));
  stdfs::create_symlink(Path("nowhere"), Path("link"));
  for (const char* target : {"to", "dir", "link"}) {
    SCOPED_TRACE(target);
    // Reset in each round, or the EEXIST of the round before could hide a missing one.
    errno = 0;
    EXPECT_FALSE(RenameNoReplace(from, Path(target)));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(stdfs::exists(from));
  }
  EXPECT_TRUE(stdfs::is_symlink(Path("link")));
  // A rename that went through the link would have created its target, so the name must still be
  // free.
  EXPECT_FALSE(stdfs::exists(Path("nowhere")));
  // Three bytes is the length of "new"; the refused "other" would have made it five.
  EXPECT_EQ(stdfs::file_size(to), 3u);
  // A missing source fails even though the target name is free.
  EXPECT_FALSE(RenameNoReplace(Path("missing"), Path("else")));
}
