// The stored structures of a dBase table (see dbf.h): header accessors, the
// field descriptor, the field class, the kind tables and the type table,
// and the driver's entry in the core's constructor table.
#include <cstring>

#include "dbcore/base/basedrivers.h"
#include "dbcore/util/pathfunc.h"
#include "dbcore/util/textfunc.h"
#include "query/dbf/dbf.h"

// Turns the stored bytes of a dBase table into values the core can use, and back. A field
// descriptor goes from file bytes through GetFromFile and Decode into a DBF_FIELD, then through
// BuildExtInfo into a CDBFField; BuildBaseInfo and Encode take the opposite way. The kind tables
// are parallel arrays that share one index, the kind, which FindDBFVersion derives from a version
// byte. A static object registers the two constructors before any table is opened through the
// core.
IMPLEMENT_DYNAMIC(CDBFField, CFieldBase)

// ---- DBF_HEADER ------------------------------------------------------------------

DWORD DBF_HEADER::RecordCount() const {
  // The count is stored low byte first, so bytes 01 02 00 00 give 0x0201, that is 513. Each byte
  // is widened to DWORD before its shift, because a byte of 0x80 or more shifted by 24 as an int
  // would run into the sign bit.
  return DWORD(bytes[4]) | DWORD(bytes[5]) << 8 | DWORD(bytes[6]) << 16 | DWORD(bytes[7]) << 24;
}

void DBF_HEADER::SetRecordCount(DWORD count) {
  for (int i = 0; i < 4; ++i) bytes[4 + i] = BYTE(count >> (8 * i));
}

WORD DBF_HEADER::HeaderLength() const { return WORD(bytes[8] | bytes[9] << 8); }

void DBF_HEADER::SetHeaderLength(WORD length) {
  bytes[8] = BYTE(length);
  bytes[9] = BYTE(length >> 8);
}

WORD DBF_HEADER::RecordLength() const { return WORD(bytes[10] | bytes[11] << 8); }

void DBF_HEADER::SetRecordLength(WORD length) {
  bytes[10] = BYTE(length);
  bytes[11] = BYTE(length >> 8);
}

// ---- DBF_FIELD -------------------------------------------------------------------

void DBF_FIELD::Encode(BYTE* out) const {
  // Clearing the whole record first zeroes the bytes that no member fills and pads a short name,
  // so no stack or heap leftovers reach the file.
  memset(out, 0, DBF_FIELD_SIZE);
  memcpy(out, szName, strnlen(szName, DBF_NAME_MAX));
  out[11] = cType;
  out[16] = cWidth;
  out[17] = cDecimal;
  out[18] = cFlags;
}

void DBF_FIELD::Decode(const BYTE* in) {
  memset(szName, 0, sizeof szName);
  // A name ends at its first zero, after 10 bytes at the latest, and never
  // inside a two-byte character.
  const char* name = reinterpret_cast<const char*>(in);
  int n = int(strnlen(name, DBF_NAME_MAX));
  // The cut at DBF_NAME_MAX may split a two-byte character, so the length is shortened to whole
  // characters. The memset above supplies the terminating zero.
  n = ValidChineseStrLen(name, n);
  memcpy(szName, name, size_t(n));
  cType = in[11];
  cWidth = in[16];
  cDecimal = in[17];
  cFlags = in[18];
}

// ---- CDBFField --------------------------------------------------------------------

CDBFField::CDBFField() {}

void CDBFField::BuildExtInfo(const DBF_FIELD& d) {
  SetName(d.szName);
  SetAlias(d.szName);
  SetType(char(d.cType));
  SetWidth(d.cWidth);
  SetDecimal(d.cDecimal);
}

void CDBFField::BuildBaseInfo(DBF_FIELD& d) const {
  // The name is copied without its terminator, so this clearing is what ends it. It also makes
  // descriptors built from equal fields equal byte for byte.
  memset(&d, 0, sizeof d);
  const char* name = GetName();
  const int n = ValidChineseStrLen(name, int(strnlen(name, DBF_NAME_MAX)));
  memcpy(d.szName, name, size_t(n));
  d.cType = BYTE(GetType());
  // The descriptor keeps the width in one byte. Clamping stores a width of 300 as 255, where a
  // plain cast would keep 300 - 256 = 44.
  d.cWidth = BYTE(GetWidth() > 255 ? 255 : GetWidth());
  d.cDecimal = GetDecimal();
  d.cFlags = BYTE((Hide() ? 0x01 : 0) | (CanNull() ? 0x02 : 0));
}

int CDBFField::GetFromFile(CFile* file, DBF_FIELD& d) {
  BYTE bytes[DBF_FIELD_SIZE];
  // Reads at the file's current position and moves it on by one descriptor, so successive calls
  // walk the descriptor array. A null file or a short read answers 0 and leaves `d` untouched.
  if (!file || file->Read(bytes, DBF_FIELD_SIZE) != DBF_FIELD_SIZE) return 0;
  d.Decode(bytes);
  return 1;
}

// ---- kind tables ---------------------------------------------------------------------

