// Cross-check: tables written by shapelib's DBF writer read back through
// QelTrans's reader, field by field, against shapelib's own reading.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <cstdlib>
#include <random>

#include "JysPlugin/QelTrans/dbfsource.h"
#include "JysPlugin/QelTrans/dbftestfiles.h"

namespace {

// Writes 200 random records with shapelib, then reads the table back through both DbfDataSource
// and shapelib and compares them. Names are trimmed on both sides and the count and amount are
// compared as numbers, so padding does not matter. The seed appears in each failure's trace, so a
// failing table can be made again.
std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(DbfShapelib, RandomTablesReadAlike) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  TestFolder folder;
  const std::string path = folder.Path("shp.dbf");
  DBFHandle out = DBFCreate(path.c_str());
  ASSERT_NE(out, nullptr);
  // DBFAddField answers the new field's index; these checks pin the column numbers used below.
  ASSERT_EQ(DBFAddField(out, "NAME", FTString, 20, 0), 0);
  ASSERT_EQ(DBFAddField(out, "COUNT", FTInteger, 9, 0), 1);
  ASSERT_EQ(DBFAddField(out, "AMOUNT", FTDouble, 14, 3), 2);
  ASSERT_EQ(DBFAddField(out, "FLAG", FTLogical, 1, 0), 3);
  ASSERT_EQ(DBFAddNativeFieldType(out, "DAY", 'D', 8, 0), 4);
  const int records = 200;
  for (int r = 0; r < records; ++r) {
    std::string name;
    // Lengths run from 0 to 20, so empty and completely filled fields both occur.
    for (int n = int(random() % 21); n > 0; --n) name += char('a' + random() % 26);
    DBFWriteStringAttribute(out, r, 0, name.c_str());
    DBFWriteIntegerAttribute(out, r, 1, int(random() % 2000000) - 1000000);
    // Whole thousandths fit the field's three decimals, so writing them loses nothing.
    DBFWriteDoubleAttribute(out, r, 2, double(int64_t(random() % 200000000) - 100000000) / 1000.0);
    DBFWriteLogicalAttribute(out, r, 3, random() % 2 ? 'T' : 'F');
    // Month is "0" plus 1 to 9 and day is "1" plus 0 to 9, so each date exists: 1957, 3 and 4 give
    // "19570314".
    const std::string day = std::to_string(1900 + random() % 200) + "0" + std::to_string(1 + random() % 9) + "1" +
                            std::to_string(random() % 10);
    DBFWriteAttributeDirectly(out, r, 4, const_cast<char*>(day.c_str()));
  }
  DBFClose(out);

  DBFHandle in = DBFOpen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  DbfDataSource source;
  ASSERT_TRUE(source.SetDriverType(256));
  ASSERT_TRUE(source.OpenTable(path.c_str(), 2));
  ASSERT_EQ(source.GetRecordCount(""), uint32_t(records));
  for (int r = 0; r < records; ++r) {
    // Records count from 1 here and from 0 in shapelib. The pointer is to one record that each
    // call refills.
    DbfRecord* record = source.GetRecord(uint32_t(r + 1), 2);
    ASSERT_NE(record, nullptr) << r;
    ASSERT_EQ(record->GetFieldCount(), 5);
    EXPECT_EQ(Trimmed(record->Field(0)->GetText()), Trimmed(DBFReadStringAttribute(in, r, 0))) << r;
    EXPECT_EQ(strtol(record->Field(1)->GetText(), nullptr, 10), DBFReadIntegerAttribute(in, r, 1)) << r;
    EXPECT_DOUBLE_EQ(record->Field(2)->GetDouble(), DBFReadDoubleAttribute(in, r, 2)) << r;
    EXPECT_STREQ(record->Field(3)->GetText(), DBFReadLogicalAttribute(in, r, 3)) << r;
    EXPECT_STREQ(record->Field(4)->GetText(), DBFReadStringAttribute(in, r, 4)) << r;
  }
  DBFClose(in);
}

}  // namespace
