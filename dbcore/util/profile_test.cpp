// Profile files: parsing and walking nested sections, byte-exact changes,
// refused inputs, creation, the profile folder, and a random run against a
// std::map model.
#include "dbcore/util/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <unistd.h>

#include "platform/testsupport.h"

namespace {

const char kNested[] =
    "; comment\r\n"
    "[First]\r\n"
    "A=1\r\n"
    "[Second]\r\n"
    "{\r\n"
    "\tB=2\r\n"
    "\t[Third]\r\n"
    "\t{\r\n"
    "\t\tC=3\r\n"
    "\t}\r\n"
    "\tD = four ; trailing comment\r\n"
    "}\r\n"
    "[Last] ; the end\r\n"
    "E=5\r\n";

class ProfileTest : public qeltest::TempDirTest {
 protected:
  std::string MakeFile(const std::string& body, const std::string& name = "p.ini") {
    std::ofstream(Path(name), std::ios::binary) << body;
    return Path(name);
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t FilesInDir() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(m_dir), {}));
  }
};

}  // namespace

TEST_F(ProfileTest, NestedExampleParsesAndWalks) {
  CProfileBase p(MakeFile(kNested).c_str());
  ASSERT_TRUE(p.Open(PROFILE_OPEN_EXISTING));
  char value[64], name[64];

  DWORD first = p.OpenSession(0, "first");  // names ignore case
  ASSERT_NE(first, 0u);
  EXPECT_EQ(first & 0x80000000u, 0u);
  ASSERT_TRUE(p.GetValue(first, "a", value, sizeof value));
  EXPECT_STREQ(value, "1");
  EXPECT_FALSE(p.GetValue(first, "B", value, sizeof value));  // a plain section ends at [Second]

  DWORD second = p.OpenSession(0, "SECOND");
  ASSERT_NE(second & 0x80000000u, 0u);
  struct Entry {
    std::string name, value;
  };
  std::vector<Entry> walked;
  value[0] = '\0';
  for (DWORD pos = p.NextKey(second, 0, name, sizeof name, value, sizeof value); pos;
       pos = p.NextKey(second, pos, name, sizeof name, value, sizeof value)) {
    walked.push_back({name, value});
    value[0] = '\0';  // a nested section leaves the value alone
  }
  ASSERT_EQ(walked.size(), 3u);
  EXPECT_EQ(walked[0].name, "B");
  EXPECT_EQ(walked[0].value, "2");
  EXPECT_EQ(walked[1].name, "Third");
  EXPECT_EQ(walked[1].value, "");
  EXPECT_EQ(walked[2].name, "D");
  EXPECT_EQ(walked[2].value, "four");  // blanks and the comment are gone

  DWORD third = p.OpenSession(second, "Third");
  ASSERT_TRUE(p.GetValue(third, "C", value, sizeof value));
  EXPECT_STREQ(value, "3");
  EXPECT_FALSE(p.GetValue(second, "C", value, sizeof value));  // nested keys are not the parent's
  ASSERT_TRUE(p.GetValue(second, "D", value, sizeof value));

  std::vector<std::string> top;
  for (DWORD h = p.OpenNextSession(0, 0, name, sizeof name); h; h = p.OpenNextSession(0, h, name, sizeof name))
    top.push_back(name);
  EXPECT_EQ(top, (std::vector<std::string>{"First", "Second", "Last"}));
  EXPECT_EQ(p.OpenNextSession(second, 0, name, sizeof name), third);
  EXPECT_EQ(p.OpenNextSession(second, third, name, sizeof name), 0u);

  DWORD last = p.OpenSession(0, "Last");  // found despite its trailing comment
  ASSERT_TRUE(p.GetValue(last, "E", value, sizeof value));
  EXPECT_STREQ(value, "5");
  EXPECT_EQ(p.OpenSession(0, "Missing"), 0u);

  DWORD end = p.EndSession(second);
  EXPECT_EQ(std::string(kNested).substr(end, 6), "[Last]");
  EXPECT_EQ(p.EndSession(last), sizeof kNested - 1);

  char line[8];
  p.Close();
  ASSERT_TRUE(p.Open(PROFILE_OPEN_EXISTING));
  ASSERT_TRUE(p.GetLine(line, sizeof line));
  EXPECT_STREQ(line, "[First]");  // the comment line is skipped
  ASSERT_TRUE(p.GetLine(line, 3));
  EXPECT_STREQ(line, "A=");  // cut to the buffer
}

