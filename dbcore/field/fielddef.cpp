// Field definition: the stored record, its block and archive forms, the type
// questions and the checks of a definition.
#include "dbcore/field/fielddef.h"

#include <cstring>

#include "dbcore/storage/blockfile.h"
#include "dbcore/storage/btree.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/util/pathfunc.h"

IMPLEMENT_DYNAMIC(CFieldBase, CObject)
IMPLEMENT_DYNAMIC(CField, CFieldBase)

namespace {

const DWORD DEFAULT_FLAGS = FIELD_FLAG_BROWSE | FIELD_FLAG_CANNULL;
// Set even while no index flag is on, so a field that later gets an index already has a storage
// kind.
const WORD DEFAULT_INDEX_KINDS = INDEXKIND_EXTERN | TEXTINDEX_POSITION;
const BYTE FIELD_BLOCK_TAG = 4;
const BYTE FIELD_ENV_TAG = 5;

// Copies a fixed-size text and forces its last byte to zero, so a stored text that fills the field
// loses its final byte instead of running on unterminated. `size` must be at least 1.
void GetText(char* out, const BYTE* p, size_t size) {
  memcpy(out, p, size);
  out[size - 1] = '\0';
}

// Copies `text` into a fixed field of `size` bytes when it fits with its
// terminator; refuses (FALSE, field unchanged) otherwise.
BOOL SetFixedText(char* field, size_t size, const char* text) {
  if (text == nullptr) text = "";
  const size_t len = strlen(text);
  // The terminator needs a byte too: a 20-byte field takes at most 19 bytes of text.
  if (len >= size) return FALSE;
  // Clears the whole field first, because Encode writes every byte of it and would otherwise store
  // remains of an earlier, longer text.
  memset(field, 0, size);
  memcpy(field, text, len);
  return TRUE;
}

}  // namespace

// ---- DB_FIELD -----------------------------------------------------------

void DB_FIELD::Encode(BYTE* out) const {
  // Members go to fixed offsets without alignment gaps: the one-byte type at 52 puts the width at
  // 53, and the last text ends at 86 + 42 = 128. Decode uses the same offsets, so both must change
  // together.
  memset(out, 0, DB_FIELD_SIZE);
  StoreLE32(out + 0, dwNext);
  StoreLE16(out + 4, wEnvLength);
  StoreLE32(out + 6, dwEnvAddress);
  StoreLE16(out + 10, wNo);
  memcpy(out + 12, szName, 20);
  memcpy(out + 32, szAlias, 20);
  out[52] = cType;
  StoreLE32(out + 53, dwWidth);
  out[57] = cDecimal;
  StoreLE32(out + 58, dwReserved);
  StoreLE32(out + 62, dwFlags);
  StoreLE16(out + 66, wIndexType);
  StoreLE32(out + 68, dwInternIndex);
  StoreLE32(out + 72, dwCodeTree);
  StoreLE32(out + 76, dwTextTree);
  StoreLE32(out + 80, dwMaxCode);
  StoreLE16(out + 84, wIndexLevel);
  memcpy(out + 86, szFileNameField, 42);
}

// The inverse of Encode. Texts pass through GetText, so the members are terminated whatever the
// input bytes hold.
void DB_FIELD::Decode(const BYTE* in) {
  dwNext = LoadLE32(in + 0);
  wEnvLength = LoadLE16(in + 4);
  dwEnvAddress = LoadLE32(in + 6);
  wNo = LoadLE16(in + 10);
  GetText(szName, in + 12, 20);
  GetText(szAlias, in + 32, 20);
  cType = in[52];
  dwWidth = LoadLE32(in + 53);
  cDecimal = in[57];
  dwReserved = LoadLE32(in + 58);
  dwFlags = LoadLE32(in + 62);
  wIndexType = LoadLE16(in + 66);
  dwInternIndex = LoadLE32(in + 68);
  dwCodeTree = LoadLE32(in + 72);
  dwTextTree = LoadLE32(in + 76);
  dwMaxCode = LoadLE32(in + 80);
  wIndexLevel = LoadLE16(in + 84);
  GetText(szFileNameField, in + 86, 42);
}

// ---- construction, copying, storage -----------------------------------------

