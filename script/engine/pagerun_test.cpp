// The page run through the extension entry with a test control block:
// golden pages byte for byte, the engine's error pages, the six run errors,
// parameters, the exit flag and the environment of a run.
#include "script/engine/pagerun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/testsupport.h"
#include "script/engine/extension.h"
#include "script/engine/modules.h"
#include "script/engine/testpage.h"
#include "tools/cgi/testecb.h"

namespace {

// Checks the page run from the outside and then piece by piece. The page tests write or pick a
// page file, pass it to HttpExtensionProc with a test control block and compare the status,
// headers and body that the block collected. The later tests call the parameter parser, the module
// table, the environment functions and RunScript directly, without a request. Many tests are
// tables of code and expected output, with the code or text printed on a mismatch to show which
// row failed.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string PagesDir() {
  const char* source = std::getenv("QEL_SOURCE_DIR");
  return std::string(source ? source : ".") + "/script/testdata/pages/";
}

// Serves the page file at path through HttpExtensionProc.
struct Served {
  std::string status, header, body;
};

// A caller passes its own block to preset server variables, and a SCRIPT_NAME already there is
// kept. The extension must report success for each page served here, also for a missing file or a
// syntax error, as those are answered with a page of their own.
Served Serve(const std::string& path, const std::string& query = "", CTestEcb* given = nullptr) {
  CTestEcb local;
  CTestEcb& ecb = given ? *given : local;
  ecb.m_vars["PATH_TRANSLATED"] = path;
  if (!ecb.m_vars.count("SCRIPT_NAME")) ecb.m_vars["SCRIPT_NAME"] = "/site/page.jy";
  ecb.m_vars["REQUEST_METHOD"] = "GET";
  ecb.m_vars["QUERY_STRING"] = query;
  ecb.Set("GET", query, "", "");
  EXPECT_EQ(HttpExtensionProc(ecb.Block()), static_cast<DWORD>(HSE_STATUS_SUCCESS));
  return {ecb.m_status, ecb.m_header, ecb.m_written};
}

class PageRunTest : public qeltest::TempDirTest {
 protected:
  // Serves a page text written to a scratch file.
  Served ServeText(const std::string& text, const std::string& query = "") {
    // Each call rewrites the same path, so a table of cases also depends on the engine noticing
    // that the file's text changed.
    std::string path = Path("page.jy");
    std::ofstream(path, std::ios::binary) << text;
    return Serve(path, query);
  }
};

// The expected outputs lie beside the pages as .out files and are read in binary mode, so line
// ends and code-page bytes count in the comparison.
TEST_F(PageRunTest, GoldenPages) {
  struct Case {
    const char* page;
    const char* query;
  };
  const Case cases[] = {{"control", ""}, {"include", ""}, {"library", "cmd?name=%D6%D0&a=1&a=2"}};
  for (const Case& c : cases) {
    Served s = Serve(PagesDir() + c.page + ".jy", c.query);
    EXPECT_EQ(s.status, "200") << c.page;
    EXPECT_EQ(s.body, ReadFile(PagesDir() + c.page + ".out")) << c.page;
  }
  Served lib = Serve(PagesDir() + "library.jy", "cmd?a=1");
  EXPECT_NE(lib.header.find("X-Page: lib\r\n"), std::string::npos);
  EXPECT_NE(lib.header.find("Content-Type: text/html\r\n\r\n"), std::string::npos);
}

// The engine answers a missing file with its message page under status 200, not with an error
// status.
TEST_F(PageRunTest, FileNotFoundPage) {
  Served s = Serve(Path("missing.jy"));
  EXPECT_EQ(s.status, "200");
  EXPECT_EQ(s.body, std::string("<html><head><meta http-equiv=Content-Type content=text/html;charset=gb2312>"
                                "</head><body><br>找不到该文件!<br><br><hr><br>For more help, please visit "
                                "<a href=\"") +
                        ENGINE_HELP_ADDRESS + "\">" + ENGINE_HELP_ADDRESS + "</a><br>\n<br></body></html>");
  // A folder is no page either.
  EXPECT_EQ(Serve(m_dir.string()).body, s.body);
}