namespace {

// A sixth entry (dBase IV system tables) that no lookup reaches.
const BYTE s_versions[DBF_KIND_COUNT + 1] = {0x03, 0x02, 0x03, 0x30, 0x43, 0x63};
// Kind 3 has 0x30 in both tables, so its version byte alone does not tell whether the table has a
// memo file.
const BYTE s_memoVersions[DBF_KIND_COUNT + 1] = {0x83, 0xFB, 0xF5, 0x30, 0x8B, 0xCB};
const char* const s_descripts[DBF_KIND_COUNT + 1] = {"FoxBASE+/dBASE III PLUS", "FoxBASE",
                                                      "Foxpro 2.x(或更早的版本)", "Visual FoxPro",
                                                      "dBASE IV Table", "dBASE IV System Table"};
const char* const s_memoExts[DBF_KIND_COUNT + 1] = {".DBT", ".DBT", ".FPT", ".FPT", ".DBT", ".DBT"};

// The bound is DBF_KIND_COUNT and not the array size, which is what keeps the extra last entry out
// of the indexed getters.
bool ValidKind(int kind) { return kind >= 0 && kind < DBF_KIND_COUNT; }

CBase* NewDBF() { return new CDBF; }
CFieldBase* NewDBFField() { return new CDBFField; }

// The driver enters itself when the library loads.
struct CDBFDriverEntry {
  // Runs during static initialization, so RegisterBaseDriver must not depend on objects in other
  // source files that may not be constructed yet.
  CDBFDriverEntry() { RegisterBaseDriver(DBTYPE_DBF, NewDBF, NewDBFField); }
} s_entry;

}  // namespace

// An out-of-range kind gives 0 here and nullptr from the string getters below. The overloads
// without an argument hand out the whole array, extra entry included, so their callers must bound
// the index themselves.
BYTE CDBF::GetDBFVersion(int kind) { return ValidKind(kind) ? s_versions[kind] : 0; }
const BYTE* CDBF::GetDBFVersion() { return s_versions; }
BYTE CDBF::GetDBFMemoVersion(int kind) { return ValidKind(kind) ? s_memoVersions[kind] : 0; }
const BYTE* CDBF::GetDBFMemoVersion() { return s_memoVersions; }
const char* CDBF::GetDBFDescript(int kind) { return ValidKind(kind) ? s_descripts[kind] : nullptr; }
const char* const* CDBF::GetDBFDescript() { return s_descripts; }
const char* CDBF::GetDBFMemoFileExt(int kind) { return ValidKind(kind) ? s_memoExts[kind] : nullptr; }
const char* const* CDBF::GetDBFMemoFileExt() { return s_memoExts; }

// The first matching kind wins, so the order of the tables matters: 0x03 stands at kinds 0 and 2
// and is reported as kind 0, while 0xF5 leads to kind 2 with `*memo` = 1. For 0x30 the plain
// version matches as well, so `*memo` is 0. An unknown version answers -1 and leaves `*memo`
// unset.
int CDBF::FindDBFVersion(BYTE version, int* memo) {
  for (int kind = 0; kind < DBF_KIND_COUNT; ++kind) {
    if (version == s_versions[kind] || version == s_memoVersions[kind]) {
      if (memo) *memo = version != s_versions[kind];
      return kind;
    }
  }
  return -1;
}

int CDBF::IsDBFVersionSupport(BYTE version, int* memo) { return FindDBFVersion(version, memo) >= 0 ? 1 : 0; }

void CDBF::FormMemoName(const char* tablePath, BYTE version, CString& memoPath) {
  CString name;
  GetNameWithoutExtEx(tablePath ? tablePath : "", name, nullptr);
  // The extension follows from the version byte. A version without a case gives the bare name with
  // no extension, which callers can take as "no memo file known".
  switch (version) {
    case 0x30: case 0xF5: memoPath = name + ".FPT"; break;
    case 0x83: case 0x8B: case 0xCB: case 0xFB: memoPath = name + ".DBT"; break;
    default: memoPath = name; break;
  }
}

void CDBF::FormMemoName(const char* tablePath, CString& memoPath) {
  FormMemoName(tablePath, GetTableVersion(), memoPath);
}

// ---- the type table --------------------------------------------------------------------

void CDBF::GetSupportType(CTypeMap& map) {
  // The descriptions are created once, on the first call, and every map filled here points to the
  // same objects. Hence SetAutoDel(0): a map that deleted its entries would leave the others with
  // dangling pointers.
  static CTypeData* const types[] = {
      new CTypeData('C', 254, "字符", 1, 0),     new CTypeData('N', 15, "数字", 1, 1),
      new CTypeData('F', 15, "浮点", 1, 1),      new CTypeData('L', 1, "逻辑", 0, 0),
      new CTypeData('D', 8, "日期", 0, 0),       new CTypeData('M', TYPE_NOLIMIT, "备注", 0, 0),
      new CTypeData('I', 15, "整数型", 0, 0),    new CTypeData('B', 15, "双精度数", 0, 1),
      new CTypeData('T', 15, "日期时间", 0, 0),  new CTypeData('Y', 15, "货币型", 0, 0),
      new CTypeData('G', TYPE_NOLIMIT, "通用型", 0, 0), new CTypeData('P', TYPE_NOLIMIT, "图片型", 0, 0)};
  map.SetAutoDel(0);
  for (CTypeData* data : types) map.SetAt(char(data->m_cType), data);
}

DBERROR CDBF::SetFieldType(CFieldBase* field, char type) {
  if (!field) return DBERROR_NULL;
  // The widths of these types are dictated by the format, so whatever the field had is overwritten
  // before the base class sees it. Types without a case, such as 'C' and 'N', keep the width the
  // caller set.
  switch (type) {
    case 'B': case 'T': field->SetWidth(8); break;
    case 'D': field->SetWidth(8); field->FixLen(1); break;
    case 'L': field->SetWidth(1); field->FixLen(1); break;
    case 'M': field->SetWidth(KindOf() == 2 ? 10 : 4); break;
    case 'G': case 'I': case 'P': field->SetWidth(4); break;
    case 'Y': field->SetWidth(8); field->SetDecimal(4); break;
    default: break;
  }
  return CBase::SetFieldType(field, type);
}
