// The local-disk back end on two mapped temporary drives: paths, the
// semantics of each operation, byte ranges, tree removal and transfers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "clients/gav/gavfs.h"
#include "clients/gav/localclient.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;

namespace {

// Runs LocalClient on folders of a scratch directory that serve as drives, and checks both what a
// call returns and what it leaves on the disk. The fixture puts its own drive map in place of the
// process's one for the length of a test and then restores it. The client is given drive-style
// paths, while the helpers take names relative to the scratch folder, so results are read back
// without going through the client. CRecorder is handed to transfers to log totals and progress
// and to cancel midway. State such as the current directory and the last error carries over
// between the steps of one test, so their order matters.
const char* const ERR_DRIVE = "路径不应该包含盘符";

// c: and d: map to folders "c" and "d" of the scratch folder; local files
// live in "l". The client's root is c:/data.
class LocalClientTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    // The base step comes first because the lines below already build on m_dir and Path.
    qeltest::TempDirTest::SetUp();
    // The map belongs to the process, not to a client, so it is kept here for TearDown to put
    // back.
    m_saved = GetGavDriveMap();
    for (const char* d : {"c/data", "d", "l"}) fs::create_directories(m_dir / d);
    // The keys are upper case while the tests write "c:/data" and "d:/x", so lookups must work for
    // both cases. No other letter is mapped, which is what makes "e:/unmapped" fail later.
    SetGavDriveMap({{'C', Path("c")}, {'D', Path("d")}});
    m_client.SetRoot("c:/data");
  }
  void TearDown() override {
    SetGavDriveMap(m_saved);
    // Gives the owner full rights again on whatever a test left, so changed modes cannot hinder
    // the cleanup. Links are skipped because fs::permissions follows them: it would change the
    // target, or throw on a dangling link such as l/dangling.
    for (auto& e : fs::recursive_directory_iterator(m_dir))
      if (!fs::is_symlink(e.symlink_status())) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    // Last, because the walk above still needs the scratch folder.
    qeltest::TempDirTest::TearDown();
  }
  // Makes missing parent folders and replaces earlier contents. The stream is a temporary, closed
  // at the end of the statement, so the bytes are in the file before the next client call.
  void Write(const std::string& rel, const std::string& body) {
    fs::create_directories(fs::path(Path(rel)).parent_path());
    std::ofstream(Path(rel), std::ios::binary) << body;
  }
  // A missing file also reads as "", so a test that expects an empty file has to ask Exists as
  // well.
  std::string Read(const std::string& rel) {
    std::ifstream in(Path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Looks at the name itself without following a link, so a dangling link counts as existing.
  bool Exists(const std::string& rel) { return fs::exists(fs::symlink_status(Path(rel))); }
  // 0444 takes away the write bits, which is what the client goes by for read-only, and leaves the
  // file readable.
  void MakeReadOnly(const std::string& rel) { chmod(Path(rel).c_str(), 0444); }
  // Every name below the scratch folder, relative to it.
  std::set<std::string> Names() {
    std::set<std::string> names;
    // The iterator does not descend into linked folders. The set makes two snapshots comparable
    // whatever order the system lists names in; it holds names, so changed contents need a
    // separate check.
    for (auto& e : fs::recursive_directory_iterator(m_dir)) names.insert(fs::relative(e.path(), m_dir).string());
    return names;
  }
  // Temporary files that a copy may have left.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> found;
    // rfind with position 0 can match at the start of the name and nowhere else, so this tests for
    // a prefix.
    for (auto& e : fs::recursive_directory_iterator(m_dir))
      if (e.path().filename().string().rfind(".gav", 0) == 0) found.push_back(e.path().string());
    return found;
  }

  CGavDriveMap m_saved;
  // Used for all steps of a test; where a clean last error is needed, the test makes its own
  // client.
  LocalClient m_client;
};

// Records what a transfer reports; cancels at the given progress call.
class CRecorder : public IPLYNotify {
 public:
  // Appends instead of overwriting, so a total reported twice in one transfer would show up as a
  // second entry.
  void OnTotal(uint64_t total) override { m_totals.push_back(total); }
  void OnProgress(uint64_t done) override { m_progress.push_back(done); }
  // Becomes true once m_cancelAt progress calls have been logged and stays true, since the list
  // only grows.
  bool IsCancelled() override { return m_cancelAt > 0 && m_progress.size() >= m_cancelAt; }
  std::vector<uint64_t> m_totals, m_progress;
  // 0 means the transfer is not cancelled.
  size_t m_cancelAt = 0;
};