// The message holds the page text echoed up to the point where parsing stopped, HTML-encoded, and
// then the parser's words. The text "never" lies behind the error and so is not echoed.
TEST_F(PageRunTest, SyntaxErrorPage) {
  Served s = ServeText("a<b>[% x = ; %]never");
  EXPECT_EQ(s.body, "<html><body><h2>语法错误</h2><pre>a&lt;b&gt; x = ;parse error</pre></body></html>");
  // An empty page is a syntax error too, with nothing to echo.
  EXPECT_EQ(ServeText("").body, "<html><body><h2>语法错误</h2><pre>parse error</pre></body></html>");
  // Nothing of a page with a syntax error runs.
  EXPECT_EQ(ServeText("[% Response.Write(1); %][% return; %]").body,
            "<html><body><h2>语法错误</h2><pre> Response.Write(1);  returnparse error</pre></body></html>");
}

TEST_F(PageRunTest, SixRunErrorsWriteTheirFragmentAndThePageGoesOn) {
  const std::string head = "<br><b>运行错误：在";
  struct Case {
    const char* code;
    std::string expected;
  };
  // Eight rows cover the six messages, as two of the messages can be reached in two ways. What
  // follows the fragment shows that the run went on with the next statement. In the nofunc row the
  // 'a' stands before the fragment, because arguments are evaluated before the name is found not
  // to be a function.
  const Case cases[] = {
      {"write = 1; write('x');", head + "赋值表达式中，该标识符不是变量</b>x"},
      {"5 = x; write('y');", head + "赋值表达式中，变量名不合法</b>y"},
      {"z += 1; write(z == null);", head + "赋值表达式中，变量还未创建</b>1"},
      {"nofunc(write('a')); write('b');", "a" + head + "函数调用中，该标识符不是函数</b>b"},
      {"++u; write('c');", head + "前缀表达式中，变量还未创建</b>c"},
      {"u--; write('d');", head + "后缀表达式中，变量还未创建</b>d"},
      {"v = 1; v(2); write(v);", head + "函数调用中，该标识符不是函数</b>1"},
      {"write() = 1;", head + "赋值表达式中，变量名不合法</b>"},
  };
  for (const Case& c : cases) EXPECT_EQ(ServeText(std::string("[%") + c.code + "%]").body, c.expected) << c.code;
}

