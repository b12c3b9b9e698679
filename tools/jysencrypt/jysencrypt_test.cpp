// JYSEncrypt run as a program over scratch folders.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "tools/crypt/crypt.h"

namespace fs = std::filesystem;

namespace {

// Runs the built tool as a child process over files in a new scratch folder and checks its exit
// status, its printed text and the bytes left on disk. The fixture makes the folder tree and the
// default key; a test writes its files, starts the tool with the site folder as working directory,
// and reads the files back. Expected bytes come from the script format functions, called with the
// same key words the tool should have used. Output is caught in files beside the site folder, so
// that it neither matches a pattern nor alters a count of the folder's entries.
struct Result {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Runs program with args in folder; as the unprivileged user when asked
// (and when the tests run as root, which ignores file modes otherwise).
Result RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
           bool unprivileged = false) {
  std::string outPath = folder + "/../out.txt", errPath = folder + "/../err.txt";
  pid_t pid = fork();
  if (pid == 0) {
    // The codes 120 to 123 show which step before the program start failed, and cannot be taken
    // for the tool's own 0 or 1. _exit keeps the child from running the exit handlers and flushing
    // the buffers it inherited from the test process.
    if (chdir(folder.c_str()) != 0) _exit(120);
    if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) _exit(121);
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(122);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(123);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  // A child ended by a signal has no exit status and is reported as -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

// Compared as a whole, so it must change together with the tool's usage text.
const std::string USAGE =
    "Usage: JYSEncrypt <options> file[s]\nAvailable options:\n\t-h:\tThis message\n\t-d:\tEncrypt in subdirectory\n";

class JYSEncryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qeljys-XXXXXX").string();
    // mkdtemp writes the real name over the X characters, so pattern holds the finished path
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    m_site = m_root + "/site";
    fs::create_directory(m_site);
    // Reachable for the unprivileged runs.
    chmod(m_root.c_str(), 0777);
    chmod(m_site.c_str(), 0777);
    ASSERT_TRUE(ParseScriptKey(DEFAULT_SCRIPT_KEY, m_key));
  }
  void TearDown() override {
    std::error_code ec;
    // Entries of a folder with mode 0555 cannot be removed by an ordinary user, so the modes are
    // opened up first. The error code overloads keep a failed cleanup from throwing.
    for (auto& e : fs::recursive_directory_iterator(m_root, ec)) chmod(e.path().c_str(), 0777);
    fs::remove_all(m_root, ec);
  }
  Result Tool(const std::vector<std::string>& args, bool unprivileged = false) {
    return RunProgram(JYSENCRYPT_PATH, args, m_site, unprivileged);
  }
  // A failed decipher is recorded but does not end the test; the bytes then come back as they were
  // read.
  std::string Plain(const std::string& path) {
    std::string bytes = ReadFile(path);
    EXPECT_TRUE(DecipherScript(bytes, m_key)) << path;
    return bytes;
  }

  std::string m_root, m_site;
  WORD m_key[8];
};

// Help after a pattern still wins, because arguments are all read before the walk starts. "/?" has
// two characters and so is an option, "-d" alone lacks a pattern, and "-dx" is an unknown option.
TEST_F(JYSEncryptTest, UsageTouchesNothing) {
  WriteFile(m_site + "/a.jy", "plain");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"-h"}, {"*.jy", "-h"}, {"/?"}, {"-"}, {"-d"}, {"-dx", "*.jy"}}) {
    Result r = Tool(args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(USAGE, r.out);
  }
  EXPECT_EQ("plain", ReadFile(m_site + "/a.jy"));
}

