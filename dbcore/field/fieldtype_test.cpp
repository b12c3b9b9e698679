/*
 * Pins down the type code and name maps, the index key rules, the native type table, map
 * ownership, and the copy and archive form of a descriptor, by comparing them with literal tables
 * and bytes. The name maps and the native descriptors are process-wide, so cases share them: they
 * may read them but must not change them, and no case may rely on being the first to fill them.
 * Ownership is observed through a descriptor subclass that counts its own destruction.
 */
#include "dbcore/field/fieldtype.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/cfile.h"

namespace {

TEST(FieldTypeNames, EveryDisplayNameBothWays) {
  const struct {
    char code;
    const char* name;
  } names[] = {
      {'L', "逻辑"},     {'M', "备注"},       {'A', "外部文件"},   {'E', "表达式"},
      {'X', "文本"},     {'C', "字符"},       {2, "变长字符"},     {3, "变长长字符"},
      {4, "定点数"},     {'N', "数字"},       {6, "小整数"},       {'I', "整数型"},
      {8, "实数"},       {'F', "浮点"},       {'B', "双精度数"},   {11, "比特"},
      {12, "微整数"},    {13, "大整数"},      {'R', "内部文件"},   {15, "变长数据"},
      {16, "变长长数据"}, {'D', "日期"},       {'S', "时间"},       {'T', "日期时间"}};
  // Both directions are checked per row, which works only because no display name occurs twice
  // among the 24. The code is printed as int because values such as 2 or 11 are control
  // characters.
  for (const auto& n : names) {
    EXPECT_STREQ(CFieldTypeNames::GetTypeString(n.code), n.name) << int(n.code);
    EXPECT_EQ(CFieldTypeNames::GetStringType(n.name), n.code) << n.name;
  }
  // The global map gives "文本" to 'X' and calls type 3 "变长长字符".
  EXPECT_EQ(CFieldTypeNames::GetStringType("文本"), 'X');
  EXPECT_STREQ(CFieldTypeNames::GetTypeString(3), "变长长字符");
  // Code 0 has no name, so GetStringType can use 0 to mean unknown.
  for (char none : {'G', 'H', 'P', 'Z', char(0)}) EXPECT_EQ(CFieldTypeNames::GetTypeString(none), nullptr);
  EXPECT_EQ(CFieldTypeNames::GetStringType("超文本"), 0);
  EXPECT_EQ(CFieldTypeNames::GetStringType(nullptr), 0);
  EXPECT_EQ(CFieldTypeNames::GetStringType("文本 "), 0);  // exact, byte for byte
}

TEST(FieldTypeNames, EightThreadsFillTheMapsOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never reallocates under them and thread i writes
  // slot i alone.
  std::vector<const char*> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      CFieldTypeNames::InitFieldType();
      seen[i] = CFieldTypeNames::GetTypeString('T');
    });
  // The joins must come before the slots and the count are read; until then a thread may still be
  // writing.
  for (auto& t : threads) t.join();
  // The count is 1 even when an earlier case in the same process has already filled the maps.
  EXPECT_EQ(CFieldTypeNames::FillCount(), 1);
  for (const char* name : seen) EXPECT_STREQ(name, "日期时间");
}

TEST(FieldTypeKeys, IndexKindAndSizePerType) {
  const struct {
    char type;
    unsigned char kind;
    int size;
  } cases[] = {
      {'C', INDEXTYPE_CHAR, 40},  {2, INDEXTYPE_CHAR, 40},     {'D', INDEXTYPE_CHAR, 8},
      {'S', INDEXTYPE_CHAR, 6},   {'T', INDEXTYPE_CHAR, 14},   {'N', INDEXTYPE_FLOAT, 8},
      {'F', INDEXTYPE_FLOAT, 8},  {'B', INDEXTYPE_FLOAT, 8},   {4, INDEXTYPE_FLOAT, 8},
      {8, INDEXTYPE_FLOAT, 8},    {'I', INDEXTYPE_NUMBER, 4},  {6, INDEXTYPE_NUMBER, 4},
      {12, INDEXTYPE_NUMBER, 4},  {13, INDEXTYPE_NUMBER, 4},   {11, INDEXTYPE_NUMBER, 4},
      {'L', INDEXTYPE_NULL, 0},   {'M', INDEXTYPE_NULL, 0},    {'R', INDEXTYPE_NULL, 0},
      {'A', INDEXTYPE_NULL, 0},   {3, INDEXTYPE_NULL, 0},      {'X', INDEXTYPE_NULL, 0},
  };
  // Width 40 is passed for every row. Only 'C' and type 2 give it back as the key size; 'D', 'S'
  // and 'T' keep 8, 6 and 14, numbers keep 8 or 4, and types without a key give 0.
  for (const auto& c : cases) {
    EXPECT_EQ(IndexTypeOfFieldType(c.type), c.kind) << int(c.type);
    EXPECT_EQ(IndexSizeOfFieldType(c.type, 40), c.size) << int(c.type);
  }
}

