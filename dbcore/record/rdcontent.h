// CRDFieldContent: one typed value of one field in one record. A value keeps
// its text form; number and time kinds keep a binary form beside it in a
// 16-byte slot; it may carry a second text (CExternContent), a code form,
// and its bytes may lie in a temporary file instead of memory. Owns the
// canonical text forms of numbers and times. The archive form is in
// recordarchive.cpp, the full-text text in textindexinfo.cpp.
//
// Invariants:
//   - the value lies in a temporary file exactly when its file time is not
//     0; its data is then the file's path and its length the file's size;
//   - a text or byte buffer holds length + 1 bytes, the last one 0; below
//     256 bytes it is the inline buffer, else a Mem_Malloc block;
//   - the value is empty (IsNull) when it has neither data nor external
//     content.
// Temporary files are shared by the values copied from one another and are
// deleted when the last of them lets go of the file, unless that one keeps
// it (SetNoDelTempFile).
#pragma once

#include "dbcore/record/rdfieldinfo.h"
#include "dbcore/util/litime.h"
#include "platform/cfile.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CBase;
class CFieldBase;
class CRecBase;
struct CIndexItem;

// Value flags (the 16-bit flag word).
constexpr WORD RDVALUE_MODIFY = 0x0100;
constexpr WORD RDVALUE_NOTLOAD = 0x0400;
constexpr WORD RDVALUE_CODEREADY = 0x1000;
constexpr WORD RDVALUE_KEEPTEMP = 0x2000;

// Null markers of numbers: a value set to one of them is empty.
constexpr LONG RDVALUE_NULLLONG = 0x4A4D4120;
constexpr double RDVALUE_NULLDOUBLE = -9.123e19;

// Room of the inline buffer; texts of fewer bytes (terminator included)
// stay off the heap.
constexpr int RDVALUE_INLINE = 256;
// Room a caller gives the canonical text forms below.
constexpr int RDVALUE_TEXTBUF = 400;
// Values loaded from files from this size on go to a temporary file, in
// chunks of this size.
constexpr DWORD RDVALUE_FILECHUNK = 2048;
// Prefix of the temporary files of values.
#define RDVALUE_TEMPPREFIX "RDE"

class CRDFieldContent {
 public:
  // Empty, value number 1, bound to `info` (not owned; null acts as a
  // character field without a stored width).
  explicit CRDFieldContent(CRDFieldInfo* info = nullptr);
  ~CRDFieldContent();
  CRDFieldContent(const CRDFieldContent&) = delete;
  CRDFieldContent& operator=(const CRDFieldContent&) = delete;

  // ---- state
  int IsModify() const { return (m_wFlags & RDVALUE_MODIFY) != 0; }
  void SetModify(int on) { SetFlag(RDVALUE_MODIFY, on); }
  int IsLoad() const { return (m_wFlags & RDVALUE_NOTLOAD) == 0; }
  void SetIsLoad(int on) { SetFlag(RDVALUE_NOTLOAD, !on); }
  int NoDelTempFile() const { return (m_wFlags & RDVALUE_KEEPTEMP) != 0; }
  void SetNoDelTempFile(int on) { SetFlag(RDVALUE_KEEPTEMP, on); }
  int IsInFile() const { return m_dwFileTime != 0; }
  int IsNull() const { return m_pData == nullptr && m_pExtern == nullptr; }
  void SetNull() { FreeContent(); }
  CRDFieldContent* Next() const { return m_pNext; }
  DWORD GetNo() const { return m_nNo; }
  void SetNo(DWORD no) { m_nNo = no; }
  WORD GetFlags() const { return m_wFlags; }
  DWORD GetFileTime() const { return m_dwFileTime; }
  CRDFieldInfo* GetInfo() const { return m_pInfo; }
  const char* GetSeparator() const { return m_szSeparator; }
  const char* GetCodeText() const { return m_pCodeText; }

