// QelTrans's link dictionary and dictionary list: pages that bind the
// script functions through the page host, loads that read once and keep
// the dictionary on failure, the list's choice by id or name, hostile
// formats, and translations on many threads while the dictionary changes.
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "JysPlugin/QelTrans/dictlist.h"
#include "JysPlugin/QelTrans/linkword.h"
#include "JysPlugin/QelTrans/transwordex.h"
#include "platform/host/servepage_test_util.h"
#include "platform/testsupport.h"
#include "script/bind/linkdict/linkbases_test_util.h"
#include "script/bind/linkdict/wordtrie.h"

namespace {

// The link dictionary and the dictionary list belong to the process, so they outlive a single
// test. The fixture empties both before and after each one, and writes two small bases that the
// tests load by path.
class QelTransLinkTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    // Comes first because Path names files in the temporary directory this prepares.
    qeltest::TempDirTest::SetUp();
    FreeLinkDictionary();
    ClearAllDictionaryEx();
    // Each word stands for one case of choosing targets. "multi" has two targets and gets the
    // several-links format with both; "twice" repeats one target, which appears once; "pqword" has
    // "pq" and then "p", of which the link shows "pq"; "self" has an empty target and links to the
    // word itself.
    linktest::MakeNameBase(Path("names.QEF"), {{"abc", "a.htm"},
                                               {"multi", "p1"},
                                               {"multi", "p2"},
                                               {"twice", "d"},
                                               {"twice", "d"},
                                               {"pqword", "pq"},
                                               {"pqword", "p"},
                                               {"self", ""}});
    // One row can carry several words for the same target: "gamma" from this comma-separated list
    // links to b.htm.
    linktest::MakeLinkBase(Path("links.QEF"), {}, {{"b.htm", "Beta,gamma"}});
  }
  void TearDown() override {
    FreeLinkDictionary();
    ClearAllDictionaryEx();
    qeltest::TempDirTest::TearDown();
  }
  // Calls TransWord with null separators and formats, so its defaults apply unless `link` is
  // given. The block is malloc'ed, hence the copy before free(); "(null)" makes a missing result
  // fail a comparison instead of constructing a string from null.
  static std::string Trans(const char* text, const char* words = "", const char* link = nullptr) {
    char* out = TransWord(text, words, nullptr, link, nullptr, nullptr, 7);
    std::string copy = out ? out : "(null)";
    std::free(out);
    return copy;
  }
  // Serves `page` as /site/page.jy through the script engine.
  std::string Serve(const std::string& page) {
    // The stream is a temporary, destroyed at the end of this statement, so the page is flushed
    // and closed before the host opens it.
    std::ofstream(Path("page.jy"), std::ios::binary) << page;
    return qeltest::ServeOnce(m_dir.string(), std::string(".jy=") + QEL_ENGINE_LIBRARY + "\n", "/site/page.jy");
  }
};

TEST_F(QelTransLinkTest, PagesBindTheFunctions) {
  // Binds the library both with and without the .dll suffix. Each result is followed by a bar,
  // except where two or more calls share a field of the expected text.
  const std::string page =
      "[% registerCFunction(\"TranslateWord\", \"QelTrans\", \"TranslateWord\");"
      " registerCFunction(\"InitDictionary\", \"QelTrans.dll\", \"InitDictionary\");"
      " registerCFunction(\"AddDictEx\", \"QelTrans\", \"AddDictEx\");"
      " registerCFunction(\"ClearDictEx\", \"QelTrans\", \"ClearDictEx\");"
      " write(InitDictionary(\"" + Path("names.QEF") + "\", \"" + Path("links.QEF") + "\")); write(\"|\");"
      " write(TranslateWord(\"xx abc yy\", \"\")); write(\"|\");"
      " write(TranslateWord(\"xx abcd yy\", \"\")); write(\"|\");"
      " write(TranslateWord(\"multi twice pqword self\", \"\")); write(\"|\");"
      " write(TranslateWord(\"<img alt=abc> gamma\", \"\")); write(\"|\");"
      " write(TranslateWord(\"a red car, blue and bluer\", \"\\\"red car\\\" blue\")); write(\"|\");"
      " write(TranslateWord(\"blue\", \"blu\")); write(TranslateWord(\"blue\", \"blu*\")); write(\"|\");"
      " write(TypeName(TranslateWord(\"abc\"))); write(TranslateWord(\"abc\")); write(\"|\");"
      " write(AddDictEx(5, \"law\", \"" + Path("names.QEF") + "\", \"" + Path("links.QEF") + "\"));"
      " write(AddDictEx(5, \"law\", \"x\")); write(ClearDictEx()); write(InitDictionary(\"x\")); %]";
  // A dictionary word links even inside a longer one ("abc" in "abcd"), while a list word must
  // match whole: "blu" leaves "blue" alone and "blu*" highlights it. Text inside a tag is not
  // linked. The closing 1010 is a good AddDictEx, one with too few arguments, ClearDictEx, and
  // InitDictionary with a single argument.
  EXPECT_EQ(Serve(page),
            "1|xx <a href=\"a.htm\">abc</a> yy|xx <a href=\"a.htm\">abc</a>d yy|"
            "<a href=\"redirect.jys?name=multi&url=p1&url=p2\">multi</a> "
            "<a href=\"redirect.jys?name=twice&url=d\">twice</a> "
            "<a href=\"redirect.jys?name=pqword&url=pq\">pqword</a> <a href=\"self\">self</a>|"
            "<img alt=abc> <a href=\"b.htm\">gamma</a>|"
            "a <font color=red>red car</font>, <font color=red>blue</font> and bluer|"
            "blue<font color=red>blue</font>|String|"
            "1010");
}