TEST_F(ProfileTest, ByNameReadsAndDefaults) {
  std::string path = MakeFile(kNested);
  char buf[16];
  EXPECT_EQ(CProfileBase::GetPrivateProfileStringA("Second", "D", "x", buf, sizeof buf, path.c_str()), 4u);
  EXPECT_STREQ(buf, "four");
  CProfileBase::GetPrivateProfileStringA("Second", "nope", "dflt", buf, sizeof buf, path.c_str());
  EXPECT_STREQ(buf, "dflt");
  CProfileBase::GetPrivateProfileStringA("Nope", "A", nullptr, buf, sizeof buf, path.c_str());
  EXPECT_STREQ(buf, "");
  CProfileBase::GetPrivateProfileStringA("First", "A", "d", buf, sizeof buf, Path("missing.ini").c_str());
  EXPECT_STREQ(buf, "d");
  EXPECT_EQ(CProfileBase::GetPrivateProfileIntA("Last", "E", 9, path.c_str()), 5u);
  EXPECT_EQ(CProfileBase::GetPrivateProfileIntA("Last", "none", 9, path.c_str()), 9u);
  CProfileBase p(path.c_str());
  EXPECT_STREQ(p.GetString("First", "A", "z"), "1");
  EXPECT_EQ(p.GetInt("First", "none", -3), -3);
  CProfileBase copy(p);
  EXPECT_FALSE(copy.IsOpen());
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(ProfileTest, LongLinesAreReadWhole) {
  std::string longValue(1000, 'v');
  std::string path = MakeFile("[S]\r\nk=" + longValue + "\r\n");
  CProfileBase p(path.c_str());
  EXPECT_EQ(p.GetString("S", "k", ""), longValue);
  EXPECT_TRUE(p.WriteString("S", "k2", longValue.c_str()));
  EXPECT_EQ(p.GetString("S", "k2", ""), longValue);
}

TEST_F(ProfileTest, WriteKeyChangesOnlyItsLine) {
  std::string path = MakeFile(kNested);
  CProfileBase p(path.c_str());
  ASSERT_TRUE(p.Open(PROFILE_OPEN_EXISTING));
  DWORD third = p.OpenSession(p.OpenSession(0, "Second"), "Third");
  ASSERT_TRUE(p.WriteKey(third, "c", "33", 2));
  std::string want = kNested;
  size_t at = want.find("\t\tC=3\r\n");
  want.replace(at, 7, "\t\tc=33\r\n");
  EXPECT_EQ(Read(path), want);

  // A new key goes before the section's closing brace.
  ASSERT_TRUE(p.WriteKey(third, "New", "n", 2));
  want.insert(want.find("\t}\r\n"), "\t\tNew=n\r\n");
  EXPECT_EQ(Read(path), want);

  // A new key of a plain section goes before the next section line.
  ASSERT_TRUE(p.WriteKey(p.OpenSession(0, "First"), "A2", "x", 0));
  want.insert(want.find("[Second]"), "A2=x\r\n");
  EXPECT_EQ(Read(path), want);
  EXPECT_EQ(FilesInDir(), 1u);  // no temporary file left behind
}

TEST_F(ProfileTest, DeleteKeyAndSession) {
  std::string path = MakeFile(kNested);
  CProfileBase p(path.c_str());
  ASSERT_TRUE(p.Open(PROFILE_OPEN_EXISTING));
  DWORD second = p.OpenSession(0, "Second");
  ASSERT_TRUE(p.DeleteKey(second, "B", nullptr, 0));
  std::string want = kNested;
  want.erase(want.find("\tB=2\r\n"), 6);
  EXPECT_EQ(Read(path), want);
  EXPECT_TRUE(p.DeleteKey(second, "none", nullptr, 0));  // nothing to do
  EXPECT_EQ(Read(path), want);

  ASSERT_TRUE(p.DeleteSession(0, "second"));  // with its nested block
  size_t from = want.find("[Second]");
  want.erase(from, want.find("[Last]") - from);
  EXPECT_EQ(Read(path), want);
  EXPECT_FALSE(p.DeleteSession(0, "Second"));
  char v[8];
  EXPECT_TRUE(p.GetValue(p.OpenSession(0, "Last"), "E", v, sizeof v));
  EXPECT_EQ(p.OpenSession(0, "Third"), 0u);
}

TEST_F(ProfileTest, CreateAndRewriteSections) {
  std::string path = MakeFile("[Top]\r\nk=v\r\n");
  CProfileBase p(path.c_str());
  ASSERT_TRUE(p.Open(PROFILE_OPEN_EXISTING));
  DWORD block = p.CreateSession(0, "Blk", "\tx=1", 1, TRUE);  // content without a break gets one
  ASSERT_NE(block & 0x80000000u, 0u);
  EXPECT_EQ(Read(path), "[Top]\r\nk=v\r\n\t[Blk]\r\n\t{\r\n\tx=1\r\n\t}\r\n");
  char v[16];
  ASSERT_TRUE(p.GetValue(block, "x", v, sizeof v));
  EXPECT_STREQ(v, "1");
  DWORD inner = p.CreateSession(block, "In", "y=2\r\n", 2, FALSE);
  ASSERT_NE(inner, 0u);
  ASSERT_TRUE(p.GetValue(inner, "y", v, sizeof v));
  // A plain section inside a block ends at the block's brace: keys written to
  // it stay inside the block.
  ASSERT_TRUE(p.WriteKey(inner, "z", "3", 2));
  EXPECT_EQ(Read(path), "[Top]\r\nk=v\r\n\t[Blk]\r\n\t{\r\n\tx=1\r\n\t\t[In]\r\ny=2\r\n\t\tz=3\r\n\t}\r\n");
  EXPECT_EQ(p.OpenNextSession(0, p.OpenSession(0, "Blk"), v, sizeof v), 0u);

  DWORD again = p.WriteSession(0, "Blk", "w=9\r\n", 1, TRUE);
  EXPECT_EQ(again, block);
  EXPECT_EQ(Read(path), "[Top]\r\nk=v\r\n\t[Blk]\r\n\t{\r\nw=9\r\n\t}\r\n");
  ASSERT_TRUE(p.WriteSession(0, "Top", "", 0, FALSE));
  EXPECT_EQ(Read(path), "[Top]\r\n\t[Blk]\r\n\t{\r\nw=9\r\n\t}\r\n");
  DWORD fresh = p.WriteSession(0, "Fresh", "a=b\r\n", 0, FALSE);
  EXPECT_EQ(fresh, p.OpenSession(0, "Fresh"));
}

TEST_F(ProfileTest, CreationAndLastLineBreak) {
  std::string path = Path("new.ini");
  CProfileBase p(path.c_str());
  EXPECT_EQ(p.GetInt("S", "k", 7), 7);
  EXPECT_FALSE(std::filesystem::exists(path));  // reading never creates
  ASSERT_TRUE(p.WriteString("S", "k", "v"));
  EXPECT_EQ(Read(path), "[S]\r\nk=v\r\n");
  ASSERT_TRUE(CProfileBase::WritePrivateProfileInt("S", "n", -12, path.c_str()));
  ASSERT_TRUE(CProfileBase::WritePrivateProfileStringA("T", "k", "w", path.c_str()));
  EXPECT_EQ(Read(path), "[S]\r\nk=v\r\nn=-12\r\n[T]\r\nk=w\r\n");
  EXPECT_EQ(CProfileBase::GetPrivateProfileIntA("S", "n", 0, path.c_str()), static_cast<UINT>(-12));

  std::string open = MakeFile("[S]\r\nk=v", "open.ini");  // last line without a break
  CProfileBase q(open.c_str());
  ASSERT_TRUE(q.Open(PROFILE_OPEN_ALWAYS));
  EXPECT_EQ(Read(open), "[S]\r\nk=v\r\n");
  q.Close();
  std::string unixStyle = MakeFile("[S]\nk=v", "unix.ini");
  ASSERT_TRUE(CProfileBase::WritePrivateProfileStringA("S", "j", "1", unixStyle.c_str()));
  EXPECT_EQ(Read(unixStyle), "[S]\nk=v\r\nj=1\r\n");

  CProfileBase created(Path("made.ini").c_str());
  EXPECT_FALSE(created.Open(PROFILE_OPEN_EXISTING));
  EXPECT_TRUE(created.Open(PROFILE_OPEN_CREATE));
  EXPECT_TRUE(created.WriteLine("x=1"));
  EXPECT_EQ(Read(Path("made.ini")), "x=1\r\n");
}

TEST_F(ProfileTest, RefusedInputsLeaveTheFileAlone) {
  std::string path = MakeFile(kNested);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"First", "a\r\nb", "1"}, {"First", "k", "v\nw"}, {"First", "k=x", "1"}, {"First", "k;x", "1"},
      {"First", "[Evil]", "1"}, {"First", "k", "a;b"},  {"First", "", "1"},    {"Fi]rst", "k", "1"},
      {"Fir\nst", "k", "1"},    {"", "k", "1"},         {"Fir;st", "k", "1"},  {"First", nullptr, "1"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CProfileBase::WritePrivateProfileStringA(c.section, c.key, c.value, path.c_str()))
        << c.section << " / " << (c.key ? c.key : "(null)") << " / " << c.value;
    EXPECT_EQ(Read(path), kNested);
  }
  CProfileBase p(path.c_str());
  ASSERT_TRUE(p.Open(PROFILE_OPEN_EXISTING));
  EXPECT_FALSE(p.WriteKey(p.OpenSession(0, "First"), "k", "x\r\n[Admin]", 0));
  EXPECT_EQ(p.CreateSession(0, "a]b", nullptr, 0, FALSE), 0u);
  EXPECT_EQ(p.WriteSession(0, "x\ny", "k=v", 0, FALSE), 0u);
  EXPECT_EQ(Read(path), kNested);
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(ProfileTest, FailedReplaceKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  std::string path = MakeFile(kNested);
  std::filesystem::permissions(m_dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  CProfileBase p(path.c_str());
  EXPECT_FALSE(p.WriteString("First", "A", "2"));  // no new file can be made beside it
  std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all);
  EXPECT_EQ(Read(path), kNested);
}

