// CFieldBase, the description of one field of a base, and CField, the field
// class of native bases. Owns the 128-byte stored definition DB_FIELD (the
// same bytes in the base file, block tag 4, and in archives):
//
//   off size  content
//     0   4   address of the next field record, 0 for the last
//     4   2   length of the field's environment block, 0 when none
//     6   4   address of the field's environment block, 0 when none
//    10   2   field number (unique, stable)
//    12  20   name, zero-terminated (at most MaxNameLen() - 1 bytes)
//    32  20   alias, zero-terminated (at most 19 bytes)
//    52   1   type code
//    53   4   width (unaligned)
//    57   1   number of decimals
//    58   4   reserved, 0
//    62   4   flags (FIELD_FLAG_*)
//    66   2   index kinds (below)
//    68   4   head of the field index inside the base file, else 0
//    72   4   head of the code-to-text tree of an automatic code, else 0
//    76   4   head of the text-to-code tree of an automatic code, else 0
//    80   4   next automatic code
//    84   2   index level (rank in the base's level index)
//    86  42   name of the field holding the internal files' names
// All integers little-endian; Encode/Decode write and read field by field.
#pragma once

#include "dbcore/base/dberror.h"
#include "dbcore/field/dbenv.h"
#include "dbcore/field/fieldtype.h"
#include "platform/carchive.h"
#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CBase;
class CBlockFile;
class CBTree;
class CIndexRecord;
class CRecBase;
struct INDEX_INFO;

constexpr int DB_FIELD_SIZE = 128;

struct DB_FIELD {
  DWORD dwNext;
  WORD wEnvLength;
  DWORD dwEnvAddress;
  WORD wNo;
  char szName[20];
  char szAlias[20];
  BYTE cType;
  DWORD dwWidth;
  BYTE cDecimal;
  DWORD dwReserved;
  DWORD dwFlags;
  WORD wIndexType;
  DWORD dwInternIndex;
  DWORD dwCodeTree;
  DWORD dwTextTree;
  DWORD dwMaxCode;
  WORD wIndexLevel;
  char szFileNameField[42];

  // The 128 stored bytes.
  void Encode(BYTE* out) const;
  // From 128 stored bytes; the texts are forced to end inside their fields.
  void Decode(const BYTE* in);
};

// Feature flags (the 32-bit word at offset 62).
constexpr DWORD FIELD_FLAG_COMPRESS = 0x1;
constexpr DWORD FIELD_FLAG_INDEX = 0x2;
constexpr DWORD FIELD_FLAG_CODE = 0x4;
constexpr DWORD FIELD_FLAG_BROWSE = 0x8;
constexpr DWORD FIELD_FLAG_TEXTINDEX = 0x10;
constexpr DWORD FIELD_FLAG_AUTOCODE = 0x20;
constexpr DWORD FIELD_FLAG_SHOWCODE = 0x40;
constexpr DWORD FIELD_FLAG_LEVELINDEX = 0x80;
constexpr DWORD FIELD_FLAG_CODEINDEX = 0x100;
constexpr DWORD FIELD_FLAG_ENCRYPT = 0x200;
constexpr DWORD FIELD_FLAG_CHKPWD = 0x400;
constexpr DWORD FIELD_FLAG_MULTIVALUE = 0x800;
constexpr DWORD FIELD_FLAG_REPEAT = 0x1000;
constexpr DWORD FIELD_FLAG_FIXLEN = 0x2000;
constexpr DWORD FIELD_FLAG_HIDE = 0x4000;
constexpr DWORD FIELD_FLAG_SINGLELINE = 0x8000;
constexpr DWORD FIELD_FLAG_CANNULL = 0x10000;
constexpr DWORD FIELD_FLAG_KEY = 0x20000;
constexpr DWORD FIELD_FLAG_AUTOINC = 0x40000;
constexpr DWORD FIELD_FLAG_NOENTER = 0x80000;
constexpr DWORD FIELD_FLAG_NOCASE = 0x100000;
constexpr DWORD FIELD_FLAG_NOHTML = 0x200000;
constexpr DWORD FIELD_FLAG_EXTERN_FILE = 0x400000;
constexpr DWORD FIELD_FLAG_INTERN_FILE = 0x800000;