TEST_F(QelTransLinkTest, PagesLinkWithTheChosenDictionary) {
  // Flag 16 decides whether the dictionary is used: 31 and 17 contain it and link, 15 does not and
  // leaves the text alone although DictId=5 exists. The extra x=1 in the parameters does not
  // disturb the choice by name.
  const std::string page =
      "[% registerCFunction(\"TranslateWordEx\", \"QelTrans\", \"TranslateWordEx\");"
      " registerCFunction(\"AddDictEx\", \"QelTrans\", \"AddDictEx\");"
      " write(AddDictEx(5, \"law\", \"" + Path("names.QEF") + "\", \"" + Path("links.QEF") + "\")); write(\"|\");"
      " write(TranslateWordEx(\"xx abc yy\", \"yy\", 31, \"DictId=5\")); write(\"|\");"
      " write(TranslateWordEx(\"xx abc yy\", \"\", 31, \"DictName=law&x=1\")); write(\"|\");"
      " write(TranslateWordEx(\"xx abc yy\", \"\", 31, \"DictId=6\")); write(\"|\");"
      " write(TranslateWordEx(\"xx abc yy\", \"\", 15, \"DictId=5\")); write(\"|\");"
      " write(TranslateWordEx(\"abc\", \"\", 31, \"DictId=5\", \"(%s:%s)\"));"
      " write(TranslateWordEx(\"abc\", \"\", 17, \"DictId=5\")); write(\"|\");"
      " write(TypeName(TranslateWordEx(\"abc\"))); write(TranslateWordEx(\"abc\", 5)); write(\"|\"); %]";
  // The unknown id 6 gives unlinked text and not an error. The custom format "(%s:%s)" receives
  // the target first and the word second, hence (a.htm:abc). An Integer as the word list yields an
  // empty string after the last "String".
  EXPECT_EQ(Serve(page),
            "1|xx <a href=\"a.htm\">abc</a> <font color=red>yy</font>|xx <a href=\"a.htm\">abc</a> yy|"
            "xx abc yy|xx abc yy|(a.htm:abc)<a href=\"a.htm\">abc</a>|String|");
}

TEST_F(QelTransLinkTest, LoadsReadOnceAndKeepTheDictionaryOnFailure) {
  // Before any load the remembered arguments are empty: nothing is read.
  EXPECT_FALSE(LoadDictionary("", "", "", 0));
  ASSERT_TRUE(LoadDictionary(Path("names.QEF"), Path("links.QEF"), "", 3));
  // With both files gone, a load can succeed only by not reading them, which is what the next call
  // shows.
  std::filesystem::remove(Path("names.QEF"));
  std::filesystem::remove(Path("links.QEF"));
  EXPECT_TRUE(LoadDictionary(Path("names.QEF"), Path("links.QEF"), "", 3));  // the same arguments: not read
  // Only the options differ from the loaded arguments (1 against 3), which is enough to force a
  // read. The failure must leave the installed dictionary in place for the translation below.
  EXPECT_FALSE(LoadDictionary(Path("names.QEF"), Path("links.QEF"), "", 1));  // read, neither opens
  EXPECT_EQ(Trans("abc"), "<a href=\"a.htm\">abc</a>");                      // the old one still links
  // The list reports failure as -1, since 0 is a valid index.
  EXPECT_EQ(AddDictionaryEx(1, "x", Path("names.QEF"), Path("links.QEF"), "", 3), -1);
}