TEST_F(LocalClientTest, ChdirTableStaysOnTheMappedDrive) {
  fs::create_directories(m_dir / "c/data/sub/deeper");
  fs::create_directories(m_dir / "c/tmp");
  fs::create_directories(m_dir / "d/x");
  EXPECT_EQ(m_client.GetObjectType(), "local_client");
  EXPECT_EQ(m_client.Login("u", "p", "a"), "connected");
  EXPECT_TRUE(m_client.Connect());
  EXPECT_EQ(m_client.GetCwd(), "/data");
  const struct {
    const char* dir;
    bool ok;
    const char* cwd;  // afterwards, each case starting from the root
  } cases[] = {
      {"sub", true, "/data/sub"},
      {"sub\\deeper", true, "/data/sub/deeper"},
      {"/tmp", true, "/tmp"},
      {"..", true, "/"},
      {"..\\..\\..", true, "/"},
      {"/", true, "/"},
      {"", true, "/data"},
      {"missing", false, "/data"},
      {"d:/x", false, "/data"},
      {"\\\\srv\\x", false, "/data"},
  };
  // A failed Chdir must leave the directory as it was, so those rows expect "/data". From /data,
  // ".." gives "/", and "..\..\.." asks for two levels more but stops there too.
  for (const auto& c : cases) {
    // Disconnect takes the current directory back to the root, which keeps the rows independent of
    // each other.
    EXPECT_TRUE(m_client.Disconnect());
    EXPECT_EQ(m_client.Chdir(c.dir), c.ok) << c.dir;
    EXPECT_EQ(m_client.GetCwd(), c.cwd) << c.dir;
  }
  // The last two rows are the drive letter and the "\\" name, so the "\\" refusal must either give
  // this same text or leave the earlier one standing.
  EXPECT_EQ(m_client.GetLastError(), ERR_DRIVE);
  // From the drive's own folder ".." goes nowhere further.
  ASSERT_TRUE(m_client.Chdir(".."));
  EXPECT_TRUE(m_client.Chdir("../../.."));
  EXPECT_EQ(m_client.GetCwd(), "/");
  EXPECT_TRUE(m_client.Chdir("data/sub"));
  EXPECT_EQ(m_client.GetCwd(), "/data/sub");
  EXPECT_TRUE(m_client.Disconnect());
  // The root set by SetRoot comes back, not the drive's top folder.
  EXPECT_EQ(m_client.GetCwd(), "/data");
}

TEST_F(LocalClientTest, DriveLettersAreRefusedByEveryOperationButDownloadDir) {
  Write("d/x/f.txt", "on d");
  Write("l/local.txt", "L");
  fs::create_directories(m_dir / "l/tree");
  // The lambdas capture this pointer by reference, so the loop can point them at a new client on
  // each round.
  LocalClient* cl = nullptr;
  tagFileInfo info;
  // Every entry is reduced to a bool in which true means the call got through: a non-null list, or
  // non-empty bytes. The d: paths are on the client's side, and d: is mapped, so the refusal is
  // due to the rule and not to an unknown drive.
  const std::vector<std::pair<const char*, std::function<bool()>>> ops = {
      {"Chdir", [&] { return cl->Chdir("d:/x"); }},
      {"List", [&] { return cl->List("d:/x/*") != nullptr; }},
      {"Mkdir", [&] { return cl->Mkdir("d:/y"); }},
      {"Rmdir", [&] { return cl->Rmdir("d:/x"); }},
      {"Unlink", [&] { return cl->Unlink("d:/x/f.txt", false); }},
      {"Rename first", [&] { return cl->Rename("d:/x/f.txt", "g.txt"); }},
      {"Rename second", [&] { return cl->Rename("g.txt", "d:/x/f.txt"); }},
      {"Copy", [&] { return cl->Copy("g.txt", "d:/x/g.txt"); }},
      {"Download", [&] { return !cl->Download("d:/x/f.txt", 0, -1, nullptr).empty(); }},
      {"GetFileInfo", [&] { return cl->GetFileInfo("d:/x/f.txt", &info); }},
      {"DeleteDir", [&] { return cl->DeleteDir("d:/x", true); }},
      {"CopyDir", [&] { return cl->CopyDir("d:/x", "copy"); }},
      {"Upload range", [&] { return cl->Upload("d:/x/f.txt", "zz", 0, -1); }},
      {"Upload", [&] { return cl->Upload("d:/x/f.txt", "zz"); }},
      {"DownloadToFile", [&] { return cl->DownloadToFile("d:/x/f.txt", Path("l/got.txt"), nullptr, false, true); }},
      {"UploadFile", [&] { return cl->UploadFile(Path("l/local.txt"), "d:/x/f.txt", nullptr, false, true); }},
      {"UploadDir", [&] { return cl->UploadDir(Path("l/tree"), "d:/x", nullptr, false, true); }},
  };
  const auto before = Names();
  for (const auto& [name, op] : ops) {
    LocalClient fresh;  // a new client, so each text is this operation's
    fresh.SetRoot("c:/data");
    cl = &fresh;
    EXPECT_FALSE(op()) << name;
    // For "Rename second" and "Copy", g.txt does not exist, yet the text must still be the one
    // about the drive letter and not a plain failure over the missing source.
    EXPECT_EQ(fresh.GetLastError(), ERR_DRIVE) << name;
  }
  // The name snapshot would not notice overwritten bytes, such as "zz" from the two uploads, so
  // the contents are compared too.
  EXPECT_EQ(Read("d/x/f.txt"), "on d");
  EXPECT_EQ(Names(), before);

  // DownloadDir names the drive's directory itself.
  EXPECT_TRUE(m_client.DownloadDir("d:/x", Path("l/fromd"), nullptr, false, false));
  EXPECT_EQ(Read("l/fromd/f.txt"), "on d");
}

