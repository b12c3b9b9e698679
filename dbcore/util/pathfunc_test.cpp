// Splitting paths, names relative to a base file and back, folder chains and
// remote base paths.
#include "dbcore/util/pathfunc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testsupport.h"

// Feeds the path functions literal paths and compares exact result texts, for the most part from
// tables whose loops print the failing input. The conversions that work in place get a fresh
// CString for each case, so no case starts from the result of another. Most tests are pure text
// work; MakeDir is run below the temporary folder of its fixture, and the module test needs
// libraries that are loaded into the test process.
TEST(PathFuncTest, SplitForms) {
  char dir[32], name[32], ext[8];
  ASSERT_TRUE(GetDir("/db/a.QEF", dir, sizeof dir));
  EXPECT_STREQ(dir, "/db/");
  ASSERT_TRUE(GetDir("C:\\db\\a.QEF", dir, sizeof dir));
  EXPECT_STREQ(dir, "C:\\db\\");
  // The folder part is 25 characters long, so 8 bytes cannot hold it. dir still holds the previous
  // result here, so the empty text below proves that a failure clears the buffer.
  EXPECT_FALSE(GetDir("/a/very/long/folder/name/x", dir, 8));  // never past the buffer
  EXPECT_STREQ(dir, "");
  ASSERT_TRUE(GetNameWithoutExt("/db/books.QEF", name, sizeof name, ext, sizeof ext));
  EXPECT_STREQ(name, "/db/books");
  EXPECT_STREQ(ext, ".QEF");
  // The only dot belongs to the folder "v1.0". A search for the extension that ran past the last
  // separator would cut the name to "/v1".
  ASSERT_TRUE(GetNameWithoutExt("/v1.0/readme", name, sizeof name, nullptr, 0));
  EXPECT_STREQ(name, "/v1.0/readme");

  CString text, extension;
  GetDirEx("rel/x.txt", text);
  EXPECT_EQ(text, "rel/");
  // Only the last dot splits, so ".tar" stays in the name, and a drive without a separator stays
  // in front of it.
  GetNameWithoutExtEx("C:x.tar.gz", text, &extension);
  EXPECT_EQ(text, "C:x.tar");
  EXPECT_EQ(extension, ".gz");
  GetNameWithoutExtEx("plain", text, nullptr);
  EXPECT_EQ(text, "plain");

  CString path("/srv/data\\file.idx"), leaf;
  SplitPathName(path, leaf);
  EXPECT_EQ(path, "/srv/data\\");
  EXPECT_EQ(leaf, "file.idx");
  // Both texts start with content, so a change to either of them would show.
  CString bare("file"), untouched("keep");
  SplitPathName(bare, untouched);
  EXPECT_EQ(bare, "file");
  EXPECT_EQ(untouched, "keep");
}

