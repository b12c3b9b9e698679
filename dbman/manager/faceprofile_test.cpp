// The display profile of a local table: defaults made from the fields, the
// profile file beside the table, and the profile's archive form against
// bytes worked out by hand.
#include "dbman/manager/faceprofile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbcore/util/profile.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "platform/carchive.h"
#include "platform/cfile.h"
#include "platform/testsupport.h"

namespace {

using Bytes = std::vector<BYTE>;

// The protected file operations, for the tests.
class CTestProfile : public CFaceProfile {
 public:
  using CFaceProfile::CFaceProfile;
  using CFaceProfile::LoadProfile;
  using CFaceProfile::SaveProfile;
};

// Lowest byte first: 0x0102 becomes 02 01 00 00.
Bytes Dw(DWORD v) { return {(BYTE)v, (BYTE)(v >> 8), (BYTE)(v >> 16), (BYTE)(v >> 24)}; }
Bytes W(WORD v) { return {(BYTE)v, (BYTE)(v >> 8)}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Store(CObject& body) {
  CMemFile file;
  {
    // The inner block ends the archive before the bytes are taken, because its destructor flushes
    // what is still buffered into the file.
    CArchive ar(&file, CArchive::store);
    body.Serialize(ar);
  }
  return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

bool Load(const Bytes& bytes, CObject& body) {
  // CMemFile wants a writable buffer. The copy is declared before the file and the archive, so it
  // outlives both.
  Bytes copy = bytes;
  CMemFile file(copy.data(), (UINT)copy.size());
  try {
    CArchive ar(&file, CArchive::load);
    body.Serialize(ar);
  } catch (const CArchiveException&) {
    // Only archive errors count as a refused body; another exception would pass through and fail
    // the test.
    return false;
  }
  return true;
}

// Each test starts with a saved table of two fields. The handle that made it is gone after SetUp,
// so a test opens the table again from disk.
class FaceProfileTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    m_path = (m_dir / "T.QEF").string();
    CClientDB h;
    ASSERT_EQ(h.Create(m_path.c_str()), DBERROR_NULL) << h.GetError();
    h.AddField("Short", 'C', 10, 0, 1);
    // Widths 10 and 200 lie on both sides of the limits at 40 and 100, so one field gets the
    // scaled defaults and the other the limited width and the taller row.
    h.AddField("Long", 'C', 200, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
  }
  std::string m_path;
};

TEST_F(FaceProfileTest, DefaultsWithoutAFileAndTheFileName) {
  CClientDB h;
  ASSERT_EQ(h.Open(m_path.c_str()), DBERROR_NULL) << h.GetError();
  // The constructor forms the path from the open base, so the handle must be opened first.
  CTestProfile profile(&h);
  EXPECT_EQ(std::string(profile.GetProfilePath()), (m_dir / "T_Q.ini").string());
  ASSERT_TRUE(profile.Load());
  EXPECT_EQ(profile.m_nRowHeight, 50);
  EXPECT_EQ(profile.m_nRowWidth, 200);
  EXPECT_EQ(profile.m_wSortField, 1);
  ASSERT_EQ(profile.GetColumnCount(), 2);
  EXPECT_EQ(std::string(profile.GetColumn(0)->m_strName), "Short");
  EXPECT_EQ(profile.GetColumn(0)->m_nWidth, 80);
  EXPECT_EQ(profile.GetColumn(0)->m_nHeight, 35);
  // 200 is past 40, so the width is 320 rather than 1600; the height is 35 * (200 / 80 + 1) = 105.
  EXPECT_EQ(profile.GetColumn(1)->m_nWidth, 320);
  EXPECT_EQ(profile.GetColumn(1)->m_nHeight, 105);
  EXPECT_EQ(profile.GetColumn(1)->m_nOption, 0);
  ASSERT_TRUE(profile.Load());  // loading again rebuilds, it does not append
  EXPECT_EQ(profile.GetColumnCount(), 2);
  EXPECT_FALSE(std::filesystem::exists(m_dir / "T_Q.ini"));  // loading writes nothing
}

TEST_F(FaceProfileTest, FieldsValuesOfOneTwoAndThreeNumbers) {
  CClientDB h;
  ASSERT_EQ(h.Open(m_path.c_str()), DBERROR_NULL) << h.GetError();
  CTestProfile profile(&h);
  const std::string file = profile.GetProfilePath().GetString();
  struct {
    const char* value;
    // All cases rewrite the same key. The empty value comes last, so it must bring back 80 and 35
    // although the Load before it had set 120, 70 and 1.
    LONG width, height, option;
  } cases[] = {{"120", 120, 35, 0}, {"120:70", 120, 70, 0}, {"120:70:1", 120, 70, 1}, {"", 80, 35, 0}};
  for (const auto& c : cases) {
    CProfileBase::WritePrivateProfileStringA("Fields", "short", c.value, file.c_str());  // key case is ignored
    ASSERT_TRUE(profile.Load());
    // Fetched again on each turn, because Load deletes the entries and makes new ones.
    const CFaceColItem* item = profile.GetColumn(0);
    EXPECT_EQ(item->m_nWidth, c.width) << c.value;
    EXPECT_EQ(item->m_nHeight, c.height) << c.value;
    EXPECT_EQ(item->m_nOption, c.option) << c.value;
    EXPECT_EQ(profile.GetColumn(1)->m_nWidth, 320) << c.value;  // the other field keeps its defaults
  }
}

// Each "TABLE" value comes back from its own key, and the sort state is
// taken from the base when saving.
TEST_F(FaceProfileTest, SaveThenLoadKeepsEveryKeyApart) {
  CClientDB h;
  ASSERT_EQ(h.Open(m_path.c_str()), DBERROR_NULL) << h.GetError();
  // The sort state is set on the handle only. With no file yet, Load gives sort 1 and zeros, so
  // the values checked after Save can only have come from the handle.
  ASSERT_EQ(h.SetSortType(SORT_OLDNO, 1, 1, 2), DBERROR_NULL) << h.GetError();
  CTestProfile profile(&h);
  ASSERT_TRUE(profile.Load());
  // The row sizes and m_bVertical have no counterpart that Save takes from the handle, so they
  // must reach the file as set here.
  profile.m_nRowHeight = 61;
  profile.m_nRowWidth = 202;
  profile.m_bVertical = 5;
  profile.GetColumn(1)->m_nOption = 9;
  ASSERT_TRUE(profile.Save());
  EXPECT_EQ(profile.m_wSortField, SORT_OLDNO);
  EXPECT_EQ(profile.m_bDecrease, 1);
  EXPECT_EQ(profile.m_wMainField, 2);
  EXPECT_EQ(profile.m_bShowCode, 1);

  const std::string file = profile.GetProfilePath().GetString();
  struct {
    const char* section;
    const char* key;
    const char* value;
  } stored[] = {{"ROW", "HEIGHT", "61"},      {"ROW", "WIDTH", "202"},      {"TABLE", "SORT", "2"},
                {"TABLE", "Decrease", "1"},   {"TABLE", "MainField", "2"}, {"TABLE", "ShowCode", "1"},
                {"TABLE", "SortTree", "0"},   {"TABLE", "Vertical", "5"},  {"Fields", "Short", "80:35:0"},
                {"Fields", "Long", "320:105:9"}};
  for (const auto& s : stored) {
    char text[64];
    CProfileBase::GetPrivateProfileStringA(s.section, s.key, "<none>", text, sizeof text, file.c_str());
    EXPECT_STREQ(text, s.value) << s.section << "/" << s.key;
  }

  // Distinct values per key, so a value read from the wrong key shows.
  CProfileBase::WritePrivateProfileStringA("TABLE", "MainField", "3", file.c_str());
  // Decrease and ShowCode were both saved as 1, so a mix-up of the two would not have shown until
  // now.
  CProfileBase::WritePrivateProfileStringA("TABLE", "ShowCode", "4", file.c_str());
  CProfileBase::WritePrivateProfileStringA("TABLE", "SortTree", "6", file.c_str());
  // A new object holds none of the values set above, so what it shows was read from the file.
  CTestProfile again(&h);
  again.LoadProfile();
  EXPECT_EQ(again.m_nRowHeight, 61);
  EXPECT_EQ(again.m_nRowWidth, 202);
  EXPECT_EQ(again.m_wSortField, SORT_OLDNO);
  EXPECT_EQ(again.m_bDecrease, 1);
  EXPECT_EQ(again.m_wMainField, 3);
  EXPECT_EQ(again.m_bShowCode, 4);
  EXPECT_EQ(again.m_bSortTree, 6);
  EXPECT_EQ(again.m_bVertical, 5);
  EXPECT_EQ(again.GetColumn(1)->m_nOption, 9);
}

TEST_F(FaceProfileTest, EntriesByNameWithoutRegardToCase) {
  CClientDB h;
  ASSERT_EQ(h.Open(m_path.c_str()), DBERROR_NULL) << h.GetError();
  CTestProfile profile(&h);
  ASSERT_TRUE(profile.Load());
  // Field orders count from 1 and columns from 0, so order 2 is column 1, "Long".
  CFieldBase* field = h.GetFieldByOrder(2);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(profile.GetFieldItem(field), profile.GetColumn(1));
  EXPECT_EQ(profile.UpdateItemName("LONG", "Renamed"), 1);
  // Only the entry was renamed. The field in the base is still called "Long" and no longer finds
  // it.
  EXPECT_EQ(profile.GetFieldItem(field), nullptr);
  EXPECT_EQ(std::string(profile.GetColumn(1)->m_strName), "Renamed");
  EXPECT_EQ(profile.UpdateItemName("nothing", "x"), 0);
}

// Without an open base there is nothing to load or store.
TEST(FaceProfileBodyTest, WithoutAHandleNothingIsStored) {
  CFaceProfile profile(nullptr);
  EXPECT_FALSE(profile.Load());
  EXPECT_FALSE(profile.Save());
  EXPECT_EQ(profile.GetColumnCount(), 0);
}

TEST(FaceProfileBodyTest, ArchiveFormByHand) {
  CFaceProfile profile(nullptr);
  // The two bytes differ in several values, so a wrong byte order shows: the WORD 0x0201 is stored
  // as 01 02, the LONG 0x0102 as 02 01 00 00.
  profile.m_nRowHeight = 0x33;
  profile.m_nRowWidth = 0x0102;
  profile.m_wSortField = 3;
  profile.m_bDecrease = 1;
  profile.m_wMainField = 0x0201;
  profile.m_bShowCode = 0;
  profile.m_bSortTree = 1;
  profile.m_bVertical = -1;
  auto* item = new CFaceColItem;
  item->m_nWidth = 80;
  item->m_nHeight = 35;
  item->m_nOption = 7;
  item->m_strName = "ab";
  // The profile's list owns the item from here and deletes it.
  profile.m_columns.AddTail(item);
  // The eight values take 28 bytes, the count 4, the entry's three numbers 12, and the name 3 (a
  // length byte and two letters): 47 in all.
  const Bytes expect = Cat({Dw(0x33), Dw(0x0102), W(3), Dw(1), W(0x0201), Dw(0), Dw(1), Dw(0xFFFFFFFF), Dw(1),
                            Dw(80), Dw(35), Dw(7), {2, 'a', 'b'}});
  EXPECT_EQ(Store(profile), expect);

  // A read replaces the entries held; reading the same body twice keeps one.
  CFaceProfile read(nullptr);
  ASSERT_TRUE(Load(expect, read));
  ASSERT_TRUE(Load(expect, read));
  ASSERT_EQ(read.GetColumnCount(), 1);
  EXPECT_EQ(read.m_bVertical, -1);
  EXPECT_EQ(read.m_wMainField, 0x0201);
  EXPECT_EQ(read.GetColumn(0)->m_nOption, 7);
  EXPECT_EQ(Store(read), expect);

  // A cut body changes nothing; so does a count above the cap.
  for (size_t keep = 0; keep < expect.size(); keep++) {
    // A new profile for each length from 0 to 46. From 32 on, the values and the count arrive
    // whole and only the entry is cut; the row height must still be the default 50.
    CFaceProfile cut(nullptr);
    EXPECT_FALSE(Load(Bytes(expect.begin(), expect.begin() + keep), cut)) << keep;
    EXPECT_EQ(cut.m_nRowHeight, 50) << keep;
    EXPECT_EQ(cut.GetColumnCount(), 0) << keep;
  }
  CFaceProfile huge(nullptr);
  // Six LONGs and two WORDs make 28 zero bytes, which puts 0xFFFFFFFF exactly where the count is
  // read.
  EXPECT_FALSE(Load(Cat({Bytes(28, 0), Dw(0xFFFFFFFF)}), huge));
}

}  // namespace
