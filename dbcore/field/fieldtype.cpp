// Type descriptors, type tables, the global description maps and the native
// type table.
#include "dbcore/field/fieldtype.h"

#include <atomic>
#include <cstring>

#include "dbcore/util/lock.h"

namespace {

// The name points at a string literal, so lookups can hand it out without copying and callers must
// not free it.
struct TypeName {
  char code;
  const char* name;
};

// The 24 display names, in the order in which the maps are filled.
const TypeName TYPE_NAMES[24] = {
    {'L', "逻辑"},     {'M', "备注"},       {'A', "外部文件"},   {'E', "表达式"},
    {'X', "文本"},     {'C', "字符"},       {2, "变长字符"},     {3, "变长长字符"},
    {4, "定点数"},     {'N', "数字"},       {6, "小整数"},       {'I', "整数型"},
    {8, "实数"},       {'F', "浮点"},       {'B', "双精度数"},   {11, "比特"},
    {12, "微整数"},    {13, "大整数"},      {'R', "内部文件"},   {15, "变长数据"},
    {16, "变长长数据"}, {'D', "日期"},       {'S', "时间"},       {'T', "日期时间"}};

// The global maps: code to name (by byte value) and name to code (kept as
// the filled list; 24 entries are scanned faster than hashed).
const char* s_mapTypeDescrib[256];
// Has room for exactly one filling; a second pass over TYPE_NAMES would write past its end.
TypeName s_mapDescribType[24];
int s_nDescribCount = 0;
std::atomic<bool> s_bInit{false};
std::atomic<int> s_nFillCount{0};

// The type-map lock of the abstract base; made on first use, so that a base
// constructed during another file's static initialisation finds it.
CLock& TypeMapLock() {
  // A local static is initialised once even when several threads arrive together.
  static CLock lock;
  return lock;
}

}  // namespace

// Fifteen of the 24 codes can be indexed; the others (L, M, A, E, X, R, 3, 15 and 16) and unknown
// codes give INDEXTYPE_NULL.
unsigned char IndexTypeOfFieldType(char type) {
  switch (type) {
    case 'C': case 2: case 'D': case 'S': case 'T':
      return INDEXTYPE_CHAR;
    case 4: case 8: case 'B': case 'F': case 'N':
      return INDEXTYPE_FLOAT;
    case 6: case 11: case 12: case 13: case 'I':
      return INDEXTYPE_NUMBER;
    default:
      return INDEXTYPE_NULL;
  }
}

// Groups the codes as IndexTypeOfFieldType does, and the two must stay in step: a code without an
// index type has size 0. Only 'C' and 2 use the width, so width 20 gives 20 for 'C' but still 8
// for 'D'.
int IndexSizeOfFieldType(char type, DWORD width) {
  switch (type) {
    case 'C': case 2: return static_cast<int>(width);
    case 'D': return 8;
    case 'S': return 6;
    case 'T': return 14;
    case 4: case 8: case 'B': case 'F': case 'N': return 8;
    case 6: case 11: case 12: case 13: case 'I': return 4;
    default: return 0;
  }
}

// ---- CTypeData -------------------------------------------------------------

CTypeData::CTypeData()
    : m_cType(0), m_dwMaxWidth(0), m_nNullable(0), m_nCaseSensitive(0), m_nSearchable(0),
      m_nUnsigned(0), m_nFixedPrecScale(0), m_nAutoUnique(0), m_nMinScale(0), m_nMaxScale(0),
      m_nNeedWidth(0), m_nNeedDecimals(0) {}

// Delegates to the default constructor first, so the numbers not passed in, such as the scales,
// start at 0.
CTypeData::CTypeData(unsigned char code, DWORD maxWidth, const char* name, int needWidth,
                     int needDecimals)
    : CTypeData() {
  m_strTypeName = name;
  m_cType = code;
  m_dwMaxWidth = maxWidth;
  m_nNeedWidth = needWidth;
  m_nNeedDecimals = needDecimals;
}

// m_nNeedWidth and m_nNeedDecimals are not copied; the target keeps its own values.
void CTypeData::CopyFrom(const CTypeData* o) {
  m_strTypeName = o->m_strTypeName;
  m_cType = o->m_cType;
  m_dwMaxWidth = o->m_dwMaxWidth;
  m_strLiteralPrefix = o->m_strLiteralPrefix;
  m_strLiteralSuffix = o->m_strLiteralSuffix;
  m_strCreateParams = o->m_strCreateParams;
  m_nNullable = o->m_nNullable;
  m_nCaseSensitive = o->m_nCaseSensitive;
  m_nSearchable = o->m_nSearchable;
  m_nUnsigned = o->m_nUnsigned;
  m_nFixedPrecScale = o->m_nFixedPrecScale;
  m_nAutoUnique = o->m_nAutoUnique;
  m_nMinScale = o->m_nMinScale;
  m_nMaxScale = o->m_nMaxScale;
}

// The stream carries no tags, so reading must follow the order of writing exactly; adding or
// moving a member changes the stored format.
void CTypeData::Serialize(CArchive& ar) {
  // One list of addresses serves both directions, which keeps the eight numbers in the same order
  // for storing and loading.
  LONG* numbers[8] = {&m_nNullable,      &m_nCaseSensitive, &m_nSearchable, &m_nUnsigned,
                      &m_nFixedPrecScale, &m_nAutoUnique,   &m_nMinScale,   &m_nMaxScale};
  if (ar.IsStoring()) {
    ar << m_strTypeName << m_cType << m_dwMaxWidth << m_strLiteralPrefix << m_strLiteralSuffix
       << m_strCreateParams;
    for (LONG* n : numbers) ar << *n;
  } else {
    ar >> m_strTypeName >> m_cType >> m_dwMaxWidth >> m_strLiteralPrefix >> m_strLiteralSuffix >>
        m_strCreateParams;
    for (LONG* n : numbers) ar >> *n;
  }
}