  // Clears the file time, the flags, the buffer (letting go of a temporary
  // file), the external content and the code text. Number, description and
  // chain position stay.
  void FreeContent();
  // FreeContent, then deletes every value behind this one.
  void FreeAllContent();
  // Forgets data, length, external content and code text without freeing
  // them (their ownership moved elsewhere).
  void InitNoFree();

  // ---- reading
  char* AsString() const { return m_pData; }
  DWORD GetLength() const { return m_nLength; }
  LONG AsInt() const;
  // The number an index key takes: AsInt, except for truth values (kind 11),
  // whose text is their only form when they were set from text.
  LONG KeyInt() const;
  LONGLONG AsLongLong() const;
  double AsDouble() const;
  CLiTime& AsTime() { return m_slot; }
  void GetTime(CLiTime* time) const { *time = m_slot; }
  const char* GetExternValue() const;
  const char* GetTitle() const { return GetExternValue(); }
  DWORD GetExternLen() const;
  DWORD GetTitleLen() const { return GetExternLen(); }
  // The text to show: a time in the field's time form; for binary kinds and
  // kind 'X' the title, else the default title of the field's file type;
  // for external-file fields the full path (GetPath); else the text.
  void GetDisplayStr(CString& text, CBase* base);

  // ---- setting (each marks the value modified)
  // Sets the text (length (DWORD)-1: zero-terminated): no text or an
  // empty one leaves the value empty; a text beyond the stored width is cut
  // there, for character kinds before a two-byte character that would be
  // split.
  void SetData(const char* text, DWORD length) { Modify(text, length); }
  // Lets go of a temporary file, then takes a copy of the bytes (copy != 0)
  // or takes over the Mem_Malloc block `bytes` of at least length + 1 bytes.
  // 0 when the copy cannot be allocated (the value is then empty), else 1.
  int SetValue(char* bytes, DWORD length, int copy);
  // The binary form and its canonical text; a null marker leaves the value
  // empty. DBERROR_FIELDWIDTH (the value unchanged) when the text would be
  // longer than the stored width; else 0. Kind 13 keeps 64 bits.
  int SetInt(LONG value);
  int SetLongLong(LONGLONG value);
  int SetDouble(double value);
  int SetTime(const CLiTime* time);
  // Sets the value from its text form by kind (`fixedForm`: time texts are
  // in the storage form; `separator`: the split character that followed the
  // text, kept for joining). No text empties the value. DBERROR_FIELDWIDTH
  // (unchanged) when a number's text would be longer than the stored width
  // or a number does not fit its 64 bits; else 0.
  int ModifyByStr(const char* text, DWORD length, int fixedForm, const char* separator);
  // A text read from a stored record: where the text is one the value
  // keeps as it is (a text kind's text within the width and without
  // trailing blanks, a canonical number, a time in its display form, "T" or
  // "F" for a truth value), the value is freed as FreeContent frees it and
  // then holds what ModifyByStr(text, length, 0, nullptr) would give, marked
  // modified; true. Otherwise false, the value unchanged.
  bool TakeStoredText(const char* text, DWORD length);
  // With a text and a length other than 0 the external content is set
  // (length -1: zero-terminated; copy as for SetValue); otherwise removed. 1.
  int SetExternValue(char* text, int length, int copy);
  int SetTitle(char* text, int length, int copy) { return SetExternValue(text, length, copy); }
  void SetContentData() {}

  // ---- copying
  // An owned copy of every member of `source` but its description and next
  // value; a temporary file is then shared. 1.
  int CopyContent(const CRDFieldContent& source);
  // CopyContent, then copies of the values behind `source`. 1.
  int CopyAllContent(const CRDFieldContent& source);
  // CopyContent for the same kind, else the source's text parsed by this
  // value's kind and time form. 1, or the refusal of ModifyByStr.
  int ConvertContent(const CRDFieldContent& source);
  // Swaps every member but the descriptions with `other`, the value numbers
  // and next pointers included.
  void SwapContent(CRDFieldContent& other);