TEST_F(LocalClientTest, NothingAppearsOutsideTheMappedFolders) {
  Write("l/local.txt", "L");
  Write("c/data/f.txt", "F");
  fs::create_directories(m_dir / "l/tree");
  // Spellings of the same climb: plain, with backslashes, from the drive's top, with doubled
  // slashes, and through a folder "a" that does not exist. All must end at the top of c:, so p
  // names c/esc each time.
  const char* const climbs[] = {"../../../..", "..\\..\\..\\..", "/../..", "//..//..", "a/../../../.."};
  for (const char* up : climbs) {
    const std::string p = std::string(up) + "/esc";
    // Holds on later rounds as well, when esc is already there, because an existing folder counts
    // as success.
    EXPECT_TRUE(m_client.Mkdir(p)) << up;
    EXPECT_TRUE(m_client.Upload(p + "/u.txt", "u")) << up;
    EXPECT_TRUE(m_client.Copy("f.txt", p + "/c.txt")) << up;
    EXPECT_TRUE(m_client.UploadFile(Path("l/local.txt"), p + "/f.txt", nullptr, false, true)) << up;
    EXPECT_TRUE(m_client.CopyDir("/data", p + "/tree")) << up;
    // CopyDir refuses an existing target, so the tree has to go before the next round copies it
    // again.
    EXPECT_TRUE(m_client.DeleteDir(p + "/tree", true)) << up;
    EXPECT_TRUE(m_client.Chdir(up)) << up;
    EXPECT_EQ(m_client.GetCwd(), "/") << up;
    // Back to /data, where the next relative climb and "f.txt" are meant to start.
    m_client.Disconnect();
  }
  // "\\" names are refused and make nothing.
  EXPECT_FALSE(m_client.Mkdir("\\\\srv\\x"));
  // Leading backslashes are refused, whereas "//..//.." above is accepted and taken as a path on
  // the drive.
  EXPECT_FALSE(m_client.Upload("\\\\srv\\x\\f", "z"));
  EXPECT_FALSE(m_client.Chdir("\\\\srv"));
  EXPECT_EQ(m_client.List("\\\\srv\\*"), nullptr);
  // The first letter is enough: an "esc" or "srv" created beside the mapped folders would start
  // with e or s.
  for (const auto& name : Names())
    EXPECT_TRUE(name.rfind("c", 0) == 0 || name.rfind("d", 0) == 0 || name.rfind("l", 0) == 0) << name;
  EXPECT_EQ(Read("c/esc/u.txt"), "u");
  EXPECT_EQ(Read("c/esc/c.txt"), "F");
}

TEST_F(LocalClientTest, ClientWithoutRootWorksOnDriveC) {
  LocalClient client;
  EXPECT_EQ(client.GetCwd(), "/");
  EXPECT_TRUE(client.Connect());
  EXPECT_TRUE(client.Mkdir("made"));
  // Without a root the folder lands directly in c, not in c/data.
  EXPECT_TRUE(fs::is_directory(m_dir / "c/made"));
  EXPECT_TRUE(client.Chdir("made"));
  EXPECT_EQ(client.GetCwd(), "/made");
  EXPECT_TRUE(client.Disconnect());
  EXPECT_EQ(client.GetCwd(), "/");
}

TEST_F(LocalClientTest, OperationSemantics) {
  Write("c/data/a.txt", "AAA");
  Write("c/data/b.txt", "BB");
  Write("c/data/noext", "N");
  Write("c/data/ro.txt", "R");
  MakeReadOnly("c/data/ro.txt");
  fs::create_directories(m_dir / "c/data/dir");

  EXPECT_TRUE(m_client.Mkdir("dir"));         // exists already
  EXPECT_TRUE(m_client.Mkdir("dir/new"));     // one level
  EXPECT_FALSE(m_client.Mkdir("no/such/x"));  // only one level
  // For Rmdir and Unlink, a name that is already gone counts as success.
  EXPECT_TRUE(m_client.Rmdir("missing"));
  EXPECT_TRUE(m_client.Rmdir("dir/new"));
  EXPECT_FALSE(Exists("c/data/dir/new"));
  EXPECT_TRUE(m_client.Unlink("missing.txt", false));
  EXPECT_TRUE(m_client.Unlink("dir", true));  // a folder: true, and it stays
  EXPECT_TRUE(fs::is_directory(m_dir / "c/data/dir"));
  // The force flag does not lift the protection here, unlike in DeleteDir, where it removes
  // read-only files.
  EXPECT_FALSE(m_client.Unlink("ro.txt", true));  // read-only stays
  EXPECT_EQ(Read("c/data/ro.txt"), "R");
  fs::create_symlink(m_dir / "c/data/ro.txt", m_dir / "c/data/to_ro");
  EXPECT_TRUE(m_client.Unlink("to_ro", false));  // the link goes, the file stays
  EXPECT_FALSE(Exists("c/data/to_ro"));
  EXPECT_EQ(Read("c/data/ro.txt"), "R");
  // The drive's own folder is never removed or moved.
  EXPECT_FALSE(m_client.Rmdir("/"));
  // The current directory is /data, so ".." is the drive's own folder.
  EXPECT_FALSE(m_client.DeleteDir("..", true));
  EXPECT_FALSE(m_client.Rename("/", "elsewhere"));
  EXPECT_TRUE(fs::is_directory(m_dir / "c"));

  EXPECT_FALSE(m_client.Rename("a.txt", "b.txt"));  // never replaces
  EXPECT_EQ(Read("c/data/a.txt"), "AAA");
  EXPECT_EQ(Read("c/data/b.txt"), "BB");
  EXPECT_TRUE(m_client.Rename("a.txt", "dir/moved.txt"));
  EXPECT_EQ(Read("c/data/dir/moved.txt"), "AAA");
  // The move above took a.txt away, so this source is missing.
  EXPECT_FALSE(m_client.Rename("a.txt", "again.txt"));

  EXPECT_TRUE(m_client.Copy("dir/moved.txt", "b.txt"));  // replaces
  EXPECT_EQ(Read("c/data/b.txt"), "AAA");
  EXPECT_FALSE(m_client.Copy("b.txt", "b.txt"));  // one file
  // Another spelling of the same file must be recognised too, so comparing the two arguments as
  // text would not do.
  EXPECT_FALSE(m_client.Copy("b.txt", "/data/./b.txt"));
  EXPECT_EQ(Read("c/data/b.txt"), "AAA");
  // A rename asks for rights on the folder and not on the file it replaces, so the target's write
  // bits have to be checked separately for this to fail.
  EXPECT_FALSE(m_client.Copy("b.txt", "ro.txt"));  // read-only target
  EXPECT_EQ(Read("c/data/ro.txt"), "R");
  EXPECT_FALSE(m_client.Copy("dir", "dircopy"));  // a folder is no file
  EXPECT_FALSE(m_client.Copy("missing", "m2"));
  EXPECT_FALSE(Exists("c/data/m2"));
  EXPECT_TRUE(Leftovers().empty());

  // The last error is only written by the failures that name a text.
  EXPECT_EQ(m_client.GetLastError(), "");
  // LocalClient does not override SetReadonly, so this is the base class's answer: false, without
  // a text.
  EXPECT_FALSE(m_client.SetReadonly("b.txt", true, false));
  EXPECT_EQ(m_client.GetLastError(), "");
}

