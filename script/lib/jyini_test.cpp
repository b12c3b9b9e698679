// JYIni through pages: ini settings in files and texts, whole files with NUL
// bytes, and registry strings in a key of the test's own (REG_DWORD values,
// long strings, missing keys that stay missing).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "platform/testsupport.h"
#include "script/engine/pagerun.h"
#include "script/lib/libtest.h"

namespace {

// Checks the ini and registry functions by running small pages and comparing what they write. The
// fixture gives each test a temporary folder as base path and a registry key with three prepared
// values, and deletes the key afterwards. Show builds on Run to report a value's kind along with
// its text, so Null and an empty String stay distinct. Files and keys are also examined directly,
// without going through the page functions.
const char TEST_KEY[] = "SOFTWARE\\QELTest\\JYIni";

class JYIniTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    HKEY key = nullptr;
    // The ASSERT leaves SetUp on failure, so the writes below do not run with a null key.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, TEST_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A value that is not REG_SZ, for which GetRegString has to give Null.
    DWORD number = 7;
    RegSetValueExA(key, "number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    // With its terminator this takes 5001 bytes, more than GetRegString's first buffer of 4096, so
    // its growing loop runs. The final E proves that the tail arrived.
    std::string big(5000, 'q');
    big[4999] = 'E';
    RegSetValueExA(key, "big", 0, REG_SZ, reinterpret_cast<const BYTE*>(big.c_str()), 5001);
    // Zero bytes, not even a terminator: the case where GetRegString must not subtract one from
    // the size.
    RegSetValueExA(key, "empty", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 0);
    RegCloseKey(key);
  }
  void TearDown() override {
    // Values added by a test go with the key, so the next test starts from the three of SetUp.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, TEST_KEY);
    TempDirTest::TearDown();
  }
  // write is defined before the modules, which do not overwrite existing names, so the capturing
  // version stays in place. The captured text is shared by the runs of a thread and has to be
  // cleared first.
  std::string Run(const std::string& code) {
    ScriptEnvironment env;
    DefineFunction("write", libtest::CaptureWrite, &env, true);
    DefineVariable(JY_BASE_PATH, ScriptValue(m_dir.string() + "/"), &env, true);
    RegisterAllModules(&env);
    libtest::Captured().clear();
    RunScript("[% " + code + " %]", m_dir.string() + "/", nullptr, &env, "");
    return libtest::Captured();
  }
  std::string Show(const std::string& expression) {
    return Run("v = " + expression + "; write(TypeName(v)); write(\":\"); write(v);");
  }
  // Opens rather than creates, so the check itself cannot bring the key into being.
  bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
};

TEST_F(JYIniTest, CaseTable) {
  // Binary mode keeps the line ends as written. Section A holds x and X, which match as one key:
  // without a separator the first value is returned, with a comma both are joined as "one,two".
  std::ofstream(Path("s.ini"), std::ios::binary) << "[A]\r\nx = one\r\nX=two\r\n[B]\r\nx=2\r\n";
  const struct {
    const char* expression;
    const char* expected;
  } rows[] = {
      {"GetIniString(\"s.ini\", \"b\", \"x\")", "String:2"},
      {"GetIniString(\"s.ini\", \"A\", \"x\")", "String:one"},
      {"GetIniString(\"s.ini\", \"A\", \"x\", \"d\", \",\")", "String:one,two"},
      {"GetIniString(\"s.ini\", \"A\", \"x\", null, 59)", "String:one;two"},
      {"GetIniString(\"s.ini\", \"A\", \"x\", null, \"|-\")", "String:one|two"},
      {"GetIniString(\"s.ini\", \"A\", \"x\", \"d\", null)", "String:one"},
      {"GetIniString(\"s.ini\", \"C\", \"x\")", "String:"},
      {"GetIniString(\"s.ini\", \"A\", \"nokey\", \"dflt\")", "String:dflt"},
      {"GetIniString(\"s.ini\", \"A\", \"nokey\", null)", "String:"},
      {"GetIniString(\"missing.ini\", \"A\", \"x\", \"d\")", "String:d"},
      {"GetIniString(\"s.ini\", \"A\")", "Null:"},
      {"GetMemIniString(\"[A]\\nx=1\\n[B]\\nx=2\", \"B\", \"X\")", "String:2"},
      {"GetMemIniString(\"[A] \\nx=1\", \"A\", \"x\", \"no\")", "String:no"},
      {"WriteMemIniString(\"[A]\\nx=1\\ny=2\", \"A\", \"x\", \" 3 \")", "String:[A]\r\nx=3\r\ny=2\r\n"},
      {"WriteMemIniString(\"\", \"S\", \"k\", \"v\")", "String:[S]\r\nk=v\r\n"},
      {"WriteMemIniString(\"\", \"S\", \"k\")", "Null:"},
      {"LoadIniFile(\"missing.ini\")", "String:"},
      {"TypeName(LoadIniFile())", "String:Null"},
      {"SaveIniFile(\"x\", \"nofolder/a.ini\")", "Integer:0"},
      {"SaveIniFile(\"x\")", "Null:"},
  };
  for (const auto& row : rows) EXPECT_EQ(Show(row.expression), row.expected) << row.expression;
}