// Index kinds (the 16-bit word at offset 66).
constexpr WORD INDEXKIND_INTERN = 0x1;        // field index inside the base file
constexpr WORD INDEXKIND_EXTERN = 0x2;        // field index in a file of its own
constexpr WORD INDEXKIND_UNIQUE = 0x4;        // field index is unique
constexpr WORD INDEXKIND_CODEUNIQUE = 0x20;   // code index is unique
constexpr WORD TEXTINDEX_POSITION = 0x40;     // full-text index keeps word positions
constexpr WORD TEXTINDEX_RECORD = 0x80;       // full-text index keeps record level only

// Kinds of index a field can take part in (HasIndex, SetIndex).
constexpr WORD FIELDINDEX_FIELD = 1;
constexpr WORD FIELDINDEX_CODE = 2;
constexpr WORD FIELDINDEX_LEVEL = 4;
constexpr WORD FIELDINDEX_TEXT = 8;

// Levels a code pattern may describe, and code characters of one level.
// (An index holds at most BTREE_MAX_LEVELS of them, see the B-tree.)
constexpr int CODEPAT_MAXRUNS = 9;
constexpr int CODEPAT_MAXRUNLEN = 256;

// The kind number of native bases (the abstract base's GetDbType).
constexpr int DBTYPE_QEF = 2;

#define QEL_FIELD_FLAG(name, bit)                                   \
  int name() const { return (m_rec.dwFlags & (bit)) != 0; }         \
  void name(int on) { SetFlag(bit, on); }

class CFieldBase : public CObject {
  DECLARE_DYNAMIC(CFieldBase)
 public:
  // Type 'C', width 10, flags BROWSE|CANNULL, index kinds 0x42, all else 0.
  CFieldBase();
  // Deletes the index objects, the code base and the environment.
  ~CFieldBase() override;
  CFieldBase(const CFieldBase&) = delete;
  CFieldBase& operator=(const CFieldBase&) = delete;

  // Construction state again for the record, build mask, difference bits,
  // added mark and record position; deletes the four index objects. The
  // environment and the code base stay.
  void Reset();
  // Copies the record, the environment and the added mark. Always 1.
  int CopyFrom(const CFieldBase* other);
  // Hooks for the kinds of base; they change nothing here.
  int CopyPublicFrom(const CFieldBase*) { return 1; }
  int InitPrivate(CBase*) { return 1; }
  // Forgets the field index and code index without deleting them (their
  // ownership has moved to another field object).
  void ReleasePrivate();

  // The 128 bytes, then the environment's archive form.
  void Serialize(CArchive& ar) override;
  virtual int MaxNameLen() const { return 20; }
  int MaxAliasLen() const { return 20; }

  // Writes the 128 bytes into the field's own block (keeping its tag and
  // length). 0 and nothing written when the field has no record position
  // yet. A file error raises the platform file exception.
  int Save(CBlockFile* file);
  // Reads the 128 bytes of the tag-4 block at `position` and remembers the
  // position; 0 (field unchanged) on another tag. A file error raises the
  // platform file exception.
  int Read(CBlockFile* file, DWORD position);
  // Stores the environment (tag 5) and updates the record's environment
  // address and length; the caller saves the record afterwards. 0 on failure.
  int SaveEnv(CBlockFile* file);
  // Reads the environment from the record's address and length; 0 on failure.
  int ReadEnv(CBlockFile* file);

  DB_FIELD* Head() { return &m_rec; }
  const DB_FIELD* Head() const { return &m_rec; }
  DB_FIELD* ExStart() { return &m_rec; }