TEST_F(LocalClientTest, ListingsAndFileInfo) {
  Write("c/data/noext", "12345");
  Write("c/data/ro.txt", "R");
  MakeReadOnly("c/data/ro.txt");
  fs::create_directories(m_dir / "c/data/dir");

  // The list is handed over to the caller, who has to delete it.
  std::unique_ptr<CPLYFileFind> all(m_client.List("*.*"));
  ASSERT_NE(all, nullptr);
  // Indexed by name because the order of entries is not part of the contract. The pointers come
  // from the list, so it has to outlive the map.
  std::map<std::string, const _finddatai64_t*> byName;
  for (long i = 0; i < all->CountFind(); ++i) byName[all->GetFind(i)->name] = all->GetFind(i);
  // These must be ASSERTs: looking up an absent name with byName[] would insert a null pointer,
  // which the checks below would then dereference.
  ASSERT_EQ(byName.count("noext"), 1u);  // "*.*" matches names without a dot
  ASSERT_EQ(byName.count("ro.txt"), 1u);
  ASSERT_EQ(byName.count("dir"), 1u);
  // A plain file has attrib 0, a read-only one 1 and a folder 16.
  EXPECT_EQ(byName["noext"]->attrib, 0u);
  EXPECT_EQ(byName["noext"]->size, 5);
  EXPECT_EQ(byName["ro.txt"]->attrib, 1u);
  EXPECT_EQ(byName["dir"]->attrib, 16u);
  struct stat st;
  ASSERT_EQ(stat(Path("c/data/noext").c_str(), &st), 0);
  EXPECT_EQ(byName["noext"]->time_write, st.st_mtime);

  std::unique_ptr<CPLYFileFind> none(m_client.List("*.zip"));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->CountFind(), 0);
  std::unique_ptr<CPLYFileFind> missing(m_client.List("nodir/*"));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->CountFind(), 0);
  std::unique_ptr<CPLYFileFind> sub(m_client.List("/data/n*"));
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(sub->CountFind(), 1);
  EXPECT_STREQ(sub->GetFind(0)->name, "noext");

  tagFileInfo info;
  // The known fill makes a field that GetFileInfo does not set stand out, and lets the check on
  // name show that it was left alone.
  memset(&info, 0x5a, sizeof info);
  ASSERT_TRUE(m_client.GetFileInfo("noext", &info));
  EXPECT_FALSE(info.is_dir);
  EXPECT_FALSE(info.is_readonly);
  EXPECT_EQ(info.length, 5);
  EXPECT_EQ(info.modify_time, st.st_mtime);
  // create_time carries st_ctime, which on POSIX is the last change of the inode and not the
  // file's birth.
  EXPECT_EQ(info.create_time, st.st_ctime);
  // st was taken earlier; the values still agree because listing and querying do not read the
  // file's contents.
  EXPECT_EQ(info.access_time, st.st_atime);
  EXPECT_EQ(info.name[0], 0x5a);  // the name is not touched
  ASSERT_TRUE(m_client.GetFileInfo("ro.txt", &info));
  EXPECT_TRUE(info.is_readonly);
  ASSERT_TRUE(m_client.GetFileInfo("dir", &info));
  EXPECT_TRUE(info.is_dir);
  EXPECT_FALSE(m_client.GetFileInfo("missing", &info));
  EXPECT_FALSE(m_client.GetFileInfo("noext", nullptr));
}

TEST_F(LocalClientTest, ConnectFailsOnceTheRootIsGone) {
  ASSERT_TRUE(m_client.Chdir("/"));
  fs::create_directories(m_dir / "c/data/sub");
  ASSERT_TRUE(m_client.Chdir("data/sub"));
  fs::remove_all(m_dir / "c/data");
  EXPECT_FALSE(m_client.Connect());
  // Disconnect works and resets the directory even though the root folder is gone; Connect is the
  // call that notices.
  EXPECT_TRUE(m_client.Disconnect());
  EXPECT_EQ(m_client.GetCwd(), "/data");
  EXPECT_FALSE(m_client.Connect());
  fs::create_directories(m_dir / "c/data");
  // The same client recovers once the folder is back, so Connect must look at the disk again and
  // not keep an earlier answer.
  EXPECT_TRUE(m_client.Connect());
}