TEST_F(JYIniTest, FilesKeepEveryByte) {
  // The text has 3 + 1 + 2 + 3 + 1 + 1 = 11 bytes, with two NULs and a 255 among them. The output
  // is the save result, the length read back and the comparison.
  EXPECT_EQ(Run("t = \"[A]\" + Chr(0) + \"\\r\\nk=v\" + Chr(0) + Chr(255); write(SaveIniFile(t, \"z.ini\"));"
                "back = LoadIniFile(\"z.ini\"); write(\",\" + Len(back) + \",\" + (back == t));"),
            "1,11,1");
  // Read without LoadIniFile, so that matching errors in saving and loading cannot hide each
  // other.
  std::ifstream in(Path("z.ini"), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), std::string("[A]\0\r\nk=v\0\xff", 11));
  // The second write has to find the section made by the first and add its key there, not open
  // another [S].
  EXPECT_EQ(Run("WriteIniString(\"w.ini\", \"S\", \"k\", \"v1\"); WriteIniString(\"w.ini\", \"S\", \"j\", \"v2\");"
                "write(LoadIniFile(\"w.ini\"));"),
            "[S]\r\nk=v1\r\nj=v2\r\n");
}

TEST_F(JYIniTest, RegistryStrings) {
  // The backslashes are doubled once more because the name also passes through a string literal of
  // the page.
  std::string key = std::string("\"") + "SOFTWARE\\\\QELTest\\\\JYIni" + "\"";
  std::string big = Run("v = GetRegString(" + key + ", \"big\"); write(Len(v) + \",\" + Right(v, 2));");
  EXPECT_EQ(big, "5000,qE");
  EXPECT_EQ(Run("write(TypeName(GetRegString(" + key + ", \"number\")) + TypeName(GetRegString(" + key +
                ", \"nosuch\")) + TypeName(GetRegString(" + key + ", \"empty\")) + TypeName(GetRegString(\"SOFTWARE\\\\NoSuchKey\", \"x\")));"),
            "NullNullStringNull");
  // The result 1 and the value read back join into "1val".
  EXPECT_EQ(Run("write(WriteRegString(" + key + ", \"new\", \"val\") + GetRegString(" + key + ", \"new\"));"),
            "1val");
  EXPECT_EQ(Run("write(TypeName(WriteRegString(\"SOFTWARE\\\\QELTest\\\\Missing\", \"a\", \"b\")) +"
                "TypeName(WriteRegString(" + key + ", \"a\")));"),
            "NullNull");
  // Neither the failed write nor the failed read may have created its key.
  EXPECT_FALSE(KeyExists("SOFTWARE\\QELTest\\Missing"));
  EXPECT_FALSE(KeyExists("SOFTWARE\\NoSuchKey"));
}

}  // namespace