  // ---- identity and shape
  WORD GetNo() const { return m_rec.wNo; }
  void SetNo(WORD no) { m_rec.wNo = no; }
  const char* GetName() const { return m_rec.szName; }
  void GetName(char* out) const;
  // Refuses (0, name unchanged) a name of MaxNameLen() bytes or more.
  BOOL SetName(const char* name);
  const char* GetAlias() const { return m_rec.szAlias; }
  // Refuses (0, alias unchanged) an alias of 20 bytes or more.
  BOOL SetAlias(const char* alias);
  char GetType() const { return static_cast<char>(m_rec.cType); }
  void SetType(char type) { m_rec.cType = static_cast<BYTE>(type); }
  DWORD GetWidth() const { return m_rec.dwWidth; }
  void SetWidth(DWORD width) { m_rec.dwWidth = width; }
  BYTE GetDecimal() const { return m_rec.cDecimal; }
  void SetDecimal(BYTE decimal) { m_rec.cDecimal = decimal; }
  DWORD GetFlags() const { return m_rec.dwFlags; }
  void SetFlags(DWORD flags) { m_rec.dwFlags = flags; }
  WORD& IndexType() { return m_rec.wIndexType; }
  DWORD& MaxCode() { return m_rec.dwMaxCode; }
  WORD& IndexLevel() { return m_rec.wIndexLevel; }
  WORD& IndexDegree() { return m_rec.wIndexLevel; }
  DWORD GetInternIndexAddr() const { return m_rec.dwInternIndex; }
  void SetInternIndexAddr(DWORD address) { m_rec.dwInternIndex = address; }
  const char* GetInternFileNameField() const { return m_rec.szFileNameField; }
  // Refuses (0, unchanged) a name of 42 bytes or more.
  BOOL SetInternFileNameField(const char* name);
  DWORD GetRecordPos() const { return m_dwRecPos; }
  void SetRecordPos(DWORD position) { m_dwRecPos = position; }

  // ---- feature flags: reader Name(), setter Name(int)
  QEL_FIELD_FLAG(Compress, FIELD_FLAG_COMPRESS)
  QEL_FIELD_FLAG(Index, FIELD_FLAG_INDEX)
  QEL_FIELD_FLAG(Code, FIELD_FLAG_CODE)
  QEL_FIELD_FLAG(Browse, FIELD_FLAG_BROWSE)
  QEL_FIELD_FLAG(TextIndex, FIELD_FLAG_TEXTINDEX)
  QEL_FIELD_FLAG(AutoCode, FIELD_FLAG_AUTOCODE)
  QEL_FIELD_FLAG(ShowCode, FIELD_FLAG_SHOWCODE)
  QEL_FIELD_FLAG(LevelIndex, FIELD_FLAG_LEVELINDEX)
  QEL_FIELD_FLAG(CodeIndex, FIELD_FLAG_CODEINDEX)
  QEL_FIELD_FLAG(Encrypt, FIELD_FLAG_ENCRYPT)
  QEL_FIELD_FLAG(CheckPass, FIELD_FLAG_CHKPWD)
  QEL_FIELD_FLAG(MultiValue, FIELD_FLAG_MULTIVALUE)
  QEL_FIELD_FLAG(Repeat, FIELD_FLAG_REPEAT)
  QEL_FIELD_FLAG(FixLen, FIELD_FLAG_FIXLEN)
  QEL_FIELD_FLAG(Hide, FIELD_FLAG_HIDE)
  QEL_FIELD_FLAG(SingleLine, FIELD_FLAG_SINGLELINE)
  QEL_FIELD_FLAG(Key, FIELD_FLAG_KEY)
  QEL_FIELD_FLAG(AutoInc, FIELD_FLAG_AUTOINC)
  int IsCompress() const { return Compress(); }
  int IsPack() const { return Compress(); }
  int IsEncrypt() const { return Encrypt(); }
  int CanNull() const { return (m_rec.dwFlags & FIELD_FLAG_CANNULL) != 0; }
  void SetCanNull(int on) { SetFlag(FIELD_FLAG_CANNULL, on); }
  int IsKey() const { return Key(); }
  void SetKey(int on) { Key(on); }
  int IsNoEnter() const { return (m_rec.dwFlags & FIELD_FLAG_NOENTER) != 0; }
  void NoEnter(int on) { SetFlag(FIELD_FLAG_NOENTER, on); }
  int IsNoCase() const { return (m_rec.dwFlags & FIELD_FLAG_NOCASE) != 0; }
  void NoCase(int on) { SetFlag(FIELD_FLAG_NOCASE, on); }
  int IsNoHtml() const { return (m_rec.dwFlags & FIELD_FLAG_NOHTML) != 0; }
  void NoHtml(int on) { SetFlag(FIELD_FLAG_NOHTML, on); }
  int IsExternFileFlagSet() const { return (m_rec.dwFlags & FIELD_FLAG_EXTERN_FILE) != 0; }
  void SetExternFileFlag(int on) { SetFlag(FIELD_FLAG_EXTERN_FILE, on); }
  int IsInternFile() const { return (m_rec.dwFlags & FIELD_FLAG_INTERN_FILE) != 0; }
  void SetInternFile(int on) { SetFlag(FIELD_FLAG_INTERN_FILE, on); }

