/*
 * Fills an engine description with parsed fields and definitions, then reads it back by index and
 * by name. The cases check which entries are refused as duplicates, that the sections keep
 * separate lists, and that a failed lookup leaves the output as it was. Outputs are therefore
 * given recognizable contents before the calls, and the order of the insertions fixes the indexes
 * used later. The last case checks that a copied description stands on its own.
 */
#include "clients/ryn/engineinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A line that fails to parse is reported but the field is still returned, so the test goes on with
// whatever was read.
CRYField Field(const std::string& line) {
  CRYField field;
  EXPECT_TRUE(field.Parse(line.c_str())) << line;
  return field;
}

CRYFFieldDef Def(const std::string& line) {
  CRYFFieldDef def;
  EXPECT_TRUE(def.Parse(line.c_str())) << line;
  return def;
}

TEST(EngineInfo, FieldsAreUniqueWithoutRegardToCase) {
  CEngineInfo engine;
  CRYField title = Field("Title,t1,1,T,char,"), lower = Field("title,t2,1,T,char,"), gbk = Field("\xE1z,g,1,,,");
  EXPECT_TRUE(engine.Insert(title));
  EXPECT_FALSE(engine.Insert(lower));
  EXPECT_TRUE(engine.Insert(gbk));
  CRYField upperGbk = Field("\xC1Z,h,1,,,");  // bytes above 127 never fold
  // 0xE1 and 0xC1 lie 0x20 apart, just as "a" and "A" do. A comparison that folded high bytes too
  // would take this name for the one above and refuse it.
  EXPECT_TRUE(engine.Insert(upperGbk));
  ASSERT_EQ(engine.FieldCount(), 3);

  CRYField out = Field("Other,keep,1,,,");
  EXPECT_FALSE(engine.GetField(-1, out));
  EXPECT_FALSE(engine.GetField(3, out));
  EXPECT_FALSE(engine.GetField(std::string("missing"), out));
  EXPECT_EQ(out.GetAlias(), "keep");
  EXPECT_TRUE(engine.GetField(0, out));
  EXPECT_EQ(out.GetAlias(), "t1");
  // Whatever the output held beforehand, the lookup is by the name asked for.
  for (CRYField before : {CRYField(), Field("Title,x,1,,,"), Field("\xE1Z,y,1,,,")}) {
    EXPECT_TRUE(engine.GetField(std::string("TITLE"), before));
    EXPECT_EQ(before.GetAlias(), "t1");
    // The "Z" folds but the lead byte does not, so this finds the field with alias "g" and not the
    // one stored under 0xC1.
    EXPECT_TRUE(engine.GetField(std::string("\xE1Z"), before));
    EXPECT_EQ(before.GetAlias(), "g");
  }
}

TEST(EngineInfo, SectionLists) {
  CEngineInfo engine;
  CRYFFieldDef title = Def("Title,desc,char,100"), upper = Def("TITLE,other,char,5"), url = Def("url,u,char,200,x");
  EXPECT_TRUE(engine.InsertFieldDef(CEngineInfo::SECTION_BRIEF, title));
  EXPECT_FALSE(engine.InsertFieldDef(CEngineInfo::SECTION_BRIEF, upper));
  EXPECT_TRUE(engine.InsertFieldDef(CEngineInfo::SECTION_BRIEF, url));
  EXPECT_TRUE(engine.InsertFieldDef(CEngineInfo::SECTION_DETAIL, upper));  // its own list
  // The argument type selects the overload for definitions, which refuses a section that holds
  // names.
  EXPECT_FALSE(engine.InsertFieldDef(CEngineInfo::SECTION_AD, title));
  EXPECT_FALSE(engine.InsertFieldDef((CEngineInfo::SECTION)5, title));
  EXPECT_TRUE(engine.InsertFieldDef(CEngineInfo::SECTION_AD, std::string("ad")));
  EXPECT_TRUE(engine.InsertFieldDef(CEngineInfo::SECTION_AD, std::string("ad")));  // duplicates kept
  EXPECT_TRUE(engine.InsertFieldDef(CEngineInfo::SECTION_LOGIC, std::string("AND")));
  EXPECT_FALSE(engine.InsertFieldDef(CEngineInfo::SECTION_BRIEF, std::string("name")));

  struct {
    int section;
    int count;
  } counts[] = {{4, 2}, {8, 1}, {16, 2}, {32, 1}, {5, 0}, {0, 0}, {64, 0}, {12, 0}};
  // 12 combines the brief and detail values and still counts 0, because a section is matched as a
  // whole number.
  for (const auto& c : counts) EXPECT_EQ(engine.GetFieldDefCount((CEngineInfo::SECTION)c.section), c.count) << c.section;

  CRYFFieldDef out = Def("keep,k,k,k");
  EXPECT_FALSE(engine.GetFieldDef(CEngineInfo::SECTION_BRIEF, 2, out));
  EXPECT_FALSE(engine.GetFieldDef(CEngineInfo::SECTION_BRIEF, -1, out));
  EXPECT_FALSE(engine.GetFieldDef(CEngineInfo::SECTION_AD, 0, out));
  EXPECT_FALSE(engine.GetFieldDef((CEngineInfo::SECTION)16, std::string("ad"), out));
  // "url" was added to the brief list; the detail list holds just "TITLE".
  EXPECT_FALSE(engine.GetFieldDef(CEngineInfo::SECTION_DETAIL, std::string("url"), out));
  EXPECT_EQ(out.GetItem(RYF_NAME), "keep");
  // The refused "TITLE" took no place, so "url" follows directly at index 1.
  EXPECT_TRUE(engine.GetFieldDef(CEngineInfo::SECTION_BRIEF, 1, out));
  EXPECT_EQ(out.GetItem(RYF_DEFAULT), "x");
  // One output starts empty and the other carries a name that is also in the list. Both must end
  // up with the entry asked for, in its stored spelling.
  for (CRYFFieldDef before : {CRYFFieldDef(), Def("url,a,b,c")}) {
    EXPECT_TRUE(engine.GetFieldDef(CEngineInfo::SECTION_BRIEF, std::string("TiTlE"), before));
    EXPECT_EQ(before.GetItem(RYF_DESCRIPTION), "desc");
    EXPECT_EQ(before.Format(), "Title,desc,char,100");
  }

  std::string name = "keep";
  // Two "ad" entries are held, so index 2 is the first one out of range.
  EXPECT_FALSE(engine.GetFieldName(CEngineInfo::SECTION_AD, 2, name));
  EXPECT_FALSE(engine.GetFieldName(CEngineInfo::SECTION_BRIEF, 0, name));
  EXPECT_FALSE(engine.GetFieldName((CEngineInfo::SECTION)4, 0, name));
  EXPECT_EQ(name, "keep");
  EXPECT_TRUE(engine.GetFieldName(CEngineInfo::SECTION_LOGIC, 0, name));
  EXPECT_EQ(name, "AND");
}

TEST(EngineInfo, TextsAndCopies) {
  CEngineInfo engine;
  EXPECT_EQ(engine.MaxDownloadNum, 0);
  engine.SetName("n");
  engine.SetHomePage("h");
  engine.SetFunction("f");
  engine.AR = "ar";
  CRYField field = Field("a,b,1,,,");
  engine.Insert(field);
  // Changing the original afterwards must not reach the copy, so the name still reads "n" in the
  // joined text below.
  CEngineInfo copy = engine;
  engine.SetName("changed");
  EXPECT_EQ(copy.GetName() + copy.GetHomePage() + copy.GetFunction() + copy.AR, "nhfar");
  EXPECT_EQ(copy.FieldCount(), 1);
}

}  // namespace