CFieldBase::CFieldBase()
    : m_dwIndexBuild(0), m_dwDiff(0), m_bAdded(0), m_pIndex(nullptr), m_pCodeIndex(nullptr),
      m_pCodeTree(nullptr), m_pTextTree(nullptr), m_pCodeBase(nullptr), m_dwRecPos(0) {
  // The initializers above must have nulled the index pointers by now, because Reset deletes
  // whatever they point to.
  Reset();
}

// The field owns its index objects and code base, except for pointers given up earlier through
// ReleasePrivate.
CFieldBase::~CFieldBase() {
  DeleteIndexObjects();
  delete m_pCodeBase;
}

void CFieldBase::DeleteIndexObjects() {
  delete m_pIndex;
  delete m_pCodeIndex;
  delete m_pCodeTree;
  delete m_pTextTree;
  // Nulling the pointers lets this run again, as it does when the destructor follows a Reset.
  m_pIndex = m_pCodeIndex = m_pCodeTree = m_pTextTree = nullptr;
}

// Returns the record to a character field of width 10 with default flags and drops the index
// objects. Record position 0 means that the field has no place in a file, and Save then refuses.
void CFieldBase::Reset() {
  memset(&m_rec, 0, sizeof m_rec);
  m_rec.cType = BYTE(FTYPE_CHAR);
  m_rec.dwWidth = 10;
  m_rec.dwFlags = DEFAULT_FLAGS;
  m_rec.wIndexType = DEFAULT_INDEX_KINDS;
  m_dwIndexBuild = 0;
  m_dwDiff = 0;
  m_bAdded = 0;
  m_dwRecPos = 0;
  DeleteIndexObjects();
}

// Copies the definition, its environment and the added mark. Index objects, code base and record
// position stay this field's own; sharing the pointers would make two destructors delete the same
// objects.
int CFieldBase::CopyFrom(const CFieldBase* other) {
  if (other == this) return 1;
  m_rec = other->m_rec;
  m_env.CopyFrom(other->m_env);
  m_bAdded = other->m_bAdded;
  return 1;
}

// Forgets these two index objects without deleting them, so the destructor will not touch them;
// whoever else holds them must free them.
void CFieldBase::ReleasePrivate() {
  m_pIndex = nullptr;
  m_pCodeIndex = nullptr;
}

// The record comes first and the environment after it, in both directions. A short read throws
// before m_rec is changed.
void CFieldBase::Serialize(CArchive& ar) {
  BYTE bytes[DB_FIELD_SIZE];
  if (ar.IsStoring()) {
    m_rec.Encode(bytes);
    ar.Write(bytes, DB_FIELD_SIZE);
  } else {
    if (ar.Read(bytes, DB_FIELD_SIZE) != DB_FIELD_SIZE)
      AfxThrowArchiveException(CArchiveException::endOfFile);
    m_rec.Decode(bytes);
  }
  m_env.Serialize(ar);
}

// Rewrites the record at its known position and returns 0, writing nothing, when there is none.
// The environment is saved separately by SaveEnv.
int CFieldBase::Save(CBlockFile* file) {
  if (m_dwRecPos == 0) return 0;
  BYTE bytes[DB_FIELD_SIZE];
  m_rec.Encode(bytes);
  file->Seek(m_dwRecPos, CFile::begin);
  file->WriteData(bytes, DB_FIELD_SIZE);
  return 1;
}

// A failed block read leaves both the record and the remembered position unchanged. After success,
// Save writes back to the same position.
int CFieldBase::Read(CBlockFile* file, DWORD position) {
  BYTE bytes[DB_FIELD_SIZE];
  file->Seek(position, CFile::begin);
  if (!file->ReadBlock(FIELD_BLOCK_TAG, bytes, DB_FIELD_SIZE)) return 0;
  m_rec.Decode(bytes);
  m_dwRecPos = position;
  return 1;
}

int CFieldBase::SaveEnv(CBlockFile* file) {
  return m_env.SaveEnv(file, FIELD_ENV_TAG, m_rec.dwEnvAddress, m_rec.wEnvLength);
}

