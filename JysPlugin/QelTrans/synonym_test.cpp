// Search keys of a field, the synonym table built from a group file, the
// expansion of expressions, the script functions and the extension stop,
// also through pages the page host serves.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "JysPlugin/QelTrans/dbftestfiles.h"
#include "JysPlugin/QelTrans/synexpr.h"
#include "JysPlugin/QelTrans/synscript.h"
#include "JysPlugin/QelTrans/syntable.h"
#include "platform/host/servepage_test_util.h"
#include "platform/isapi.h"

// Checks the search-key functions, the synonym table and what is built on it, from direct calls up
// to script functions and served pages. The table is shared by the whole process, so the synonym
// fixture clears it before and after each test and writes a fresh group file. Tests then build the
// table from that file and compare widened keys or rewritten expressions with literal text. Some
// overwrite the file after the build, because a lookup reads the group text from it again.
extern "C" BOOL TerminateExtension(DWORD);

namespace {

std::string Root(const TestFolder& folder) {
  std::string root = folder.Path("");
  root.pop_back();
  return root;
}

// Takes ownership of the block: the text is copied before the free. A null result becomes
// "(null)", so it shows up as a failed comparison instead of a crash.
std::string Take(char* block) {
  std::string text = block ? block : "(null)";
  std::free(block);
  return text;
}

std::string Keys(const std::string& text, const std::string& field, int32_t number) {
  return Take(GetFldSearchKeyValue(text.c_str(), field.c_str(), number));
}
// The defaults ask for keys without regard to field, so most tests name just the text.
std::string SynKeys(const std::string& text, const std::string& field = "", int32_t number = -1) {
  return Take(GetFldKeyValueWithSyn(text.c_str(), field.c_str(), number));
}
std::string Rewrite(const std::string& expression) { return Take(TransExprValueWithSyn(expression.c_str())); }

struct KeyCase {
  const char* text;
  const char* field;
  int32_t number;
  const char* keys;
};

TEST(SearchKeys, TheKeysOfAFieldInAnExpression) {
  // A term without a qualifier belongs to whichever field is asked for, so "A/fld=2 B" gives "A B"
  // for field 2 but "B" for field 3. A qualifier list matches by name or by number. The blank
  // before a dropped qualified term stays, hence "A " in one row, while the closing blank of "A B
  // " goes.
  const KeyCase cases[] = {
      {"A and B sub C", "title", -1, "A B"},
      {"sub (C or D) A", "title", -1, "A"},
      {"A near/5 B", "title", -1, "A B"},
      {"( A or B )", "title", -1, "A B"},
      {"A/fld=2 B", "title", 2, "A B"},
      {"A/fld=2 B", "title", 3, "B"},
      {"A/FLD=2 B", "title", 2, "A B"},
      {"A/FLD=2 B", "title", 3, "B"},
      {"A/fld=title,2 B", "title", 5, "A B"},
      {"A/fld=title,2 B", "body", 2, "A B"},
      {"A/fld=title2 B", "title", 2, "B"},
      {"A/fld=1 B/fld=2", "title", 2, "B"},
      {"A/fld=1 B/fld=2", "title", 1, "A "},
      {"A/fld=1 B/fld=2", "title", -1, "A B"},
      {"#1=A #2=B", "title", 2, "B"},
      {"#1=A #2=B", "title", -1, "A B"},
      {"\"A and B\"", "title", -1, "\"A and B\""},
      {"A B ", "title", -1, "A B"},
      {"A,B", "title", -1, "A B"},
      {"", "title", -1, ""},
      // An operator word counts only where a word begins.
      {"brand and X", "title", -1, "brand X"},
      {"A xor B pre C", "title", -1, "A B C"},
      {"(A OR B) and C", "title", -1, "A B C"},
  };
  for (const KeyCase& c : cases)
    EXPECT_EQ(Keys(c.text, c.field, c.number), c.keys) << c.text << " / " << c.field << " / " << c.number;
}

// The operator words go in one pass; it must agree with removing the first
// operator again and again, quotes and suffixes included.
TEST(SearchKeys, OperatorRemovalAgreesWithRepeatedSearches) {
  const unsigned seed = std::random_device{}();
  // The seed differs from run to run, so it is attached to failure messages to let a failing text
  // be produced again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // The pieces are joined without separators, so words also meet quotes, slashes and each other.
  // Parentheses and excluded clauses are left out because the model below does not handle them.
  const char* const pieces[] = {"and", "OR", "xor", "Pre", "near/5", "near/\"x", "a", "b", "\"", " ",
                                ",",   "brand", "x\"y", "or/", "andor", "  "};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = random() % 12; n >= 0; --n) text += pieces[random() % (sizeof pieces / sizeof *pieces)];
    std::string model = text;
    while (std::optional<OperatorMatch> m = FindFirstOperator(model, 0)) model.erase(m->offset, m->length);
    // The closing blank goes before commas become blanks, and the order shows: "a," ends as "a ",
    // whereas "a " ends as "a".
    if (!model.empty() && model.back() == ' ') model.pop_back();
    for (char& c : model)
      if (c == ',') c = ' ';
    ASSERT_EQ(ReduceToTerms(text), model) << "[" << text << "]";
  }
}

