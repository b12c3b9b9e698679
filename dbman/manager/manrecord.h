// Records of the management tables and the set of rights letters. The
// records add no layout to CRecBase: their fields are addressed by fixed
// names, and a record without fields holds every right (no user control).
#pragma once

#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "platform/cstring.h"
#include "platform/types.h"

// The full set of rights letters, which the system grants by default.
extern const char* const DBRIGHT_ALL;

// A set of rights letters, in the order they were added; letters are single
// bytes compared with their case.
class CDBRight {
 public:
  CDBRight() = default;
  explicit CDBRight(const char* letters) { Add(letters); }

  // Appends the letters not held yet.
  void Add(const char* letters);
  void Remove(const char* letters);
  // 1 when every letter of `letters` is held (null or empty: 1).
  int Contain(const char* letters) const;
  int IsEmpty() const { return m_strRight.IsEmpty(); }
  const char* GetText() const { return m_strRight; }
  operator const char*() const { return m_strRight; }

 private:
  CString m_strRight;
};

class CManRecord : public CRecBase {
  DECLARE_DYNAMIC(CManRecord)
 public:
  CManRecord() = default;
  explicit CManRecord(CBase* base) : CRecBase(base) {}

  // The first value's text of a field, null when the field is missing or
  // has no value.
  const char* FieldText(const char* name);
  // "操作权限" as text.
  const char* Rights() { return FieldText("操作权限"); }
  // 1 when the record holds every letter of `letters`: a record without
  // fields holds them all, a record without the field none but the empty set.
  int ContainRight(const char* letters);
};

class CUser : public CManRecord {
  DECLARE_DYNAMIC(CUser)
 public:
  CRDField* UserID() { return FieldValueByName("用户帐号"); }
  CRDField* UserPassword() { return FieldValueByName("密码"); }
  CRDField* UserGroup() { return FieldValueByName("用户组别"); }
  CRDField* UserRight() { return FieldValueByName("操作权限"); }
  CRDField* UserDir() { return FieldValueByName("用户目录"); }
  const char* ID() { return FieldText("用户帐号"); }
  const char* Password() { return FieldText("密码"); }
  const char* Group() { return FieldText("用户组别"); }
};

class CResource : public CManRecord {
  DECLARE_DYNAMIC(CResource)
 public:
  CRDField* ResType() { return FieldValueByName("资源组别"); }
  CRDField* ResName() { return FieldValueByName("资源名称"); }
  CRDField* ResPath() { return FieldValueByName("文件路径"); }
  CRDField* ResFilter() { return FieldValueByName("文件名称"); }
  CRDField* ResRight() { return FieldValueByName("操作权限"); }
  const char* Type() { return FieldText("资源组别"); }
  const char* Name() { return FieldText("资源名称"); }
  const char* Path() { return FieldText("文件路径"); }
  const char* Filter() { return FieldText("文件名称"); }
};
