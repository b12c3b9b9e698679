// The engine's own link dictionary module: loading from the two bases,
// linking and highlighting in pages, the results of wrong calls, and pages
// translating on many threads while the dictionary is replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/testsupport.h"
#include "script/bind/bindings.h"
#include "script/bind/linkdict/linkbases_test_util.h"
#include "script/lib/libtest.h"

namespace {

// The dictionary under test is process-wide, so the fixture makes fresh bases before a test and
// drops the dictionary after it; without that, one test's links would show up in the next.
class ZorGlobalTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    // Sets the flag again that the FreeDictionary of an earlier TearDown has cleared.
    InitDictionaryLock();
    linktest::MakeNameBase(Path("names.QEF"), {{"abc", "a.htm"}, {"a*c", "star.htm"}, {"中??", "zg.htm"}});
    linktest::MakeLinkBase(Path("links.QEF"), {"别名"},
                           {{"p", "twice"}, {"p", "twice"}, {"", "empty"}, {"x.htm", "", "别名词"}});
  }
  void TearDown() override {
    FreeDictionary();
    qeltest::TempDirTest::TearDown();
  }
  // `more` is pasted behind the second argument as it stands, so it brings its own leading comma
  // and quotes, as in the three-argument call below.
  std::string Init(const std::string& names, const std::string& links, const std::string& more = "") {
    return libtest::Run("[% write(InitDictionary(\"" + names + "\", \"" + links + "\"" + more + ")); %]");
  }
  std::string Translate(const std::string& arguments) {
    return libtest::Run("[% write(TranslateWord(" + arguments + ")); %]");
  }
};

TEST_F(ZorGlobalTest, LoadsBothBasesAndLinks) {
  // With no dictionary installed "abc" stays plain, while "red" is still highlighted because the
  // word list is separate from the dictionary.
  EXPECT_EQ(Translate("\"abc red\", \"red\""), "abc <font color=red>red</font>");  // before any load
  // The third argument names the extra field of the link base; the 别名词 row below is found through
  // it.
  ASSERT_EQ(Init(Path("names.QEF"), Path("links.QEF"), ", \"别名\""), "0");
  // The expected text starts with the type of the result. An empty piece in "a,,b" adds no word,
  // and a Null separator argument falls back to the default " ,;".
  const libtest::Row rows[] = {
      {"", "TranslateWord(\"xx abc yy\", \"\")", "String:xx <a href=\"a.htm\">abc</a> yy"},
      {"", "TranslateWord(\"abc\", \"\")", "String:<a href=\"a.htm\">abc</a>"},
      {"", "TranslateWord(\"abbc\", \"\")", "String:abbc"},  // '*' takes one character
      {"", "TranslateWord(\"中ab\", \"\")", "String:<a href=\"zg.htm\">中ab</a>"},
      {"", "TranslateWord(\"中国\", \"\")", "String:中国"},
      {"", "TranslateWord(\"twice\", \"\")", "String:<a href=\"redirect.jy?name=twice&url=p&url=p\">twice</a>"},
      {"", "TranslateWord(\"empty\", \"\")", "String:<a href=\"\">empty</a>"},
      {"", "TranslateWord(\"别名词\", \"\")", "String:<a href=\"x.htm\">别名词</a>"},
      {"", "TranslateWord(\"a b\", \"a,,b\", \",\")", "String:<font color=red>a</font> <font color=red>b</font>"},
      {"", "TranslateWord(\"a b\", \"a,,b\", \"\")", "String:a b"},
      {"", "TranslateWord(\"a b\", \"a b\", Null)", "String:<font color=red>a</font> <font color=red>b</font>"},
      {"", "TranslateWord(\"abc\", \"\", \" \", \"[%s|%s]\")", "String:[a.htm|abc]"},
      {"", "TranslateWord(\"abc\")", "Null:"},
      {"", "InitDictionary(\"x\")", "Null:"},
  };
  for (const libtest::Row& row : rows) EXPECT_EQ(libtest::Show(row.setup, row.expression), row.expected) << row.expression;
}

TEST_F(ZorGlobalTest, AFailedLoadKeepsTheCurrentDictionary) {
  EXPECT_EQ(Init(Path("none1.QEF"), Path("none2.QEF")), "1");
  ASSERT_EQ(Init(Path("names.QEF"), Path("none2.QEF")), "0");  // one base is enough
  // Unlike the first failed load, this one runs with a dictionary installed; the next line shows
  // that it is still used.
  EXPECT_EQ(Init(Path("none1.QEF"), Path("none2.QEF")), "1");
  EXPECT_EQ(Translate("\"abc\", \"\""), "<a href=\"a.htm\">abc</a>");
  FreeDictionary();
  EXPECT_FALSE(HasDictionaryLock());
  EXPECT_EQ(Translate("\"abc\", \"\""), "abc");  // after the stop: no dictionary
}

// Eight pages translate while a ninth swaps between two dictionaries: each
// output is that of one of the two.
TEST_F(ZorGlobalTest, TranslationsGoOnWhileTheDictionaryIsReplaced) {
  // Both name bases know "abc" but link it to different pages, so an output tells which dictionary
  // made it.
  linktest::MakeNameBase(Path("other.QEF"), {{"abc", "b.htm"}});
  const std::string first = Path("names.QEF"), second = Path("other.QEF"), links = Path("links.QEF");
  ASSERT_EQ(Init(first, links), "0");
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        const std::string out = libtest::Run("[% write(TranslateWord(\"x abc y\", \"y\")); %]");
        if (out != "x <a href=\"a.htm\">abc</a> <font color=red>y</font>" &&
            out != "x <a href=\"b.htm\">abc</a> <font color=red>y</font>")
          ++wrong;
      }
    });
  // Even rounds load the second base and odd ones the first, so round 0 already swaps and round 19
  // ends on the first.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Init(i % 2 ? first : second, links), "0");
  // Must come before the joins, as the readers loop until they see it; `wrong` is final once they
  // have ended.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
