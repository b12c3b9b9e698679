// CRecBase, one record: a fixed layout of one value holder (CRDField) per
// field with the record's number, hit count and deleted mark; and
// CRecConvertList, the field-name pairs by which one record's values are
// converted into another layout. The archive form is in recordarchive.cpp.
//
// Fields are addressed by order (1-based position in the layout), by index
// (0-based), by field number and by name.
#pragma once

#include "dbcore/base/dberror.h"
#include "dbcore/record/rdfield.h"
#include "platform/carchive.h"
#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CBase;
struct CIndexItem;

// Record archive flag: all holders, not only the modified ones.
constexpr DWORD REC_SERIALIZE_ALL = 0x80;

// Pairs (source name, target name): pair i is the i-th name of each list.
// A walk ends as soon as either list runs out.
class CRecConvertList : public CObject {
  DECLARE_DYNAMIC(CRecConvertList)
 public:
  CRecConvertList();

  void AddPair(const char* source, const char* target);
  int IsEmpty() const;
  // Starts a walk at the heads of both lists.
  void StartWalk();
  // The next pair; FALSE once either list has run out.
  BOOL GetNextPair(CString& source, CString& target);

  CStringList m_listSource;
  CStringList m_listTarget;
  POSITION m_posSource;
  POSITION m_posTarget;
};

class CRecBase : public CObject {
  DECLARE_DYNAMIC(CRecBase)
 public:
  // An empty record: no layout, number 0, hit count 1.
  CRecBase();
  // Laid out for every field of `base` (Init(CBase*)); null gives an empty
  // record.
  explicit CRecBase(CBase* base);
  ~CRecBase() override;
  CRecBase(const CRecBase&) = delete;
  CRecBase& operator=(CRecBase& other) {
    CopyFrom(&other);
    return *this;
  }

  // Lays the record out for every field of `base` (of its real base for a
  // query), replacing any layout; the base member becomes the real base.
  // The deleted mark is cleared. Nothing but a Reset without a base.
  void Init(CBase* base);
  // The same for the given fields, in their order (an array of field
  // objects, of pointers, or a list of CFieldBase pointers); a count below 1
  // gives no holders.
  void Init(CBase* base, CFieldBase* fields, int count);
  void Init(CBase* base, CFieldBase** fields, int count);
  void Init(CBase* base, CObList& fields);
  // Lays the record out with `count` holders: with copy 0 the array
  // `holders` (made with new CRDField[count]) is taken over, else copied.
  // The base member becomes `base`. A count below 1 gives no layout.
  void Init(CBase* base, CRDField* holders, int count, int copy);
  // End a loan of buffers without freeing: Detach forgets the holder
  // array, DetachFields detaches every holder, ClearValues forgets every
  // first value's buffers.
  void Detach();
  void DetachFields();
  void ClearValues();

  // ---- virtual operations, in slot order
  // Frees the values and the layout.
  virtual void Reset();
  virtual DWORD GetNo() const { return m_nRecNo; }
  virtual void SetNo(DWORD no) { m_nRecNo = no; }
  // DBERROR_FIELDNOTEXIST (12) for an order outside the layout; else the
  // holder's ModifyByStr (0, or DBERROR_FIELDWIDTH when refused).
  virtual int ModifyFieldStringByOrder(WORD order, char* text, DWORD length);
  // By field number; DBERROR_FIELDNOTEXIST, also set as the base's error,
  // when no holder bears it.
  virtual int ModifyFieldStringByNo(WORD number, char* text, DWORD length);
  // Empties every holder's values and the deleted mark; the layout stays.
  virtual void FreeFields();
  // A copy of the other's mark, number, hit count and holders; the base
  // member stays. 1.
  virtual int CopyFrom(CRecBase* other);
  // Copies the holder at an order, with a number, or with exactly the name
  // (case counts) into out; 0 when there is none.
  virtual int FieldValueByOrder(WORD order, CRDField* out);
  virtual int FieldValueByNo(WORD number, CRDField* out);
  virtual int FieldFullValueByOrder(WORD order, CRDField* out) { return FieldValueByOrder(order, out); }
  virtual int FieldFullValueByNo(WORD number, CRDField* out) { return FieldValueByNo(number, out); }
  virtual int FieldValueByName(const char* name, CRDField* out);
  virtual int FieldFullValueByName(const char* name, CRDField* out) { return FieldValueByName(name, out); }
  // 1 without holders or when every first value is empty.
  virtual int NoFields();