// Address and length come from the record, so Read has to succeed before this is called.
int CFieldBase::ReadEnv(CBlockFile* file) {
  return m_env.ReadEnv(file, FIELD_ENV_TAG, m_rec.dwEnvAddress, m_rec.wEnvLength);
}

// ---- identity ---------------------------------------------------------------

void CFieldBase::GetName(char* out) const { strcpy(out, m_rec.szName); }

BOOL CFieldBase::SetName(const char* name) {
  // The limit counts the terminator and is the smaller of MaxNameLen() and the 20-byte field.
  // Lengths are in bytes, so a name in a multibyte encoding reaches it with fewer characters.
  const size_t limit = MaxNameLen() < 20 ? static_cast<size_t>(MaxNameLen()) : 20;
  if (name != nullptr && strlen(name) >= limit) return FALSE;
  return SetFixedText(m_rec.szName, sizeof m_rec.szName, name);
}

BOOL CFieldBase::SetAlias(const char* alias) {
  return SetFixedText(m_rec.szAlias, sizeof m_rec.szAlias, alias);
}

BOOL CFieldBase::SetInternFileNameField(const char* name) {
  return SetFixedText(m_rec.szFileNameField, sizeof m_rec.szFileNameField, name);
}

// ---- index membership -----------------------------------------------------------

namespace {

// Kinds may be combined; each known bit adds its flag, and other bits add nothing.
DWORD FlagsOfIndexKinds(WORD kind) {
  DWORD flags = 0;
  if (kind & FIELDINDEX_FIELD) flags |= FIELD_FLAG_INDEX;
  if (kind & FIELDINDEX_CODE) flags |= FIELD_FLAG_CODEINDEX;
  if (kind & FIELDINDEX_LEVEL) flags |= FIELD_FLAG_LEVELINDEX;
  if (kind & FIELDINDEX_TEXT) flags |= FIELD_FLAG_TEXTINDEX;
  return flags;
}

}  // namespace

// With mask 0 this asks whether at least one of the given kinds is switched on. Otherwise it
// returns the matching bits of the low byte of the mask, so test the result for nonzero, not for
// 1: stored bits 0x42 with mask 0x2 give 2.
int CFieldBase::HasIndex(WORD kind, LONG mask) const {
  if ((m_rec.dwFlags & FlagsOfIndexKinds(kind)) == 0) return 0;
  if (mask == 0) return 1;
  return (mask & 0xFF) & m_rec.wIndexType;
}

// Takes exactly one kind: a combination matches no case, changes nothing and still returns 1.
int CFieldBase::SetIndex(WORD kind, LONG mask, int on) {
  WORD bits;
  switch (kind) {
    case FIELDINDEX_FIELD: bits = 0x7; break;
    case FIELDINDEX_CODE: bits = 0x38; break;
    case FIELDINDEX_LEVEL: bits = 0x100; break;
    case FIELDINDEX_TEXT: bits = 0xC0; break;
    default: return 1;
  }
  SetFlag(FlagsOfIndexKinds(kind), on);
  // Bits outside the kind's own group are dropped: mask 0xFF for FIELDINDEX_CODE adds just 0x38.
  // Switching off clears the flag but keeps these bits, so they apply again when the index is
  // switched back on.
  if (on) m_rec.wIndexType = WORD(m_rec.wIndexType | (mask & bits));
  return 1;
}

// ---- type questions -----------------------------------------------------------

int CFieldBase::IsCharType(char t) { return t == 'C' || t == 2; }
// Types are letters or small numeric codes, and both spellings must be listed. The character,
// double, long, time and binary groups do not overlap, so a code belongs to at most one of them.
int CFieldBase::IsDoubleType(char t) { return t == 4 || t == 8 || t == 'B' || t == 'F' || t == 'N'; }
int CFieldBase::IsLongType(char t) { return t == 6 || t == 12 || t == 13 || t == 'I' || t == 'L'; }
int CFieldBase::IsTimeType(char t) { return t == 'D' || t == 'S' || t == 'T'; }
int CFieldBase::IsBinType(char t) {
  return t == 15 || t == 16 || t == 'G' || t == 'H' || t == 'P' || t == 'R';
}
// Cuts across those groups: 'R' is also binary, while 'X' is in none of them.
int CFieldBase::HasTitle(char t) { return t == 'R' || t == 'X'; }

