// CRDField: the values of one field in one record. The first value is
// embedded; a multi-valued field (FIELD_FLAG_MULTIVALUE) chains more behind
// it, split from one text at the field's split characters and joined back
// into one. The archive form is in recordarchive.cpp, the full-text text in
// textindexinfo.cpp.
//
// Invariants: the chain starts at the embedded first value; the holder owns
// every value behind it; value numbers are unique within the holder; the
// value count is the chain's length (an empty holder has count 1 and one
// empty value); every value points to the holder's description.
#pragma once

#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfieldinfo.h"
#include "platform/carchive.h"
#include "platform/types.h"

class CBase;
class CRecBase;

class CRDField {
 public:
  CRDField();
  CRDField(const CRDField& other);
  CRDField& operator=(const CRDField& other);
  ~CRDField();

  // Frees the environment and every value, count 1, joined text dropped.
  void Free();
  // Lends: uses the other holder's first value and chain member by member,
  // without owning them, until Detach.
  void Attach(CRDField& other);
  // Forgets the lent first value's buffers, external content, code text and
  // chain without freeing them.
  void Detach();
  // Swaps descriptions and values with another holder.
  void Exchange(CRDField& other);

  int IsModify() const;
  int IsLoad() const;
  // Frees every value, count 1, and marks the empty first value modified.
  void SetNull();

  CRDFieldInfo& Info() { return m_info; }
  const CRDFieldInfo& Info() const { return m_info; }
  CRDFieldContent* GetFirstValue() { return &m_value; }
  const CRDFieldContent* GetFirstValue() const { return &m_value; }
  LONG GetValueCount() const { return m_nValueCount; }
  // The value at a 0-based position, or none past the end.
  CRDFieldContent* GetValueAt(int position);
  // The value with a number, or none.
  CRDFieldContent* GetValueByNo(DWORD number);
  CRDFieldContent* GetLastValue();
  // The smallest number from 1 up that no value bears.
  DWORD MallocNewNo() const;

  // Takes `value` over and links it in: behind the position-th value
  // (position -1 or past the end: at the end); position 0 (or an empty
  // holder) makes it the first value. `value` then names the value that
  // holds the new content, which gets a new number.
  void AddValue(CRDFieldContent*& value, int position);
  // A new value set from text (ModifyByStr) and added as above; none when
  // the text gives an empty value or is refused.
  CRDFieldContent* AddValue(const char* text, int length, int position, int fixedForm, const char* separator);
  // Unlinks the value at a 0-based position and returns it (the caller
  // deletes it); position 0 moves the second value's content into the first
  // and returns the second. None past the end or for the only value, which
  // is emptied instead.
  CRDFieldContent* RemoveAt(int position);
  void DeleteAt(int position);

  // Sets the holder from text: a single-valued field takes it whole, a
  // multi-valued one splits it at its split characters (empty pieces are
  // dropped; each piece keeps the character that ended it). No text leaves
  // the holder empty. DBERROR_FIELDWIDTH (the holder unchanged) when a
  // piece is refused; else 0.
  int ModifyByStr(const char* text, DWORD length, int fixedForm);
  // The value of a stored record read into this holder, whatever it held:
  // for a single-valued field and a text its value keeps as it is
  // (CRDFieldContent::TakeStoredText), the holder ends as SetNull then
  // ModifyByStr(text, length, 0) leave it; true. Otherwise false, the
  // holder unchanged.
  bool TakeStored(const char* text, DWORD length);

  // Single-valued: the first value's text. Multi-valued: the joined text,
  // owned by the holder, built again while any value is marked modified.
  const char* GetMultiValueBuf();
  // The values joined into a new Mem_Malloc block (the caller frees it):
  // between two values the first one's own separator, else the first
  // split character. With `codes` and a base, coded fields join their
  // values' code forms (CRDFieldContent::CodeBuf). Binary kinds and kind 'X' give nothing (outputs
  // untouched) and 1. 0 when the block cannot be allocated.
  int GetMultiValueBuf(char*& text, DWORD& length, char separator, int codes, CBase* base);

  // Fills this holder from a holder of another field.
  int Convert(CRDField* source);

  // The code conversion of every value (CRDFieldContent::ConvertToCode and
  // ConvertToContent); `converted`, when given, grows by one for every value
  // that succeeded. 1 when all did, else 0.
  int ConvertToCode(CBase* base, int* converted);
  int ConvertToContent(CBase* base, int* converted);
  // Code texts of all values.
  void FreeCodeContent();

  // Full-text text (textindexinfo.cpp).
  DWORD GetTextIndexLen() const;
  DWORD FillTextIndexBuf(char* out) const;
  int GetTextIndexInfo(CBase* base, CRecBase* record, int& size, char*& text, int& owned, int filter,
                       CFile* log);

  void Serialize(CArchive& ar);

 private:
  int ModifyOneByStr(const char* text, DWORD length, int fixedForm);
  // Points every value of the chain at this holder's description.
  void BindChain();
  void DropJoined();
  // The default separator: the first split character (two bytes for a
  // GBK character).
  CString DefaultSeparator() const;

  CRDFieldInfo m_info;
  CRDFieldContent m_value;
  char* m_pJoined;  // Mem_Malloc, owned
  LONG m_nValueCount;
};
