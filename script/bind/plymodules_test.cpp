// The message-server modules against the fake build of the client library
// (linked into this test program in place of the stand-in): the call each
// function makes with its defaults, the news store in a Newskit news file,
// listings read with either file find module, and the registration of the
// shared finddata names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/ply/testdata/plyfake.h"
#include "platform/testsupport.h"
#include "script/bind/bindings.h"
#include "script/bind/clientholders.h"
#include "script/engine/function.h"
#include "script/engine/modules.h"
#include "script/engine/pagerun.h"
#include "script/lib/libtest.h"

namespace {

// The fake client library and the server settings are reached through free functions, so what one
// test sets there outlives its fixture object. SetUp and TearDown therefore both put them into a
// known state, and a test drives the modules through Run and then reads m_calls.
class PlyModulesTest : public qeltest::TempDirTest {
 protected:
  // The base class is set up first and torn down last, so the folder work in between happens while
  // its fixture is in place.
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    ReadPLYServerSettings(Path("none.ini"));
    std::filesystem::create_directories(Path("server"));
    // Binary mode keeps the \r\n as written on every platform. The stream is a temporary, so the
    // file is flushed and closed at the end of this statement, before a page can open it.
    std::ofstream(Path("server/news.ini"), std::ios::binary) << "[General]\r\nFormat=data\r\n";
    PlyFakeSetFolder(Path("server"));
    PlyFakeClearCalls();
  }
  void TearDown() override {
    PlyFakeSetFolder("");
    ReadPLYServerSettings(Path("none.ini"));
    qeltest::TempDirTest::TearDown();
  }
  // Runs the page with the server's folder as the page folder; the calls
  // the page made come back in `calls`.
  std::string Run(const std::string& page) {
    // A new environment for each run keeps one page's variables out of the next. Files in the
    // server folder do stay between runs of the same test.
    ScriptEnvironment env;
    // What the page writes is gathered in libtest::Captured(), which is emptied below before the
    // page starts.
    DefineFunction("write", libtest::CaptureWrite, &env, true);
    DefineVariable(JY_BASE_PATH, ScriptValue(Path("server") + "/"), &env, true);
    RegisterAllModules(&env);
    libtest::Captured().clear();
    // Cleared again right before the page, so that m_calls holds calls of this page and none of an
    // earlier run.
    PlyFakeClearCalls();
    RunScript("[% " + page + " %]", Path("server") + "/", nullptr, &env, "");
    // Each call gets a ";" after it, the last one too, which is why expected texts end in ";". The
    // copy is made while env is still alive, so calls made when the environment goes away are not
    // part of it.
    m_calls.clear();
    for (const std::string& call : PlyFakeCalls()) m_calls += call + ";";
    return libtest::Captured();
  }
  // The calls of the latest Run. The next Run replaces them, so compare them before running
  // another page.
  std::string m_calls;
};

// Three items T1..T3 in news.txt, and a connected client p.
const char THREE[] =
    "c = NewsContent.New(\"news.ini\"); for (i = 1; i <= 3; i++) { m = NewsMessage.New();"
    " NewsMessage.AppendValue(m, \"T\" + i); NewsMessage.AppendValue(m, \"B\" + i); NewsContent.AddNews(c, m); }"
    " NewsContent.MergeNewsFile(c, \"news.txt\"); p = PLYClient.New(); PLYClient.Connect(p);";