TEST_F(PageRunTest, ExpressionEdgeCases) {
  struct Case {
    const char* code;
    const char* expected;
  };
  // Names ignore case, and an undefined name reads as null, which makes y + 1 null and writes as
  // nothing. The row with f() proves short-circuiting: f is undefined, so calling it would add an
  // error fragment to the output "11". A character converts to its code, hence 49 for '1', and
  // write prints only its first argument.
  const Case cases[] = {
      {"x = 5; X = 6; write(x);", "6"},
      {"y = y + 1; write(y == null);", "1"},
      {"0 && f(); write(1 || f()); write((null && f()) == null);", "11"},
      {"write(1 && null);", ""},
      {"write((void)1);", ""},
      {"write((char)65);", "A"},
      {"write((int)'1');", "49"},
      {"write(1.5);", "1.500000"},
      {"write();", ""},
      {"write(jsmath);", ""},
      {"write(JY.cgi);", "1"},
      {"JY.cgi = 0; Response.Write(\"still\");", "still"},
      {"x = 10; write(x % 3, 'ignored');", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ServeText(std::string("[%") + c.code + "%]").body, c.expected) << c.code;
}

// A default label is used only when no case matches, wherever it stands, and then falls through:
// with x = 2 the output is "ab", with x = 1 just "b". The text "1" equals the number 1, but the
// character '1' does not. In a loop, continue inside a switch goes on to the next round, giving
// "02", while break leaves only the switch, giving "012". Labels within a nested block are not
// seen by the outer switch, so x = 2 finds no case in the last row.
TEST_F(PageRunTest, SwitchAndLoopEdgeCases) {
  struct Case {
    const char* code;
    const char* expected;
  };
  const Case cases[] = {
      {"x = 1; switch (x) { default: write('a'); case 1: write('b'); }", "b"},
      {"x = 2; switch (x) { default: write('a'); case 1: write('b'); }", "ab"},
      {"switch (f()) case 1: write('y');", ""},
      {"x = 1; switch (x) { case \"1\": write('s'); }", "s"},
      {"x = 1; switch (x) { case '1': write('c'); }", ""},
      {"x = 1; switch (x) { case 'a' - 48: write('c'); case 1.0: write('f'); }", "f"},
      {"x = null; switch (x) { case 0: write('0'); case null: write('n'); }", "n"},
      {"n = 2; switch (3) { case n + 1: write('e'); }", "e"},
      {"x = 1; switch (x) { case 1: case 2: write('m'); }", "m"},
      {"x = 2; switch (x) { case 1: case 2: write('m'); }", "m"},
      {"for (i = 0; i < 3; i++) { switch (i) { case 1: continue; } write(i); }", "02"},
      {"for (i = 0; i < 3; i++) { switch (i) { case 1: break; } write(i); }", "012"},
      {"for (i = 0; i < 3; i++) { continue; } write(i);", "3"},
      {"do { write('o'); } while (0);", "o"},
      {"for (;;) { break; } write('e');", "e"},
      {"write('a'); break; write('b');", "a"},
      {"x = 1; switch (x) { case 1: { case 2: write('x'); } }", "x"},
      {"x = 2; switch (x) { case 1: { case 2: write('x'); } }", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ServeText(std::string("[%") + c.code + "%]").body, c.expected) << c.code;
  // Page text between code blocks acts as a statement, so a branch not taken leaves it out and a
  // loop repeats it.
  EXPECT_EQ(ServeText("[% n = 1; if (n > 1) { %]many[% } else { %]one[% } %]").body, "one");
  EXPECT_EQ(ServeText("[% for (i = 0; i < 3; i++) { %]t[% } %]").body, "ttt");
  // A break outside any loop or switch ends the page, including the page text after it.
  EXPECT_EQ(ServeText("a[% break; %]b").body, "a");
}

// The assignment is refused because write names a function, so the symbol stays as it was and the
// page text b still comes out.
TEST_F(PageRunTest, ReplacingWriteChangesWherePageTextGoes) {
  EXPECT_EQ(ServeText("a[% write = null; %]b").body,
            "a<br><b>运行错误：在赋值表达式中，该标识符不是变量</b>b");
}

TEST_F(PageRunTest, RedirectStopsThePageAfterItsStatement) {
  CTestEcb ecb;
  std::ofstream(Path("r.jy"), std::ios::binary)
      << "a[% x = Response.Redirect(\"/next\"); write(x); %]b[% write('never'); %]";
  // The block is passed in, but the answer is read from the returned copy of its status, header
  // and body.
  Served s = Serve(Path("r.jy"), "", &ecb);
  EXPECT_EQ(s.status, "302");
  EXPECT_NE(s.header.find("Location: /next\r\n"), std::string::npos);
  EXPECT_EQ(s.body, "a");  // the statement after the redirect never runs

  std::ofstream(Path("f.jy"), std::ios::binary)
      << "[% Response.Flush(); write(Response.Redirect(\"/x\")); %]go";
  // Once the response is flushed the redirect yields 0 and does not stop the page, so both the 0
  // and the following text appear.
  EXPECT_EQ(Serve(Path("f.jy")).body, "0go");
}

TEST_F(PageRunTest, DeepPagesRunOnTheEnginesLargeStack) {
  std::string negations = "[%write(";
  // The count is even, so the signs cancel out and the result is 1. The space after each minus
  // keeps two of them from reading as a decrement.
  for (int i = 0; i < 9000; ++i) negations += "- ";
  negations += "1);%]";
  EXPECT_EQ(ServeText(negations).body, "1");
  std::string blocks = "[%" + std::string(4000, '{') + "write(2);" + std::string(4000, '}') + "%]";
  EXPECT_EQ(ServeText(blocks).body, "2");
  // Ten thousand open parentheses exceed the parser's stack, which must end in a syntax-error page
  // and not in a crash.
  std::string overflow = "[%x = " + std::string(10000, '(') + "1" + std::string(10000, ')') + ";%]";
  Served s = ServeText(overflow);
  const std::string tail = "parser stack overflow</pre></body></html>";
  // This has to stop the test if it fails: with a shorter body the subtraction below would wrap
  // around and substr would throw.
  ASSERT_GE(s.body.size(), tail.size());
  EXPECT_EQ(s.body.substr(s.body.size() - tail.size()), tail);
}

// Each row lists the variables that must exist afterwards and the names that must not.
TEST(DefineParametersTest, Table) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> defined;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}, {}},
      {"A%41=x%2By+z", {{"aa", "x+y z"}}, {}},
      {"flag&x=1", {{"flag", ""}, {"x", "1"}}, {}},
      {"x=1&flag", {{"x", "1"}}, {"flag"}},
      {"x=a=b", {{"x", "ab"}}, {}},
      {"k=%3D%26", {{"k", "=&"}}, {}},
      {"k=v%4", {{"k", "v"}}, {}},
      {"&=e", {{"", "e"}}, {}},
  };
  for (const Case& c : cases) {
    // A new environment for each row keeps names such as x from one row out of the next.
    ScriptEnvironment env;
    DefineParameters(&env, c.text);
    for (const auto& [name, value] : c.defined) {
      ScriptSymbol* s = env.Find(name);
      ASSERT_TRUE(s && s->IsVariable()) << c.text << " " << name;
      // Values stay text even when they look like numbers, as with "1".
      EXPECT_EQ(s->GetVariable()->Kind(), VK_STRING);
      EXPECT_EQ(s->GetVariable()->ToString(), value) << c.text;
    }
    for (const std::string& name : c.absent) EXPECT_FALSE(env.Exists(name)) << c.text;
  }
  // Parameters overwrite, library functions included.
  ScriptEnvironment env;
  RegisterAllModules(&env);
  DefineParameters(&env, "write=1");
  EXPECT_TRUE(env.Find("write")->IsVariable());
}