TEST_F(LocalClientTest, DownloadRanges) {
  Write("c/data/ten", "0123456789");
  // A byte value that is neither false nor true, so a flag that was not written can be told from
  // one set to 0 or 1.
  const int UNTOUCHED = 2;
  // start is included and end is not: 2..5 gives "234". A negative end means the end of the file,
  // a negative start counts as 0, and 8..100 is cut to "89" with eof 1. When start is at or past
  // the length, or beyond end, the result is empty and eof is not written; 4..4 is empty too but
  // does set eof to 0.
  const struct {
    int32_t start, end;
    const char* bytes;
    int eof;  // 0, 1, or UNTOUCHED
  } cases[] = {
      {0, -1, "0123456789", 1},  {0, -7, "0123456789", 1}, {2, 5, "234", 0},   {8, 100, "89", 1},
      {-3, 2, "01", 0},          {9, -1, "9", 1},          {10, -1, "", UNTOUCHED}, {11, 20, "", UNTOUCHED},
      {5, 2, "", UNTOUCHED},     {4, 4, "", 0},
  };
  for (const auto& c : cases) {
    bool eof = false;
    // The flag is filled and read back as raw bytes, since a bool cannot be given the value 2 by
    // assignment.
    char sentinel[sizeof(bool)];
    memset(sentinel, UNTOUCHED, sizeof sentinel);
    memcpy(&eof, sentinel, sizeof eof);
    const std::string got = m_client.Download("ten", c.start, c.end, &eof);
    EXPECT_EQ(got, c.bytes) << c.start << ".." << c.end;
    unsigned char raw;
    memcpy(&raw, &eof, 1);
    EXPECT_EQ(raw, c.eof) << c.start << ".." << c.end;
    // The eof pointer is optional, and leaving it out must not change the bytes.
    EXPECT_EQ(m_client.Download("ten", c.start, c.end, nullptr), c.bytes);
  }
  EXPECT_EQ(m_client.Download("missing", 0, -1, nullptr), "");
  fs::create_directories(m_dir / "c/data/dir");
  EXPECT_EQ(m_client.Download("dir", 0, -1, nullptr), "");
  ASSERT_EQ(mkfifo(Path("c/data/pipe").c_str(), 0644), 0);
  EXPECT_EQ(m_client.Download("pipe", 0, -1, nullptr), "");  // never waits for a writer
}

TEST_F(LocalClientTest, UploadRanges) {
  using namespace std::string_literals;
  // A range of end - start bytes is taken from the front of data: 2..4 writes "ab", while 2..6
  // wants four bytes of a three-byte string and fails. A negative end means all of data, and a
  // negative start counts as 0. Bytes outside the range stay, and a start past the end, as with 12
  // on ten bytes, leaves a gap of two zero bytes.
  const struct {
    const char* data;
    int32_t start, end;
    bool ok;
    // A std::string because one expected value contains zero bytes, at which a C string would end.
    std::string after;
  } cases[] = {
      {"abc", 2, -1, true, "01abc56789"},   {"abc", 2, 4, true, "01ab456789"},
      {"abc", 2, 6, false, "0123456789"},   {"abc", 5, 3, false, "0123456789"},
      {"abc", -4, -1, true, "abc3456789"},  {"abc", 0, -9, true, "abc3456789"},
      {"xy", 12, -1, true, "0123456789\0\0xy"s}, {"", 3, -1, true, "0123456789"},
      {"abcdefghijkl", 0, -1, true, "abcdefghijkl"},
  };
  for (const auto& c : cases) {
    // Every row starts from the same ten bytes, whatever the previous one wrote.
    Write("c/data/ten", "0123456789");
    EXPECT_EQ(m_client.Upload("ten", c.data, c.start, c.end), c.ok) << c.data << " " << c.start << ".." << c.end;
    EXPECT_EQ(Read("c/data/ten"), c.after) << c.data << " " << c.start << ".." << c.end;
  }
  EXPECT_TRUE(m_client.Upload("new", "abc", 2, -1));
  EXPECT_EQ(Read("c/data/new"), "\0\0abc"s);
  EXPECT_FALSE(m_client.Upload("never", "abc", 0, 9));  // refused before a file is made
  EXPECT_FALSE(Exists("c/data/never"));

  // The form without a range replaces the whole file: the twelve bytes of the last row must leave
  // no tail behind "short".
  EXPECT_TRUE(m_client.Upload("ten", "short"));
  EXPECT_EQ(Read("c/data/ten"), "short");
  EXPECT_TRUE(m_client.Upload("empty", ""));
  EXPECT_TRUE(Exists("c/data/empty"));
  Write("c/data/ro", "keep");
  MakeReadOnly("c/data/ro");
  EXPECT_FALSE(m_client.Upload("ro", "x"));
  EXPECT_FALSE(m_client.Upload("ro", "x", 0, -1));
  EXPECT_EQ(Read("c/data/ro"), "keep");
  // A missing parent folder is not created.
  EXPECT_FALSE(m_client.Upload("nodir/f", "x"));
}

