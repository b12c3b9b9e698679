// QelIndex's merge on native bases: the script function's arguments and
// results, duplicate keys (case, GBK, shifted texts, internal files), the
// flags, the list of removed records and the bucket number.
#include "JysPlugin/QelIndex/merge.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "JysPlugin/QelIndex/duplicates.h"
#include "dbcore/record/recbase.h"
#include "dbman/manager/dbmanage.h"
#include "platform/testsupport.h"

namespace {

// One record: the texts of fields "a", "b" and the internal file "f".
struct ROW {
  std::string a, b, f;
};

ScriptVariant Int(int32_t v) {
  ScriptVariant x{};
  x.type = 2;
  x.u.i = v;
  return x;
}

// Borrows the pointer without copying the text, so the string behind it must outlive the call that
// uses the variant.
ScriptVariant Str(const char* s) {
  ScriptVariant x{};
  x.type = 5;
  x.u.s = const_cast<char*>(s);
  return x;
}

// "I:n", "S:text" or "N"; a String's block is freed as the engine frees it.
std::string Call(std::vector<ScriptVariant> args) {
  std::vector<ScriptVariant*> pointers;
  // The pointers refer to the elements of args, which therefore must not grow or shrink before
  // MergeQEF returns.
  for (auto& a : args) pointers.push_back(&a);
  // The closing null is not part of the count passed below; it also keeps the pointer array
  // non-empty for a call without arguments.
  pointers.push_back(nullptr);
  ScriptVariant result{};
  MergeQEF(static_cast<int32_t>(args.size()), pointers.data(), &result, nullptr);
  if (result.type == 2) return "I:" + std::to_string(result.u.i);
  if (result.type == 5) {
    std::string text = "S:" + std::string(result.u.s);
    std::free(result.u.s);
    return text;
  }
  return "N";
}

// Field orders count from 1, so 1 is "a" and 2 is "b". The text is taken by its length, and a null
// text reads as empty.
std::string Text(CRecBase& record, WORD order) {
  CRDFieldContent* v = record.FieldValueByOrder(order)->GetFirstValue();
  return v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

class QelIndexTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    m_target = Path("T.QEF");
    m_source = Path("S.QEF");
  }
  void TearDown() override {
    // Checked after the test body, when its local handles have gone out of scope, so a count above
    // 0 means that some path of the merge or the test left a base registered.
    EXPECT_EQ(dbManage.ClientCount(), 0u) << "a handle stayed registered";
    qeltest::TempDirTest::TearDown();
  }
  // Builds a base with one record for each row. A failing ASSERT leaves only this helper, not the
  // calling test, which then goes on with an incomplete base.
  void Make(const std::string& name, const std::vector<ROW>& rows) {
    CClientDB h;
    ASSERT_EQ(h.Create(Path(name).c_str()), DBERROR_NULL) << h.GetError();
    // The sequence of these three calls gives the fields the orders 1, 2 and 3 by which the
    // records are filled below.
    h.AddField("a", 'C', 40, 0, 1);
    h.AddField("b", 'C', 40, 0, 1);
    h.AddField("f", 'R', 0, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    for (const ROW& row : rows) {
      CRecBase record;
      h->InitRecord(record);
      record.ModifyFieldStringByOrder(1, const_cast<char*>(row.a.c_str()), DWORD(row.a.size()));
      record.ModifyFieldStringByOrder(2, const_cast<char*>(row.b.c_str()), DWORD(row.b.size()));
      // An empty text leaves the internal file of the record unset instead of storing an empty
      // one.
      if (!row.f.empty())
        record.FieldValueByOrder(3)->GetFirstValue()->SetValue(const_cast<char*>(row.f.data()), DWORD(row.f.size()), 1);
      ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
    }
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
  }
  // The "a|b" texts of the base in record order.
  std::vector<std::string> Rows(const std::string& name) {
    CClientDB h;
    // EXPECT is used because ASSERT returns without a value, which a function returning a vector
    // cannot do.
    EXPECT_EQ(h.Open(Path(name).c_str()), DBERROR_NULL) << h.GetError();
    std::vector<std::string> rows;
    // Positions given to the handle run from 1 to the total, unlike the 0-based positions in the
    // list of duplicates.
    for (DWORD p = 1; p <= h.GetTotalRec(); ++p) {
      CRecBase record;
      EXPECT_EQ(h.LoadRecByOrderTo(p, &record, 0), DBERROR_NULL);
      rows.push_back(Text(record, 1) + "|" + Text(record, 2));
    }
    return rows;
  }
  // Puts target and source first, so the first element of extra arrives as the flags argument.
  std::string Merge(std::vector<ScriptVariant> extra = {}) {
    std::vector<ScriptVariant> args = {Str(m_target.c_str()), Str(m_source.c_str())};
    args.insert(args.end(), extra.begin(), extra.end());
    return Call(args);
  }
  std::string m_target, m_source;
};

TEST_F(QelIndexTest, ArgumentsOfTheScriptFunction) {
  Make("T.QEF", {{"x", "1", ""}});
  EXPECT_EQ(Call({Str(m_target.c_str())}), "S:缺省参数");
  EXPECT_EQ(Call({}), "S:缺省参数");
  // An Integer in place of a path is read as an empty string and so gives the same answer as the
  // empty path in the next check.
  EXPECT_EQ(Call({Str(m_target.c_str()), Int(5)}), "S:参数类型错误");
  EXPECT_EQ(Call({Str(""), Str(m_source.c_str())}), "S:参数类型错误");
  EXPECT_EQ(Call({Int(1), Str(m_source.c_str())}), "S:参数类型错误");
  EXPECT_EQ(Rows("T.QEF"), std::vector<std::string>{"x|1"});  // nothing was opened or changed
}

TEST_F(QelIndexTest, AMissingSourceGivesItsCodeAndLeavesTheTarget) {
  // The two equal records would shrink to one if the removal ran, so the flag 1 below would show
  // in the file's bytes if the target were touched.
  Make("T.QEF", {{"x", "1", ""}, {"x", "1", ""}});
  std::ifstream before(m_target, std::ios::binary);
  std::stringstream bytes;
  bytes << before.rdbuf();
  before.close();
  CClientDB probe;
  // The expected code comes from opening the same missing path directly, so the test does not
  // depend on a particular number.
  DBERROR expected = probe.Open(m_source.c_str());
  ASSERT_NE(expected, DBERROR_NULL);
  EXPECT_EQ(Merge({Int(1)}), "I:" + std::to_string(expected));
  EXPECT_EQ(MergeQEFImp(m_target, m_source, 1), expected);
  std::ifstream after(m_target, std::ios::binary);
  std::stringstream now;
  now << after.rdbuf();
  EXPECT_EQ(now.str(), bytes.str());
  // A missing target gives its own code too.
  Make("S.QEF", {{"y", "2", ""}});
  // The source is opened before the target, so it has to exist for the merge to get as far as the
  // missing target.
  EXPECT_NE(MergeQEFImp(Path("none.QEF"), m_source, 1), 0);
}

TEST_F(QelIndexTest, ACopyOfItselfIsRemovedAndTheTargetPacked) {
  std::vector<ROW> rows;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    // The names are all different, so no two rows of one base are equal although the second field
    // repeats every seven rows. Rows whose number is not a multiple of three also carry an
    // internal file.
    rows.push_back({"name" + std::to_string(i), std::to_string(i % 7), i % 3 ? "file" : ""});
    expected.push_back("name" + std::to_string(i) + "|" + std::to_string(i % 7));
  }
  Make("T.QEF", rows);
  Make("S.QEF", rows);
  EXPECT_EQ(Merge({Int(1)}), "S:OK");
  EXPECT_EQ(Rows("T.QEF"), expected);
  CClientDB h;
  ASSERT_EQ(h.Open(m_target.c_str()), DBERROR_NULL);
  EXPECT_EQ(h.GetTotalRec(), 40u);
  // The total alone would also be 40 if the copies were merely marked as deleted; the highest
  // record number shows that the pack took them out of the file.
  EXPECT_EQ(h.GetMaxRecno(), 40u) << "the appended copies stayed in the file";
}