TEST_F(PlyModulesTest, EachFunctionMakesItsCallWithItsDefaults) {
  // One page with the text it must write and the calls it must cause, in the form Run leaves them
  // in m_calls.
  struct Row {
    std::string page, output, calls;
  };
  // A common opening for pages; its calls are `made` followed by "Connect;".
  const std::string p = "p = PLYClient.New(); PLYClient.Connect(p); ";
  const std::string made = "New 127.0.0.1 1235;";
  // A Null argument counts as left out: New(Null, 9000) still gets 127.0.0.1. Ports are cut to 16
  // bits, so 70000 becomes 70000 - 65536 = 4464. ParseNews without numbers sends 23 0 -1. Where a
  // message is wrong or empty, the page gets Null and the call list ends at "Connect;", which
  // shows the library was not reached. In "1,2,011" the 0 is DeleteNews(9), a position past the
  // end.
  const Row rows[] = {
      {"p = PLYClient.New(); write(TypeName(p));", "Object", "New 127.0.0.1 1235;"},
      {"p = PLYClient.New(Null, 9000);", "", "New 127.0.0.1 9000;"},
      {"p = PLYClient.New(\"10.0.0.9\", 70000, 5);", "", "New 10.0.0.9 4464;"},
      {"p = PLYClient.New(Null, Null); write(PLYClient.Connect(p));", "1", "New 127.0.0.1 1235;Connect;"},
      {p + "f = PLYClient.List(p);", "", made + "Connect;List *.*;"},
      {p + "f = PLYClient.List(p, Null);", "", made + "Connect;List *.*;"},
      {p + "f = PLYClient.List(p, \"*.ini\"); write(PLYFileFind.CountFind(f));", "1", made + "Connect;List *.ini;"},
      {std::string(THREE) + "n = PLYClient.ParseNews(p); write(NewsContent.CountNews(n));", "3",
       made + "Connect;ParseNews 23 0 -1;"},
      {std::string(THREE) + "n = PLYClient.ParseNews(p, 7); write(NewsContent.GetNewsField(n, 0, 0));", "T1",
       made + "Connect;ParseNews 7 0 -1;"},
      {std::string(THREE) + "n = PLYClient.ParseNews(p, Null, 1, 1); write(NewsContent.CountNews(n) +"
                            " NewsContent.GetNewsField(n, 0, 0));",
       "1T2", made + "Connect;ParseNews 23 1 1;"},
      {std::string(THREE) + "write(TypeName(PLYClient.InsertNews(p, \"text\")));", "Null", made + "Connect;"},
      {std::string(THREE) + "m = NewsMessage.New(); NewsMessage.AppendValue(m, \"X\");"
                            " write(PLYClient.InsertNews(p, m) + \",\" + PLYClient.CountNews(p));",
       "1,4", made + "Connect;InsertNews X -1;CountNews;"},
      {std::string(THREE) + "m = NewsMessage.New(); NewsMessage.AppendValue(m, \"X\");"
                            " write(PLYClient.InsertNews(p, m, Null) + PLYClient.InsertNews(p, m, 0));",
       "2", made + "Connect;InsertNews X -1;InsertNews X 0;"},
      {std::string(THREE) + "m = NewsMessage.New(); write(TypeName(PLYClient.ModifyNews(p, m)));", "Null",
       made + "Connect;"},
      {std::string(THREE) + "m = NewsMessage.New(); NewsMessage.AppendValue(m, \"Y\");"
                            " write(PLYClient.ModifyNews(p, m, 1) + \",\" +"
                            " NewsContent.GetNewsField(PLYClient.ParseNews(p), 1, 0));",
       "1,Y", made + "Connect;ModifyNews Y 1;ParseNews 23 0 -1;"},
      {std::string(THREE) + "write(PLYClient.DeleteNews(p, 0) + \",\" + PLYClient.CountNews(p) + \",\" +"
                            " PLYClient.DeleteNews(p, 9) + PLYClient.PackNews(p) + PLYClient.IndexNews(p, \"k\"));",
       "1,2,011", made + "Connect;DeleteNews 0;CountNews;DeleteNews 9;PackNews;IndexNews k;"},
      {"p = PLYClient.New(); write(PLYClient.CountNews(p) + TypeName(PLYClient.ParseNews(p)));", "0Null",
       "New 127.0.0.1 1235;CountNews;ParseNews 23 0 -1;"},
  };
  // The rows share one server folder, so news.txt is left over from row to row. Pages that need
  // known news start with THREE, which gives three items again: the delete row counts 2 after one
  // delete although earlier rows inserted items.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.page);
    // This must come before the check of m_calls, because Run fills it.
    EXPECT_EQ(Run(row.page), row.output);
    EXPECT_EQ(m_calls, row.calls);
  }
}

// The leading "" turns the sum into joined text, so three successes read "111" and not 3. In
// "1011110" the first 0 is the second Unlink of "a", already gone, and the last 0 is Mkdir after
// Disconnect. Renaming "b" to "c" and unlinking "a" and "c" leaves folder "d" empty for Rmdir.
TEST_F(PlyModulesTest, FoldersAndFilesOfTheServer) {
  EXPECT_EQ(Run("p = PLYClient.New(); write(\"\" + PLYClient.Connect(p) + PLYClient.Mkdir(p, \"d\") +"
                " PLYClient.Chdir(p, \"d\") + \",\" + PLYClient.GetCwd(p) + \",\" + PLYClient.Upload(p, \"a\", \"xy\") +"
                " PLYClient.Copy(p, \"a\", \"b\") + PLYClient.Rename(p, \"b\", \"c\") + \",\" + PLYClient.Download(p, \"c\") +"
                " \",\" + PLYClient.Unlink(p, \"a\") + PLYClient.Unlink(p, \"a\") + PLYClient.Unlink(p, \"c\") +"
                " PLYClient.Chdir(p, \"/\") + PLYClient.Rmdir(p, \"d\") + PLYClient.Disconnect(p) +"
                " PLYClient.Mkdir(p, \"e\"));"),
            "111,/d/,111,xy,1011110");
  // The answers are checked against the disk too: "d" was removed, and the refused Mkdir left no
  // "e".
  EXPECT_FALSE(std::filesystem::exists(Path("server/d")));
  EXPECT_FALSE(std::filesystem::exists(Path("server/e")));
}