  // ---- index kinds
  int IsInternIndex() const { return (m_rec.wIndexType & INDEXKIND_INTERN) != 0; }
  int IsExternIndex() const { return (m_rec.wIndexType & INDEXKIND_EXTERN) != 0; }
  int IsIndexUnique() const { return Index() && (m_rec.wIndexType & INDEXKIND_UNIQUE) != 0; }
  int IsCodeIndexUnique() const {
    return CodeIndex() && (m_rec.wIndexType & INDEXKIND_CODEUNIQUE) != 0;
  }
  int IsPosIndex() const { return (m_rec.wIndexType & TEXTINDEX_POSITION) != 0; }
  int IsRecIndex() const { return (m_rec.wIndexType & TEXTINDEX_RECORD) != 0; }
  // 0 when none of the selected kinds' flags is set; else 1 for mask 0, or
  // the low 8 bits of `mask` ANDed with the index kinds.
  int HasIndex(WORD kind, LONG mask) const;
  int IsIndex(LONG mask) const { return HasIndex(FIELDINDEX_FIELD, mask); }
  // With `on`: sets the kind's flag and ORs in the mask bits of that kind;
  // without: clears only the flag. Always 1.
  int SetIndex(WORD kind, LONG mask, int on);

  // ---- type questions (by the type table)
  int CanIndex() const;
  int CanLevelIndex() const { return CanIndex(); }
  int CanCodeIndex() const { return CanIndex(); }
  int CanTextIndex() const { return 1; }
  int CanMultiValue() const { return 1; }
  int CanCode() const;
  int CanAutoCode() const { return CanCode(); }
  int IsExternFileField() const;
  int CanExternFileField() const;
  int CanInternFile() const;
  unsigned char GetIndexType() const { return IndexTypeOfFieldType(GetType()); }
  int GetIndexSize() const { return IndexSizeOfFieldType(GetType(), GetWidth()); }
  // Whether a base with this type table requires a width (decimals) for the
  // field's type; 0 when it does not know the type.
  int NeedLen(const CTypeMap& types) const;
  int NeedDecimal(const CTypeMap& types) const;
  // The same against the type table of the real base behind `base` (its
  // RealBase); 0 without one.
  int NeedLen(CBase* base) const;
  int NeedDecimal(CBase* base) const;

  static int IsCharType(char type);
  static int IsDoubleType(char type);
  static int IsLongType(char type);
  static int IsIntType(char type) { return IsLongType(type); }
  static int IsTimeType(char type);
  static int IsBinType(char type);
  static int HasTitle(char type);
  static int IsAscType(const char*) { return 1; }
  static const char* GetTypeString(char type) { return CFieldTypeNames::GetTypeString(type); }
  const char* GetTypeString() const { return GetTypeString(GetType()); }
  // Sets the type from a global display name: 1, or 0 (unchanged) when the
  // name is unknown.
  int SetTypeByString(const char* name);