// Which records of the pair (target's, source's) stay after a merge with
// removal.
TEST_F(QelIndexTest, WhatCountsAsADuplicate) {
  struct CASE {
    const char* what;
    ROW target, source;
    // Records expected after the merge: 1 when the source's record counts as a duplicate, 2 when
    // both are kept.
    size_t left;
  } cases[] = {
      {"the same texts", {"abc", "x", ""}, {"abc", "x", ""}, 1},
      {"ASCII case", {"Abc", "xY", ""}, {"aBC", "Xy", ""}, 1},
      {"GBK characters", {"\xD6\xD0\xCE\xC4", "", ""}, {"\xD6\xD0\xCE\xC5", "", ""}, 2},
      // 0x81 0x61 and 0x81 0x41 are two characters: their trail bytes are
      // no letters.
      {"GBK trail bytes in the letter range", {"\x81" "a", "", ""}, {"\x81" "A", "", ""}, 2},
      {"texts shifted between fields", {"ab", "c", ""}, {"a", "bc", ""}, 2},
      {"only the internal file differs", {"a", "b", "one"}, {"a", "b", "two"}, 1},
      {"a longer text", {"a", "b", ""}, {"a", "bb", ""}, 2},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files go before each case so that Make starts from nothing and no record of the
    // previous case is counted.
    std::filesystem::remove(m_target);
    std::filesystem::remove(m_source);
    Make("T.QEF", {c.target});
    Make("S.QEF", {c.source});
    EXPECT_EQ(Merge({Int(1)}), "S:OK");
    std::vector<std::string> rows = Rows("T.QEF");
    EXPECT_EQ(rows.size(), c.left);
    // Stops here on an empty base, since the next check reads rows[0].
    ASSERT_FALSE(rows.empty());
    // In the case "ASCII case" this expects "Abc|xY": upper case is used only for comparing, and
    // the stored text keeps its letters.
    EXPECT_EQ(rows[0], c.target.a + "|" + c.target.b) << "the first record of a group stays";
  }
}

