// The news modules in pages over news files of a scratch folder: contents
// of the three formats, copies and taken-out items, the parsing defaults
// and ranges, merging by item or index, and the file operations.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/testsupport.h"
#include "script/bind/qelholders.h"
#include "script/bind/toolholders.h"
#include "script/engine/function.h"
#include "script/engine/modules.h"
#include "script/engine/pagerun.h"
#include "script/lib/libtest.h"

namespace {

// Fixture with a profile for each format in the scratch folder, so that pages can name them
// directly. Show wraps the usual case of one expression checked for type and value.
class NewsModulesTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the loop below writes into its scratch folder.
    qeltest::TempDirTest::SetUp();
    // "xml" is written on purpose as a format that is not known: the file exists and can be read,
    // yet NewsContent.New must give Null for it.
    for (const char* format : {"data", "html", "text", "xml"})
      std::ofstream(Path(std::string(format) + ".ini"), std::ios::binary) << "[General]\r\nFormat=" << format << "\r\n";
  }
  std::string Run(const std::string& page) {
    // Nothing from an earlier page is visible in a new environment; only the files in the scratch
    // folder remain.
    ScriptEnvironment env;
    DefineFunction("write", libtest::CaptureWrite, &env, true);
    DefineVariable(JY_BASE_PATH, ScriptValue(m_dir.string() + "/"), &env, true);
    RegisterAllModules(&env);
    // Drops the text of the previous page, as the buffer is shared between runs.
    libtest::Captured().clear();
    RunScript(page, m_dir.string() + "/", nullptr, &env, "");
    return libtest::Captured();
  }
  // Returns "Type:value", for example "Integer:5". Null writes no text, so it reads "Null:", and
  // an empty string reads "String:". The setup must end with its own semicolon, because the
  // assignment to v follows it directly.
  std::string Show(const std::string& setup, const std::string& expression) {
    return Run("[% " + setup + " v = " + expression + "; write(TypeName(v)); write(\":\"); write(v); %]");
  }
};

// Five data items T1..T5 with bodies B1..B5, written to news.txt and its index.
const std::string FIVE =
    "c = NewsContent.New(\"data.ini\"); for (i = 1; i <= 5; i++) { m = NewsMessage.New();"
    " NewsMessage.AppendValue(m, \"T\" + i); NewsMessage.AppendValue(m, \"B\" + i); NewsContent.AddNews(c, m); }"
    " NewsContent.MergeNewsFile(c, \"news.txt\"); r = NewsContent.New(\"data.ini\");";