TEST(PathFuncTest, FullAndRelativeNamesTable) {
  const char* ref = "/db/books.QEF";
  struct Case {
    const char* in;
    const char* full;
  } paths[] = {
      {"data/", "/db/data/"},
      {"../other/", "/other/"},
      {"..\\..\\..\\up\\", "/up/"},  // never above the root
      {"/abs/dir/", "/abs/dir/"},
      {"D:\\x\\", "D:\\x\\"},
  };
  // One "../" climbs from /db/ to the root, which gives /other/; rows that are already rooted must
  // come back with their own separators.
  for (const Case& c : paths) {
    CString p(c.in);
    GetFullPath(ref, p);
    EXPECT_EQ(p, c.full) << c.in;
  }
  // ".idx" has nothing before its dot, so it takes the reference's name like "_m" does. "sub/_x"
  // shows that "books" goes before the file name, not before the folder.
  struct Name {
    const char* relative;
    const char* full;
  } names[] = {
      {"_m", "/db/books_m"},
      {".idx", "/db/books.idx"},
      {"_A.ndx", "/db/books_A.ndx"},
      {"other.idx", "/db/other.idx"},
      {"sub/_x", "/db/sub/books_x"},
      {"../up/x.dat", "/up/x.dat"},
  };
  for (const Name& n : names) {
    CString name(n.relative);
    GetFullName(ref, name);
    EXPECT_EQ(name, n.full) << n.relative;
  }
  // Relative forms lead back to the same files, case kept.
  const char* back[] = {"/db/books_m", "/db/books.idx", "/db/BOOKS_a", "/db/bookshelf.idx", "/db/boo.x",
                        "/db/sub/books_x", "/up/x.dat", "/db/data/Deep/f.txt"};
  // /db/BOOKS_a differs from the reference's name only in case. If the comparison ignored case, it
  // would shrink to "_a" and come back as /db/books_a, a different file.
  for (const char* full : back) {
    CString name(full);
    GetRelativeName(ref, name);
    // GetFullName works in place, so the relative form is kept apart for the failure message.
    CString again = name;
    GetFullName(ref, again);
    EXPECT_EQ(again, full) << full << " -> " << name.GetString();
  }
  CString m("/db/books_m");
  GetRelativeName(ref, m);
  EXPECT_EQ(m, "_m");
  // "bookshelf" begins with "books", but neither "_" nor the extension follows. Dropping the
  // prefix would leave "helf.idx", which leads back to /db/helf.idx.
  CString shelf("/db/bookshelf.idx");
  GetRelativeName(ref, shelf);
  EXPECT_EQ(shelf, "bookshelf.idx");
  CString up("/up/x.dat");
  GetRelativeName(ref, up);
  EXPECT_EQ(up, "../up/x.dat");

  CString folder("/db/data/");
  GetRelativePath(ref, folder);
  EXPECT_EQ(folder, "data/");
  // The reference is rooted on "/" and this name on a drive, so no relative form exists and the
  // name stays whole.
  CString otherDrive("C:\\db\\x.idx");
  GetRelativeName(ref, otherDrive);
  EXPECT_EQ(otherDrive, "C:\\db\\x.idx");
  // Drive letters are equal without regard to case, and the part that remains keeps its "\".
  CString sameDrive("c:\\db\\data\\");
  GetRelativePath("C:\\db\\books.QEF", sameDrive);
  EXPECT_EQ(sameDrive, "data\\");
  CString relative("already/rel");
  GetRelativePath(ref, relative);
  EXPECT_EQ(relative, "already/rel");
}

class PathFuncDiskTest : public qeltest::TempDirTest {};