TEST_F(QelIndexTest, OnlyBitZeroOfTheLowByteRemoves) {
  // Only the low byte is looked at, and in it only bit 0: 2 has the bit clear, 256 leaves 0 and
  // 257 leaves 1. The String "1" is not an Integer and counts as 0.
  struct CASE {
    const char* what;
    std::vector<ScriptVariant> extra;
    size_t left;
  } cases[] = {
      {"none", {}, 2},      {"2", {Int(2)}, 2}, {"256", {Int(256)}, 2},
      {"257", {Int(257)}, 1}, {"1", {Int(1)}, 1}, {"the String 1", {Str("1")}, 2},
  };
  for (CASE& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(m_target);
    std::filesystem::remove(m_source);
    Make("T.QEF", {{"same", "1", ""}});
    Make("S.QEF", {{"same", "1", ""}});
    EXPECT_EQ(Merge(c.extra), "S:OK");
    EXPECT_EQ(Rows("T.QEF").size(), c.left);
  }
}

TEST_F(QelIndexTest, DuplicatesWithinTheTargetAndTheRemovedList) {
  // Positions 2 and 4 repeat positions 0 and 1; the source's one repeats 3.
  Make("T.QEF", {{"a", "1", ""}, {"b", "2", ""}, {"A", "1", ""}, {"c", "3", ""}, {"B", "2", ""}});
  Make("S.QEF", {{"C", "3", ""}, {"d", "4", ""}});
  // The removed list goes to the library's debug log while it exists: a
  // copy of the library in the scratch folder, so the log is this test's.
  std::string copy = Path("libQelIndexCopy.so");
  std::filesystem::copy_file(QELINDEX_LIBRARY, copy);
  std::string log = Path("libQelIndexCopy.dbg");
  std::ofstream(log).close();
  void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // The function is exported with C linkage, so its plain name can be looked up. The cast must
  // match its real signature, because nothing checks it, and the strings passed by value need the
  // same C++ library on both sides.
  auto merge = reinterpret_cast<int (*)(std::string, std::string, int)>(dlsym(library, "MergeQEFImp"));
  ASSERT_NE(merge, nullptr);
  EXPECT_EQ(merge(m_target, m_source, 1), 0);
  dlclose(library);
  std::ifstream in(log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "2,  3 \n4,  5 \n5,  6 \n");
  EXPECT_EQ(Rows("T.QEF"), (std::vector<std::string>{"a|1", "b|2", "c|3", "d|4"}));
}

TEST(DigitSumHashTest, WorkedExamples) {
  // 'A' is 65, written "065"; six zeros fill the piece up to 065000000.
  EXPECT_EQ(DigitSumHash("A"), 65000000);
  EXPECT_EQ(DigitSumHash(""), 0);           // nine "0" digits
  EXPECT_EQ(DigitSumHash("AAA"), 65065065);  // 065065065, then nine "0"s
  EXPECT_EQ(DigitSumHash("\x01\x02"), 1002000);  // 001002 000
  // 27 bytes 0xFF: nine pieces 255255255 wrap past 2^31.
  EXPECT_EQ(DigitSumHash(std::string(27, '\xFF')), int32_t(2297297295u - 4294967296u));
}

}  // namespace
