// CDBF, a dBase or FoxPro table (".DBF") opened as a base, its field class
// CDBFField, and the table's stored structures. The memo file is
// dbfmemo.h; everything a table cannot hold (field settings beyond name,
// type, width and decimals, the environment, the internal indexes, field,
// code and level indexes, full-text settings) lives in an optional side
// base, a native block file named like the table with the extension ".dbi".
// Without it the table reads and modifies records but answers that records
// cannot be inserted or deleted (CanInsert, CanDelete false).
//
// DBF_HEADER, the first 32 bytes of the table (little-endian):
//   off 0   u8   version byte (kind and memo, see the kind table below)
//   off 1   3xu8 date of last update: year - 1900, month, day
//   off 4   u32  record count
//   off 8   u16  header length: 32 x fields + 296 for tables written here
//   off 10  u16  record length: 1 + the field widths
//   off 28  u8   table flags: 0x02 when the table has memo fields
//   other bytes are kept as read (zero in a new table).
// DBF_FIELD, one 32-byte descriptor per field from byte 32 on:
//   off 0   11   name, NUL-padded (at most 10 bytes)
//   off 11  u8   type letter
//   off 16  u8   width
//   off 17  u8   decimals
//   off 18  u8   flags: 0x01 hidden, 0x02 may be null
//   other bytes zero. The descriptors end with 0x0D, followed by 263 zero
//   bytes; records start at the header length.
// A record: the delete byte ("*" deleted, blank present), then the columns
// in descriptor order, each exactly as wide as its field.
//
// Kinds (the base's sub type, bits 24 to 31 of the open flags):
//   0 0x03/0x83 "FoxBASE+/dBASE III PLUS" .DBT   1 0x02/0xFB "FoxBASE" .DBT
//   2 0x03/0xF5 "Foxpro 2.x(或更早的版本)" .FPT  3 0x30/0x30 "Visual FoxPro" .FPT
//   4 0x43/0x8B "dBASE IV Table" .DBT
// (plain version byte / version byte with memo fields).
//
// Results are DBERROR codes with the base's last-error text; file failures
// give DBERROR_FILE. The table and memo files are outside input: header and
// record lengths, field and record counts and memo lengths are checked
// against the file sizes before use.
#pragma once

#include <vector>

#include "dbcore/base/base.h"
#include "platform/cfile.h"
#include "query/dbf/dbfmemo.h"

constexpr int DBF_HEADER_SIZE = 32;
constexpr int DBF_FIELD_SIZE = 32;
constexpr int DBF_TERMINATOR_AREA = 263;  // zero bytes after the 0x0D
constexpr int DBF_NAME_MAX = 10;
constexpr int DBF_KIND_COUNT = 5;

// Julian day number of 1 January of year 1 (datetime columns).
constexpr DWORD DBF_JULIAN_YEAR1 = 1721426;

struct DBF_HEADER {
  BYTE bytes[DBF_HEADER_SIZE];

  BYTE Version() const { return bytes[0]; }
  DWORD RecordCount() const;
  void SetRecordCount(DWORD count);
  WORD HeaderLength() const;
  void SetHeaderLength(WORD length);
  WORD RecordLength() const;
  void SetRecordLength(WORD length);
};

struct DBF_FIELD {
  char szName[11];
  BYTE cType;
  BYTE cWidth;
  BYTE cDecimal;
  BYTE cFlags;

  void Encode(BYTE* out) const;  // 32 bytes
  void Decode(const BYTE* in);
};

class CDBFField : public CFieldBase {
  DECLARE_DYNAMIC(CDBFField)
 public:
  CDBFField();
  // Names of at most 10 bytes and their terminating zero.
  int MaxNameLen() const override { return 11; }
  // Name and alias (cut to 10 bytes, never inside a two-byte character),
  // type, width and decimals from a descriptor; index kinds as a new field.
  void BuildExtInfo(const DBF_FIELD& descriptor);
  // The descriptor of this field.
  void BuildBaseInfo(DBF_FIELD& descriptor) const;
  // Reads one descriptor; 0 on a short read.
  static int GetFromFile(CFile* file, DBF_FIELD& descriptor);
};

class CDBF : public CBase {
  DECLARE_DYNAMIC(CDBF)
 public:
  // Kind 1, the twelve dBase types, no header image, no memo.
  CDBF();
  ~CDBF() override;

  // ---- the kind tables
  static int GetDBFTypeCount() { return DBF_KIND_COUNT; }
  static BYTE GetDBFVersion(int kind);
  static const BYTE* GetDBFVersion();
  static BYTE GetDBFMemoVersion(int kind);
  static const BYTE* GetDBFMemoVersion();
  static const char* GetDBFDescript(int kind);
  static const char* const* GetDBFDescript();
  static const char* GetDBFMemoFileExt(int kind);
  static const char* const* GetDBFMemoFileExt();
  // 1 when `version` is the plain or memo version byte of a kind 0 to 4
  // (kinds tried in order, plain before memo); *memo tells which.
  static int IsDBFVersionSupport(BYTE version, int* memo = nullptr);
  // The kind of a version byte, or -1.
  static int FindDBFVersion(BYTE version, int* memo = nullptr);
  // Enters the twelve dBase types (not owned by the map).
  static void GetSupportType(CTypeMap& map);
  using CBase::GetSupportType;
  // The table's file-header block, shared by the bases of one file (the
  // database manager's file state); setting it frees nothing.
  DBF_HEADER* GetDBFHead() const { return m_pDBFHead; }
  void SetDBFHead(DBF_HEADER* head) { m_pDBFHead = head; }
  // The memo file of a table: the path with ".FPT" (versions 0x30, 0xF5),
  // ".DBT" (0x83, 0x8B, 0xCB, 0xFB), else without extension.
  static void FormMemoName(const char* tablePath, BYTE version, CString& memoPath);
  void FormMemoName(const char* tablePath, CString& memoPath);

