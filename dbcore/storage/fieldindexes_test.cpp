// Field, code, level and automatic-code indexes of a native base: where
// they live and how their files are named, reopening, one record's keys
// kept in step, removing indexes, index files around writes, damaged index
// files and definitions that a tree cannot hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbcore/storage/indextest_util.h"
#include "dbcore/util/longaction.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;
using qeltest::CIndexTestBase;
using qeltest::CWalkEntry;
using qeltest::LongItem;
using qeltest::TextItem;
using qeltest::WalkIndex;

namespace {

// Field numbers of the test base, in the order they are added.
enum : WORD { F_CODE = 1, F_COUNT = 2, F_TITLE = 3, F_CLASS = 4, F_AREA = 5, F_YEAR = 6, F_AUTO = 7 };

void AddIndexedField(CBase& base, const char* name, char type, DWORD width, DWORD flags, WORD kinds) {
  CField field;
  field.SetName(name);
  field.SetWidth(width);
  base.SetFieldType(&field, type);
  field.SetFlags(field.GetFlags() | flags);
  field.IndexType() = kinds;
  ASSERT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
}

class BaseIndexes : public qeltest::TempDirTest {
 protected:
  // A unique text index inside the base file, a non-unique integer index in
  // its own file, a non-unique text index inside the base file, a code
  // index, a level index over two fields and an automatic-code field.
  std::string MakeBase(const char* name = "books.QEF") {
    const std::string path = Path(name);
    CQBase base;
    EXPECT_EQ(base.Create(path.c_str(), 0, nullptr), DBERROR_NULL);
    AddIndexedField(base, "code", 'C', 8, FIELD_FLAG_INDEX, INDEXKIND_INTERN | INDEXKIND_UNIQUE);
    AddIndexedField(base, "count", 'I', 4, FIELD_FLAG_INDEX, INDEXKIND_EXTERN);
    AddIndexedField(base, "title", 'C', 10, FIELD_FLAG_INDEX, INDEXKIND_INTERN);
    AddIndexedField(base, "class", 'C', 6, FIELD_FLAG_CODEINDEX, 0);
    base.GetFieldByNo(F_CLASS)->AddCodeIndexPat("112233");
    AddIndexedField(base, "area", 'C', 4, FIELD_FLAG_LEVELINDEX, 0);
    base.GetFieldByNo(F_AREA)->IndexLevel() = 1;
    AddIndexedField(base, "year", 'I', 4, FIELD_FLAG_LEVELINDEX, 0);
    base.GetFieldByNo(F_YEAR)->IndexLevel() = 2;
    AddIndexedField(base, "auto", 'C', 12, FIELD_FLAG_AUTOCODE, 0);
    EXPECT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
    EXPECT_EQ(base.Close(0), DBERROR_NULL);
    return path;
  }

  // A record in index form with one value per field given.
  static CIndexRecord Record(const char* code, LONG count, const char* title, const char* cls, const char* area,
                             LONG year) {
    CIndexRecord rec;
    if (code) rec.Add(F_CODE, TRUE).m_keys.push_back(TextItem(code, 8));
    rec.Add(F_COUNT, TRUE).m_keys.push_back(LongItem(count));
    if (title) rec.Add(F_TITLE, TRUE).m_keys.push_back(TextItem(title, 10));
    if (cls) rec.Add(F_CLASS, TRUE).m_keys.push_back(TextItem(cls, 6));
    rec.Add(F_AREA, TRUE).m_keys.push_back(TextItem(area, 4));
    rec.Add(F_YEAR, TRUE).m_keys.push_back(LongItem(year));
    return rec;
  }

  std::string head() { return Path("books_Q"); }
};

std::vector<DWORD> Values(const std::vector<CWalkEntry>& entries) {
  std::vector<DWORD> out;
  for (const CWalkEntry& e : entries) out.push_back(e.value);
  return out;
}

}  // namespace

TEST(FieldIndexNames, FormedFromTheHead) {
  struct {
    WORD no;
    const char* field;
    const char* code;
  } cases[] = {{10, "H.I0a", "H.C0a"}, {300, "H.I12c", "H.C12c"}, {1, "H.I01", "H.C01"}, {255, "H.Iff", "H.Cff"}};
  for (const auto& c : cases) {
    CString name;
    CFieldBase::FormIndexName("H", c.no, name);
    EXPECT_STREQ(name, c.field);
    CFieldBase::FormCodeIndexName("H", c.no, name);
    EXPECT_STREQ(name, c.code);
  }
  CString name;
  CBase::FormLevelIndexName("H", name);
  EXPECT_STREQ(name, "H.MFX");
}

