// QelXMLTr's workers and script functions on the tree base of
// treetest_util.h: chains to the root, children counts, the search into a
// new base, result folders and the temporary folder setting.
#include "JysPlugin/QelXMLTr/recordtree.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "JysPlugin/QelXMLTr/treetest_util.h"
#include "JysPlugin/QelXMLTr/xmltrscript.h"
#include "platform/testsupport.h"

namespace {

ScriptVariant Int(int32_t v) {
  ScriptVariant x{};
  x.type = 2;
  x.u.i = v;
  return x;
}

ScriptVariant Str(const std::string& s) {
  ScriptVariant x{};
  x.type = 5;
  x.u.s = const_cast<char*>(s.c_str());
  return x;
}

// "S:text" or what else the call gave; the String is freed as the engine does.
std::string Call(NativeFunction f, std::vector<ScriptVariant> args) {
  std::vector<ScriptVariant*> pointers;
  for (auto& a : args) pointers.push_back(&a);
  pointers.push_back(nullptr);
  ScriptVariant result{};
  f(static_cast<int32_t>(args.size()), pointers.data(), &result, nullptr);
  if (result.type != 5) return "kind " + std::to_string(result.type);
  std::string text = "S:" + std::string(result.u.s);
  std::free(result.u.s);
  return text;
}

std::string Level(int i, const std::vector<std::string>& lines) {
  std::string text = "[Level" + std::to_string(i) + "]\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  return text + "\r\n";
}

std::string Info(int levels) { return "[Info]\r\nLevel=" + std::to_string(levels) + "\r\n\r\n"; }

class RecordTreeTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qeltest::ProcessTempFolder().empty());
    qeltest::TempDirTest::SetUp();
    // The results go to the process's folder, not to the test's own.
    setenv("TMPDIR", qeltest::ProcessTempFolder().c_str(), 1);
    m_tree = Path("T.QEF");
    qeltest::MakeTreeBase(m_tree);
  }
  void TearDown() override {
    EXPECT_EQ(dbManage.ClientCount(), 0u) << "a handle stayed registered";
    qeltest::TempDirTest::TearDown();
  }
  // keyid, label and note of every record of a base, in record order.
  std::vector<std::string> Rows(const std::string& path) {
    CClientDB h;
    EXPECT_EQ(h.Open(path.c_str()), DBERROR_NULL) << path;
    std::vector<std::string> rows;
    for (DWORD p = 1; p <= h.GetTotalRec(); ++p) {
      CRecBase record;
      EXPECT_EQ(h.LoadRecByOrderTo(p, &record, 0), DBERROR_NULL);
      rows.push_back(std::to_string(TreeFieldNumber(record, 1, h.GetBase())) + " " +
                     TreeValueText(record.FieldValueByOrder(5)->GetFirstValue(), h.GetBase()));
    }
    return rows;
  }
  std::string m_tree;
};

TEST_F(RecordTreeTest, ChainsFromTheRoot) {
  struct CASE {
    DWORD recordNo;
    const char* list;
    std::string expected;
  } cases[] = {
      {2, "5", Info(1) + Level(1, {"5=Root"})},
      // keyid 4, two levels below the root 1.
      {5, "5,1", Info(3) + Level(1, {"5=Root", "1=1"}) + Level(2, {"5=Child A", "1=2"}) + Level(3, {"5=Leaf", "1=4"})},
      // Order 9 on seven fields adds no value, and no name.
      {5, "5,1,9", Info(3) + Level(1, {"5=Root", "1=1"}) + Level(2, {"5=Child A", "1=2"}) + Level(3, {"5=Leaf", "1=4"})},
      {5, "9,5", Info(3) + Level(1, {"5=Root"}) + Level(2, {"5=Child A"}) + Level(3, {"5=Leaf"})},
      {5, "0,6,5", Info(3) + Level(1, {"6=", "5=Root"}) + Level(2, {"6=", "5=Child A"}) + Level(3, {"6=needle", "5=Leaf"})},
      // Pieces name their values as they are, blanks included.
      {10, " 4, 1", Info(4) + Level(1, {" 4=", " 1=1"}) + Level(2, {" 4=F", " 1=2"}) + Level(3, {" 4=F", " 1=4"}) +
                        Level(4, {" 4=", " 1=10"})},
      {2, "label", Info(1) + Level(1, {})},
      // CR and LF inside a value are blanks: the label stays one value.
      {11, "5", Info(2) + Level(1, {"5=Other"}) + Level(2, {"5=bad  [Level1]  x=y"})},
      {99, "5", Info(0)},
      {0, "5", Info(0)},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.recordNo) + " " + c.list);
    EXPECT_EQ(GetXMLTreeImp(m_tree, int(c.recordNo), c.list), c.expected);
  }
  // The script function gives the same text.
  EXPECT_EQ(Call(GetXMLTree, {Str(m_tree), Int(5), Str("5,1")}), "S:" + cases[1].expected);
}