TEST_F(QelTransLinkTest, HostileFormatsAndLongTargetsAreSubstituted) {
  const std::string longPath(2000, 'L');
  linktest::MakeNameBase(Path("long.QEF"), {{"abc", longPath}});
  ASSERT_TRUE(LoadDictionary(Path("long.QEF"), Path("links.QEF"), "", 3));
  // The first %s takes the target, the second the word, and a third finds nothing left and becomes
  // empty. %n and %d are copied as plain text, so a format from a page is never interpreted as a
  // printf format.
  EXPECT_EQ(Trans("abc", "", "%n%s%d%s%s"), "%n" + longPath + "%dabc");
  EXPECT_EQ(Trans("abc", "", "<a href=\"%s\">%s</a>"), "<a href=\"" + longPath + "\">abc</a>");
}

TEST_F(QelTransLinkTest, TheListChoosesTheFirstEntryByIdOrName) {
  // Each add returns the index of its new entry, so the expected values 0 to 4 also fix the order
  // the lookups below depend on.
  ASSERT_EQ(AddDictionaryEx(3, "law", Path("names.QEF"), Path("links.QEF"), "", 3), 0);
  ASSERT_EQ(AddDictionaryEx(7, "tax", Path("names.QEF"), Path("links.QEF"), "", 3), 1);
  ASSERT_EQ(AddDictionaryEx(5, "A", Path("names.QEF"), Path("links.QEF"), "", 3), 2);
  ASSERT_EQ(AddDictionaryEx(5, "B", Path("names.QEF"), Path("links.QEF"), "", 1), 3);
  ASSERT_EQ(AddDictionaryEx(9, "", Path("none.QEF"), Path("links.QEF"), "", 3), 4);  // one base opened
  // Either the id or the name is enough, and the earliest entry wins: entry 0 matches by the name
  // "law" before entry 1 matches by id 7.
  EXPECT_EQ(CChosenDictionary(7, "law").Index(), 0);
  // Names are compared with case, so "Law" finds nothing and the index is -1.
  EXPECT_EQ(CChosenDictionary(-1, "Law").Index(), -1);
  // Entries 2 and 3 share id 5; the earlier one is taken.
  EXPECT_EQ(CChosenDictionary(5, "").Index(), 2);
  // An empty name is matched like any other and finds entry 4, the one added with an empty name.
  EXPECT_EQ(CChosenDictionary(-1, "").Index(), 4);
  ClearAllDictionaryEx();
  EXPECT_EQ(CChosenDictionary(5, "").Get(), nullptr);
  ClearAllDictionaryEx();  // an empty list stays empty
  // Indices start again at 0 after the list is cleared.
  ASSERT_EQ(AddDictionaryEx(5, "B", Path("names.QEF"), Path("links.QEF"), "", 1), 0);
  CChosenDictionary chosen(5, "");
  ASSERT_NE(chosen.Get(), nullptr);
  // Entered with bit 1 the words are upper case: without folding only upper case matches.
  int32_t length = 0;
  // The last argument 0 asks for no case folding, so the lower-case text misses the upper-case
  // entry.
  EXPECT_EQ(chosen.Get()->Match("abc", length, 0), nullptr);
  EXPECT_NE(chosen.Get()->Match("ABC", length, 0), nullptr);
}