TEST_F(LocalClientTest, DeleteDirWithAndWithoutForce) {
  for (const char* tree : {"t1", "t2"}) {
    const std::string base = std::string("c/data/") + tree;
    Write(base + "/plain.txt", "p");
    Write(base + "/sub/ro.txt", "r");
    Write(base + "/sub/deeper/ro2.txt", "r");
    Write(base + "/other/x.txt", "x");
    // One read-only file sits in sub and one a level deeper, so force has to reach below the first
    // level.
    MakeReadOnly(base + "/sub/ro.txt");
    MakeReadOnly(base + "/sub/deeper/ro2.txt");
  }
  fs::create_directories(m_dir / "outside");
  Write("outside/keep.txt", "k");
  MakeReadOnly("outside/keep.txt");
  fs::create_directory_symlink(m_dir / "outside", m_dir / "c/data/t1/link");

  // Without force the call fails but does not stop at the first obstacle: plain.txt and other are
  // gone, while the read-only files and the folders that hold them remain.
  EXPECT_FALSE(m_client.DeleteDir("t2", false));
  EXPECT_TRUE(Exists("c/data/t2/sub/ro.txt"));
  EXPECT_TRUE(Exists("c/data/t2/sub/deeper/ro2.txt"));
  EXPECT_FALSE(Exists("c/data/t2/plain.txt"));
  EXPECT_FALSE(Exists("c/data/t2/other"));
  // The failed call must not have changed the mode either.
  EXPECT_EQ(fs::status(Path("c/data/t2/sub/ro.txt")).permissions() & fs::perms::all, fs::perms(0444));

  EXPECT_TRUE(m_client.DeleteDir("t1", true));
  EXPECT_FALSE(Exists("c/data/t1"));
  EXPECT_EQ(Read("outside/keep.txt"), "k");  // a link in the tree is not walked
  // The mode is checked as well as the contents: a walk through the link that made files writable
  // for deletion would show here.
  EXPECT_EQ(fs::status(Path("outside/keep.txt")).permissions() & fs::perms::all, fs::perms(0444));
  EXPECT_FALSE(m_client.DeleteDir("missing", true));

  fs::create_directory_symlink(m_dir / "outside", m_dir / "c/data/tolink");
  // The named folder itself being a link is refused, even with force.
  EXPECT_FALSE(m_client.DeleteDir("tolink", true));
  EXPECT_EQ(fs::status(Path("outside/keep.txt")).permissions() & fs::perms::all, fs::perms(0444));
}