  // ---- canonical text forms, into a caller's buffer of RDVALUE_TEXTBUF
  // bytes. The number forms return DBERROR_FIELDWIDTH (and write an empty
  // text) when the text would be longer than the stored width, else 0:
  //   GetLongWriteBuf      the 32-bit slot, "%d"
  //   GetLongLongWriteBuf  the 64-bit slot; for kind 'Y' with decimals d
  //                        the last d digits are the fraction ("0.05")
  //   GetDoubleWriteBuf    "%lf" cut, without rounding, to the decimals
  //                        (no point with 0 decimals)
  int GetLongWriteBuf(char* out) const;
  int GetLongLongWriteBuf(char* out) const;
  int GetDoubleWriteBuf(char* out) const;
  // The time forms return the length written. Display form: the field's
  // time form, empty for an empty value. Storage form: "YYYYMMDD",
  // "HHmmSS" or "YYYYMMDDHHmmSS" by kind, that many zero bytes for an empty
  // value, nothing for other kinds. Index form: the storage form's length
  // of zero bytes for an empty value, else the field's time form.
  int GetTimeBuf(char* out) const;
  int GetTimeWriteBuf(char* out) const;
  int GetTimeDisplayBuf(char* out) const;

  // ---- codes (rdcodes.cpp; the field is looked up in `base` by number)
  // The code form of a user-code field (the base's StringToUserCode) or an
  // auto-code field (its number in decimal; a text without a code gets one
  // with AddCode) becomes the code text. At once 1 while the code text is
  // current; 0 (no code text) when the base lacks the field or its tables
  // answer an error; else 1. An empty value converts to no code text.
  int ConvertToCode(CBase* base);
  // Frees the code text and marks it not current.
  void FreeCodeContent();
  // The code to store: for a user-code field while the base does not show
  // codes, or an auto-code field, the code text when there is one; else
  // (and without a base) the value's own text.
  const char* CodeBuf(CBase* base);
  // The text to show: while the base shows codes the content of the code
  // when there is one; else the value's own text.
  const char* ContentBuf(CBase* base);
  // A new value (the caller deletes it) of the same field holding the code
  // or the content; none when the conversion fails or gives nothing.
  // ToContent also carries this value's modified flag over.
  CRDFieldContent* ToCode(CBase* base);
  CRDFieldContent* ToContent(CBase* base);

  // ---- index keys
  // The key of a field index: text kinds a text key cut to the width,
  // floating kinds a double, integer kinds a 32-bit integer (kind 13 held
  // to the 32-bit range), time kinds the index form; others untouched.
  void FillIndexValue(CIndexItem& key) const;

  // ---- files
  // Loads `length` bytes of `file` from `offset`: below RDVALUE_FILECHUNK
  // bytes or with `inMemory` into memory, else into a new temporary file. A
  // length of 0 leaves the value empty. 1 on success; 0 (value empty) on a
  // short read, a file that cannot be created or a file exception.
  int LoadFromFile(CFile* file, DWORD offset, DWORD length, int inMemory);
  int LoadFromFile(const char* path, int inMemory);
  // Writes the bytes to `path`, or, without one, to a new temporary file
  // that the value then lies in. 1, or 0 when the file cannot be written.
  int SaveToFile(const char* path);
  // Brings a value out of its temporary file into memory (marked modified
  // when the file changed after it was written) and lets go of the file. 1,
  // or 0 (value unchanged) when the file cannot be read.
  int LoadToMem();
  // Reads the value's temporary file into `buffer` (length + 1 bytes) or,
  // when null, into a new Mem_Malloc block the caller owns; the terminated
  // buffer, or null. The value is not changed.
  char* LoadToMem(DWORD& length, char* buffer);