  // ---- checking and describing
  // Clears the flags the type does not allow, completes the index kinds, and
  // for a base kind other than the native one (2) clears the automatic-code,
  // code, encipher and compress flags.
  void ValidateKind(int dbType);
  // 1 when the definition suits a base with this type table; else 0 with the
  // first failing rule's text in *message (when given). A code index whose
  // pattern needs more tree levels than an index holds also fails.
  int IsValidFor(const CTypeMap& types, CString* message) const;
  // Difference bits against `other` for the aspects asked (0x2 type, 0xC
  // width: 0x8 wider / 0x4 narrower, 0x10 decimals); 0x81E more when this
  // field is multi-valued.
  DWORD Compare(const CFieldBase* other, DWORD aspects) const;
  // "alias(name) type[width,decimals]" as the type table asks; `types` null
  // stands for no base.
  void Format(CString& text, const CTypeMap* types) const;
  // The forms that take a base: ValidateKind with its kind (nothing without
  // a base); IsValidFor and Format with the type table of its real base (no
  // base: every type is unsupported, and Format writes the full form).
  void Validate(CBase* base);
  int IsValid(CBase* base, CString* message) const;
  void Format(CString& text, CBase* base) const;

  // ---- environment
  const char* GetEnv(const char* key) const { return m_env.GetEnv(key); }
  int AddEnv(const char* key, const char* value) { return m_env.AddEnv(key, value); }
  CDBEnv& Env() { return m_env; }
  const CDBEnv& Env() const { return m_env; }
  // Whether the field needs an environment (code, encipher, multi-value or
  // code-index flag, or type 'E').
  int HasEnv() const;
  const char* GetExpress() const { return GetEnv("EXPRESSION="); }
  int AddExpress(const char* text) { return AddEnv("EXPRESSION=", text); }
  const char* GetPassword() const { return GetEnv("ENCRYPTKEY="); }
  int AddPassword(const char* text) { return AddEnv("ENCRYPTKEY=", text); }
  const char* GetSplitCharSet() const;
  int AddSplitChar(const char* text) { return AddEnv("SPLITCHAR=", text); }
  const char* GetTimeForm() const { return GetEnv("TIMEFORM="); }
  int AddTimeForm(const char* text) { return AddEnv("TIMEFORM=", text); }
  // The time form, else the core's form of the type ('D', 'S', 'T'), else null.
  const char* GetTimeFormEx() const;
  const char* GetCodeIndexPat() const { return GetEnv("CODEPAT="); }
  int AddCodeIndexPat(const char* text) { return AddEnv("CODEPAT=", text); }
  const char* GetBinType() const;
  const char* GetExtType() const { return GetBinType(); }
  int SetBinType(const char* text) { return AddEnv("EXTTYPE=", text); }
  int SetExtType(const char* text) { return AddEnv("EXTTYPE=", text); }
  const char* GetExtPath() const { return GetEnv("EXTPATH="); }
  int SetExtPath(const char* text) { return AddEnv("EXTPATH=", text); }

  // ---- code base (a field with FIELD_FLAG_CODE)
  // Stores `path` under "CODEDB=", made relative to the folder of the base
  // file `basePath`. 0 when memory runs out.
  int AddUserCodeDB(const char* basePath, const char* path);
  // The stored code-base path made absolute against `basePath`'s folder;
  // empty when none is stored.
  CString GetUserCodeDB(const char* basePath) const;

  // ---- code patterns
  // Rewrites the runs of a pattern into level digits by rank (AAB -> 112).
  // 0 (text unchanged) with no run, a run above 256 characters or a ninth run.
  static int FormatCodePat(char* pattern);
  // 1 when the pattern has 1 to 7 runs, none above 256 characters.
  static int CheckCodePat(const char* pattern);
  // Levels and per-level code lengths of "CODEPAT=" (`lengths` holds 9
  // entries); 0 when there is no pattern, a digit 0, or a run above 256.
  int GetCodeLevelInfo(WORD& levels, WORD* lengths) const;
  // The tree levels a code index on this field needs: the pattern's levels
  // plus one for a code index that is not unique; 0 without a valid pattern.
  int CodeIndexLevelCount() const;

  // ---- index bookkeeping (fieldindex.cpp) ----------------------------------
  // Side-file names from an index head: "%s.I%02x" and "%s.C%02x" with the
  // field number in lower-case hexadecimal (at least two digits).
  static void FormIndexName(const char* head, WORD no, CString& name);
  static void FormCodeIndexName(const char* head, WORD no, CString& name);
  void FormIndexName(const char* head, CString& name) const { FormIndexName(head, GetNo(), name); }
  void FormCodeIndexName(const char* head, CString& name) const { FormCodeIndexName(head, GetNo(), name); }
  // The field (code) index object exists and its tree has a root node.
  int IsIndexOpen() const;
  int IsCodeIndexOpen() const;