// A message-server listing is the file-transfer client's listing type: both
// file find modules read it, into new records or one refilled.
TEST_F(PlyModulesTest, AListingReadsThroughEitherFileFindModule) {
  // Five bytes and no line end, which is the 5 read back by GetSize.
  std::ofstream(Path("server/one.txt")) << "12345";
  std::filesystem::create_directories(Path("server/sub"));
  // The pattern *.txt finds one file, so index 1 is past the end; that, index -1 and a Null record
  // each give Null. Passing r again refills it, answers 1 and changes its name to "sub". At the
  // end g still gives "one.txt" after the client and both listings are released, so a record does
  // not depend on its listing.
  EXPECT_EQ(Run("p = PLYClient.New(); PLYClient.Connect(p); f = PLYClient.List(p, \"*.txt\");"
                " r = PLYFileFind.GetFind(f, 0); g = GAVFileFind.GetFind(f, 0);"
                " write(finddata.GetName(r) + finddata.GetSize(g) + \",\" + GAVFileFind.CountFind(f) +"
                " PLYFileFind.CountFind(f) + \",\" + TypeName(PLYFileFind.GetFind(f, 1)) +"
                " TypeName(GAVFileFind.GetFind(f, -1)) + TypeName(PLYFileFind.GetFind(f, 0, Null)) + \",\");"
                " d = PLYClient.List(p, \"sub\"); write(PLYFileFind.GetFind(d, 0, r) + \",\" + finddata.GetName(r) +"
                " \",\" + (finddata.GetAttrib(r) == _A_SUBDIR) + \",\" + TypeName(finddata.GetWriteTime(r)));"
                " p = Null; f = Null; d = Null; write(\",\" + finddata.GetName(g));"),
            "one.txt5,11,NullNullNull,1,sub,1,Date,one.txt");
}

TEST(PlyRegistration, TheMessageServerModuleDefinesTheSharedNamesFirst) {
  // Both start at -1 so that a missing module fails the checks: a missing first one stops at
  // ASSERT_GE, and a missing second one leaves gav at -1, which is not greater than ply.
  int ply = -1, gav = -1;
  for (int i = 0; ModuleTable[i].name; ++i) {
    if (std::string(ModuleTable[i].name) == "PLYPLYFileFind") ply = i;
    if (std::string(ModuleTable[i].name) == "GAVGAVFileFind") gav = i;
  }
  ASSERT_GE(ply, 0);
  EXPECT_LT(ply, gav);
  // The constants in their order and values, then the functions.
  ScriptEnvironment env;
  RegisterPLYPLYFileFind(&env);
  const std::vector<std::pair<std::string, int32_t>> constants = {
      {"_A_ARCH", 32}, {"_A_HIDDEN", 2}, {"_A_NORMAL", 0}, {"_A_RDONLY", 1}, {"_A_SUBDIR", 16}, {"_A_SYSTEM", 4}};
  for (const auto& [name, value] : constants) {
    ScriptSymbol* symbol = env.Find(name);
    // An ASSERT and not an EXPECT, because the symbol is dereferenced next.
    ASSERT_NE(symbol, nullptr) << name;
    EXPECT_EQ(symbol->GetVariable()->ToInteger(), value) << name;
  }
  // Names the environment holds already stay; the rest are defined.
  ScriptEnvironment later;
  // 99 differs from the module's own 32, and the name below holds a text where the module has a
  // function, so an overwrite of either would show.
  DefineVariable("_A_ARCH", ScriptValue(int32_t(99)), &later, true);
  DefineVariable("finddata.GetName", ScriptValue("kept"), &later, true);
  RegisterGAVGAVFileFind(&later);
  EXPECT_EQ(later.Find("_A_ARCH")->GetVariable()->ToInteger(), 99);
  EXPECT_FALSE(later.Find("finddata.GetName")->IsFunction());
  EXPECT_TRUE(later.Find("finddata.GetSize")->IsFunction());
  EXPECT_TRUE(later.Find("GAVFileFind.GetFind")->IsFunction());
  EXPECT_EQ(later.Find("_A_SYSTEM")->GetVariable()->ToInteger(), 4);
}

}  // namespace

namespace {

// The sample settings file reads as the built-in defaults.
TEST(PlySettings, TheSampleIniGivesTheDefaults) {
  const char* source = getenv("QEL_SOURCE_DIR");
  // Checked before use, since building a std::string from a null pointer is undefined. A run
  // outside ctest skips the test and does not fail it.
  if (!source) GTEST_SKIP() << "QEL_SOURCE_DIR is not set (ctest sets it)";
  const std::string sample = std::string(source) + "/script/site/JYScript.ini";
  // An absent file gives the same defaults, so without this check the test would pass without
  // having read the sample.
  ASSERT_TRUE(std::filesystem::exists(sample));
  ReadPLYServerSettings(sample);
  ReadRYNServerSettings(sample);
  EXPECT_EQ(GetPLYServerDefaults().address + ":" + std::to_string(GetPLYServerDefaults().port), "127.0.0.1:1235");
  EXPECT_EQ(GetRYNServerDefaults().address + ":" + std::to_string(GetRYNServerDefaults().port), "127.0.0.1:1002");
  // The settings outlive this test, so they are put back to the defaults by reading files that do
  // not exist.
  ReadPLYServerSettings("/nonexistent/JYScript.ini");
  ReadRYNServerSettings("/nonexistent/JYScript.ini");
}

}  // namespace