int CFieldBase::SetTypeByString(const char* name) {
  const char code = CFieldTypeNames::GetStringType(name);
  // An unknown name leaves the type unchanged.
  if (code == 0) return 0;
  SetType(code);
  return 1;
}

int CFieldBase::CanIndex() const {
  if (GetIndexType() == INDEXTYPE_NULL) return 0;
  // The key length limit applies to character types alone; other types pass with whatever width is
  // set.
  return !IsCharType(GetType()) || GetWidth() <= INDEX_MAXKEYLEN;
}

int CFieldBase::CanCode() const { return IsCharType(GetType()) && GetWidth() <= INDEX_MAXKEYLEN; }

int CFieldBase::IsExternFileField() const {
  return GetType() == FTYPE_EXTERNFILE || IsExternFileFlagSet();
}

// A character field qualifies from width 100 on; 99 is refused.
int CFieldBase::CanExternFileField() const {
  return GetType() == FTYPE_EXTERNFILE || (IsCharType(GetType()) && GetWidth() >= 100);
}

int CFieldBase::CanInternFile() const {
  return IsBinType(GetType()) || GetType() == 'X' || GetType() == FTYPE_LONGVARCHAR;
}

int CFieldBase::NeedLen(const CTypeMap& types) const {
  CTypeData* data = nullptr;
  // A type missing from the table counts as needing no width.
  return types.Lookup(GetType(), data) && data != nullptr && data->m_nNeedWidth != 0;
}

int CFieldBase::NeedDecimal(const CTypeMap& types) const {
  CTypeData* data = nullptr;
  return types.Lookup(GetType(), data) && data != nullptr && data->m_nNeedDecimals != 0;
}

// ---- checking and describing ---------------------------------------------------

void CFieldBase::ValidateKind(int dbType) {
  // Flags that the definition cannot support are cleared first, so the steps below complete the
  // kinds of indexes that remain.
  if (!CanIndex()) SetFlag(FIELD_FLAG_INDEX, 0);
  if (!CanLevelIndex()) SetFlag(FIELD_FLAG_LEVELINDEX, 0);
  if (!CanCodeIndex()) SetFlag(FIELD_FLAG_CODEINDEX, 0);
  if (!CanCode()) SetFlag(FIELD_FLAG_CODE, 0);
  if (!CanAutoCode()) SetFlag(FIELD_FLAG_AUTOCODE, 0);
  // An index that is on must have a storage kind; one without either gets the external kind.
  if (Index() && (m_rec.wIndexType & (INDEXKIND_INTERN | INDEXKIND_EXTERN)) == 0)
    m_rec.wIndexType |= INDEXKIND_EXTERN;
  if (TextIndex() && (m_rec.wIndexType & (TEXTINDEX_POSITION | TEXTINDEX_RECORD)) == 0)
    m_rec.wIndexType |= TEXTINDEX_POSITION;
  // These four features are kept for DBTYPE_QEF alone.
  if (dbType != DBTYPE_QEF)
    SetFlag(FIELD_FLAG_AUTOCODE | FIELD_FLAG_CODE | FIELD_FLAG_ENCRYPT | FIELD_FLAG_COMPRESS, 0);
}