TEST(NativeTypeTable, SeventeenTypesWithTheirLimits) {
  CTypeMap map;
  FillNativeTypeMap(map);
  // The flag must be off, or this map's destructor would delete descriptors that other maps still
  // point to.
  EXPECT_EQ(map.GetAutoDel(), 0);
  EXPECT_EQ(map.GetCount(), 17);
  const struct {
    char code;
    DWORD maxWidth;
    const char* name;
    int needWidth, needDecimals;
  } rows[] = {{2, TYPE_NOLIMIT, "变长字符", 1, 0}, {4, 18, "定点数", 1, 1},
              {6, 5, "小整数", 0, 0},              {8, 24, "实数", 1, 0},
              {12, 3, "微整数", 0, 0},             {13, 19, "大整数", 0, 0},
              {15, TYPE_NOLIMIT, "变长数据", 1, 0}, {3, TYPE_NOLIMIT, "文本", 1, 0},
              {'L', TYPE_NOLIMIT, "逻辑", 0, 0},   {'I', 10, "整数型", 0, 0},
              {'C', TYPE_NOLIMIT, "字符", 1, 0},   {'N', 18, "数字", 1, 1},
              {'F', 15, "浮点", 1, 1},             {'D', 8, "日期", 0, 0},
              {'T', 14, "日期时间", 0, 0},         {'A', 255, "外部文件", 0, 0},
              {'R', TYPE_NOLIMIT, "内部文件", 0, 0}};
  for (const auto& r : rows) {
    CTypeData* data = nullptr;
    // Stops the case on a missing code, since data would still be null and is dereferenced below.
    ASSERT_TRUE(map.Lookup(r.code, data)) << int(r.code);
    EXPECT_EQ(data->m_cType, BYTE(r.code));
    EXPECT_EQ(data->m_dwMaxWidth, r.maxWidth) << int(r.code);
    EXPECT_STREQ(data->m_strTypeName, r.name);
    // The needs members are compared as truth values, so any nonzero number counts as needed.
    EXPECT_EQ(data->m_nNeedWidth != 0, r.needWidth != 0) << int(r.code);
    EXPECT_EQ(data->m_nNeedDecimals != 0, r.needDecimals != 0) << int(r.code);
  }
  // These seven codes have a display name in the global maps but no native descriptor: 17 + 7
  // makes up the 24.
  for (char absent : {'M', 'B', 'S', 'X', 'E', char(11), char(16)}) {
    CTypeData* data = nullptr;
    EXPECT_FALSE(map.Lookup(absent, data)) << int(absent);
  }
  // The native table's "文本" is type 3, not the global map's 'X'.
  ASSERT_NE(map.FindByName("文本"), nullptr);
  EXPECT_EQ(map.FindByName("文本")->m_cType, 3);
  EXPECT_EQ(map.FindByName("变长长字符"), nullptr);
  // The walk visits every entry once.
  std::set<char> walked;
  // GetNextAssoc moves pos on and sets it to null after the last entry. The set drops repeated
  // codes, so a size of 17, equal to the map's count, shows that no key was missed.
  for (POSITION pos = map.GetStartPosition(); pos != nullptr;) {
    char code;
    CTypeData* data;
    map.GetNextAssoc(pos, code, data);
    EXPECT_EQ(BYTE(code), data->m_cType);
    walked.insert(code);
  }
  EXPECT_EQ(walked.size(), 17u);
  // Emptying a map that does not own its descriptors deletes none of them.
  CTypeData* before = nullptr;
  // Keeps the address so that it can be compared after this map is emptied and another one filled.
  map.Lookup('C', before);
  map.DeleteAll();
  EXPECT_TRUE(map.IsEmpty());
  CTypeMap again;
  FillNativeTypeMap(again);
  CTypeData* after = nullptr;
  ASSERT_TRUE(again.Lookup('C', after));
  // The second map receives the very same object, and reading its name below works only if
  // DeleteAll left it alive.
  EXPECT_EQ(after, before);
  EXPECT_STREQ(after->m_strTypeName, "字符");
}

