// Text bases: CCommonText reads records out of a GBK text file and appends
// records to it, CTabBase keeps the field definitions of a base as text,
// one field per line; CTextBaseParam says how a text file is split into
// records and travels in a profile section "TEXT" or in an archive.
// Files are written with LF line ends and read with LF or CR LF.
//
// CTextBaseParam archive form (little-endian, the archive's conventions):
//   u32 text flags, u32 minimum blank lines, u32 maximum title lines,
//   CString marker, title name, title alias, content name, content alias,
//   u8 use-separator flag, u8 separator character;
//   with flag TEXTBASE_FIELDLIST: u32 field count, then each CFieldBase.
#pragma once

#include <memory>
#include <string>

#include "dbcore/base/base.h"
#include "platform/carchive.h"
#include "platform/cfile.h"

// Text flags.
constexpr DWORD TEXTBASE_LOADPARAM = 0x01;  // PrepareForTextBase loads the saved set
constexpr DWORD TEXTBASE_FIELDLIST = 0x02;  // the archive form carries the fields
constexpr DWORD TEXTBASE_TITLE = 0x04;      // title and content mode
constexpr DWORD TEXTBASE_BYNAME = 0x08;     // field lines use field names
constexpr DWORD TEXTBASE_BYALIAS = 0x10;    // field lines use aliases
constexpr DWORD TEXTBASE_MARKER = 0x20;     // records end at marker lines

// NewTable flags.
constexpr DWORD TEXTTABLE_TAB = 0x01;
constexpr DWORD TEXTTABLE_COMMON = 0x02;

class CTextBaseParam : public CObject {
  DECLARE_DYNAMIC(CTextBaseParam)
 public:
  explicit CTextBaseParam(DWORD flags = 3);
  // The listed fields are left alone (see DeleteFields).
  ~CTextBaseParam() override;

  // Reads section "TEXT" of the ini file; missing keys take their defaults.
  // Bits 0x01 and 0x02 are never read. Returns 0.
  DBERROR GetFromProfile(const char* path);
  // Writes every key; 0, or DBERROR_WRITEFILE when a key is refused.
  DBERROR SaveToProfile(const char* path);
  // Loading appends a new field for each entry of the list.
  void Serialize(CArchive& ar) override;
  // Deletes every listed field and empties the list (for fields the caller
  // created; a list from PrepareForTextBase holds the base's own fields).
  void DeleteFields();

  DWORD m_dwFlags;
  LONG m_nMinSpaceLine;
  LONG m_nMaxTitleLine;
  CString m_strSepMark;
  CString m_strTitleName;
  CString m_strTitleAlias;
  CString m_strContentName;
  CString m_strContentAlias;
  CObList m_listField;  // CFieldBase*, see the destructor
  char m_cSeparator;
  BYTE m_bUseSeparator;
};

class CTextBase : public CBase {
  DECLARE_DYNAMIC(CTextBase)
 public:
  CTextBase();
  ~CTextBase() override;

  // A new CTabBase for TEXTTABLE_TAB, else a new CCommonText for
  // TEXTTABLE_COMMON, else null. The caller deletes it.
  static CTextBase* NewTable(unsigned long flags);
  // True when the text holds nothing but blanks, tabs, CR and LF.
  static int IsEmptyLine(const char* text);

  // Keeps the flags as text flags and creates (empties) the file for
  // appending; "不能创建文件:%s\n" and DBERROR_FILE when it cannot.
  DBERROR Create(const char* path, DWORD flags, CLongAction* action) override;
  // Opens the file (read-only with DB_OPEN_READONLY) for reading from its
  // start; the base's record count is the file length.
  DBERROR Open(const char* path, DWORD flags, const char* fields = nullptr,
               const char* expression = nullptr) override;
  int IsClosed() override;
  int IsOpened() override;
  DBERROR ReadDBInfo(int firstTime, const char* text, DWORD flags) override;
  void FreeAll(DWORD flags) override;
  DBERROR SaveHelper(DWORD flags, CLongAction* action) override;
  DBERROR ReadRecord(DWORD address, CRecBase* record, DWORD flags) override;
  // Text files are only appended to: DBERROR_NOTSUPPORT.
  DBERROR ModifyRecord(DWORD address, CRecBase* record, DWORD& newAddress, DWORD flags) override;
  DBERROR AppendRecord(CRecBase* record, DWORD& address, DWORD flags) override;