  // Keeping one record's entries in step, through the handles that `base`
  // keeps for this field (its index file must be open). Each returns
  // DBERROR_NULL or DBERROR_INDEX with the base's last-error text; every
  // value is tried even after a failure. Bit 1 of `flags` writes the index
  // head afterwards. A record without a value of the field puts one empty
  // key into the field index and nothing into the code index.
  DBERROR AddFieldIndex(CBase* base, const CIndexRecord& rec, DWORD flags);
  DBERROR AddCodeIndex(CBase* base, const CIndexRecord& rec, DWORD flags);
  // Nothing unless both records hold the field and the new value is modified.
  DBERROR ModifyFieldIndex(CBase* base, const CIndexRecord& newRec, const CIndexRecord& oldRec,
                           DWORD flags);
  DBERROR ModifyCodeIndex(CBase* base, const CIndexRecord& newRec, const CIndexRecord& oldRec,
                          DWORD flags);
  // Nothing when the record holds no value of the field.
  DBERROR DeleteFieldIndex(CBase* base, const CIndexRecord& rec, DWORD flags);
  DBERROR DeleteCodeIndex(CBase* base, const CIndexRecord& rec, DWORD flags);

  // The same for a record object of an open base (its keys are taken from
  // its values; the base is the record's).
  DBERROR AddFieldIndex(CRecBase* rec, DWORD flags);
  DBERROR AddCodeIndex(CRecBase* rec, DWORD flags);
  DBERROR ModifyFieldIndex(CRecBase* newRec, CRecBase* oldRec, DWORD flags);
  DBERROR ModifyCodeIndex(CRecBase* newRec, CRecBase* oldRec, DWORD flags);
  DBERROR DeleteFieldIndex(CRecBase* rec, DWORD flags);
  DBERROR DeleteCodeIndex(CRecBase* rec, DWORD flags);

  // Removes the whole index: an index inside the base file is freed there
  // (the record's head address becomes 0 and the record is saved); an index
  // file of its own is closed and deleted from the disk. Always DBERROR_NULL.
  DBERROR DeleteFieldIndex(CBase* base);
  DBERROR DeleteCodeIndex(CBase* base);
  // Write the heads back: 0 when the index file cannot be opened (the
  // base's last-error text says why) or the head cannot be written.
  int SaveIndex(CBase* base);
  int SaveCodeIndex(CBase* base);
  int SaveAutoCode(CBase* base);
  // Describe the index; 0 when the field has no such index object.
  int GetIndexInfo(INDEX_INFO& info) const;
  int GetCodeIndexInfo(INDEX_INFO& info) const;

  // Index build mask: bit 1 field index, bit 2 code index to be built.
  DWORD m_dwIndexBuild;
  // Difference bits of a kept stored definition (schema changes).
  DWORD m_dwDiff;
  // 1 for a definition added since the base was last stored.
  LONG m_bAdded;
  CBTree* m_pIndex;      // field index, owned
  CBTree* m_pCodeIndex;  // code index, owned
  CBTree* m_pCodeTree;   // automatic codes: code to text, owned
  CBTree* m_pTextTree;   // automatic codes: text to code, owned
  // The field's code base while in use, owned. Held as its platform object
  // so that the field can delete it without knowing the base's class.
  CObject* m_pCodeBase;

 protected:
  void SetFlag(DWORD bit, int on) {
    if (on)
      m_rec.dwFlags |= bit;
    else
      m_rec.dwFlags &= ~bit;
  }
  void DeleteIndexObjects();

  DB_FIELD m_rec;
  CDBEnv m_env;
  DWORD m_dwRecPos;
};

#undef QEL_FIELD_FLAG

// The field class of native bases.
class CField : public CFieldBase {
  DECLARE_DYNAMIC(CField)
};