// Runs every row as its own page in the same folder. The file rows change news.txt, but each of
// them starts with FIVE, which writes the file anew, so no row depends on what the row before left
// there.
TEST_F(NewsModulesTest, ContentsItemsAndFiles) {
  struct Row {
    std::string setup, expression, expected;
  };
  // An empty content with the two fields of the "data" format.
  const std::string data = "c = NewsContent.New(\"data.ini\");";
  // One item with title T and text B. Its source is laid out exactly as the merge writes it, so
  // the merging rows can expect the same text back.
  const std::string one = data + " NewsContent.ParseNewsContent(c, \"【标题】T\\r\\n【正文】B\\r\\n\");";
  // Results joined with + are read from left to right. "2T2T3" is the count 2 and then the titles
  // of the two records read with start 1 and count 2. Start 3 without a count reads to the end, T4
  // and T5, so "2T4"; start 4 with count 9 finds just one record. "4T2" follows the removal of
  // record 0, "6N" an insertion at position 0, and "1M5" is the success of the change, the new
  // title at index 2 and the unchanged count. Where all operands are integers they add up: 1 + 0 +
  // 1 = 2 in the RemoveField row.
  const Row rows[] = {
      {"", "NewsContent.GetNewsType(NewsContent.New(\"data.ini\"))", "String:data"},
      {"", "NewsContent.GetNewsType(NewsContent.New(\"html.ini\"))", "String:html"},
      {"", "NewsContent.GetNewsType(NewsContent.New(\"text.ini\"))", "String:text"},
      {"", "NewsContent.New(\"xml.ini\")", "Null:"},
      {"", "NewsContent.New()", "Null:"},
      {"", "NewsContent.parse_full + NewsContent.parse_index", "Integer:23"},
      {one, "NewsContent.CountNews(c)", "Integer:1"},
      {one, "NewsMessage.GetValue(NewsContent.GetNews(c, 0), 0)", "String:T"},
      {one, "NewsContent.GetNews(c, 1)", "Null:"},
      {one, "NewsContent.GetNews(c, -1)", "Null:"},
      {one + " n = NewsMessage.New();", "NewsContent.GetNews(c, 0, n) + NewsMessage.GetValue(n, 1)", "String:1B"},
      {one, "NewsContent.GetNews(c, 0, \"n\")", "Null:"},
      {one, "NewsContent.GetNews(c, 0, c)", "Null:"},
      // The copy is the page's own; the content keeps its item.
      {one + " n = NewsContent.GetNews(c, 0); NewsMessage.SetValue(n, 0, \"X\");",
       "NewsContent.GetNewsField(c, 0, 0) + NewsMessage.GetValue(n, 0)", "String:TX"},
      {one, "NewsContent.GetNewsField(c, 0, 9) + NewsContent.GetNewsField(c, 4, 0)", "String:"},
      {one, "NewsContent.MergeNewsContent(c, Null) == NewsContent.MergeNewsContent(c)", "Integer:1"},
      {one, "NewsContent.MergeNewsContent(c, 0) + NewsContent.MergeNewsContent(c, 7)",
       "String:【标题】T\r\n【正文】B\r\n"},
      {one, "NewsContent.MergeNewsContent(c, \"0\")", "String:【标题】T\r\n【正文】B\r\n"},
      {one, "NewsContent.MergeNewsContent(c, NewsContent.GetNews(c, 0))", "String:【标题】T\r\n【正文】B\r\n"},
      {one, "NewsContent.MergeNewsContent(c, c)", "Null:"},
      // AddNews keeps a copy: changing the item afterwards leaves the content.
      {data + " m = NewsMessage.New(); NewsMessage.AppendValue(m, \"A\"); NewsContent.AddNews(c, m, Null);"
              " NewsMessage.SetValue(m, 0, \"Z\");",
       "NewsContent.GetNewsField(c, 0, 0) + NewsContent.CountNews(c)", "String:A1"},
      {data, "NewsContent.AddNews(c, \"m\")", "Null:"},
      // RemoveNews hands the item out; the holder owns it.
      {one + " n = NewsContent.RemoveNews(c, 0); c = Null;", "NewsMessage.GetValue(n, 1)", "String:B"},
      {one, "NewsContent.RemoveNews(c, 1)", "Null:"},
      {one + " NewsContent.Reset(c);", "NewsContent.CountNews(c)", "Integer:0"},
      {one, "NewsContent.Reset(NewsMessage.New())", "Null:"},
      {data, "NewsContent.CountField(c)", "Integer:2"},
      {data, "NewsContent.AddField(c, \"作者\", \"【作者】\") + NewsContent.GetFieldName(c, 2)", "String:1作者"},
      {data, "NewsContent.AddField(c, \"作者\", \"【作者】\", 0) + NewsContent.GetFieldInternalName(c, 0)",
       "String:1【作者】"},
      {data, "NewsContent.AddField(c, \"作者\")", "Null:"},
      {data, "NewsContent.RemoveField(c, 1) + NewsContent.RemoveField(c, 5) + NewsContent.CountField(c)", "Integer:2"},
      {data + " NewsContent.LoadProfile(c, \"text.ini\");", "NewsContent.GetNewsType(c)", "String:data"},
      // NewsMessage: SetValue past the end grows the list.
      {"m = NewsMessage.New(); NewsMessage.SetValue(m, 3, \"d\");",
       "NewsMessage.CountValue(m) + \"[\" + NewsMessage.GetValue(m, 1) + NewsMessage.GetValue(m, 3) + \"]\"",
       "String:4[d]"},
      {"m = NewsMessage.New(); NewsMessage.AppendValue(m, \"a\"); NewsMessage.Reset(m);", "NewsMessage.CountValue(m)",
       "Integer:0"},
      {"", "NewsMessage.GetValue(NewsMessage.New(), 0)", "String:"},
      {"", "NewsMessage.SetValue(NewsMessage.New(), 0)", "Null:"},
      {"", "NewsMessage.CountValue(NewsContent.New(\"data.ini\"))", "Null:"},
      // Files: the default bits read through the index; a range of records.
      {FIVE, "NewsContent.ParseNewsFile(r, \"news.txt\") + \"/\" + NewsContent.CountNews(r)", "String:1/5"},
      {FIVE + " NewsContent.ParseNewsFile(r, \"news.txt\", Null, 1, 2);",
       "NewsContent.CountNews(r) + NewsContent.GetNewsField(r, 0, 0) + NewsContent.GetNewsField(r, 1, 0)",
       "String:2T2T3"},
      {FIVE + " NewsContent.ParseNewsFile(r, \"news.txt\", 23, 3);",
       "NewsContent.CountNews(r) + NewsContent.GetNewsField(r, 0, 0)", "String:2T4"},
      {FIVE + " NewsContent.ParseNewsFile(r, \"news.txt\", 23, 4, 9);", "NewsContent.CountNews(r)", "Integer:1"},
      {FIVE, "NewsContent.ParseNewsFile(r, \"none.txt\")", "Integer:0"},
      {FIVE + " NewsContent.RemoveNewsFile(r, \"news.txt\", 0); NewsContent.ParseNewsFile(r, \"news.txt\");",
       "NewsContent.CountNews(r) + NewsContent.GetNewsField(r, 0, 0)", "String:4T2"},
      {FIVE + " m = NewsMessage.New(); NewsMessage.AppendValue(m, \"N\"); NewsMessage.AppendValue(m, \"nb\");"
              " NewsContent.AddNewsFile(r, \"news.txt\", m, 0); NewsContent.ParseNewsFile(r, \"news.txt\");",
       "NewsContent.CountNews(r) + NewsContent.GetNewsField(r, 0, 0)", "String:6N"},
      {FIVE + " m = NewsMessage.New(); NewsMessage.AppendValue(m, \"M\"); NewsMessage.AppendValue(m, \"mb\");"
              " x = NewsContent.ModifyNewsFile(r, \"news.txt\", m, 2); NewsContent.ParseNewsFile(r, \"news.txt\");",
       "x + NewsContent.GetNewsField(r, 2, 0) + NewsContent.CountNews(r)", "String:1M5"},
      {FIVE, "NewsContent.ModifyNewsFile(r, \"news.txt\", NewsMessage.New())", "Null:"},
      {FIVE + " NewsContent.AppendNewsFile(c, \"news.txt\"); NewsContent.ParseNewsFile(r, \"news.txt\");",
       "NewsContent.CountNews(r)", "Integer:10"},
      {FIVE, "NewsContent.MergeNewsFile(c, \"no/such/dir/n.txt\")", "Integer:0"},
  };
  // The expression is added to the failure message, since the rows share this one line.
  for (const Row& row : rows) EXPECT_EQ(Show(row.setup, row.expression), row.expected) << row.expression;
}