// With 10,000 qualifiers on a 64 KiB stack there are fewer than 7 bytes for each, so a version
// that recursed once per qualifier would overflow.
TEST(SearchKeys, TenThousandQualifiersOnASmallStack) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 10000; ++i) {
    text += (i ? " T" : "T") + std::to_string(i) + "/fld=1";
    expected += (i ? " T" : "T") + std::to_string(i);
  }
  // Carries input and result through the single pointer a thread function receives. It lives in
  // this frame, so the thread must be joined before the test returns.
  struct Job {
    const std::string* text;
    std::string keys;
  } job{&text, ""};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  j->keys = ExtractFieldKeys(*j->text, "title", 1);
                  return nullptr;
                },
                &job),
            0);
  // The join also makes the thread's write to the keys visible to the comparison below.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.keys, expected);
}

// A group file: one record per group, field 0 the terms, field 1 a note.
Bytes Groups(const std::vector<std::pair<bool, std::string>>& records) {
  std::vector<Bytes> rows;
  for (const auto& [deleted, terms] : records) {
    std::string row = deleted ? "*" : " ";
    row += terms;
    // The flag byte and the 60 bytes of TERMS fill positions 0 to 60, so the note starts at 61 and
    // the row is 1 + 60 + 4 = 65 bytes long, the record length passed below. Longer terms would be
    // cut here.
    row.resize(61, ' ');
    row += "note";
    rows.push_back(Text(row));
  }
  return MakeTable(0x03, {{"TERMS", 'C', 0, 60, 0}, {"NOTE", 'C', 0, 4, 0}}, 65, rows);
}

// Gives each test the same seven records. They include a term found in two groups, a doubled
// blank, groups of a single term and a deleted record, and the tests rely on these positions and
// spacings.
class SynonymTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearHashTab();
    m_groups = m_folder.Write("groups.dbf", Groups({{false, "X A Y"},
                                                    {false, "P Q  R"},
                                                    {false, "T3 common"},
                                                    {false, "E"},
                                                    {true, "DEL"},
                                                    {false, "F6"},
                                                    {false, "common S7"}}));
  }
  void TearDown() override { ClearHashTab(); }
  TestFolder m_folder;
  std::string m_groups;
};

TEST_F(SynonymTest, KeysWidenedByTheirGroups) {
  EXPECT_EQ(SynKeys("A and B"), "A B");  // no table yet
  ASSERT_TRUE(CreateSynHashTable(m_groups.c_str(), 0));
  // A brings in its whole group in file order, while B has no group and stays as it is.
  EXPECT_EQ(SynKeys("A and B"), "X A Y B");
  EXPECT_EQ(SynKeys("R"), "P Q  R");       // the group as it was read
  EXPECT_EQ(SynKeys("common"), "T3 common");  // the earliest record
  EXPECT_EQ(SynKeys("DEL"), "DEL");           // a deleted group is unused
  // The field is applied before widening: A is dropped for field 3, so its group does not appear.
  EXPECT_EQ(SynKeys("A/fld=2 B", "", 3), "B");
  EXPECT_EQ(SynKeys(""), "");

  // The table keeps record numbers: a group emptied later reads as empty.
  m_folder.Write("groups.dbf", Groups({{false, "X A Y"}, {false, ""}, {false, ""}, {false, ""}}));
  EXPECT_EQ(SynKeys("Q"), "");
  // Q was in the second record, which is blank now, so it widens to nothing; the separator before
  // B remains.
  EXPECT_EQ(SynKeys("Q B"), " B");
  ClearHashTab();
  EXPECT_EQ(SynKeys("A and B"), "A B");
}

