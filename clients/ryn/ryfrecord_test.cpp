/*
 * Checks field definitions, records and the two 1-based sets through their public methods.
 * Definitions go through a table of lines and then a repeated parse, so that both the pieces and
 * the kept line are compared. Records are tested for names that differ only in case, and the sets
 * for replacement, copying and out-of-range positions. Positions beyond the named enum items are
 * read through casts, which makes surplus or leftover pieces visible.
 */
#include "clients/ryn/ryfrecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Asks for positions by number, so a count of 7 also covers two positions after RYF_DEFAULT.
std::vector<std::string> ItemsOf(const CRYFFieldDef& def, int count) {
  std::vector<std::string> items;
  for (int i = 0; i < count; ++i) items.push_back(def.GetItem((RYFFieldDefItem)i));
  return items;
}

TEST(FieldDef, ParseTable) {
  struct {
    const char* line;
    bool ok;
    std::vector<std::string> items;  // the first seven positions
  } cases[] = {
      {"name,desc,char,100", true, {"name", "desc", "char", "100", "", "", ""}},
      {"name,desc,char,100,", true, {"name", "desc", "char", "100", "", "", ""}},
      {"a,b,c,d,e,f", true, {"a", "b", "c", "d", "e", "f", ""}},
      {" a , \"b, c\" ,,d", true, {"a", "b, c", "", "d", "", "", ""}},
      {"a,b,c", false, {"", "", "", "", "", "", ""}},
      {"a,b,c,", false, {"", "", "", "", "", "", ""}},
      {"a,\"b,c,d,e", false, {"", "", "", "", "", "", ""}},
      {"", false, {"", "", "", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    // A new definition for each case means a refused line must show seven empty items and an empty
    // Format.
    CRYFFieldDef def;
    EXPECT_EQ(def.Parse(c.line), c.ok) << c.line;
    EXPECT_EQ(ItemsOf(def, 7), c.items) << c.line;
    EXPECT_EQ(def.Format(), c.ok ? c.line : "") << c.line;
  }
  EXPECT_EQ(CRYFFieldDef().GetItem((RYFFieldDefItem)-1), "");
}

TEST(FieldDef, ASecondParseReplacesTheItems) {
  CRYFFieldDef def;
  // Six items come first so that "e" and "f" would show at positions 4 and 5 if the second parse
  // did not drop them.
  ASSERT_TRUE(def.Parse("a,b,c,d,e,f"));
  ASSERT_TRUE(def.Parse("p,q,r,s"));
  EXPECT_EQ(ItemsOf(def, 7), (std::vector<std::string>{"p", "q", "r", "s", "", "", ""}));
  EXPECT_EQ(def.Format(), "p,q,r,s");
  EXPECT_FALSE(def.Parse("x,y"));  // a failed parse leaves it as it was
  EXPECT_EQ(def.GetItem(RYF_NAME), "p");
  EXPECT_EQ(def.Format(), "p,q,r,s");
  CRYFFieldDef copy;
  copy = def;
  // The copy's type "r" followed by its whole line "p,q,r,s" makes the expected text, so items and
  // line are both checked.
  EXPECT_EQ(copy.GetItem(RYF_TYPE) + copy.Format(), "rp,q,r,s");
}

TEST(FRecord, NamesWithoutRegardToCase) {
  CRYFRecord record;
  record.SetField("Title", "a");
  record.SetField(CRYFField("title", "b"));
  record.SetField("\xE1", "g");
  record.SetField("\xC1", "h");  // bytes above 127 never fold
  // "title" was dropped as a duplicate of "Title", but the two single-byte names count separately,
  // which makes three.
  ASSERT_EQ(record.GetFieldCount(), 3);
  EXPECT_EQ(record.GetFieldValue("TITLE"), "a");
  EXPECT_EQ(record.GetFieldValue("\xC1"), "h");
  EXPECT_EQ(record.GetFieldValue("missing"), "");
  CRYFField out("keep", "keep");
  EXPECT_FALSE(record.GetField(-1, out));
  EXPECT_FALSE(record.GetField(3, out));
  EXPECT_EQ(out.Name, "keep");
  EXPECT_TRUE(record.GetField(0, out));
  EXPECT_EQ(out.Name + out.Value, "Titlea");
  EXPECT_EQ(record.GetInnerFieldCount(), 0);
  record.SetInnerFieldCount(9);
  EXPECT_EQ(record.GetInnerFieldCount(), 9);
  // Reporting nine inner fields leaves the three held ones as they are.
  EXPECT_EQ(record.GetFieldCount(), 3);
}

TEST(FieldSets, OneBasedAndReplacedByAppend) {
  CRYField a, b;
  a.Parse("a,A,1,t,char,d,[x,1]");
  b.Parse("b,B,0,,,");
  CRYFieldSet fields;
  fields.AppendFields(std::vector<CRYField>{a, b});
  // A second call with one field must leave one, not three.
  fields.AppendFields(std::vector<CRYField>{b});
  ASSERT_EQ(fields.GetFieldCount(), 1);
  EXPECT_EQ(fields.GetField(1).GetName(), "b");
  for (long n : {0L, 2L, -1L}) {
    CRYField empty = fields.GetField(n);
    EXPECT_EQ(empty.GetName() + empty.Format(), "") << n;
    EXPECT_EQ(empty.OptionCount(), 0);
    // A field that was not parsed still answers GetLastError with this text rather than an empty
    // one.
    EXPECT_EQ(empty.GetLastError(), "正确");
  }
  fields.AppendFields(std::vector<CRYField>{a, b});
  EXPECT_EQ(fields.GetField(1).OptionCount(), 1);
  EXPECT_EQ(fields.GetField(2).GetName(), "b");

  CCommField c1, c2;
  c1.Parse("title,\xB1\xEA\xCC\xE2");
  c2.Parse("url,u");
  fields.AppendFields(std::vector<CCommField>{c1, c2});
  ASSERT_EQ(fields.GetFieldCount(), 2);
  CRYField first = fields.GetField(1);
  EXPECT_EQ(first.GetName(), "title");
  EXPECT_EQ(first.GetText(), "\xB1\xEA\xCC\xE2");
  // Joining the texts checks four items at once: the sum is empty only if each of them is.
  EXPECT_EQ(first.GetAlias() + first.GetType() + first.GetDefaultValue() + first.Format(), "");
  EXPECT_TRUE(first.IsVisible());
  EXPECT_EQ(first.OptionCount(), 0);
  EXPECT_EQ(fields.GetField(2).GetText(), "u");

  CRYFRecord r1, r2;
  r1.SetField("n", "1");
  r1.SetInnerFieldCount(4);
  r2.SetField("n", "2");
  CRYRecordSet records;
  records.AppendRecords({r1, r2});
  records.AppendRecords({r2});
  ASSERT_EQ(records.GetRecordCount(), 1);
  EXPECT_EQ(records.GetRecord(1).GetFieldValue("N"), "2");
  // Here r1 is back in the set, which shows that a copied record brings its inner field count
  // along.
  records.AppendRecords({r1, r2});
  EXPECT_EQ(records.GetRecord(1).GetInnerFieldCount(), 4);
  // With two records held, 3 is the first position past the end.
  for (long n : {0L, 3L, -5L}) {
    CRYFRecord empty = records.GetRecord(n);
    EXPECT_EQ(empty.GetFieldCount(), 0);
    EXPECT_EQ(empty.GetInnerFieldCount(), 0);
  }
}

}  // namespace