// ---- CTypeMap --------------------------------------------------------------

CTypeMap::CTypeMap() : m_bAutoDel(1) {}

CTypeMap::~CTypeMap() { DeleteAll(); }

// Empties the map in either case, but deletes the descriptors only when the map owns them.
// RemoveAll comes last because the loop still walks the entries.
void CTypeMap::DeleteAll() {
  if (m_bAutoDel) {
    POSITION pos = GetStartPosition();
    while (pos != nullptr) {
      char code;
      CTypeData* data;
      GetNextAssoc(pos, code, data);
      delete data;
    }
  }
  RemoveAll();
}

// Scans the whole map, as its key is the code, not the name. The match is exact and
// case-sensitive, and the result still belongs to whoever owns the map's descriptors.
CTypeData* CTypeMap::FindByName(const char* name) const {
  if (name == nullptr) return nullptr;
  POSITION pos = GetStartPosition();
  while (pos != nullptr) {
    char code;
    CTypeData* data;
    GetNextAssoc(pos, code, data);
    if (data != nullptr && strcmp(data->m_strTypeName, name) == 0) return data;
  }
  return nullptr;
}

// ---- global description maps ----------------------------------------------

void CFieldTypeNames::InitFieldType() {
  // The acquire load pairs with the release store below: a thread that reads true also sees the
  // filled tables.
  if (s_bInit.load(std::memory_order_acquire)) return;
  CAutoLock guard(&TypeMapLock());
  // Checked again under the lock: a thread that waited while another filled the tables would
  // otherwise append 24 more entries to a full list.
  if (s_bInit.load(std::memory_order_relaxed)) return;
  // The cast keeps the index within 0 to 255 even where char is signed.
  for (const TypeName& t : TYPE_NAMES) s_mapTypeDescrib[static_cast<unsigned char>(t.code)] = t.name;
  for (const TypeName& t : TYPE_NAMES) s_mapDescribType[s_nDescribCount++] = t;
  s_nFillCount.fetch_add(1);
  s_bInit.store(true, std::memory_order_release);  // last: readers then take no lock
}

// Gives null for a code without an entry, so callers must check before using the text.
const char* CFieldTypeNames::GetTypeString(char code) {
  InitFieldType();
  return s_mapTypeDescrib[static_cast<unsigned char>(code)];
}

// Returns 0 for a null or unknown name; no listed type has code 0, so the result is unambiguous.
char CFieldTypeNames::GetStringType(const char* name) {
  InitFieldType();
  if (name == nullptr) return 0;
  for (int i = 0; i < s_nDescribCount; ++i)
    if (strcmp(s_mapDescribType[i].name, name) == 0) return s_mapDescribType[i].code;
  return 0;
}

// Does not trigger the filling itself: 0 before the first lookup, 1 afterwards.
int CFieldTypeNames::FillCount() { return s_nFillCount.load(); }

// ---- native type table -----------------------------------------------------

namespace {

// Created on first use and destroyed at unload; maps that point at them
// never delete them.
CTypeData* const* NativeTypes() {
  // Each row gives code, maximum width, name, and whether width and decimals are needed: code 4
  // has maximum width 18 and needs both, 'D' has 8 and needs neither.
  static CTypeData types[17] = {
      {2, TYPE_NOLIMIT, "变长字符", 1, 0}, {4, 18, "定点数", 1, 1},
      {6, 5, "小整数", 0, 0},              {8, 24, "实数", 1, 0},
      {12, 3, "微整数", 0, 0},             {13, 19, "大整数", 0, 0},
      {15, TYPE_NOLIMIT, "变长数据", 1, 0}, {3, TYPE_NOLIMIT, "文本", 1, 0},
      {'L', TYPE_NOLIMIT, "逻辑", 0, 0},   {'I', 10, "整数型", 0, 0},
      {'C', TYPE_NOLIMIT, "字符", 1, 0},   {'N', 18, "数字", 1, 1},
      {'F', 15, "浮点", 1, 1},             {'D', 8, "日期", 0, 0},
      {'T', 14, "日期时间", 0, 0},         {'A', 255, "外部文件", 0, 0},
      {'R', TYPE_NOLIMIT, "内部文件", 0, 0}};
  // Static as well, because the function returns the address of this array.
  static CTypeData* const pointers[17] = {
      &types[0], &types[1], &types[2],  &types[3],  &types[4],  &types[5],
      &types[6], &types[7], &types[8],  &types[9],  &types[10], &types[11],
      &types[12], &types[13], &types[14], &types[15], &types[16]};
  return pointers;
}

}  // namespace

// The map receives pointers to shared descriptors, so a change made through one map shows in the
// others filled here. An entry already stored under the same code is replaced.
void FillNativeTypeMap(CTypeMap& map) {
  CTypeData* const* types = NativeTypes();
  for (int i = 0; i < 17; ++i) map.SetAt(static_cast<char>(types[i]->m_cType), types[i]);
  // Without this the map's destructor would call delete on static objects.
  map.SetAutoDel(0);
}