// NewsContent.Reset serves records too: the record's own reset, and the
// parts handed out before read as gone.
typedef CBindHolderOf<CRecBase, BIND_RDVALUE> CPartHolder;

// Calls the function directly, without a page, to check both halves of the rule: parts taken
// before the reset become unreachable, and the record itself stays usable.
TEST(ResetHeldObjectTest, ResetsARecordAndRetiresItsParts) {
  // The `true` makes this holder the owner of the record. The raw holder pointer is used again
  // below and stays valid as long as the value `record` keeps it.
  CRecordHolder* holder = new CRecordHolder(new CRecBase(nullptr), true);
  ScriptValue record = ObjectResult(holder), text("x");
  // Not an owner (`false`), as a part lies inside its record and must not be freed on its own. The
  // pointer is the record itself, which is enough here, since only the reachability of the part is
  // tested.
  CPartHolder* part = new CPartHolder(holder->Get(), false);
  // Ties the part to the record's value. Through this link the part can notice that the record has
  // begun a new generation.
  part->SetOwner(record);
  ScriptValue partValue = ObjectResult(part);
  // Shows that the part is reachable before the reset; without this the nullptr check further down
  // would prove nothing.
  ASSERT_NE(HeldBy<CPartHolder>(partValue), nullptr);
  std::vector<ScriptValue*> args = {&record}, wrong = {&text};
  // Argument lists hold pointers to values, so `record` and `text` have to outlive both calls.
  ArgumentList list(args), none(wrong);
  EXPECT_TRUE(ResetHeldObject(list, nullptr).IsNull());
  // HeldBy now finds nothing, although the part's value still exists and was not changed by the
  // test.
  EXPECT_EQ(HeldBy<CPartHolder>(partValue), nullptr);
  // Only the parts are retired: the record's own holder still gives access after the reset.
  EXPECT_NE(HeldBy<CRecordHolder>(record), nullptr);
  // A string holds neither a content nor a record, so both branches are passed over and the result
  // is Null.
  EXPECT_TRUE(ResetHeldObject(none, nullptr).IsNull());
}

}  // namespace