// A JYScript string literal of `text`.
std::string Quoted(const std::string& text) {
  // Only quotes and backslashes get a backslash in front; other bytes are copied as they are. Word
  // lists with quoted phrases need this, as do paths that contain backslashes.
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The scan's worked examples as pages: each row one TranslateWordEx call of
// a page that binds it, against dictionaries loaded from bases by AddDictEx.
TEST_F(QelTransLinkTest, PagesLinkAndHighlightAsTheExamplesShow) {
  linktest::MakeNameBase(Path("one.QEF"), {{"中国", "a.htm"}, {"ab", "x.htm"}});
  // The target a.htm is entered twice with b.htm between, so the several-links case also shows
  // that a repeated target is listed once.
  linktest::MakeNameBase(Path("multi.QEF"), {{"中国", "a.htm"}, {"中国", "b.htm"}, {"中国", "a.htm"}});
  struct Case {
    const char* text;
    const char* words;
    int flags;
    const char* params;
    const char* expected;
  };
  // The longer match wins: the three-character list word beats the two-character dictionary word,
  // and the dictionary links where the list word does not fit. In "abcd" the list's "abc" is
  // longer than the dictionary's "ab"; once the whole-word rule refuses it, the text stays plain
  // with no fallback to "ab". Adding 0x200 links inside tags too. The last row shows the two
  // characters as the bytes D6 D0 B9 FA, so these literals must be in GBK.
  const Case cases[] = {
      {"中国人民", "中国人", 31, "DictId=5", "<font color=red>中国人</font>民"},
      {"中国队", "中国人", 31, "DictId=5", "<a href=\"a.htm\">中国</a>队"},
      {"中国", "中国", 31, "DictName=one", "<a href=\"a.htm\">中国</a>"},  // the dictionary wins ties
      {"abcd", "", 31, "DictId=5", "<a href=\"x.htm\">ab</a>cd"},
      {"abcd", "abc", 31, "DictId=5", "abcd"},  // the whole-word rule refuses 'abc'
      {"xabc abcd abc", "abc", 15, "", "xabc abcd <font color=red>abc</font>"},
      {"xabc abcd abc", "abc*", 15, "", "xabc <font color=red>abcd</font> <font color=red>abc</font>"},
      {"hello world foo hello", "\"hello world\" foo", 15, "",
       "<font color=red>hello world</font> <font color=red>foo</font> hello"},
      {"ab cd, ef gh", "\"ab cd\"\"ef gh\"", 15, "", "<font color=red>ab cd</font>, <font color=red>ef gh</font>"},
      {"<img alt=中国>", "", 31, "DictId=5", "<img alt=中国>"},
      {"<img alt=中国>", "", 31 | 0x200, "DictId=5", "<img alt=<a href=\"a.htm\">中国</a>>"},
      {"<b>中国</b>", "中国", 15 | 0x100, "", "<b><font color=red>\xA4\xA4\xB0\xEA</font></b>"},
      {"中国", "", 31, "DictId=6",
       "<a href=\"redirect.jys?name=%D6%D0%B9%FA&url=a%2Ehtm&url=b%2Ehtm\">中国</a>"},
  };
  // Both dictionaries are added once at the top of the page, so the rows can choose between them
  // by id or name.
  std::string page = "[% registerCFunction(\"TranslateWordEx\", \"QelTrans\", \"TranslateWordEx\");"
                     " registerCFunction(\"AddDictEx\", \"QelTrans\", \"AddDictEx\");"
                     " AddDictEx(5, \"one\", " + Quoted(Path("one.QEF")) + ", " + Quoted(Path("links.QEF")) + ");"
                     " AddDictEx(6, \"multi\", " + Quoted(Path("multi.QEF")) + ", " + Quoted(Path("links.QEF")) + ");";
  std::string expected;
  // The page and its expected output grow together, one bar-ended field for each row, so a single
  // request checks the whole table and the fields of a mismatch line up with the rows.
  for (const Case& c : cases) {
    page += " write(TranslateWordEx(" + Quoted(c.text) + ", " + Quoted(c.words) + ", " + std::to_string(c.flags) +
            ", " + Quoted(c.params) + ")); write(\"|\");";
    expected += std::string(c.expected) + "|";
  }
  // One argument, or an Integer as the second: an empty String.
  page += " write(TypeName(TranslateWordEx(\"中国\"))); write(TranslateWordEx(\"中国\", 5)); write(\"|\"); %]";
  expected += "String|";
  EXPECT_EQ(Serve(page), expected);
}

// Occurrence i_c of a highlighted word in anchor mode.
std::string Anchor(int i, int c, const std::string& word, const std::string& prev = "前一个",
                   const std::string& next = "后一个") {
  // The back link goes to c - 1 and the forward link to c + 1 whether or not such an occurrence
  // exists. Occurrence 0 therefore points back to _-1, which is what the closing page has to undo.
  const std::string name = "QEL" + std::to_string(i) + "_";
  return "<a name=" + name + std::to_string(c) + "></a><a href=#" + name + std::to_string(c - 1) + ">" + prev +
         "</a><font color=red>" + word + "</font><a href=#" + name + std::to_string(c + 1) + ">" + next + "</a>";
}

// A document numbered over two pages, the counter marker carried from the
// first to the second, then a closing page over the first page's text.
TEST_F(QelTransLinkTest, AnchorsGoOnAcrossRequests) {
  const std::string bind = "[% registerCFunction(\"TranslateWordEx\", \"QelTrans\", \"TranslateWordEx\");";
  const std::string first = Serve(bind + " write(TranslateWordEx(\"abc x abc def\", \"abc def\", 64)); %]");
  const std::string body = Anchor(0, 0, "abc") + " x " + Anchor(0, 1, "abc") + " " + Anchor(1, 0, "def");
  // The marker holds the next number for each list word, in list order: two occurrences of "abc"
  // and one of "def" give <!2,1>.
  ASSERT_EQ(first, "<!2,1>" + body);
  const std::string marker = first.substr(0, first.find('>') + 1);

  // Numbering resumes from the marker: "abc" becomes 0_2 and "def" 1_1, and the new marker counts
  // them as <!3,2>. Prev and Next replace the default link labels.
  const std::string second = Serve(bind + " write(TranslateWordEx(\"abc def\", \"abc def\", 64, \"StartTag=" + marker +
                                   "&Prev=up&Next=down\")); %]");
  EXPECT_EQ(second, "<!3,2>" + Anchor(0, 2, "abc", "up", "down") + " " + Anchor(1, 1, "def", "up", "down"));

  // EndTag gives the final totals, here three of "abc" and one of "def". The body can stand in the
  // script literal without Quoted because it contains neither quotes nor backslashes.
  const std::string closing =
      Serve(bind + " write(TranslateWordEx(\"" + body + "\", \"abc def\", 64, \"EndTag=<!3,1>\")); %]");
  std::string expected = body;
  // With totals 3 and 1 the valid numbers are 0 to 2 for "abc" and only 0 for "def". Links to
  // 0_-1, 1_-1 and 1_1 thus lead nowhere and shrink to their labels, while the link to 0_2 stays.
  const std::pair<std::string, std::string> dangling[] = {{"<a href=#QEL0_-1>前一个</a>", "前一个"},
                                                          {"<a href=#QEL1_-1>前一个</a>", "前一个"},
                                                          {"<a href=#QEL1_1>后一个</a>", "后一个"}};
  for (const auto& [link, label] : dangling) {
    const size_t at = expected.find(link);
    // Guards the replace below and would show that Anchor and this table no longer agree.
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, link.size(), label);
  }
  EXPECT_EQ(closing, expected);
  EXPECT_NE(closing.find("<a href=#QEL0_2>后一个</a>"), std::string::npos);  // abc goes on to _2
}