  // Slot 9: the width a column of the type needs, then the base's setting.
  DBERROR SetFieldType(CFieldBase* field, char type) override;
  // Only initialises; flag 0x20 keeps the side base out. Nothing is
  // written until the base is saved.
  DBERROR Create(const char* path, DWORD flags, CLongAction* action) override;
  // Makes the side base's internal indexes for every record of the table
  // (record n: external and internal number n); the side base is then in
  // use. DBERROR_CANCEL when the progress object is cancelled.
  DBERROR ConvertDBData(DWORD flags, CLongAction* action) override;
  int IsClosed() override;
  int IsOpened() override;
  void FlushFile() override;
  // The side base's header, then the table header when it changed.
  DBERROR WriteDBHead() override;

  // Columns of a stored record (`recordBuffer`, record length bytes) into
  // the holders of `record` that the table has; the deleted mark from the
  // delete byte.
  DBERROR FillRecord(char* recordBuffer, CRecBase* record, unsigned long flags);
  // A record buffer from `record`: with `oldColumns` (the stored record)
  // values not modified keep their columns; the delete byte from the
  // record's deleted mark. Memo values are written to the memo file first;
  // a memo block number that its column cannot hold is refused (8, text).
  DBERROR FormRecBuf(char* out, CRecBase* record, char* oldColumns);
  // Writes one memo value. `block` in: the block of the value's old memo in
  // this record (0 none), whose room is reused when it suffices; out: the
  // memo's block (0 for an empty value). 0 without an open memo file, 1 on
  // success, else a negative DBFMEMO_ code.
  int WriteMemo(CRDField* value, DWORD& block, DWORD maxBlock = 0xFFFFFFFFu);
  // Numbers the fields 1, 2, ... in list order.
  void BuildExtFields();

  // The table's record count and version byte; 0 before it is read.
  DWORD GetTableRecordCount() const;
  BYTE GetTableVersion() const;
  const CDBFMemoFile& GetMemoFile() const { return m_memo; }

 protected:
  void InitDBInfo(const char* path, DWORD flags) override;
  DBERROR ReadDBInfo(int firstTime, const char* text, DWORD flags) override;
  void FreeAll(DWORD flags) override;
  DBERROR SaveHelper(DWORD flags, CLongAction* action) override;
  DBERROR ReadRecord(DWORD address, CRecBase* record, DWORD flags) override;
  DBERROR ModifyRecord(DWORD address, CRecBase* record, DWORD& newAddress, DWORD flags) override;
  DBERROR DeleteRecord(DWORD address, CRecBase* record, DWORD flags) override;
  // Does nothing: a table's records are only marked.
  DBERROR RemoveRecord(DWORD address, CRecBase* record, DWORD flags) override;
  DBERROR AppendRecord(CRecBase* record, DWORD& address, DWORD flags) override;
  DBERROR UndelRec(DWORD address, DWORD flags) override;
  DBERROR DeleteHelper(DWORD flags) override;
  // Copies the table and its memo file to `target` (and its memo name).
  DBERROR CopyDBFile(const char* source, const char* target, WORD flags) override;
  DBERROR CopyTo(const char* path);

 private:
  // One column of the stored table.
  struct CColumn {
    CFieldBase* m_pField;  // owned copy of the field as stored
    DWORD m_dwOffset;
  };
  using CLayout = std::vector<CColumn>;

  static void FreeLayout(CLayout& layout);
  // The columns of the current field list, in order.
  void MakeLayout(CLayout& layout);
  DWORD LayoutRecordLength(const CLayout& layout) const;
  bool LayoutDiffers() const;
  static bool HasMemoField(const CLayout& layout);
  BYTE KindOf() const;
  // Decodes the header and descriptors of the open table into `layout`;
  // DBERROR_FILE with the format text when they do not fit the file. The
  // header read goes into the base's header block unless `keepHead` (a
  // later base of the file, whose block is the shared one).
  DBERROR ReadStructure(CLayout& layout, bool keepHead);
  // Opens the memo file of the table's version byte (creating it on a first
  // open when it does not exist and the base may write).
  DBERROR OpenMemo(int create);
  void ResolveMemoPath(CString& path);
  // Walks the side base's field blocks; false when they do not match.
  bool ReadExtFields(DWORD first, WORD count);
  void FieldsFromLayout();
  // The header bytes and descriptors of the current field list.
  void FormHeader(std::vector<BYTE>& bytes, WORD headerLength);
  DBERROR Rewrite(CLongAction* action);
  DBERROR FillColumns(const BYTE* row, CRecBase* record, const CLayout& layout, CDBFMemoFile* memo, BYTE kind,
                      bool strict);
  DBERROR FormColumns(BYTE* row, CRecBase* record, const BYTE* oldRow, const CLayout& layout,
                      CDBFMemoFile* memo, BYTE kind);
  DBERROR CheckRow(DWORD no);
  ULONGLONG RowOffset(DWORD no) const;
  void SetSideBase(int on);

  CFile m_fileTable;
  DBF_HEADER* m_pDBFHead;
  BYTE m_headCopy[DBF_HEADER_SIZE];
  LONG m_bHasMemo;
  CDBFMemoFile m_memo;
  CLayout m_layout;  // the table's columns as stored
  std::vector<BYTE> m_row;
};