  DWORD GetTextFlags() const { return m_dwTextFlags; }

 protected:
  // The parameter set's fields become the base's field list (a set without
  // fields leaves the list as it is); a field of the set that is already
  // the base's own stays in place rather than being copied. The header's
  // field count follows.
  DBERROR TakeParamFields(CTextBaseParam* param);
  // Next line without its line end into m_strCurLine; FALSE at the end.
  BOOL ReadLine();
  // Switches a loading archive to a storing one at the file's end.
  void StartAppend();
  void Write(const char* text);
  void Write(const char* text, size_t length);

  DWORD m_dwTextFlags;
  CString m_strCurLine;
  CFile m_textFile;
  std::unique_ptr<CArchive> m_pArchive;
  int m_bCreated;
  DWORD m_nOffset;     // bytes of the file read so far
  DWORD m_nLineStart;  // offset where the current line starts
};

// Collects the lines of one field value.
class CCommonTextBuf {
 public:
  void Clear() { m_text.clear(); }
  void Add(const char* text) { m_text.append(text); }
  // Drops CR and LF at the end.
  void TrimLineEnd();
  size_t GetLength() const { return m_text.size(); }
  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
};

class CCommonText : public CTextBase {
  DECLARE_DYNAMIC(CCommonText)
 public:
  CCommonText();
  ~CCommonText() override;

  // Copies the parameter's fields into this base and takes its settings
  // over; title and content mode is cleared when either field is missing.
  DBERROR SetTextBaseParam(CTextBaseParam* param) override;
  // The next record (`address` is not used); its number is the file
  // position where it ends. DBERROR_EOF at the end before any value,
  // DBERROR_FILE for a missing title or content field or 101 stray lines.
  DBERROR ReadRecord(DWORD address, CRecBase* record, DWORD flags) override;
  // Appends the record's present values whose fields this base has.
  DBERROR AppendRecord(CRecBase* record, DWORD& address, DWORD flags) override;

 protected:
  void SetFieldValue(CRDField* value, CCommonTextBuf& buffer);
  int IsOneRecEnd(CString& line, int& count);
  CRDField* GetTitleField(CRecBase* record);
  CRDField* GetContentField(CRecBase* record);
  // The text after the longest field name or alias that starts the line,
  // or null; *matched gets the field's value holder.
  const char* CheckFieldLine(CRecBase* record, const char* line, CRDField** matched);

  LONG m_nMinSpaceLine;
  LONG m_nMaxTitleLine;
  CString m_strSepMark;
  CFieldBase* m_pTitleField;
  CFieldBase* m_pContentField;
  char m_cSeparator;
  BYTE m_bUseSeparator;

 private:
  CFieldBase* FindTextField(const char* alias, const char* name);
  CRDField* HolderOf(CRecBase* record, CFieldBase* field);
  CFieldBase* FieldOf(CRDField* holder);
};

class CTabBase : public CTextBase {
  DECLARE_DYNAMIC(CTabBase)
 public:
  CTabBase();
  ~CTabBase() override;

  // Reads the definition lines into fields; the 101st rejected line ends
  // reading with DBERROR_NOFIELDS.
  DBERROR ReadDBInfo(int firstTime, const char* text, DWORD flags) override;
  // One definition line per field. DBERROR_ACCESSDENY, writing nothing, on
  // a base that was opened rather than created.
  DBERROR SaveHelper(DWORD flags, CLongAction* action) override;
  DBERROR SetTextBaseParam(CTextBaseParam* param) override;
  static int IsSupportType(char letter);

 protected:
  // The next comma-separated item from *line, trimmed; the last runs to
  // the end. FALSE when there is none.
  static BOOL GetOneParam(const char*& line, CString& item);
  // 1 when the line gave a field of this base, 0 when it was rejected.
  int AddOneLine(const char* line);
  static void FormatOneLine(CFieldBase* field, CString& line);
};

extern "C" void TestText();