// Eight threads translate while a ninth loads two dictionaries in turn:
// each output is that of one of them.
TEST_F(QelTransLinkTest, TranslationsGoOnWhileTheDictionaryIsReplaced) {
  linktest::MakeNameBase(Path("other.QEF"), {{"abc", "b.htm"}});
  ASSERT_TRUE(LoadDictionary(Path("names.QEF"), Path("links.QEF"), "", 3));
  std::atomic<bool> stop{false};
  // Counted in the threads and checked once after the join, so a mismatch does not flood the
  // report.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        const std::string out = Trans("x abc y", "y");
        // Either target is right, since a load may fall between any two calls. The highlighted "y"
        // must be there both times because the word list belongs to the call and not to the
        // dictionary.
        if (out != "x <a href=\"a.htm\">abc</a> <font color=red>y</font>" &&
            out != "x <a href=\"b.htm\">abc</a> <font color=red>y</font>")
          ++wrong;
      }
    });
  // Starts with other.QEF because names.QEF is already loaded. Alternating makes the arguments
  // differ from the previous load every time, so none of the twenty calls returns early without
  // replacing the dictionary.
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(LoadDictionary(Path(i % 2 ? "names.QEF" : "other.QEF"), Path("links.QEF"), "", 3));
  stop = true;
  // The threads use `stop` and `wrong` by reference, so they must have ended before the count is
  // final and before these locals go away.
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
