// Plug-in functions bound by registerCFunction: every argument kind through
// the native calling form, results of every kind, text results freed by the
// engine (AddressSanitizer reports a leak otherwise), failures to bind.
#include "script/engine/plugins.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testsupport.h"
#include "script/engine/engineconfig.h"
#include "script/engine/extension.h"
#include "script/engine/holder.h"
#include "script/engine/modules.h"
#include "script/engine/pagerun.h"
#include "script/engine/testpage.h"
#include "tools/cgi/cgiwrap.h"
#include "tools/cgi/testecb.h"

namespace {

const char* const PLUGIN = QEL_TEST_PLUGIN;

// Runs a page in an environment holding every module, a variable obj with an
// Object value and the request of a test control block; returns the body.
class PluginTest : public ::testing::Test {
 protected:
  std::string Run(const std::string& page) {
    CTestEcb ecb;
    auto* cgi = new CGIWrap(ecb.Block());
    {
      ScriptEnvironment env;
      env.SetRunCgiWrap(cgi);
      RegisterAllModules(&env);
      DefineVariable("lib", ScriptValue(PLUGIN), &env, false);
      m_holder = new ObjectHolder;
      DefineVariable("obj", ScriptValue(m_holder), &env, false);
      RunScript(page, "", cgi, &env, "");
      m_refsAtEnd = m_holder->m_refCount;
    }
    delete cgi;
    return ecb.m_written;
  }
  ObjectHolder* m_holder = nullptr;
  int32_t m_refsAtEnd = 0;
};

TEST_F(PluginTest, EveryArgumentKindReachesThePlugin) {
  EXPECT_EQ(Run("[% registerCFunction(\"describe\", lib, \"Describe\"); %]"
                "[%= describe(null, 'a', 5, 1.5, (date)86400, \"xy\", obj) %]"),
            "7|N,C:a,I:5,F:1.5,D:86400,S:xy,O,end|cgi");
  EXPECT_EQ(Run("[% registerCFunction(\"describe\", lib, \"Describe\"); %][%= describe() %]"), "0|end|cgi");
  // A text crosses cut at its first zero byte.
  EXPECT_EQ(Run("[% registerCFunction(\"describe\", lib, \"Describe\"); %][%= describe(\"ab\\0cd\") %]"),
            "1|S:ab,end|cgi");
}

TEST_F(PluginTest, ResultsOfEveryKind) {
  EXPECT_EQ(Run("[% registerCFunction(\"echo\", lib, \"Echo\"); %]"
                "[%= echo(\"text\") %]|[%= echo(5) + 1 %]|[%= echo(2.5) %]|[%= echo('c') %]|"
                "[%= echo(null) == null %]|[%= (int)echo((date)7) %]"),
            "text|6|2.500000|c|1|7");
  EXPECT_EQ(Run("[% registerCFunction(\"nothing\", lib, \"Nothing\"); registerCFunction(\"odd\", lib, "
                "\"OddType\"); registerCFunction(\"nulltext\", lib, \"NullText\"); %]"
                "[%= nothing() == null %][%= odd() == null %][%= nulltext() == \"\" %]"),
            "111");
}

TEST_F(PluginTest, AFunctionReplacedDuringItsOwnCallIsStillCalled) {
  // A module function (shared by every run) and one of the run's own, each
  // replaced while the arguments of its call are evaluated: the call goes to
  // the function it named, the next one to the new function.
  EXPECT_EQ(Run("[%= Math.abs(registerCFunction(\"Math.abs\", lib, \"Echo\")) == 0 %],[%= Math.abs(-3) %]"), "1,-3");
  EXPECT_EQ(Run("[%= Math.abs(-3) %]"), "3");
  EXPECT_EQ(Run("[% registerCFunction(\"f\", lib, \"Echo\"); %]"
                "[%= f(registerCFunction(\"f\", lib, \"Describe\")) == null %],[%= f(1) %]"),
            "1,1|I:1,end|cgi");
}

TEST_F(PluginTest, AnObjectHandedBackTakesAReference) {
  EXPECT_EQ(Run("[% registerCFunction(\"echo\", lib, \"Echo\"); x = echo(obj); y = x; %]"), "");
  EXPECT_EQ(m_refsAtEnd, 3);  // obj, x and y
}

TEST_F(PluginTest, ArgumentsAreCopies) {
  EXPECT_EQ(Run("[% registerCFunction(\"scribble\", lib, \"Scribble\"); s = \"abc\"; n = 4; %]"
                "[%= scribble(s, n) %]|[%= s %]|[%= n %]"),
            "2|abc|4");
}

TEST_F(PluginTest, BindingReplacesNamesAndFailsQuietly) {
  // A bound function replaces a library function of the same name for the run.
  EXPECT_EQ(Run("[% registerCFunction(\"Server.HTMLEncode\", lib, \"Echo\"); %][%= Server.HTMLEncode(\"<\") %]"),
            "<");
  // Binding write changes where page text goes.
  EXPECT_EQ(Run("a[% registerCFunction(\"write\", lib, \"Nothing\"); %]b[% Response.Write(\"c\"); %]"), "ac");
  const std::string notAFunction = "<br><b>运行错误：在函数调用中，该标识符不是函数</b>";
  EXPECT_EQ(Run("[% registerCFunction(\"gone\", lib, \"NoSuchExport\"); gone(1); %]"), notAFunction);
  EXPECT_EQ(Run("[% registerCFunction(\"gone\", \"libnothing-here.so\", \"Echo\"); gone(1); %]"), notAFunction);
  EXPECT_EQ(Run("[% write(registerCFunction(\"gone\", lib) == null); gone(); %]"), "1" + notAFunction);
  // The absolute path of the library works as well as its name beside the engine.
  std::string absolute = EngineModuleDirectory() + PLUGIN;
  EXPECT_EQ(Run("[% registerCFunction(\"d\", \"" + absolute + "\", \"Describe\"); %][%= d(1) %]"), "1|I:1,end|cgi");
  EXPECT_EQ(PluginLibraryPath(PLUGIN, nullptr), absolute);
}

// A page names a plug-in as it would on the original platform, "X" or "X.dll";
// the shared library beside the engine is libX.so.
TEST_F(PluginTest, LibraryNamedWithoutPrefixOrWithDll) {
  std::string name = PLUGIN;  // libjystestplugin.so
  ASSERT_EQ(name.rfind("lib", 0), 0u);
  std::string stem = name.substr(3, name.size() - 6);
  for (const std::string& given : {stem, stem + ".dll", stem + ".DLL"})
    EXPECT_EQ(Run("[% registerCFunction(\"d\", \"" + given + "\", \"Describe\"); %][%= d(2) %]"), "1|I:2,end|cgi")
        << given;
  EXPECT_EQ(PluginLibraryPath(stem + ".dll", nullptr), EngineModuleDirectory() + name);
  auto paths = PluginLibraryCandidates(stem + ".dll", nullptr);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], EngineModuleDirectory() + stem + ".dll");  // as given first
  // Only ".dll" is dropped; an absolute path is tried as given only.
  EXPECT_EQ(PluginLibraryCandidates(stem + ".so", nullptr)[1], EngineModuleDirectory() + "lib" + stem + ".so.so");
  EXPECT_EQ(PluginLibraryCandidates("/opt/x/Ipkit", nullptr).size(), 1u);
}