TEST_F(BaseIndexes, SavedBaseHasItsSideFilesAndReopens) {
  const std::string path = MakeBase();
  // Own files only for the integer field index, the code index and the level index.
  EXPECT_TRUE(fs::exists(head() + ".I02"));
  EXPECT_TRUE(fs::exists(head() + ".C04"));
  EXPECT_TRUE(fs::exists(head() + ".MFX"));
  EXPECT_FALSE(fs::exists(head() + ".I01"));
  EXPECT_FALSE(fs::exists(head() + ".I03"));

  CIndexTestBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << base.GetError();
  CFieldBase* code = base.GetFieldByNo(F_CODE);
  CFieldBase* count = base.GetFieldByNo(F_COUNT);
  CFieldBase* cls = base.GetFieldByNo(F_CLASS);
  CFieldBase* autoCode = base.GetFieldByNo(F_AUTO);
  ASSERT_TRUE(code->m_pIndex && count->m_pIndex && base.GetFieldByNo(F_TITLE)->m_pIndex && cls->m_pCodeIndex);
  EXPECT_NE(code->GetInternIndexAddr(), 0u);
  EXPECT_EQ(count->GetInternIndexAddr(), 0u);
  EXPECT_EQ(base.FieldFile(code), base.GetInfoFile());
  EXPECT_NE(base.FieldFile(count), base.GetInfoFile());
  EXPECT_FALSE(code->IsIndexOpen());  // empty: no root node yet
  ASSERT_TRUE(autoCode->m_pCodeTree && autoCode->m_pTextTree);
  EXPECT_NE(autoCode->Head()->dwCodeTree, 0u);
  EXPECT_NE(autoCode->Head()->dwTextTree, 0u);

  INDEX_INFO info;
  ASSERT_TRUE(code->GetIndexInfo(info));
  EXPECT_EQ(info.Levels(), 1);
  EXPECT_EQ(info.m_partKind[0], INDEXTYPE_CHAR | INDEXTYPE_ADDRESSLEVEL);
  EXPECT_EQ(info.m_fieldNo[0], F_CODE);
  ASSERT_TRUE(count->GetIndexInfo(info));
  EXPECT_EQ(info.Levels(), 2);
  EXPECT_EQ(info.m_partKind[0], INDEXTYPE_NUMBER | INDEXTYPE_PREADDRESS);
  EXPECT_EQ(info.m_partKind[1], INDEXTYPE_ADDRESSLEVEL);
  ASSERT_TRUE(cls->GetCodeIndexInfo(info));
  EXPECT_EQ(info.Levels(), 4);
  EXPECT_EQ(info.m_partKind[0], INDEXTYPE_CHAR);
  EXPECT_EQ(info.m_partKind[2], INDEXTYPE_CHAR | INDEXTYPE_PREADDRESS);
  EXPECT_EQ(info.m_partKind[3], INDEXTYPE_ADDRESSLEVEL);
  EXPECT_EQ(info.m_fieldNo[3], 0);
  ASSERT_EQ(base.SetSortType(SORT_LEVEL, -1, -1, 0), DBERROR_NULL) << base.GetError();
  ASSERT_EQ(base.GetLevelIndexInfo(info), DBERROR_NULL);
  EXPECT_EQ(info.Levels(), 3);
  EXPECT_EQ(info.m_partKind[0], INDEXTYPE_CHAR);
  EXPECT_EQ(info.m_partKind[1], INDEXTYPE_NUMBER | INDEXTYPE_PREADDRESS);
  EXPECT_EQ(info.m_partKind[2], INDEXTYPE_ADDRESSLEVEL);
  EXPECT_EQ(info.m_fieldNo[0], F_AREA);
  EXPECT_EQ(info.m_fieldNo[1], F_YEAR);
  EXPECT_EQ(info.m_fieldNo[2], 0);
}

