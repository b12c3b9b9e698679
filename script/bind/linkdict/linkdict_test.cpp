// Loading a link dictionary from its two bases, the callers' word lists and
// formats, and the linking scan under both sets of rules.
#include "script/bind/linkdict/linkdict.h"

#include <gtest/gtest.h>

#include <memory>

#include "dbman/manager/dbmanage.h"
#include "platform/testsupport.h"
#include "script/bind/linkdict/linkbases_test_util.h"

namespace {

// The two sets differ in the page name of the several-links format, so an expected text also shows
// which set was used.
const LinkFormats PLUGIN_FORMATS = {"<a href=\"%s\">%s</a>", "<a href=\"redirect.jys?%s\">%s</a>",
                                    "<font color=red>%s</font>"};
const LinkFormats ENGINE_FORMATS = {"<a href=\"%s\">%s</a>", "<a href=\"redirect.jy?%s\">%s</a>",
                                    "<font color=red>%s</font>"};

// Covers missing and surplus arguments, a doubled '%' and a '%' at the very end.
TEST(LinkFormatTest, CallerFormatsAreFilledBySubstitution) {
  const std::string two[2] = {"T", "M"};
  struct Row {
    const char* format;
    size_t count;
    const char* expected;
  } rows[] = {
      {"<a href=\"%s\">%s</a>", 2, "<a href=\"T\">M</a>"},
      {"%n%s%d%s%s", 2, "%nT%dM"},  // other conversions stay as written, a third %s is empty
      {"100%% %s", 1, "100% T"},
      {"%s%", 2, "T%"},
      {"%s and %s", 0, " and "},
  };
  for (const Row& row : rows) EXPECT_EQ(FillFormat(row.format, two, row.count), row.expected) << row.format;
  // The argument is far longer than the 64 spare bytes FillFormat reserves, so the output has to
  // grow and must still be complete.
  const std::string big[2] = {std::string(2000, 't'), "m"};
  EXPECT_EQ(FillFormat("<%s|%s>", big, 2), "<" + big[0] + "|m>");
}

// A dictionary built by hand: word -> links.
std::unique_ptr<LinkDictionary> Dictionary(WordTrie::Flavour flavour,
                                           const std::vector<std::pair<const char*, std::vector<const char*>>>& words) {
  auto dictionary = std::make_unique<LinkDictionary>(flavour);
  for (const auto& [word, links] : words) {
    // Insert uses its options only to fold characters. The folding must agree with that of the
    // later lookup, or the stored keys and the looked-up codes would differ. An empty list of
    // links leaves a word without any.
    auto* node = static_cast<LinkDictionary*>(dictionary->Insert(word, 3));
    for (const char* link : links) node->AddLink(link);
  }
  return dictionary;
}

// Runs the whole path of a caller: a trie for the listed words, filled by EnterWordList, then
// LinkText with the formats that belong to the rules. The listed words take the flavour of the
// dictionary, or TRIE_FULL without one.
std::string Link(const LinkDictionary* dictionary, const char* text, const std::string& list, LinkRules rules,
                 const std::string& separators = " ,;") {
  WordTrie words(dictionary ? dictionary->GetFlavour() : WordTrie::TRIE_FULL);
  EnterWordList(words, list, separators, 7, rules);
  return LinkText(text, dictionary, words, rules == LINK_PLUGIN ? PLUGIN_FORMATS : ENGINE_FORMATS, 7, rules);
}

// Each row gives "abc" its own links. The rows cover a match inside a longer word, case folding
// with the text's own spelling kept, one link against several, the encoding of several, and tags,
// whose attributes must stay untouched.
TEST(LinkTextTest, DictionaryLinksUnderThePluginRules) {
  struct Row {
    std::vector<const char*> links;
    const char* text;
    const char* expected;
  } rows[] = {
      {{"a.htm"}, "xx abc yy", "xx <a href=\"a.htm\">abc</a> yy"},
      {{"a.htm"}, "xx abcd yy", "xx <a href=\"a.htm\">abc</a>d yy"},
      {{"a.htm"}, "XX ABC", "XX <a href=\"a.htm\">ABC</a>"},
      {{"p1", "p2"}, "abc", "<a href=\"redirect.jys?name=abc&url=p1&url=p2\">abc</a>"},
      {{"p1", "p1"}, "abc", "<a href=\"redirect.jys?name=abc&url=p1\">abc</a>"},
      {{"pq", "p"}, "abc", "<a href=\"redirect.jys?name=abc&url=pq\">abc</a>"},
      {{"a b/c"}, "abc", "<a href=\"a b/c\">abc</a>"},
      {{"a b/c", "d"}, "abc", "<a href=\"redirect.jys?name=abc&url=a+b%2Fc&url=d\">abc</a>"},
      {{""}, "abc", "<a href=\"abc\">abc</a>"},  // an empty path links the word to itself
      {{}, "abc", "abc"},
      {{"a.htm"}, "<img alt=abc>", "<img alt=abc>"},
      {{"a.htm"}, "<b>abc</b>", "<b><a href=\"a.htm\">abc</a></b>"},
      {{"a.htm"}, "nothing here", "nothing here"},
  };
  for (const Row& row : rows) {
    auto dictionary = Dictionary(WordTrie::TRIE_FULL, {{"abc", row.links}});
    EXPECT_EQ(Link(dictionary.get(), row.text, "", LINK_PLUGIN), row.expected) << row.text;
  }
}

// Without a dictionary only highlighting can happen. In the row with two adjoining phrases,
// erasing the first moves the second quote mark to the same index, where the search has to find
// it.
TEST(LinkTextTest, ListedWordsUnderThePluginRules) {
  struct Row {
    const char* list;
    const char* text;
    const char* expected;
  } rows[] = {
      {"\"red car\" blue", "a red car and blue sky",
       "a <font color=red>red car</font> and <font color=red>blue</font> sky"},
      {"blu", "blue", "blue"},  // would end inside a word
      {"blu*", "a blue sky", "a <font color=red>blue</font> sky"},
      {"\"a b\"\"c d\"", "a b, c d", "<font color=red>a b</font>, <font color=red>c d</font>"},
      {"中国", "我爱中国。", "我爱<font color=red>中国</font>。"},
      {"\"red car", "red car", "red car"},  // the open phrase is "red car ,;"
      {"", "abc", "abc"},
  };
  for (const Row& row : rows) EXPECT_EQ(Link(nullptr, row.text, row.list, LINK_PLUGIN), row.expected) << row.list;
  // Ties go to the dictionary; a longer listed word wins and hides the link.
  auto dictionary = Dictionary(WordTrie::TRIE_FULL, {{"abc", {"a.htm"}}});
  EXPECT_EQ(Link(dictionary.get(), "abc", "abc", LINK_PLUGIN), "<a href=\"a.htm\">abc</a>");
  // The listed phrase covers seven bytes and the dictionary word three, so the phrase is taken and
  // "abc" gets no link.
  EXPECT_EQ(Link(dictionary.get(), "abc def", "\"abc def\"", LINK_PLUGIN), "<font color=red>abc def</font>");
}

TEST(LinkTextTest, TheEngineRules) {
  auto dictionary = Dictionary(WordTrie::TRIE_SIMPLE, {{"abc", {"p", "p"}}, {"xyz", {""}}});
  // The same path twice stays twice here; the plug-in rules would leave out the second.
  EXPECT_EQ(Link(dictionary.get(), "abc", "", LINK_ENGINE), "<a href=\"redirect.jy?name=abc&url=p&url=p\">abc</a>");
  // The empty path is passed on as the target, where the plug-in rules would put the matched word.
  EXPECT_EQ(Link(dictionary.get(), "xyz", "", LINK_ENGINE), "<a href=\"\">xyz</a>");
  EXPECT_EQ(Link(nullptr, "a b", "a,,b", LINK_ENGINE, ","), "<font color=red>a</font> <font color=red>b</font>");
  // Without separators the engine rules form no pieces at all, so not even the whole list is
  // entered as one word.
  EXPECT_EQ(Link(nullptr, "a b", "a,,b", LINK_ENGINE, ""), "a b");
  // No separate pass for quoted phrases: the whole separators text joins the pieces.
  EXPECT_EQ(Link(nullptr, "red car", "\"red car\"", LINK_ENGINE, " "), "<font color=red>red car</font>");
  // The default separators " ,;" split the list at its space, but the pieces are joined again with
  // all three characters. The entered word is therefore "red ,;car", which the next check finds.
  EXPECT_EQ(Link(nullptr, "red car", "\"red car\"", LINK_ENGINE), "red car");
  EXPECT_EQ(Link(nullptr, "red ,;car", "\"red car\"", LINK_ENGINE), "<font color=red>red ,;car</font>");
}

// The trie work of a linking scan grows with the text, even for a listed
// word of twenty '*'.
TEST(LinkTextTest, ManyStarsCostLinearTime) {
  WordTrie words;
  // The list holds no separator, so the twenty stars form one word and a chain of twenty nodes,
  // the case in which star runs nest deepest.
  EnterWordList(words, std::string(20, '*'), " ", 7, LINK_PLUGIN);
  uint64_t steps[2];
  // Sizes ten times apart (kept small for the sanitizers; the bench runs megabytes).
  for (size_t size : {size_t(32) << 10, size_t(320) << 10}) {
    std::string text;
    while (text.size() < size) text += "中文的文本，一些ASCII words 和<b>标记</b>。\r\n";
    // The counter adds up over all matches of this thread, so only the difference belongs to this
    // scan.
    const uint64_t before = WordTrie::StepsOfThisThread();
    LinkText(text.c_str(), nullptr, words, PLUGIN_FORMATS, 7, LINK_PLUGIN);
    // The comparison serves as the index: 0 for the small text, 1 for the large one.
    steps[size == (size_t(320) << 10)] = WordTrie::StepsOfThisThread() - before;
  }
  // Ten times the text should cost about ten times the steps, and 12 leaves some slack. Quadratic
  // growth would give about a hundred times.
  EXPECT_LT(steps[1], 12 * steps[0]) << steps[0] << " " << steps[1];
}

class LinkBaseTest : public qeltest::TempDirTest {};

TEST_F(LinkBaseTest, BothBasesFillOneDictionary) {
  // The third row has no word, so its link must not enter the dictionary.
  linktest::MakeNameBase(Path("names.QEF"), {{"张三", "zs.htm"}, {"ABC", "abc.htm"}, {"", "none.htm"}});
  // The list has capitals and an empty piece between two semicolons; the second record repeats a
  // word of the first to show that links gather.
  linktest::MakeLinkBase(Path("links.QEF"), {"别名", "英文"},
                         {{"l1.htm", "Abc,北京;;上海", "京城", "Beijing"}, {"l2.htm", "北京", "", ""}});
  int opened = 0;
  // The caller owns the returned dictionary, hence the smart pointer. The list of extra fields has
  // an empty piece too, which must not be taken for a field name.
  std::unique_ptr<LinkDictionary> dictionary(BuildLinkDictionary(Path("names.QEF"), Path("links.QEF"),
                                                                 "别名;,英文", 3, WordTrie::TRIE_FULL, opened));
  EXPECT_EQ(opened, 2);
  auto links = [&](const char* word) {
    int32_t length = 0;
    auto* node = static_cast<const LinkDictionary*>(dictionary->Match(word, length, 3));
    std::string all;
    // Match also reports a word that is only the beginning of the text asked for. Requiring the
    // full length keeps such a shorter word from passing as the one looked up.
    if (node && length == int32_t(strlen(word)))
      for (const std::string& link : node->Links()) all += link + "|";
    return all;
  };
  EXPECT_EQ(links("张三"), "zs.htm|");
  EXPECT_EQ(links("abc"), "abc.htm|l1.htm|");  // lower-cased, both bases
  EXPECT_EQ(links("北京"), "l1.htm|l2.htm|");
  EXPECT_EQ(links("上海"), "l1.htm|");
  EXPECT_EQ(links("京城"), "l1.htm|");
  EXPECT_EQ(links("beijing"), "l1.htm|");
  // Both tables must be closed again once the dictionary is built.
  EXPECT_EQ(dbManage.OpenTableCount(), 0u);

  std::unique_ptr<LinkDictionary> half(
      BuildLinkDictionary(Path("names.QEF"), Path("missing.QEF"), "", 3, WordTrie::TRIE_FULL, opened));
  // The count starts anew in each call, so the 2 from before does not carry over; only the name
  // base was opened.
  EXPECT_EQ(opened, 1);
  std::unique_ptr<LinkDictionary> none(
      BuildLinkDictionary(Path("x.QEF"), Path("y.QEF"), "", 3, WordTrie::TRIE_FULL, opened));
  EXPECT_EQ(opened, 0);
  // Even with neither base opened the result is a dictionary, not null, and it is empty.
  EXPECT_EQ(none->ChildCount(), 0);
}

}  // namespace