TEST_F(SynonymTest, ExpressionsRewrittenWithTheGroups) {
  EXPECT_EQ(Rewrite("A and B"), "A and B");
  ASSERT_TRUE(CreateSynHashTable(m_groups.c_str(), 0));
  EXPECT_EQ(Rewrite("A and B"), "X,A,Y and B");
  // Blanks in a group turn into commas one for one, so the doubled blank in "P Q  R" gives two
  // commas. A quoted term is left as it is.
  EXPECT_EQ(Rewrite("(A or R) and \"F6\""), "(X,A,Y or P,Q,,R) and \"F6\"");
  // Whole terms only: the A inside BA stays.
  EXPECT_EQ(Rewrite("BA and A"), "BA and X,A,Y");
  // The group takes the place of the term alone, so the qualifier follows the last member.
  EXPECT_EQ(Rewrite("A/fld=2 common"), "X,A,Y/fld=2 T3,common");
  // A group that is blank leaves its term as it was.
  m_folder.Write("groups.dbf", Groups({{false, "   "}}));
  EXPECT_EQ(Rewrite("A and B"), "A and B");
}

// The file has two fields, so 0 and 1 are the valid numbers. After five refused builds the first
// table must still answer.
TEST_F(SynonymTest, FailedBuildsKeepThePreviousTable) {
  ASSERT_TRUE(CreateSynHashTable(m_groups.c_str(), 0));
  const std::string other = m_folder.Write("other.dbf", Groups({{false, "M A N"}}));
  const std::string empty = m_folder.Write("empty.dbf", Groups({}));
  EXPECT_FALSE(CreateSynHashTable(other.c_str(), 2));   // the field count
  EXPECT_FALSE(CreateSynHashTable(other.c_str(), -1));
  EXPECT_FALSE(CreateSynHashTable(empty.c_str(), 0));
  EXPECT_FALSE(CreateSynHashTable(m_folder.Path("none.dbf").c_str(), 0));
  EXPECT_FALSE(CreateSynHashTable(nullptr, 0));
  EXPECT_EQ(SynKeys("A"), "X A Y");
  ASSERT_TRUE(CreateSynHashTable(other.c_str(), 1));
  EXPECT_EQ(SynKeys("note"), "note");  // the note field: its one term, its own group
  ASSERT_TRUE(CreateSynHashTable(other.c_str(), 0));
  // A successful build replaces the table as a whole, so A now answers with the other file's
  // group.
  EXPECT_EQ(SynKeys("A"), "M A N");
}

// A key length is kept in one byte, so 255 is the longest term that can be found. Longer ones come
// back unwidened.
TEST_F(SynonymTest, LongTermsAreLeftOut) {
  const std::string t255(255, 'a'), t256(256, 'b'), t300(300, 'c');
  std::vector<Bytes> rows;
  for (const std::string& t : {t255, t256, t300}) rows.push_back(Text(" " + t + " Z"));
  // The record is the flag byte plus a field of 316 bytes, which the descriptor gives as 60 + 1 *
  // 256.
  const std::string path = m_folder.Write("long.dbf", MakeTable(0x03, {{"T", 'C', 0, 60, 1}}, 1 + 316, rows));
  ASSERT_TRUE(CreateSynHashTable(path.c_str(), 0));
  EXPECT_EQ(SynKeys(t255), t255 + " Z");
  EXPECT_EQ(SynKeys(t256), t256);
  // 300 cut to one byte is 44, so a table that stored the shortened length would wrongly match
  // these 44 letters.
  EXPECT_EQ(SynKeys(std::string(44, 'c')), std::string(44, 'c'));
}