TEST_F(BaseIndexes, OneRecordsKeysFollowEveryIndex) {
  const std::string path = MakeBase();
  CIndexTestBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  CFieldBase* code = base.GetFieldByNo(F_CODE);
  CFieldBase* count = base.GetFieldByNo(F_COUNT);
  CFieldBase* cls = base.GetFieldByNo(F_CLASS);

  // No class value: nothing in the code index; no title value: one empty key.
  CIndexRecord first = Record("A1", 7, nullptr, nullptr, "east", 1999);
  ASSERT_EQ(base.AddKeys(first, 0), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(cls->m_pCodeIndex->GetTotal(), 0u);
  CFieldBase* title = base.GetFieldByNo(F_TITLE);
  std::vector<CWalkEntry> titles = WalkIndex(title->m_pIndex, base.FieldFile(title));
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].keys[0], std::string(10, '\0'));
  EXPECT_EQ(titles[0].value, first.GetRecNo());

  // Three values, three entries with one number; two values in each level
  // field, four level entries.
  CIndexRecord second = Record("B2", 0, "x", "010203", "west", 0);
  CIndexRecord::CFieldKeys* counts = second.Find(F_COUNT);
  counts->m_keys = {LongItem(3), LongItem(1), LongItem(2)};
  second.Find(F_AREA)->m_keys.push_back(TextItem("north", 4));
  second.Find(F_YEAR)->m_keys = {LongItem(2001), LongItem(2002)};
  ASSERT_EQ(base.AddKeys(second, 0), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(count->m_pIndex->GetTotal(), 4u);
  EXPECT_EQ(base.m_pLevelIndex->GetTotal(), 5u);
  bool ok = false;
  std::vector<CWalkEntry> levels = WalkIndex(base.m_pLevelIndex, base.LevelFile(), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(levels.size(), 5u);
  // "east" 1999 (first), then "nort" 2001/2002 and "west" 2001/2002 of the second.
  EXPECT_EQ(levels[1].keys[0], std::string("nort"));
  EXPECT_EQ(levels[1].keys[1], qeltest::LongKeyBytes(2001));
  EXPECT_EQ(levels[4].keys[0], std::string("west"));
  EXPECT_EQ(levels[4].value, second.GetRecNo());
  std::vector<CWalkEntry> classes = WalkIndex(cls->m_pCodeIndex, base.CodeFile(cls), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(classes.size(), 1u);
  EXPECT_EQ(classes[0].keys[0].substr(0, 2), "01");
  EXPECT_EQ(classes[0].keys[2].substr(0, 2), "03");

  // A change that does not mark the field touches neither index.
  CIndexRecord now = second;
  now.SetModifyAll(FALSE);
  now.Find(F_COUNT)->m_keys = {LongItem(99)};
  ASSERT_EQ(base.ModifyKeys(now, second), DBERROR_NULL);
  EXPECT_EQ(Values(WalkIndex(count->m_pIndex, base.FieldFile(count))).size(), 4u);

  // A unique value of another record: refused before the write, and by the
  // index itself when the change reaches it.
  now = second;
  now.SetModifyAll(FALSE);
  now.Find(F_CODE)->m_bModified = TRUE;
  now.Find(F_CODE)->m_keys = {TextItem("A1", 8)};
  EXPECT_EQ(base.ModifyKeys(now, second), DBERROR_RDFIELDREP);
  EXPECT_STREQ(base.GetError(), "字段code值重复");
  int opened, level, third;
  ASSERT_EQ(base.OpenAllIndexFile(opened, level, third), DBERROR_NULL);
  CIndexRecord ghost = second;  // an old value the index does not hold
  ghost.Find(F_CODE)->m_keys = {TextItem("ZZ", 8)};
  EXPECT_EQ(code->ModifyFieldIndex(&base, now, ghost, 0), DBERROR_INDEX);
  EXPECT_STREQ(base.GetError(), "增加字段索引出错!");
  base.CloseAllIndexFile(opened, level, third);

  // Deleting the record takes out all three count entries and its four level entries.
  ASSERT_EQ(base.DeleteKeys(second), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(Values(WalkIndex(count->m_pIndex, base.FieldFile(count))), std::vector<DWORD>{first.GetRecNo()});
  EXPECT_EQ(base.m_pLevelIndex->GetTotal(), 1u);
  EXPECT_EQ(cls->m_pCodeIndex->GetTotal(), 0u);
}

TEST_F(BaseIndexes, RemovingIndexesKeepsWhatItShould) {
  const std::string path = MakeBase();
  {
    CIndexTestBase base;
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
    WORD inside[] = {F_TITLE};
    ASSERT_EQ(base.DeleteFieldIndexByNo(inside, 1), DBERROR_NULL);
    CFieldBase* title = base.GetFieldByNo(F_TITLE);
    EXPECT_EQ(title->GetInternIndexAddr(), 0u);
    EXPECT_FALSE(title->Index());
    EXPECT_EQ(title->m_pIndex, nullptr);
    EXPECT_TRUE(fs::exists(head() + ".I02"));  // no file was touched for it

    WORD own[] = {F_COUNT};
    ASSERT_EQ(base.DeleteFieldIndexByNo(own, 1), DBERROR_NULL);
    EXPECT_FALSE(fs::exists(head() + ".I02"));
    WORD coded[] = {F_CLASS};
    ASSERT_EQ(base.DeleteCodeIndexByNo(coded, 1), DBERROR_NULL);
    EXPECT_FALSE(fs::exists(head() + ".C04"));
    ASSERT_EQ(base.DeleteLevelIndexEx(), DBERROR_NULL);
    EXPECT_FALSE(fs::exists(head() + ".MFX"));
    EXPECT_FALSE(base.GetFieldByNo(F_AREA)->LevelIndex());

    WORD missing[] = {F_CODE, 77};
    EXPECT_EQ(base.DeleteFieldIndexByNo(missing, 2), DBERROR_FIELDNOTEXIST);
    EXPECT_STREQ(base.GetError(), "字段不存在");
    EXPECT_EQ(base.DeleteCodeIndexByNo(missing, 2), DBERROR_FIELDNOTEXIST);
    EXPECT_EQ(base.DeleteFieldIndexByNo(nullptr, 1), DBERROR_FIELDNOTEXIST);
    EXPECT_TRUE(base.GetFieldByNo(F_CODE)->Index());  // nothing changed by the refused call
    ASSERT_EQ(base.Close(0), DBERROR_NULL);
  }
  CIndexTestBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  EXPECT_TRUE(base.GetFieldByNo(F_CODE)->m_pIndex != nullptr);
  for (WORD no : {F_COUNT, F_TITLE}) EXPECT_FALSE(base.GetFieldByNo(no)->Index()) << no;
  EXPECT_FALSE(base.GetFieldByNo(F_CLASS)->CodeIndex());
  EXPECT_FALSE(base.GetFieldByNo(F_YEAR)->LevelIndex());
  EXPECT_FALSE(fs::exists(head() + ".I02"));
}

TEST_F(BaseIndexes, AllIndexFilesOpenAroundASeriesOfWrites) {
  const std::string path = MakeBase();
  CIndexTestBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  CFieldPrivate count, cls;
  ASSERT_TRUE(base.GetFieldPrivate(base.GetFieldByNo(F_COUNT), count));
  ASSERT_TRUE(base.GetFieldPrivate(base.GetFieldByNo(F_CLASS), cls));
  EXPECT_FALSE(count.m_pFIFile->IsOpen());
  int opened, level, third;
  ASSERT_EQ(base.OpenAllIndexFile(opened, level, third), DBERROR_NULL);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(third, 0);
  EXPECT_TRUE(count.m_pFIFile->IsOpen());
  EXPECT_TRUE(cls.m_pCIFile->IsOpen());
  EXPECT_TRUE(base.GetOpenFlags() & DB_OPEN_OPENALLINDEX);
  // Already open for the series: a second call does nothing.
  int again, againLevel, againThird;
  ASSERT_EQ(base.OpenAllIndexFile(again, againLevel, againThird), DBERROR_NULL);
  EXPECT_EQ(again, 0);
  base.CloseAllIndexFile(again, againLevel, againThird);
  EXPECT_TRUE(count.m_pFIFile->IsOpen());
  base.CloseAllIndexFile(opened, level, third);
  EXPECT_FALSE(count.m_pFIFile->IsOpen());
  EXPECT_FALSE(cls.m_pCIFile->IsOpen());
  EXPECT_FALSE(base.GetOpenFlags() & DB_OPEN_OPENALLINDEX);

  // A missing index file: 8 with its name, and nothing left open.
  fs::remove(head() + ".C04");
  EXPECT_EQ(base.OpenAllIndexFile(opened, level, third), DBERROR_FILE);
  EXPECT_NE(std::string(base.GetError()).find("不能打开索引文件:"), std::string::npos);
  EXPECT_NE(std::string(base.GetError()).find("books_Q.C04"), std::string::npos);
  EXPECT_FALSE(count.m_pFIFile->IsOpen());
  EXPECT_FALSE(base.GetOpenFlags() & DB_OPEN_OPENALLINDEX);
}

TEST_F(BaseIndexes, DamagedNodeInAFieldIndexFileGivesTheIndexError) {
  const std::string path = MakeBase();
  {
    CIndexTestBase base;
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
    for (int i = 0; i < 40; ++i) {
      CIndexRecord rec = Record(std::to_string(i).c_str(), i % 7, "t", nullptr, "a", i);
      ASSERT_EQ(base.AddKeys(rec, 0), DBERROR_NULL) << base.GetError();
    }
    ASSERT_EQ(base.Close(0), DBERROR_NULL);
  }
  // Break the tag of the count index's top node (its head, at offset 0,
  // names the node at data offset 6).
  {
    std::fstream file(head() + ".I02", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.good());
    BYTE root[4];
    file.seekg(2 + 6);
    file.read(reinterpret_cast<char*>(root), 4);
    file.seekp(LoadLE32(root));
    file.put('\x7f');
  }
  CIndexTestBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  CIndexRecord rec = Record("new", 3, "t", nullptr, "a", 1);
  EXPECT_EQ(base.AddKeys(rec, 0), DBERROR_INDEX);
  EXPECT_NE(std::string(base.GetError()).find("添加字段count索引出错"), std::string::npos) << base.GetError();
  // The other indexes and the records' order are whole.
  EXPECT_EQ(base.GetTotalRec(), 40u);
  for (DWORD p = 1; p <= 40; ++p) EXPECT_EQ(base.ConvertOrderToNo(p), p);
  bool ok = false;
  CFieldBase* code = base.GetFieldByNo(F_CODE);
  EXPECT_EQ(WalkIndex(code->m_pIndex, base.FieldFile(code), &ok).size(), 40u);
  EXPECT_TRUE(ok);
  // The order of the damaged index reports the damage.
  ASSERT_EQ(base.StartFieldSort(F_COUNT, static_cast<CIndexItem*>(nullptr)), DBERROR_NULL) << base.GetError();
  std::vector<CIndexItem> items(5);
  DWORD n = 5;
  EXPECT_EQ(base.GetSortItem(0, 1, n, items.data()), DBERROR_INDEX);
  EXPECT_EQ(n, 0u);
  EXPECT_STRNE(base.GetError(), "");
}

TEST_F(BaseIndexes, DefinitionsATreeCannotHoldAreRefused) {
  const std::string path = MakeBase();
  CIndexTestBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  // Seven runs and the record-number level: eight levels.
  WORD fields[] = {F_TITLE};
  CStringList patterns;
  patterns.AddTail("1234567");
  EXPECT_EQ(base.CreateCodeIndexByNo(fields, patterns, nullptr), DBERROR_CODEINDEX);
  EXPECT_FALSE(base.GetFieldByNo(F_TITLE)->CodeIndex());
  EXPECT_FALSE(fs::exists(head() + ".C03"));
  patterns.RemoveAll();
  patterns.AddTail("112");
  ASSERT_EQ(base.CreateCodeIndexByNo(fields, patterns, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_TRUE(fs::exists(head() + ".C03"));
  EXPECT_EQ(base.GetFieldByNo(F_TITLE)->m_pCodeIndex->LevelCount(), 3);

  // Seven level fields and the record-number level: refused, the old level index kept.
  for (int i = 0; i < 5; ++i) AddIndexedField(base, ("lv" + std::to_string(i)).c_str(), 'I', 4, 0, 0);
  ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL);
  WORD seven[] = {F_AREA, F_YEAR, 8, 9, 10, 11, 12};
  WORD ranks[] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(base.CreateLevelIndexByNo(seven, ranks, 7, nullptr), DBERROR_LEVELINDEX);
  EXPECT_TRUE(fs::exists(head() + ".MFX"));
  EXPECT_FALSE(base.GetFieldByNo(8)->LevelIndex());
  ASSERT_EQ(base.CreateLevelIndexByNo(seven, ranks, 6, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(base.m_pLevelIndex->LevelCount(), 7);
  // The level list follows the ranks, whatever order the numbers came in.
  WORD reversed[] = {F_YEAR, F_AREA};
  WORD reversedRanks[] = {2, 1};
  ASSERT_EQ(base.CreateLevelIndexByNo(reversed, reversedRanks, 2, nullptr), DBERROR_NULL);
  ASSERT_EQ(base.m_listLevelField.GetCount(), 2);
  EXPECT_EQ(static_cast<CFieldBase*>(base.m_listLevelField.GetHead())->GetNo(), F_AREA);
  EXPECT_FALSE(base.GetFieldByNo(8)->LevelIndex());
}

TEST_F(BaseIndexes, BuildsOnAnEmptyBaseMakeEmptyIndexes) {
  const std::string path = MakeBase();
  CIndexTestBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  WORD fields[] = {F_AREA, F_TITLE, 99};
  WORD kinds[] = {INDEXKIND_EXTERN | INDEXKIND_UNIQUE, INDEXKIND_EXTERN, 0};
  WORD count = 3;
  EXPECT_EQ(base.CreateFieldIndexByNo(fields, kinds, count, nullptr), DBERROR_FIELDNOTEXIST);
  EXPECT_FALSE(base.GetFieldByNo(F_AREA)->Index());
  count = 2;
  CLongAction progress;
  ASSERT_EQ(base.CreateFieldIndexByNo(fields, kinds, count, &progress), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(count, 2);
  EXPECT_EQ(fields[0], F_AREA);
  EXPECT_EQ(fields[1], F_TITLE);
  EXPECT_STREQ(progress.m_strPrompt, "正在创建索引...");
  EXPECT_TRUE(fs::exists(head() + ".I05"));
  EXPECT_TRUE(fs::exists(head() + ".I03"));
  EXPECT_TRUE(base.GetFieldByNo(F_AREA)->IsIndexUnique());
  // A type without index keys never gets one.
  AddIndexedField(base, "memo", 'M', 10, 0, 0);
  ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL);
  const WORD memo = base.GetFieldByName("memo")->GetNo();
  WORD memoFields[] = {memo};
  WORD memoKinds[] = {INDEXKIND_EXTERN};
  count = 1;
  EXPECT_EQ(base.CreateFieldIndexByNo(memoFields, memoKinds, count, nullptr), DBERROR_NULL);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(base.GetFieldByNo(memo)->Index());
}

TEST_F(BaseIndexes, CodeAndLevelOrders) {
  const std::string path = MakeBase();
  CIndexTestBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  // Classes 01xxxx for the even records, 02xxxx for the odd ones; areas in turn.
  const char* areas[] = {"east", "west", "sout"};
  for (int i = 0; i < 12; ++i) {
    const std::string cls = (i % 2 ? "02" : "01") + std::string(i % 4 < 2 ? "01" : "02") + "03";
    CIndexRecord rec = Record(("c" + std::to_string(i)).c_str(), i, "t", cls.c_str(), areas[i % 3], 2000 + i % 2);
    ASSERT_EQ(base.AddKeys(rec, 0), DBERROR_NULL) << base.GetError();
  }
  // The code order, started at the first level "02": the odd records.
  ASSERT_EQ(base.SetSortType(SORT_CODE, -1, -1, F_CLASS), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(base.GetRecCount(), 12u);
  CIndexItem two = TextItem("02", 2);
  ASSERT_EQ(base.StartCodeSort(F_CLASS, &two, 0, 1), DBERROR_NULL);
  EXPECT_EQ(base.GetRecCount(), 2u);  // "0201" and "0202" below "02"
  std::vector<CIndexItem> items(4);
  DWORD count = 4;
  ASSERT_EQ(base.GetSortItem(1, 1, count, items.data()), DBERROR_NULL);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(items[0].GetString(), "01");
  EXPECT_EQ(items[0].GetExtra(), 1u);  // one third-level key "03" below it
  // The level order started at "west": its records in year order.
  ASSERT_EQ(base.SetSortType(SORT_LEVEL, -1, -1, 0), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(base.GetRecCount(), 12u);
  CIndexItem west[2] = {TextItem("west", 4), LongItem(2001)};
  ASSERT_EQ(base.StartLevelSort(west, 0, 2), DBERROR_NULL);
  ASSERT_EQ(base.GetRecCount(), 2u);  // records 2 and 8 (i = 1, 7): west, 2001
  EXPECT_EQ(base.ConvertOrderToNo(1), 2u);
  EXPECT_EQ(base.ConvertOrderToNo(2), 8u);
  EXPECT_EQ(base.ConvertOrderToNo(3), 0u);
  // Without the level index the order's items are refused with its code.
  ASSERT_EQ(base.DeleteLevelIndexEx(), DBERROR_NULL);
  count = 4;
  EXPECT_EQ(base.GetSortItem(0, 1, count, items.data()), DBERROR_LEVELINDEX);
}