// A descriptor that reports its own deletion. The counter lives outside the object, so it can
// still be read once the object is gone, and it must outlive the object.
class CCountedType : public CTypeData {
 public:
  explicit CCountedType(int* deleted) : m_deleted(deleted) {}
  ~CCountedType() override { ++*m_deleted; }
  int* m_deleted;
};

TEST(TypeMap, AutoDeleteOwnsDescriptors) {
  int deleted = 0;
  {
    CTypeMap map;
    map.SetAt('C', new CCountedType(&deleted));
    map.SetAt('N', new CCountedType(&deleted));
    map.DeleteAll();
    EXPECT_EQ(deleted, 2);
    // DeleteAll leaves the map usable; this third descriptor is left in it for the destructor to
    // delete.
    map.SetAt('I', new CCountedType(&deleted));
  }
  EXPECT_EQ(deleted, 3);  // the destructor empties an owning map too
  // This one is on the stack, so an owning map must never hold it; auto-delete is therefore
  // switched off before SetAt.
  CCountedType kept(&deleted);
  {
    CTypeMap map;
    map.SetAutoDel(0);
    map.SetAt('C', &kept);
  }
  // Checked while kept is still alive. Its own destructor raises the counter to 4 at the end of
  // the case.
  EXPECT_EQ(deleted, 3);
}

TEST(TypeData, CopyAndArchiveLeaveTheNeedsMembersAlone) {
  CTypeData odbc(4, 38, "numeric", 0, 0);
  odbc.m_strLiteralPrefix = "'";
  odbc.m_strLiteralSuffix = "'";
  odbc.m_strCreateParams = "precision,scale";
  odbc.m_nNullable = 1;
  odbc.m_nCaseSensitive = 0;
  odbc.m_nSearchable = 3;
  odbc.m_nUnsigned = -1;
  odbc.m_nFixedPrecScale = 1;
  odbc.m_nAutoUnique = -1;
  odbc.m_nMinScale = 0;
  odbc.m_nMaxScale = 38;

  // Starts with needs of 1 and 1 against 0 and 0 in the source, so a copied needs member would
  // show.
  CTypeData copy('C', 10, "x", 1, 1);
  copy.CopyFrom(&odbc);
  EXPECT_STREQ(copy.m_strTypeName, "numeric");
  EXPECT_EQ(copy.m_dwMaxWidth, 38u);
  EXPECT_EQ(copy.m_nUnsigned, -1);
  EXPECT_EQ(copy.m_nMaxScale, 38);
  EXPECT_EQ(copy.m_nNeedWidth, 1);
  EXPECT_EQ(copy.m_nNeedDecimals, 1);

  CMemFile file;
  {
    // The inner scope destroys the archive before the file is measured, so nothing is left in its
    // buffer.
    CArchive ar(&file, CArchive::store);
    odbc.Serialize(ar);
  }
  // name(1+7) code(1) width(4) prefix(1+1) suffix(1+1) params(1+15) 8 LONGs
  const std::vector<BYTE> expectedHead = {7, 'n', 'u', 'm', 'e', 'r', 'i', 'c', 4, 38, 0, 0, 0,
                                          1, '\'', 1, '\''};
  // The sum is 65 bytes; the 17 bytes before the create parameters are compared literally.
  ASSERT_EQ(file.GetLength(), 8u + 1 + 4 + 2 + 2 + 16 + 32);
  const BYTE* bytes = file.GetData();
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + expectedHead.size()), expectedHead);
  // The eight LONGs start at 65 - 32 = 33, and the unsigned flag is the fourth, 12 bytes further
  // on, at byte 45.
  EXPECT_EQ(bytes[file.GetLength() - 32 + 12], 0xFF);  // unsigned -1, little-endian
  // Storing left the position at the end, so loading needs the rewind.
  file.SeekToBegin();
  CTypeData loaded('C', 1, "y", 1, 0);
  {
    CArchive ar(&file, CArchive::load);
    loaded.Serialize(ar);
  }
  EXPECT_STREQ(loaded.m_strCreateParams, "precision,scale");
  EXPECT_EQ(loaded.m_cType, 4);
  EXPECT_EQ(loaded.m_nSearchable, 3);
  EXPECT_EQ(loaded.m_nAutoUnique, -1);
  EXPECT_EQ(loaded.m_nNeedWidth, 1);
  EXPECT_EQ(loaded.m_nNeedDecimals, 0);
}

}  // namespace