TEST(ModuleTableTest, FreshEnvironmentHoldsEveryModule) {
  ScriptEnvironment env;
  RegisterAllModules(&env);
  int modules = 0;
  // The table ends with an entry whose name is null. Each registered module leaves a null variable
  // under its own name as a marker.
  for (const ModuleEntry* m = ModuleTable; m->name; ++m) {
    ++modules;
    ScriptSymbol* marker = env.Find(m->name);
    ASSERT_TRUE(marker && marker->IsVariable()) << m->name;
    EXPECT_TRUE(marker->GetVariable()->IsNull());
  }
  // The number has to be changed along with the module table.
  EXPECT_EQ(modules, 58);
  EXPECT_TRUE(env.Find("Response.Write")->IsFunction());
  EXPECT_TRUE(env.Find("REGISTERCFUNCTION")->IsFunction());
  size_t count = env.Count();
  // A module whose marker exists is not registered again: the call still succeeds and the symbol
  // count stays the same. An unknown name gives false.
  EXPECT_TRUE(AddModule("vbsdate", &env));
  EXPECT_EQ(env.Count(), count);
  EXPECT_FALSE(AddModule("NoSuchModule", &env));

  // A variable named like a module marks it as registered.
  ScriptEnvironment shadow;
  // The marker is just a variable, so a script variable of that name defined earlier makes
  // registration pass over the module, and Response.Write is missing.
  DefineVariable("aspresponse", ScriptValue(int32_t{1}), &shadow, false);
  RegisterAllModules(&shadow);
  EXPECT_FALSE(shadow.Exists("Response.Write"));
  ScriptEnvironment fresh;
  EXPECT_TRUE(AddModule("ASPRESPONSE", &fresh));
  EXPECT_TRUE(fresh.Exists("Response.Write"));
  EXPECT_TRUE(fresh.Exists("aspresponse"));
}