TEST_F(RecordTreeTest, BasesThatAreNoTrees) {
  std::string swapped = Path("W.QEF");
  qeltest::MakeTreeBase(swapped, qeltest::TreeRows(), {"keyid", "parent", "brother", "label", "flag"});
  EXPECT_EQ(GetXMLTreeImp(swapped, 2, "5"), "无效的数据库");
  std::string upper = Path("U.QEF");
  qeltest::MakeTreeBase(upper, qeltest::TreeRows(), {"KEYID", "parent", "brother", "flag", "label"});
  EXPECT_EQ(GetXMLTreeImp(upper, 2, "5"), "无效的数据库");
  EXPECT_EQ(GetXMLTreeImp(Path("none.QEF"), 2, "5"), "不能打开数据库");
  EXPECT_EQ(GetXMLTreeImp("/" + std::string(300, 'a') + ".QEF", 2, "5"), "不能打开数据库");
  std::string text = "-";
  EXPECT_FALSE(GetSubXMLImp(swapped, 1, text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(GetTreeSearchResultImp(swapped, "label='Root'"), "");
  EXPECT_EQ(GetTreeSearchResultImp(Path("none.QEF"), "label='Root'"), "");
}

TEST_F(RecordTreeTest, CyclesAndTwinKeysEndTheChain) {
  std::string path = Path("C.QEF");
  // 1 and 2 are each other's parent; 3 hangs below 2; keyid 5 is there twice.
  qeltest::MakeTreeBase(path, {{1, 2, 0, "", "one", ""}, {2, 1, 0, "F", "two", ""}, {3, 2, 0, "", "three", ""},
                               {5, 0, 0, "", "twin", ""}, {5, 0, 0, "", "twin", ""}, {6, 5, 0, "", "six", ""}});
    // 3 -> 2 -> 1, whose parent 2 was met already.
  EXPECT_EQ(GetXMLTreeImp(path, 3, "5"), Info(3) + Level(1, {"5=one"}) + Level(2, {"5=two"}) + Level(3, {"5=three"}));
  EXPECT_EQ(GetXMLTreeImp(path, 4, "5"), Info(0));               // its own keyid is not unique
  EXPECT_EQ(GetXMLTreeImp(path, 6, "5"), Info(1) + Level(1, {"5=six"}));  // the parent lookup fails
}

TEST_F(RecordTreeTest, ChildrenOfANode) {
  struct CASE {
    long keyid;
    std::string expected;
  } cases[] = {
      {2, "\r\n<p>\r\n<p>\r\n<p>"},  // three children, the first with "F"
      {3, ""},                       // children without "F"
      {4, ""},
      {10, ""},                      // a leaf
      {0, ""},                       // the roots carry no "F"
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.keyid);
    std::string text = "-";
    EXPECT_TRUE(GetSubXMLImp(m_tree, c.keyid, text));
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(Call(GetSubXML, {Str(m_tree), Int(int32_t(c.keyid))}), "S:" + c.expected);
  }
  // A keyid that is no Integer counts as 0; too few arguments give "".
  EXPECT_EQ(Call(GetSubXML, {Str(m_tree), Str("2")}), "S:");
  EXPECT_EQ(Call(GetSubXML, {Str(m_tree)}), "S:");
  EXPECT_EQ(Call(GetSubXML, {Int(1), Int(2)}), "S:");
  EXPECT_EQ(Call(GetSubXML, {Str(Path("none.QEF")), Int(2)}), "S:");
}

TEST_F(RecordTreeTest, ArgumentsOfTheScriptFunctions) {
  EXPECT_EQ(Call(GetXMLTree, {Str(m_tree), Int(2)}), "S:");
  EXPECT_EQ(Call(GetXMLTree, {Str(m_tree), Str("2"), Str("5")}), "S:");
  EXPECT_EQ(Call(GetXMLTree, {Int(1), Int(2), Str("5")}), "S:");
  EXPECT_EQ(Call(GetTreeSearchResult, {Str(m_tree)}), "S:");
  EXPECT_EQ(Call(GetTreeSearchResult, {Str(m_tree), Int(1)}), "S:");
}

TEST_F(RecordTreeTest, SearchCopiesTheHitAndItsAncestors) {
  // The script function turns "/" into "\", which the manager reads as a
  // separator too.
  std::string answer = Call(GetTreeSearchResult, {Str(m_tree), Str("label='Deep'")});
  ASSERT_EQ(answer.rfind("S:", 0), 0u);
  std::string result = answer.substr(2);
  ASSERT_FALSE(result.empty());
  std::string folder = qeltest::ProcessTempFolder() + "/qel/";
  EXPECT_EQ(result.rfind(folder, 0), 0u) << result;
  EXPECT_EQ(result.substr(result.size() - 6), "/T.QEF");
  struct stat info;
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::string made = result.substr(0, result.size() - 6);
  ASSERT_EQ(stat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The dated name: MM_DD_YYHH_MM_SS.
  std::string name = made.substr(folder.size());
  ASSERT_EQ(name.size(), 16u) << name;
  for (size_t i : {2, 5, 10, 13}) EXPECT_EQ(name[i], '_') << name;

  // The hit 10 and its ancestors 4, 2 and 1, in the tree's record order.
  EXPECT_EQ(Rows(result), (std::vector<std::string>{"1 Root", "2 Child A", "4 Leaf", "10 Deep"}));
  CClientDB h;
  ASSERT_EQ(h.Open(result.c_str()), DBERROR_NULL);
  ASSERT_EQ(h.GetFieldCount(), 7);
  for (WORD order = 1; order <= 7; ++order) {
    CFieldBase* field = h.GetFieldByOrder(order);
    SCOPED_TRACE(field->GetName());
    if (order >= 4) EXPECT_FALSE(field->HasIndex(FIELDINDEX_FIELD, 0)) << "a field index from field 4 on";
    EXPECT_EQ(field->HasIndex(FIELDINDEX_TEXT, 0) != 0, order >= 4 && order <= 6) << "full-text index";
  }
}

TEST_F(RecordTreeTest, SearchesWithBackslashesOrSeveralHits) {
  std::string backslashed = m_tree;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  std::string result = GetTreeSearchResultImp(backslashed, "note='needle' OR label='y'");
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(Rows(result), (std::vector<std::string>{"1 Root", "2 Child A", "3 Child B", "4 Leaf", "8 y"}));
  // A search without hits still makes an empty base; a bad expression makes
  // nothing and leaves no folder.
  result = GetTreeSearchResultImp(m_tree, "label='nothing'");
  ASSERT_FALSE(result.empty());
  EXPECT_TRUE(Rows(result).empty());
  size_t folders = std::distance(std::filesystem::directory_iterator(qeltest::ProcessTempFolder() + "/qel"), {});
  EXPECT_EQ(GetTreeSearchResultImp(m_tree, "label=="), "");
  EXPECT_EQ(GetTreeSearchResultImp(m_tree, ""), "");
  EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(qeltest::ProcessTempFolder() + "/qel"), {})), folders);
}