  // ---- holders (none when absent; the name form ignores ASCII case)
  CRDField* operator[](int index) {
    return m_pFields == nullptr || index < 0 || index >= m_nFieldCount ? nullptr : &m_pFields[index];
  }
  CRDField& ByIndex(int index) { return m_pFields[index]; }
  CRDField* FieldValueByOrder(WORD order) {
    return m_pFields == nullptr || order == 0 || order > m_nFieldCount ? nullptr : &m_pFields[order - 1];
  }
  CRDField& ByOrder(int order) { return m_pFields[order - 1]; }
  CRDField* GetByNo(WORD number);
  CRDField* FieldValueByNo(WORD number) { return GetByNo(number); }
  CRDField& ByNo(WORD number) { return *GetByNo(number); }
  CRDField* FieldValueByName(const char* name);
  CRDField& ByName(const char* name) { return *FieldValueByName(name); }
  // The joined text of the holder (which must exist).
  const char* FullValueByOrder(int order) { return ByOrder(order).GetMultiValueBuf(); }
  const char* FullValueByNo(int number) { return ByNo(static_cast<WORD>(number)).GetMultiValueBuf(); }
  const char* FullValueByName(const char* name) { return ByName(name).GetMultiValueBuf(); }
  WORD GetFieldCount() const { return m_nFieldCount; }
  DWORD GetHitNum() const { return m_nHitNum; }
  int IsDeleted() const { return m_bDeleted != 0; }
  void SetDeleteFlag(int deleted) { m_bDeleted = deleted; }

  // ---- loading again from the base (recordops.cpp)
  // Loads the holder with a field number again from the record's base: all
  // its values (value number 0), or the one value with that number, the
  // others and the chain kept. DBERROR_RDFIELDMISS (22) when the record has
  // no such holder or value; the load's result otherwise.
  DBERROR LoadRecField(WORD number, DWORD valueNo);
  DBERROR LoadRecField(CRDFieldContent* value);

  // ---- modification state
  int IsModify() const;
  int GetModifyFieldCount() const;
  // Sets or clears the modified flag of the first values (all holders for
  // order 0, number 0 or no name; a missing holder is left alone).
  void SetModifyFlag(int flag);
  void SetModifyFlagByOrder(int flag, WORD order);
  void SetModifyFlagByNo(int flag, WORD number);
  void SetModifyFlagByName(int flag, const char* name);
  // Order 0, number 0 or no name ask the whole record; a missing holder
  // is not modified.
  int IsModifyByOrder(WORD order);
  int IsModifyByNo(WORD number);
  int IsModifyByName(const char* name);

  // ---- conversion and other operations
  // Every holder converts the source's holder with the same number, or is
  // emptied. 1.
  int ConvertByNo(CRecBase* source);
  // By the pairs of the list (names ignore case; a missing target is
  // skipped, a missing source empties the target), or, without a list or
  // with an empty one, every source holder into the holder of its name. 1.
  int Convert(CRecBase* source, CRecConvertList* list);
  void FreeCodeContent();
  // A key over all fields: each first value as text in its field's width
  // (numbers right-aligned, times in their index form) followed by 0x01,
  // within the 256 bytes of a key.
  void FillCharIndexValue(CIndexItem& key);
  // Each first value's text, or "(NONE)", followed by ";".
  void Format(CString& out);
  // The record reader's work buffer (zero-filled Mem_Malloc block).
  char* MallocTempBuf(DWORD size);
  void FreeTempBuf();
  char* GetTempBuf() const { return m_pTempBuf; }

  // The archive form; flags REC_SERIALIZE_ALL writes every holder, else
  // only the modified ones. Reading replaces the layout.
  void Serialize(CArchive& ar, DWORD flags);
  void SerializeFull(CBase*, CArchive& ar) { Serialize(ar, REC_SERIALIZE_ALL); }

  // Takes over the other record's layout, values and header, leaving it
  // without a layout; the base member stays.
  void TakeFrom(CRecBase& other);

  CBase* m_pBase;
  LONG m_bDeleted;
  DWORD m_nRecNo;
  DWORD m_nHitNum;
  WORD m_nFieldCount;
  CRDField* m_pFields;  // new CRDField[m_nFieldCount], owned
  char* m_pTempBuf;     // Mem_Malloc, owned

 private:
  using CObject::Serialize;
};

// A batch of records, all constructed without a base, of which Count() are
// in use.
class CMoreRecord : public CObject {
  DECLARE_DYNAMIC(CMoreRecord)
 public:
  // `convert`: records read from an archive are converted into the layout
  // of the batch's records (through `list` when given).
  CMoreRecord(CBase* base, int convert, CRecConvertList* list);
  ~CMoreRecord() override;
  CMoreRecord(const CMoreRecord&) = delete;
  CMoreRecord& operator=(const CMoreRecord&) = delete;

  // Grows the array to n records (the old ones go) or, when it holds that
  // many, keeps them and sets the count to 0. 1 when there is an array.
  int Malloc(DWORD n);
  void Free();
  void SetTrueCount(DWORD count) { m_nCount = count; }
  DWORD Count() const { return m_nCount; }
  DWORD GetMallocCount() const { return m_nAllocated; }
  CRecBase& operator[](int index) { return m_pRecords[index]; }
  // The batch's base and every allocated record's base member.
  void SetDB(CBase* base);
  CBase* GetDB() const { return m_pBase; }
  // Converts every record in use into the layout of `base` (by the pairs
  // of `list` when given, else by name, as CRecBase::Convert) and makes
  // `base` the batch's base. 1; 0 (nothing changed) without a base.
  int Convert(CBase* base, CRecConvertList* list);

  void Serialize(CArchive& ar) override;

  CBase* m_pBase;
  CRecBase* m_pRecords;
  DWORD m_nCount;
  DWORD m_nAllocated;
  int m_bConvert;
  CRecConvertList* m_pConvertList;
};