TEST_F(LocalClientTest, TreeTransfersReportTotalsAndProgress) {
  const std::string big(40000, 'x');
  Write("l/tree/big", big);
  Write("l/tree/sub/small", "12345");
  Write("l/tree/sub/empty", "");
  fs::create_directories(m_dir / "l/tree/emptydir");
  // The link points at a file of 40000 bytes but must add nothing to the totals: 40000 + 5 + 0 =
  // 40005.
  fs::create_symlink("big", m_dir / "l/tree/alias");

  CRecorder up;
  ASSERT_TRUE(m_client.UploadDir(Path("l/tree"), "up", &up, false, false));
  EXPECT_EQ(up.m_totals, std::vector<uint64_t>{40005});
  ASSERT_EQ(up.m_progress.size(), 3u);  // two blocks, one block, none for the empty file
  // Progress runs on from file to file and does not restart. The order of the files is left open,
  // so only growth and the final value are checked.
  for (size_t i = 1; i < up.m_progress.size(); ++i) EXPECT_GT(up.m_progress[i], up.m_progress[i - 1]);
  EXPECT_EQ(up.m_progress.back(), 40005u);
  EXPECT_EQ(Read("c/data/up/big"), big);
  EXPECT_EQ(Read("c/data/up/sub/small"), "12345");
  EXPECT_TRUE(Exists("c/data/up/sub/empty"));
  EXPECT_TRUE(fs::is_directory(m_dir / "c/data/up/emptydir"));
  EXPECT_EQ(fs::read_symlink(m_dir / "c/data/up/alias"), "big");  // links as links
  // Names this system allows but the other one would not.
  Write("l/odd/a\\b:c*?", "odd");
  fs::create_symlink("a\\b:c*?", m_dir / "l/odd/link\\x");
  ASSERT_TRUE(m_client.UploadDir(Path("l/odd"), "odd", nullptr, false, false));
  EXPECT_EQ(Read("c/data/odd/a\\b:c*?"), "odd");
  // Read follows the link, so this works only if both the file's name and the link's text were
  // copied with the backslash intact.
  EXPECT_EQ(Read("c/data/odd/link\\x"), "odd");

  CRecorder down;
  ASSERT_TRUE(m_client.DownloadDir("up", Path("l/back"), &down, false, false));
  EXPECT_EQ(down.m_totals, std::vector<uint64_t>{40005});
  EXPECT_EQ(down.m_progress.back(), 40005u);
  EXPECT_EQ(Read("l/back/big"), big);
  EXPECT_EQ(Read("l/back/sub/small"), "12345");

  CRecorder file;
  ASSERT_TRUE(m_client.UploadFile(Path("l/tree/big"), "one", &file, false, false));
  EXPECT_EQ(file.m_totals, std::vector<uint64_t>{40000});
  // One full block of 32768 bytes, then the remaining 7232, each reported as a running sum.
  EXPECT_EQ(file.m_progress, (std::vector<uint64_t>{32768, 40000}));
  CRecorder get;
  ASSERT_TRUE(m_client.DownloadToFile("one", Path("l/one"), &get, false, false));
  EXPECT_EQ(get.m_totals, std::vector<uint64_t>{40000});
  EXPECT_EQ(get.m_progress, (std::vector<uint64_t>{32768, 40000}));
  EXPECT_EQ(Read("l/one"), big);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(LocalClientTest, CancelledAndFailedCopiesLeaveNoPartialTarget) {
  // 100000 bytes take four blocks of 32768, so a cancel at the second report, after 65536 bytes,
  // falls well inside a file.
  const std::string big(100000, 'b');
  Write("l/big", big);
  Write("c/data/big", big);
  Write("l/old", "old bytes");
  Write("l/tree/a", big);
  Write("l/tree/b", big);
  struct Case {
    const char* name;
    std::function<bool(IPLYNotify*)> run;
    const char* target;  // must not exist afterwards (or keep "old bytes")
  };
  const Case cases[] = {
      {"UploadFile", [&](IPLYNotify* n) { return m_client.UploadFile(Path("l/big"), "new", n, false, true); },
       "c/data/new"},
      {"DownloadToFile", [&](IPLYNotify* n) { return m_client.DownloadToFile("big", Path("l/new"), n, false, true); },
       "l/new"},
      {"DownloadToFile over", [&](IPLYNotify* n) { return m_client.DownloadToFile("big", Path("l/old"), n, false, true); },
       "l/old"},
      {"UploadDir", [&](IPLYNotify* n) { return m_client.UploadDir(Path("l/tree"), "tree", n, false, true); },
       "c/data/tree/a"},
  };
  for (const auto& c : cases) {
    CRecorder cancel;
    cancel.m_cancelAt = 2;
    EXPECT_FALSE(c.run(&cancel)) << c.name;
    // Exactly two reports: the cancel is seen before another block is reported.
    EXPECT_EQ(cancel.m_progress.size(), 2u) << c.name;
    // The target that existed beforehand must keep its bytes. A new one may be absent or complete,
    // which rules out a file cut off at 65536 bytes.
    if (std::string(c.target) == "l/old")
      EXPECT_EQ(Read(c.target), "old bytes");
    else
      EXPECT_FALSE(Exists(c.target) && fs::file_size(Path(c.target)) != big.size()) << c.name;
    EXPECT_TRUE(Leftovers().empty()) << c.name;
  }
  // Stricter than the loop: for the single-file copies the target must not be there at all.
  EXPECT_FALSE(Exists("c/data/new"));
  EXPECT_FALSE(Exists("l/new"));
}

TEST_F(LocalClientTest, DownloadToFileOverwriteAndLinks) {
  Write("c/data/src", "source bytes");
  // Longer than the source, so bytes left over from the old contents would be visible.
  Write("l/exists", "a much longer existing file");
  EXPECT_FALSE(m_client.DownloadToFile("src", Path("l/exists"), nullptr, false, false));
  EXPECT_EQ(Read("l/exists"), "a much longer existing file");
  EXPECT_TRUE(m_client.DownloadToFile("src", Path("l/exists"), nullptr, false, true));
  EXPECT_EQ(Read("l/exists"), "source bytes");

  // A link in the way is replaced, not written through.
  Write("l/victim", "victim");
  fs::create_symlink(m_dir / "l/victim", m_dir / "l/link");
  EXPECT_TRUE(m_client.DownloadToFile("src", Path("l/link"), nullptr, false, true));
  EXPECT_FALSE(fs::is_symlink(m_dir / "l/link"));
  EXPECT_EQ(Read("l/link"), "source bytes");
  EXPECT_EQ(Read("l/victim"), "victim");
  // Without overwrite even a dangling link counts as a name in use.
  fs::create_symlink(m_dir / "l/nothing", m_dir / "l/dangling");
  EXPECT_FALSE(m_client.DownloadToFile("src", Path("l/dangling"), nullptr, false, false));
  // Copying through the dangling link would have created this file.
  EXPECT_FALSE(Exists("l/nothing"));

  // Relative local paths go by the working folder; drive paths are mapped.
  const fs::path saved = fs::current_path();
  // The working folder belongs to the whole process. The check below is an EXPECT, which does not
  // leave the test, so the old folder is put back even when it fails.
  fs::current_path(m_dir / "l");
  // The folder rel does not exist, so "rel/.." has to be folded as text before the system sees the
  // path.
  EXPECT_TRUE(m_client.DownloadToFile("src", "rel/../relative", nullptr, false, false));
  fs::current_path(saved);
  EXPECT_EQ(Read("l/relative"), "source bytes");
  // A drive letter is fine on the local side; the refusal applies to the client's own paths.
  EXPECT_TRUE(m_client.DownloadToFile("src", "d:/ond", nullptr, false, false));
  EXPECT_EQ(Read("d/ond"), "source bytes");
  EXPECT_FALSE(m_client.DownloadToFile("src", "e:/unmapped", nullptr, false, false));
  EXPECT_FALSE(m_client.DownloadToFile("src", "", nullptr, false, false));
  EXPECT_FALSE(m_client.DownloadToFile("missing", Path("l/m"), nullptr, false, true));
  // The parent folder of a local target is not created.
  EXPECT_FALSE(m_client.DownloadToFile("src", Path("l/nodir/m"), nullptr, false, true));
  EXPECT_FALSE(Exists("l/m"));
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(LocalClientTest, SourceAndTargetThatAreOneAreRefused) {
  Write("c/data/f", "whole");
  Write("c/data/t/a", "A");
  Write("c/data/t/sub/b", "B");
  const std::string mapped = Path("c/data/f");
  EXPECT_FALSE(m_client.UploadFile(mapped, "f", nullptr, false, true));
  EXPECT_FALSE(m_client.DownloadToFile("f", mapped, nullptr, false, true));
  EXPECT_FALSE(m_client.DownloadToFile("f", "c:/data/f", nullptr, false, true));
  // A hard link has a different path but is the same file, so only a comparison of file identity
  // can catch it.
  ASSERT_EQ(link(mapped.c_str(), Path("c/data/hard").c_str()), 0);
  EXPECT_FALSE(m_client.Copy("f", "hard"));
  EXPECT_EQ(Read("c/data/f"), "whole");

  const auto before = Names();
  EXPECT_FALSE(m_client.UploadDir(Path("c/data/t"), "t", nullptr, false, true));
  // A target inside the source would be met again by the walk that is copying it, so it is refused
  // before anything is created.
  EXPECT_FALSE(m_client.UploadDir(Path("c/data/t"), "t/sub", nullptr, false, true));
  EXPECT_FALSE(m_client.DownloadDir("t", Path("c/data/t"), nullptr, false, true));
  EXPECT_FALSE(m_client.DownloadDir("t", Path("c/data/t/inner"), nullptr, false, true));
  EXPECT_FALSE(m_client.CopyDir("t", "t/inner"));
  // Equal names show that not even the folder "inner" was made.
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(Read("c/data/t/sub/b"), "B");
}

TEST_F(LocalClientTest, DirectoryCopies) {
  Write("c/data/src/a", "A");
  Write("c/data/src/sub/b", "B");
  EXPECT_TRUE(m_client.CopyDir("src", "dst"));
  EXPECT_EQ(Read("c/data/dst/a"), "A");
  EXPECT_EQ(Read("c/data/dst/sub/b"), "B");
  // CopyDir wants a new target, while UploadDir merges into an existing folder.
  EXPECT_FALSE(m_client.CopyDir("src", "dst"));  // the target exists
  // Missing parents are created here; UploadDir makes one level only, as "no/parent" shows further
  // down.
  EXPECT_TRUE(m_client.CopyDir("src", "new/parents/dst"));
  EXPECT_EQ(Read("c/data/new/parents/dst/sub/b"), "B");

  // A source that cannot be searched fails with the system's text.
  EXPECT_FALSE(m_client.CopyDir("missing", "m"));
  // 2 is ENOENT, the system's number for a missing file or folder.
  EXPECT_NE(m_client.GetLastError().find("(2)"), std::string::npos) << m_client.GetLastError();
  // The source has to be opened before the target is made, or an empty folder would remain.
  EXPECT_FALSE(Exists("c/data/m"));
  EXPECT_FALSE(m_client.DownloadDir("missing", Path("l/m"), nullptr, false, true));
  EXPECT_NE(m_client.GetLastError().find("(2)"), std::string::npos);

  // An entry that cannot be copied (a pipe is no file) makes the copy false.
  ASSERT_EQ(mkfifo(Path("c/data/src/sub/pipe").c_str(), 0644), 0);
  EXPECT_FALSE(m_client.CopyDir("src", "withpipe"));
  EXPECT_FALSE(m_client.DownloadDir("src", Path("l/withpipe"), nullptr, false, true));
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(LocalClientTest, UploadAndDownloadIntoExistingFolders) {
  Write("l/tree/a", "new a");
  Write("l/tree/sub/b", "new b");
  Write("c/data/up/a", "old a");
  Write("c/data/up/keep", "kept");
  // With overwrite false UploadDir still replaces "old a"; DownloadDir below takes the flag as a
  // ban on an existing folder.
  EXPECT_TRUE(m_client.UploadDir(Path("l/tree"), "up", nullptr, false, false));
  EXPECT_EQ(Read("c/data/up/a"), "new a");
  EXPECT_EQ(Read("c/data/up/sub/b"), "new b");
  // The merge does not remove files that the source lacks.
  EXPECT_EQ(Read("c/data/up/keep"), "kept");

  Write("l/down/a", "stale");
  EXPECT_FALSE(m_client.DownloadDir("up", Path("l/down"), nullptr, false, false));
  EXPECT_EQ(m_client.GetLastError(), "目录已经存在, 不能覆盖");
  EXPECT_EQ(Read("l/down/a"), "stale");
  EXPECT_TRUE(m_client.DownloadDir("up", Path("l/down"), nullptr, false, true));
  EXPECT_EQ(Read("l/down/a"), "new a");
  // This file was in up before the upload and survived it, so it comes down with the rest.
  EXPECT_EQ(Read("l/down/keep"), "kept");

  // A name in the way: a folder where a file goes, a file where a folder goes.
  fs::create_directories(m_dir / "c/data/way1/a");
  EXPECT_FALSE(m_client.UploadDir(Path("l/tree"), "way1", nullptr, false, false));
  // Here a file holds the name that the source's folder sub needs. The copy must fail with its own
  // text and leave that file as it is.
  Write("c/data/way2/sub", "file");
  EXPECT_FALSE(m_client.UploadDir(Path("l/tree"), "way2", nullptr, false, false));
  EXPECT_EQ(m_client.GetLastError(), "创建目录失败");
  EXPECT_EQ(Read("c/data/way2/sub"), "file");

  EXPECT_FALSE(m_client.UploadDir(Path("l/none"), "x", nullptr, false, false));
  EXPECT_EQ(m_client.GetLastError(), "本地目录不存在");
  // An empty local path fails with the system's text, unlike a named folder that is missing, which
  // gets the fixed one above.
  EXPECT_FALSE(m_client.UploadDir("", "x", nullptr, false, false));
  EXPECT_NE(m_client.GetLastError().find("(2)"), std::string::npos);
  EXPECT_FALSE(m_client.UploadDir(Path("l/tree"), "no/parent", nullptr, false, false));  // one level
  EXPECT_FALSE(m_client.UploadFile(Path("l/none"), "x", nullptr, false, true));
  EXPECT_FALSE(m_client.UploadFile(Path("l/tree"), "x", nullptr, false, true));  // a folder
  // Several failed calls aimed at x, and none of them may have created it.
  EXPECT_FALSE(Exists("c/data/x"));
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