TEST_F(ProfileTest, BareNamesLiveInTheProfileFolder) {
  const char* old = getenv("QEL_WINDIR");
  std::string saved = old ? old : "";
  setenv("QEL_WINDIR", m_dir.c_str(), 1);
  EXPECT_TRUE(CProfileBase::WritePrivateProfileStringA("S", "k", "v", "bare.ini"));
  EXPECT_EQ(Read(Path("bare.ini")), "[S]\r\nk=v\r\n");
  CProfileBase p("bare.ini");
  EXPECT_EQ(p.GetPath(), m_dir.string() + "/bare.ini");
  EXPECT_STREQ(p.GetString("S", "k", ""), "v");
  if (old)
    setenv("QEL_WINDIR", saved.c_str(), 1);
  else
    unsetenv("QEL_WINDIR");
  EXPECT_EQ(CProfileBase("x.ini").GetPath(), (old ? saved : std::string("/etc/qel")) + "/x.ini");
}

TEST_F(ProfileTest, RandomChangesMatchAMapModel) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::string path = MakeFile("; model run\r\n");
  std::map<std::string, std::map<std::string, std::string>> model;
  const char* sections[] = {"alpha", "beta", "gamma", "delta"};
  const char* keys[] = {"k1", "k2", "k3", "k4", "k5"};
  for (int step = 0; step < 300; ++step) {
    std::string s = sections[rng() % 4], k = keys[rng() % 5];
    int op = static_cast<int>(rng() % 10);
    if (op < 7) {
      std::string v = "v" + std::to_string(rng() % 1000);
      ASSERT_TRUE(CProfileBase::WritePrivateProfileStringA(s.c_str(), k.c_str(), v.c_str(), path.c_str()));
      model[s][k] = v;
    } else {
      CProfileBase p(path.c_str());
      ASSERT_TRUE(p.Open(PROFILE_OPEN_EXISTING));
      if (op < 9) {
        DWORD h = p.OpenSession(0, s.c_str());
        if (h) {
          ASSERT_TRUE(p.DeleteKey(h, k.c_str(), nullptr, 0));
        }
        if (model.count(s)) model[s].erase(k);
      } else {
        EXPECT_EQ(p.DeleteSession(0, s.c_str()) != 0, model.count(s) != 0);
        model.erase(s);
      }
    }
  }
  CProfileBase p(path.c_str());
  ASSERT_TRUE(p.Open(PROFILE_OPEN_EXISTING));
  std::map<std::string, std::map<std::string, std::string>> seen;
  char name[32], key[32], value[32];
  for (DWORD h = p.OpenNextSession(0, 0, name, sizeof name); h; h = p.OpenNextSession(0, h, name, sizeof name)) {
    auto& keysSeen = seen[name];
    for (DWORD pos = p.NextKey(h, 0, key, sizeof key, value, sizeof value); pos;
         pos = p.NextKey(h, pos, key, sizeof key, value, sizeof value))
      keysSeen[key] = value;
  }
  EXPECT_EQ(seen, model);
}