TEST_F(PluginTest, NativeCallsRunOnlyInsideARequest) {
  ScriptEnvironment env;
  DefineFunction("write", scripttest::CaptureWrite, &env, true);
  RegisterAllModules(&env);
  DefineVariable("lib", ScriptValue(PLUGIN), &env, false);
  auto r = scripttest::RunPage("[% registerCFunction(\"describe\", lib, \"Describe\"); write(describe(1) == null); %]",
                               &env);
  EXPECT_EQ(r.output, "1");
  ASSERT_TRUE(env.Find("describe") && env.Find("describe")->IsFunction());
  EXPECT_EQ(VariantClearSetting(), 1);  // no JYScript.ini beside the test build: the default
}

class PluginPageTest : public qeltest::TempDirTest {
 protected:
  CTestEcb Serve(const std::string& text) {
    std::string path = Path("page.jy");
    std::ofstream(path, std::ios::binary) << text;
    CTestEcb ecb;
    ecb.m_vars["PATH_TRANSLATED"] = path;
    HttpExtensionProc(ecb.Block());
    return ecb;
  }
};

TEST_F(PluginPageTest, AnExceptionBeforeTheHeaderGivesStatus500) {
  CTestEcb ecb = Serve(std::string("[% registerCFunction(\"boom\", \"") + PLUGIN +
                       "\", \"Throw\"); Response.Write(\"partial\"); boom(\"text\"); %]after");
  EXPECT_EQ(ecb.m_status, "500");
  EXPECT_EQ(ecb.m_written.find("partial"), std::string::npos);
  EXPECT_NE(ecb.m_written.find("页面运行出错!"), std::string::npos);
}

TEST_F(PluginPageTest, AnExceptionAfterTheHeaderKeepsWhatWasSent) {
  CTestEcb ecb = Serve(std::string("[% registerCFunction(\"boom\", \"") + PLUGIN +
                       "\", \"Throw\"); Response.Write(\"sent\"); Response.Flush(); boom(); %]after");
  EXPECT_EQ(ecb.m_status, "200");
  EXPECT_EQ(ecb.m_written, "sent");
}

}  // namespace