TEST_F(RecordTreeTest, SameNamedSearchesInOneSecondGetTwoFolders) {
  std::string first = GetTreeSearchResultImp(m_tree, "label='Leaf'");
  std::string second = GetTreeSearchResultImp(m_tree, "label='x'");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(Rows(first), (std::vector<std::string>{"1 Root", "2 Child A", "4 Leaf"}));
  EXPECT_EQ(Rows(second), (std::vector<std::string>{"1 Root", "3 Child B", "7 x"}));
  // Folders taken by name get "_1", "_2", ...: ten made at once are distinct.
  std::set<std::string> made;
  for (int i = 0; i < 10; ++i) made.insert(MakeResultFolder(m_dir.string() + "/"));
  EXPECT_EQ(made.size(), 10u);
  EXPECT_FALSE(made.count(""));
  EXPECT_EQ(MakeResultFolder(Path("missing/")), "");
}

// The [Temp] Path of the JYScript.ini beside the library: a copy of the
// library with its own ini, loaded beside the one the test links.
TEST_F(RecordTreeTest, TheTempFolderSettingBesideTheLibrary) {
  std::filesystem::create_directory(m_dir / "lib");
  std::string copy = Path("lib/libQelXMLTrCopy.so");
  std::filesystem::copy_file(QELXMLTR_LIBRARY, copy);
  std::string wanted = Path("chosen");
  std::ofstream(Path("lib/JYScript.ini")) << "[Temp]\r\nPath=" << wanted << "\r\n";
  void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto search = reinterpret_cast<std::string (*)(std::string, std::string)>(dlsym(library, "GetTreeSearchResultImp"));
  ASSERT_NE(search, nullptr);
  std::string result = search(m_tree, "label='Root'");
  EXPECT_EQ(result.rfind(wanted + "/", 0), 0u) << result;
  EXPECT_EQ(Rows(result), std::vector<std::string>{"1 Root"});
  dlclose(library);
}

}  // namespace