TEST_F(SynonymTest, WideGroupFieldsAreReadAsGbk) {
  Bytes wide;
  // Writes each UTF-16 unit low byte first. The six units take 12 bytes and are padded with zeros
  // to 16, the size of eight wide characters; with the flag byte the record has 17.
  for (char16_t c : std::u16string(u"电脑 计算机")) wide.push_back(uint8_t(c)), wide.push_back(uint8_t(c >> 8));
  wide.resize(16, 0);
  const std::string path =
      m_folder.Write("wide.dbf", MakeTable(0x03, {{"W", 'U', 0, 8, 0}}, 17, {Cat({Text(" "), wide})}));
  ASSERT_TRUE(CreateSynHashTable(path.c_str(), 0));
  EXPECT_EQ(SynKeys("计算机"), "电脑 计算机");
  EXPECT_EQ(Rewrite("电脑 and X"), "电脑,计算机 and X");
}

TEST_F(SynonymTest, LookupsGoOnWhileTheTableIsRebuilt) {
  const std::string first = m_folder.Write("first.dbf", Groups({{false, "X A Y"}}));
  // A sits in the second record here but in the first of the other file. A reader that paired the
  // old table's record number with this file would get "Q", which the check counts as wrong.
  const std::string second = m_folder.Write("second.dbf", Groups({{false, "Q"}, {false, "P A Q"}}));
  ASSERT_TRUE(CreateSynHashTable(first.c_str(), 0));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string keys = SynKeys("A");
        // Plain "A" counts as wrong too, so a moment without a table during a rebuild would be
        // noticed.
        if (keys != "X A Y" && keys != "P A Q") ++wrong;
      }
    });
  }
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(CreateSynHashTable((i % 2 ? first : second).c_str(), 0));
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Script functions called as the engine calls them.
struct Call {
  std::vector<ScriptVariant> values;
  ScriptVariant result{};
  std::vector<ScriptVariant*> pointers;
  Call& Str(const char* s) {
    ScriptVariant v{};
    v.type = 5;
    v.u.s = const_cast<char*>(s);
    values.push_back(v);
    return *this;
  }
  Call& Int(int32_t i) {
    ScriptVariant v{};
    v.type = 2;
    v.u.i = i;
    values.push_back(v);
    return *this;
  }
  std::string Run(NativeFunction function) {
    // Pointers are taken here and not while arguments are added, because a growing vector moves
    // its elements.
    pointers.clear();
    for (ScriptVariant& v : values) pointers.push_back(&v);
    // A null pointer closes the list and is not part of the count passed on.
    pointers.push_back(nullptr);
    result = ScriptVariant{};
    function(int32_t(values.size()), pointers.data(), &result, nullptr);
    // The prefix keeps a number apart from a text: "I0" is the integer 0, while "S" is an empty
    // string. The text is copied before the result is freed.
    std::string shown = result.type == 2 ? "I" + std::to_string(result.u.i)
                        : result.type == 5 ? "S" + std::string(result.u.s)
                                           : "T" + std::to_string(result.type);
    result.Free();
    return shown;
  }
};

TEST_F(SynonymTest, ScriptFunctionsTakeTheirArguments) {
  EXPECT_EQ(Call().Str("A and B").Str("").Run(GetFldKey), "I0");
  // A number given as a string is refused here, whereas the table builder further down accepts one
  // and uses field 0.
  EXPECT_EQ(Call().Str("A and B").Str("").Str("1").Run(GetFldKey), "I0");
  EXPECT_EQ(Call().Int(1).Str("").Int(1).Run(GetFldKey), "I0");
  // Arguments beyond the third are ignored.
  EXPECT_EQ(Call().Str("A and B").Str("").Int(-1).Str("more").Run(GetFldKey), "SA B");
  EXPECT_EQ(Call().Str("").Str("").Int(-1).Run(GetFldKey), "S");
  EXPECT_EQ(Call().Str("A").Str("").Run(GetSynFldKey), "I0");
  EXPECT_EQ(Call().Run(TransExprSyn), "I0");
  EXPECT_EQ(Call().Int(3).Run(TransExprSyn), "I0");
  EXPECT_EQ(Call().Run(CreateSynTable), "I0");
  EXPECT_EQ(Call().Str(m_groups.c_str()).Run(CreateSynTable), "I1");
  EXPECT_EQ(Call().Str("A").Str("").Int(-1).Run(GetSynFldKey), "SX A Y");
  EXPECT_EQ(Call().Str(m_groups.c_str()).Int(1).Run(CreateSynTable), "I1");
  // The table was just built from the note field, so A has no group in it.
  EXPECT_EQ(Call().Str("A").Str("").Int(-1).Run(GetSynFldKey), "SA");
  EXPECT_EQ(Call().Str(m_groups.c_str()).Str("1").Run(CreateSynTable), "I1");  // field 0
  EXPECT_EQ(Call().Str("A and B").Run(TransExprSyn), "SX,A,Y and B");
  EXPECT_EQ(Call().Str(m_groups.c_str()).Int(9).Run(CreateSynTable), "I0");
}