TEST_F(JYSEncryptTest, EnciphersOnceAndKeepsMode) {
  WriteFile(m_site + "/empty.jy", "");
  WriteFile(m_site + "/nine.jy", "123456789");
  // The marker with 13 bytes in all is one short of the header, so this file counts as plain text
  // and is enciphered.
  WriteFile(m_site + "/short.jy", std::string("JYSENCRYPT\0\0\0", 13));
  WriteFile(m_site + "/other.txt", "not matched");
  chmod((m_site + "/nine.jy").c_str(), 0640);
  Result r = Tool({"*.jy"});
  EXPECT_EQ(0, r.status);
  // A set, because the order in which the folder search returns files is not part of the test.
  std::set<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  EXPECT_EQ((std::set<std::string>{"Encrypting ./empty.jy\tsuccessfully encrypted",
                                   "Encrypting ./nine.jy\tsuccessfully encrypted",
                                   "Encrypting ./short.jy\tsuccessfully encrypted"}),
            lines);
  EXPECT_EQ(std::string("JYSENCRYPT\0\0\0\0", 14), ReadFile(m_site + "/empty.jy"));
  std::string nine = ReadFile(m_site + "/nine.jy");
  // 14 header bytes and 9 text bytes padded to 16 make 30.
  ASSERT_EQ(30u, nine.size());
  EXPECT_EQ(std::string("JYSENCRYPT\x09\0\0\0", 14), nine.substr(0, 14));
  EXPECT_EQ(EncipherScript("123456789", m_key), nine);
  EXPECT_EQ(std::string("JYSENCRYPT\0\0\0", 13), Plain(m_site + "/short.jy"));
  struct stat st;
  ASSERT_EQ(0, stat((m_site + "/nine.jy").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ("not matched", ReadFile(m_site + "/other.txt"));
  // The four files written above and nothing else: a temporary file left behind would make it
  // five.
  EXPECT_EQ(4u, static_cast<size_t>(std::distance(fs::directory_iterator(m_site), fs::directory_iterator())));

  Result again = Tool({"nine.jy"});
  EXPECT_EQ(0, again.status);
  EXPECT_EQ("Encrypting ./nine.jy\talready encrypted\n", again.out);
  // Enciphering the file a second time would wrap the header and body in another layer.
  EXPECT_EQ(nine, ReadFile(m_site + "/nine.jy"));
}

TEST_F(JYSEncryptTest, SubfoldersBackslashesAndLinks) {
  fs::create_directories(m_site + "/sub/deep");
  fs::create_directory(m_root + "/elsewhere");
  WriteFile(m_site + "/sub/b.jy", "b");
  WriteFile(m_site + "/sub/deep/c.jy", "c");
  WriteFile(m_root + "/elsewhere/x.jy", "x");
  fs::create_directory_symlink(m_root + "/elsewhere", m_site + "/sub/link");
  // No shell is involved, so the pattern reaches the tool unexpanded and with its backslash.
  Result flat = Tool({"sub\\*.jy"});
  EXPECT_EQ("Encrypting sub/b.jy\tsuccessfully encrypted\n", flat.out);
  EXPECT_EQ("c", ReadFile(m_site + "/sub/deep/c.jy"));
  Result deep = Tool({"-D", "sub/*.jy"});
  EXPECT_EQ(0, deep.status);
  EXPECT_NE(deep.out.find("Encrypting sub/b.jy\talready encrypted\n"), std::string::npos);
  EXPECT_NE(deep.out.find("Encrypting sub/deep/c.jy\tsuccessfully encrypted\n"), std::string::npos);
  // The linked folder lies below sub, so a walk that followed links would have printed x.jy.
  EXPECT_EQ(std::string::npos, deep.out.find("x.jy"));
  EXPECT_EQ("c", Plain(m_site + "/sub/deep/c.jy"));
  EXPECT_EQ("x", ReadFile(m_root + "/elsewhere/x.jy"));
}

TEST_F(JYSEncryptTest, UnreadableAndUnwritableFilesStayAsTheyWere) {
  fs::create_directory(m_site + "/locked");
  WriteFile(m_site + "/locked/a.jy", "keep me");
  WriteFile(m_site + "/secret.jy", "unreadable");
  chmod((m_site + "/locked/a.jy").c_str(), 0644);
  chmod((m_site + "/locked").c_str(), 0555);  // no temporary file can be made there
  chmod((m_site + "/secret.jy").c_str(), 0);
  // Run as the unprivileged user, since root could write to the folder despite its mode.
  Result locked = Tool({"locked/a.jy"}, true);
  EXPECT_EQ(1, locked.status);
  EXPECT_EQ("Encrypting locked/a.jy\twrite file error\n", locked.out);
  EXPECT_EQ("keep me", ReadFile(m_site + "/locked/a.jy"));
  // Only a.jy is there, so the failed replacement left no temporary file.
  EXPECT_EQ(1u, static_cast<size_t>(std::distance(fs::directory_iterator(m_site + "/locked"), fs::directory_iterator())));
  Result secret = Tool({"secret.jy"}, true);
  EXPECT_EQ(1, secret.status);
  EXPECT_EQ("Encrypting ./secret.jy\tread file error\n", secret.out);
}

TEST_F(JYSEncryptTest, KeySettingBesideTheTool) {
  std::string tool = m_root + "/JYSEncrypt";
  // The tool looks for its setting beside its own executable, so a copy in the scratch root can be
  // given one without touching the build folder.
  fs::copy_file(JYSENCRYPT_PATH, tool);
  WriteFile(m_site + "/a.jy", "page");
  WriteFile(m_root + "/JYSEncrypt.ini", "[Encrypt]\nScriptKey=1 2 3 4 5 6 7 zz\n");
  Result bad = RunProgram(tool, {"a.jy"}, m_site);
  EXPECT_EQ(1, bad.status);
  // The key is parsed before the walk, so not even the first file is announced.
  EXPECT_EQ("", bad.out);
  // The message names the setting but must not show its value.
  EXPECT_EQ(std::string::npos, bad.err.find("zz"));
  EXPECT_EQ("page", ReadFile(m_site + "/a.jy"));
  WriteFile(m_root + "/JYSEncrypt.ini", "[Encrypt]\nScriptKey=1 2 3 4 5 6 7 abcd\n");
  Result good = RunProgram(tool, {"a.jy"}, m_site);
  EXPECT_EQ(0, good.status);
  // Words of fewer than four digits are accepted, so "1" is read as 0x0001.
  const WORD key[8] = {1, 2, 3, 4, 5, 6, 7, 0xabcd};
  std::string bytes = ReadFile(m_site + "/a.jy");
  EXPECT_EQ(EncipherScript("page", key), bytes);
}

}  // namespace