// The last argument of DefineVariable decides what happens to a name in use: with false the old
// symbol stays and the call returns false, with true it is replaced, even if it was a function.
TEST(EnvironmentTest, DefinitionsAndLookups) {
  ScriptEnvironment env;
  EXPECT_TRUE(DefineVariable("Counter", ScriptValue(int32_t{1}), &env, false));
  EXPECT_EQ(LookupVariable("COUNTER", &env).ToInteger(), 1);
  EXPECT_FALSE(DefineVariable("counter", ScriptValue(int32_t{2}), &env, false));
  EXPECT_TRUE(DefineVariable("counter", ScriptValue(int32_t{3}), &env, true));
  EXPECT_EQ(env.Find("COUNTER")->GetName(), "counter");
  RegisterOQGlobal(&env);
  EXPECT_FALSE(DefineVariable("write", ScriptValue(), &env, false));
  EXPECT_TRUE(env.Find("write")->IsFunction());
  // Looking up a function as a variable gives null, as does a lookup without an environment.
  EXPECT_TRUE(LookupVariable("write", &env).IsNull());
  EXPECT_TRUE(DefineVariable("write", ScriptValue(int32_t{4}), &env, true));
  EXPECT_TRUE(env.Find("write")->IsVariable());
  EXPECT_TRUE(LookupVariable("x", nullptr).IsNull());
  // Writing without a request does nothing.
  WriteResponse("x", &env);
  ReportRunError("a", "b", &env);
}

TEST(EnvironmentTest, ResolvePathAndSplit) {
  ScriptEnvironment env;
  DefineVariable(JY_BASE_PATH, ScriptValue("/site/"), &env, false);
  // A relative path is put behind the base path, its backslashes become slashes and its dot
  // segments are folded, so a/../b/./c.txt ends as /site/b/c.txt. A path starting with either
  // separator comes back unchanged. One with an '@' gets the base path but keeps its backslashes.
  EXPECT_EQ(ResolvePath("data\\x.txt", &env), "/site/data/x.txt");
  EXPECT_EQ(ResolvePath("a/../b/./c.txt", &env), "/site/b/c.txt");
  EXPECT_EQ(ResolvePath("/x/y.txt", &env), "/x/y.txt");
  EXPECT_EQ(ResolvePath("\\x\\y.txt", &env), "\\x\\y.txt");
  EXPECT_EQ(ResolvePath("a@b\\x", &env), "/site/a@b\\x");

  char text[] = "a,b;c";
  char* rest = nullptr;
  // The cut is made at the first character that is in the delimiter set, here the comma, whatever
  // the order within the set. Without a delimiter the whole text is returned and rest becomes
  // null; an empty text returns null.
  EXPECT_STREQ(SplitAtDelimiter(text, ";,", &rest), "a");
  EXPECT_STREQ(rest, "b;c");
  char none[] = "abc";
  EXPECT_STREQ(SplitAtDelimiter(none, ";", &rest), "abc");
  EXPECT_EQ(rest, nullptr);
  char empty[] = "";
  EXPECT_EQ(SplitAtDelimiter(empty, ";", &rest), nullptr);
}

TEST(RunScriptTest, WithoutARequestNothingIsWrittenToAResponse) {
  // A syntax error without a wrapper writes nothing and does not fail.
  RunScript("[% x = ; %]", "", nullptr, nullptr, "");
  // A run in a given environment reads and changes its variables.
  ScriptEnvironment env;
  // RunScript registers no modules in an environment it is given, so write has to be defined here;
  // this one collects the output for the check below.
  DefineFunction("write", scripttest::CaptureWrite, &env, true);
  DefineVariable("shared", ScriptValue(int32_t{41}), &env, false);
  scripttest::Captured().clear();
  RunScript("[% shared++; write(p); %]", "", nullptr, &env, "p=ok");
  EXPECT_EQ(scripttest::Captured(), "ok");
  // The change from 41 to 42 is still there after the run, because the caller's environment is
  // used directly and not copied.
  EXPECT_EQ(LookupVariable("shared", &env).ToInteger(), 42);
}

}  // namespace