TEST_F(SynonymTest, TheStopFreesTheTableAndTheNextBuildWorks) {
  EXPECT_TRUE(TerminateExtension(0));  // nothing built: nothing to free
  ASSERT_TRUE(CreateSynHashTable(m_groups.c_str(), 0));
  EXPECT_TRUE(TerminateExtension(2));
  // After the stop, lookups return their terms unchanged, as they do before the first build.
  EXPECT_EQ(SynKeys("A"), "A");
  EXPECT_EQ(Rewrite("A"), "A");
  ASSERT_TRUE(CreateSynHashTable(m_groups.c_str(), 0));
  EXPECT_EQ(SynKeys("A"), "X A Y");
}

TEST_F(SynonymTest, PagesBuildAndUseTheTable) {
  // The stream is a temporary, so the page is flushed and closed at the end of this statement,
  // before it is served.
  std::ofstream(m_folder.Path("page.jy"), std::ios::binary)
      << "[% registerCFunction(\"CreateSynTable\", \"QelTrans\", \"CreateSynTable\");"
         " registerCFunction(\"GetSynFldKey\", \"QelTrans\", \"GetSynFldKey\");"
         " registerCFunction(\"TransExprSyn\", \"QelTrans.dll\", \"TransExprSyn\");"
         " registerCFunction(\"GetFldKey\", \"QelTrans\", \"GetFldKey\");"
         " write(CreateSynTable(\"" + m_groups + "\", 0)); write(\"|\");"
         " write(GetSynFldKey(\"A and B\", \"\", -1)); write(\"|\");"
         " write(TransExprSyn(\"A and B\")); write(\"|\");"
         " write(GetFldKey(\"A/fld=2 B\", \"\", 3)); write(\"|\");"
         " write(GetFldKey(\"A\", \"\")); write(\"|\");"
         " write(CreateSynTable(\"" + m_groups + "\", 2)); write(GetSynFldKey(\"A\", \"\", -1)); %]";
  // The last two writes have no bar between them: "0" is the refused build for field 2, and "X A
  // Y" directly after it shows that the earlier table still answers.
  EXPECT_EQ(qeltest::ServeOnce(Root(m_folder), std::string(".jy=") + QEL_ENGINE_LIBRARY + "\n", "/site/page.jy"),
            "1|X A Y B|X,A,Y and B|B|0|0X A Y");
}

TEST(QelTransExtension, EveryRequestGetsTheAboutPage) {
  TestFolder folder;
  std::set<std::string> bodies;
  // The addresses differ in path, depth and query; collecting the bodies in a set proves them
  // identical when one entry is left.
  for (const char* url : {"/site/x.qtr", "/site/about.qtr?a=1&b=2", "/site/deep/path.qtr?q"}) {
    const std::string body =
        qeltest::ServeOnce(Root(folder), std::string(".qtr=") + QELTRANS_LIBRARY + "\n", url);
    EXPECT_EQ(body.rfind("<html><body><center><br>", 0), 0u) << body;
    EXPECT_NE(body.find("</center><br></body></html>"), std::string::npos) << body;
    bodies.insert(body);
  }
  EXPECT_EQ(bodies.size(), 1u);
}

}  // namespace