  // ---- external files and full-text text (textindexinfo.cpp)
  // The full path of an external file: the text resolved against the
  // field's folder: with a base its GetExtFullPathByName (the "EXTPATH="
  // setting made absolute against the base's folder), without one the
  // setting itself. A text that leads outside that folder (after "..",
  // links and absolute paths are resolved) counts as missing: the path is
  // then empty. Always 1.
  int GetPath(CString& path, CBase* base);
  // Stores `path` relative to the field's external folder (the "EXTPATH="
  // setting of the base's field made absolute against the base's folder),
  // trimmed of blanks. 0 without a base or when the base lacks the field;
  // else 1.
  int SetPath(const char* path, CBase* base);
  DWORD GetTextIndexLen() const;
  DWORD FillTextIndexBuf(char* out) const;
  // The value's text for the full-text index: on return `size` and `text`
  // are the text (`owned` 1: the caller frees it with Mem_Free); the result
  // says whether the value gave its final text (see the cases in the
  // source).
  int GetTextIndexInfo(CBase* base, CRecBase* record, int& size, char*& text, int& owned, int filter,
                       CFile* log);

  // ---- archive form (recordarchive.cpp)
  void Serialize(CArchive& ar);
  void SerializeContent(CArchive& ar);

 protected:
  friend class CRDField;

  void Modify(const char* text, DWORD length);
  // SetTime with the display form already looked up.
  int SetTimeInForm(const CLiTime* time, const char* form);
  int ConvertToContent(CBase* base);
  // Frees the code text and finds the value's field in `base`; with a field
  // the code text counts as current. None without a base or field.
  CFieldBase* PrepareCode(CBase* base);
  void SetTitleData(const void* bytes, DWORD length);
  // The inline buffer for n below RDVALUE_INLINE, else a Mem_Malloc block.
  char* MallocBuf(DWORD n);
  // Frees a heap buffer (letting go of a temporary file), then zeroes the
  // slot and stores the null time in it; data and length become none and 0.
  void FreeBuf();
  // Lets go of the buffer (and of the temporary file behind one), fields
  // untouched: the first part of FreeBuf.
  inline void ReleaseBuf();
  // Frees the extern value and the code text, clears the separator: what
  // FreeContent does beside FreeBuf (the code text's flag aside). Both
  // inline in the value's own source, for the read of every record.
  inline void ReleaseExtras();
  // A copy of `length` bytes as the buffer, terminated; false when the heap
  // has no room (the value keeps no buffer then).
  bool TakeCopy(const char* bytes, DWORD length);
  // Stores a canonical text as the value's text.
  void SetText(const char* text, size_t length);
  // The number slot again from the text, by kind (a value read from an
  // archive carries only its text).
  void RebuildSlot();
  // Makes the value lie in the temporary file at `path` (already counted
  // as used by this value).
  bool SetTempFile(const char* path);
  void SetFlag(WORD bit, int on) {
    if (on)
      m_wFlags |= bit;
    else
      m_wFlags &= static_cast<WORD>(~bit);
  }
  char Kind() const { return m_pInfo ? m_pInfo->m_cType : 'C'; }
  BYTE Decimals() const { return m_pInfo ? m_pInfo->m_cDecimal : 0; }
  DWORD StoredWidth() const { return m_pInfo ? m_pInfo->StoredWidth() : static_cast<DWORD>(-1); }
  const char* TimeForm() const { return m_pInfo ? m_pInfo->TimeForm() : nullptr; }
  // The bytes of the value (read from its temporary file when it lies in
  // one) as a Mem_Malloc block of length + 1, or null; *owned says whether
  // the block is new.
  char* ContentBytes(DWORD& length, bool& owned) const;

  DWORD m_nNo;
  WORD m_wFlags;
  DWORD m_dwFileTime;
  CLiTime m_slot;  // the 16-byte number slot
  char m_buf[RDVALUE_INLINE];
  char* m_pData;
  DWORD m_nLength;
  CExternContent* m_pExtern;
  char m_szSeparator[4];
  CRDFieldInfo* m_pInfo;
  CRDFieldContent* m_pNext;
  char* m_pCodeText;
};