TEST_F(PathFuncDiskTest, MakeDirCreatesChains) {
  // Mixed separators and a trailing one must give the same three folders.
  std::string deep = Path("a/b\\c/");
  EXPECT_TRUE(MakeDir(deep.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(Path("a/b/c")));
  EXPECT_TRUE(MakeDir(deep.c_str()));
  // Without a trailing separator the last part is still made as a folder, not taken for a file
  // name.
  EXPECT_TRUE(MakeDir(Path("a/b/leaf").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(Path("a/b/leaf")));
  std::ofstream(Path("file")) << "x";
  EXPECT_TRUE(MakeDir(Path("file").c_str()));  // an existing file counts as existing
  // "file" is a regular file, so no folder can be made below it.
  EXPECT_FALSE(MakeDir(Path("file/sub").c_str()));
  EXPECT_FALSE(MakeDir(""));
  EXPECT_FALSE(MakeDir(nullptr));
}

TEST(PathFuncTest, NetworkPaths) {
  CString host, local;
  int port = -1;
  EXPECT_TRUE(SpliteNetPath("//192.168.0.1:8889\\data\\books.QEF", host, port, local));
  EXPECT_EQ(host, "192.168.0.1");
  EXPECT_EQ(port, 8889);
  EXPECT_EQ(local, "data\\books.QEF");
  // port still holds 8889 from the call before, so the 0 below shows that a missing port is
  // written, not skipped.
  EXPECT_TRUE(SpliteNetPath("//host\\x", host, port, local));
  EXPECT_EQ(host, "host");
  EXPECT_EQ(port, 0);
  EXPECT_EQ(local, "x");
  EXPECT_TRUE(SpliteNetPath("//db.example:7/srv/b.QEF", host, port, local));
  EXPECT_EQ(host, "db.example");
  EXPECT_EQ(local, "srv/b.QEF");
  // With no separator behind the server part, the whole text counts as the local path and the host
  // is empty, yet the path is still a remote one.
  EXPECT_TRUE(SpliteNetPath("//onlylocal", host, port, local));
  EXPECT_EQ(host, "");
  EXPECT_EQ(local, "onlylocal");
  // A double separator marks a remote path only at the beginning, not in the middle.
  for (const char* plain : {"C:\\db\\a.QEF", "/data//books.QEF"}) {
    EXPECT_FALSE(SpliteNetPath(plain, host, port, local)) << plain;
    EXPECT_EQ(host, "");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(local, plain);
  }
  GetAddressAndPort("host:abc", host, port);
  EXPECT_EQ(host, "host");
  EXPECT_EQ(port, 0);
  // Only the first ":" splits; the port text is then "1:2", and reading its number stops at the
  // second ":".
  GetAddressAndPort("h:1:2", host, port);
  EXPECT_EQ(host, "h");
  EXPECT_EQ(port, 1);
  GetAddressAndPort("nohost", host, port);
  EXPECT_EQ(host, "nohost");
  EXPECT_EQ(port, 0);
}

TEST(PathFuncTest, ResourcePaths) {
  CStringList folders;
  CString name("untouched"), rest;
  SpliteResourcePath("/a/b/c\\d", &folders, &name, &rest);
  ASSERT_EQ(folders.GetCount(), 2);
  EXPECT_EQ(folders.GetHead(), "a");
  EXPECT_EQ(folders.GetTail(), "b");
  EXPECT_EQ(name, "c");
  EXPECT_EQ(rest, "d");
  folders.RemoveAll();
  // The marker shows that name is not written when no "\" follows the last "/". The list is
  // emptied before each further call because folders are appended to it.
  name = "untouched";
  SpliteResourcePath("/x/leaf", &folders, &name, &rest);
  EXPECT_EQ(folders.GetCount(), 1);
  EXPECT_EQ(name, "untouched");
  EXPECT_EQ(rest, "leaf");
  folders.RemoveAll();
  SpliteResourcePath("relative\\r", &folders, &name, &rest);
  EXPECT_EQ(folders.GetCount(), 0);
  EXPECT_EQ(rest, "relative\\r");
  SpliteResourcePath("/only", nullptr, nullptr, nullptr);
}

TEST(PathFuncTest, ModuleDir) {
  CString dir = GetModuleDir("no-such-module.so");
  EXPECT_TRUE(dir.IsEmpty());
  CString libc = GetModuleDir("libc.so.6");
  // The index below would be -1 for an empty text, so the test has to stop here in that case.
  ASSERT_FALSE(libc.IsEmpty());
  EXPECT_EQ(libc.GetString()[libc.GetLength() - 1], '/');
  // The original platform's name of this library finds its file here.
  CString self = GetModuleDir("QELBASE.DLL");
  ASSERT_FALSE(self.IsEmpty());
  EXPECT_TRUE(std::filesystem::exists(std::string(self.GetString()) + "libQELBASE.so"));
}

TEST(PathFuncTest, CombinePathTable) {
  // In "./data/../data/A.QEF" the "." is dropped, ".." takes the first "data" away again and the
  // second one is appended. Joined results turn "\" into "/", while the two kept forms, drive and
  // double separator, return unchanged.
  struct Case {
    const char* folder;
    const char* path;
    const char* expected;
  } cases[] = {
      {"/srv/qel", "data/A.QEF", "/srv/qel/data/A.QEF"},
      {"/srv/qel", "./data/../data/A.QEF", "/srv/qel/data/A.QEF"},
      {"/srv/qel", "data\\sub\\..\\A.QEF", "/srv/qel/data/A.QEF"},
      {"/srv/qel", "/etc/x", "/etc/x"},
      {"/srv/qel", "../../../../x", "/x"},  // never above the root
      {"/srv/qel", "", "/srv/qel"},
      {"/srv/qel", "..", "/srv"},
      {"/", "..", "/"},
      {"/srv/qel", "C:\\data\\a.qef", "C:\\data\\a.qef"},  // a drive stays as given
      {"/srv/qel", "\\\\host\\share", "\\\\host\\share"},
      {"D:\\data", "sub\\t.qef", "D:/data/sub/t.qef"},
      {"D:\\data", "\\t.qef", "D:/t.qef"},  // the root of the folder's drive
  };
  for (const Case& c : cases)
    EXPECT_STREQ(CombinePath(c.folder, c.path), c.expected) << c.folder << " + " << c.path;
}