TEST_F(ProfileTest, ReadOnlyOpenReadsAndRefusesEveryChange) {
  const std::string path = MakeFile("[S]\r\nk=v\r\n");
  CProfileBase p(path.c_str());
  ASSERT_TRUE(p.Open(PROFILE_OPEN_READONLY));
  const DWORD section = p.OpenSession(0, "S");
  ASSERT_NE(section, 0u);
  char value[16];
  ASSERT_TRUE(p.GetValue(section, "k", value, sizeof value));
  EXPECT_STREQ(value, "v");
  EXPECT_FALSE(p.WriteKey(section, "k", "w", 0));
  EXPECT_FALSE(p.DeleteKey(section, "k", nullptr, 0));
  EXPECT_EQ(p.CreateSession(0, "T", "a=b", 0, FALSE), 0u);
  EXPECT_FALSE(p.WriteLine("x=y"));
  p.Close();
  EXPECT_EQ(Read(path), "[S]\r\nk=v\r\n");
  CProfileBase missing(Path("none.ini").c_str());
  EXPECT_FALSE(missing.Open(PROFILE_OPEN_READONLY));
}

TEST_F(ProfileTest, AFileThatCanOnlyBeReadStillReads) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  const std::string path = MakeFile("[S]\r\nk=v\r\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_STREQ(CProfileBase(path.c_str()).GetString("S", "k", "none"), "v");
  EXPECT_FALSE(CProfileBase::WritePrivateProfileStringA("S", "k", "w", path.c_str()));
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  EXPECT_EQ(Read(path), "[S]\r\nk=v\r\n");
}