// Tests run in a fixed order and the first failure is reported. The type lookup must precede the
// width and decimal tests, which read the entry it finds.
int CFieldBase::IsValidFor(const CTypeMap& types, CString* message) const {
  const char* failure = nullptr;
  // Unsigned, because a plain char may be negative for bytes from 0x80 up. Such bytes, as in names
  // written in Chinese, are accepted as a first character; below 0x80 it must be a letter.
  const unsigned char first = static_cast<unsigned char>(m_rec.szName[0]);
  CTypeData* data = nullptr;
  if (first == 0) {
    failure = "字段缺少名称";
  } else if (first < 0x80 && !((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
    failure = "字段名称不合法";
  } else if (!types.Lookup(GetType(), data) || data == nullptr) {
    failure = "类型不支持";
  } else if (data->m_nNeedWidth && (GetWidth() == 0 || GetWidth() > data->m_dwMaxWidth)) {
    failure = "字段长度太长或长度不能为0";
  } else if (data->m_nNeedDecimals && GetDecimal() > GetWidth()) {
    failure = "字段小数位太长";
  } else if (CodeIndex() && GetCodeIndexPat() != nullptr &&
             (CodeIndexLevelCount() == 0 || CodeIndexLevelCount() > BTREE_MAX_LEVELS)) {
    // An index of more levels could be written but never opened again.
    failure = "代码模式不合法或层次太多";
  }
  if (failure == nullptr) return 1;
  if (message != nullptr) *message = failure;
  return 0;
}

// Returns difference bits, limited to the requested aspects except for multi-value fields.
DWORD CFieldBase::Compare(const CFieldBase* other, DWORD aspects) const {
  DWORD diff = 0;
  if ((aspects & 0x2) && GetType() != other->GetType()) diff |= 0x2;
  // Either width bit requests the comparison, and the result gives the direction: width 20 against
  // 10 yields 0x8, 10 against 20 yields 0x4, even if just the other bit was asked for.
  if (aspects & 0xC) {
    if (GetWidth() > other->GetWidth())
      diff |= 0x8;
    else if (GetWidth() < other->GetWidth())
      diff |= 0x4;
  }
  if ((aspects & 0x10) && GetDecimal() != other->GetDecimal()) diff |= 0x10;
  // A multi-value field reports type, both width directions, decimals and 0x800 as different,
  // whatever was requested or found.
  if (MultiValue()) diff |= 0x81E;
  return diff;
}

void CFieldBase::Format(CString& text, const CTypeMap* types) const {
  const char* typeName = GetTypeString();
  // The text goes to a %s below, which must not receive a null pointer.
  if (typeName == nullptr) typeName = "";
  const long width = static_cast<long>(GetWidth());
  // Without a type table the fullest form is used. The null test has to come first, since
  // NeedDecimal dereferences the table.
  if (types == nullptr || NeedDecimal(*types))
    text.Format("%s(%s) %s[%ld,%d]", GetAlias(), GetName(), typeName, width, GetDecimal());
  else if (NeedLen(*types))
    text.Format("%s(%s) %s[%ld]", GetAlias(), GetName(), typeName, width);
  else
    text.Format("%s(%s) %s", GetAlias(), GetName(), typeName);
}

// ---- environment --------------------------------------------------------------

int CFieldBase::HasEnv() const {
  const DWORD needing = FIELD_FLAG_CODE | FIELD_FLAG_ENCRYPT | FIELD_FLAG_MULTIVALUE | FIELD_FLAG_CODEINDEX;
  return (m_rec.dwFlags & needing) != 0 || GetType() == FTYPE_EXPRESS;
}

const char* CFieldBase::GetSplitCharSet() const {
  const char* set = GetEnv("SPLITCHAR=");
  // Without an entry, values are separated by line breaks.
  return set != nullptr ? set : "\n";
}

// A form set on the field wins over the default for its type. Types other than date, time and
// timestamp have no default, so callers must expect null.
const char* CFieldBase::GetTimeFormEx() const {
  const char* form = GetTimeForm();
  if (form != nullptr) return form;
  switch (GetType()) {
    case FTYPE_DATE: return "YYYYMMDD";
    case FTYPE_TIME: return "HHmmSS";
    case FTYPE_TIMESTAMP: return "YYYYMMDDHHmmSS";
    default: return nullptr;
  }
}

const char* CFieldBase::GetBinType() const {
  const char* type = GetEnv("EXTTYPE=");
  return type != nullptr ? type : "纯文本(*.txt)";
}

// ---- code base ----------------------------------------------------------------

int CFieldBase::AddUserCodeDB(const char* basePath, const char* path) {
  CString relative = path;
  // The path is made relative to the base in place before it is stored, so the entry stays valid
  // when both move together.
  GetRelativePath(basePath, relative);
  return AddEnv("CODEDB=", relative);
}

CString CFieldBase::GetUserCodeDB(const char* basePath) const {
  const char* stored = GetEnv("CODEDB=");
  if (stored == nullptr) return CString();
  CString full = stored;
  // Undoes the conversion of AddUserCodeDB and needs the base's current path for it. A field
  // without an entry has returned an empty string above.
  GetFullPath(basePath, full);
  return full;
}
