// Records of the management tables, the set of rights letters, the sorted
// resource list a login returns and the state of one login. The records add
// no layout to CRecBase: their fields are addressed by fixed names.
#pragma once

#include "dbcore/base/dberror.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/util/longaction.h"
#include "platform/carchive.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CDirItemList;

// The full set of rights letters, which the system grants by default.
extern const char* const DBRIGHT_ALL;

// A set of rights letters, in the order they were added; letters are single
// bytes compared with their case.
class CDBRight {
 public:
  CDBRight() = default;
  CDBRight(const char* letters) : m_strRight(letters ? letters : "") {}
  CDBRight(const CDBRight& other) = default;
  CDBRight& operator=(const CDBRight& other) = default;
  CDBRight& operator=(const char* letters) {
    m_strRight = letters ? letters : "";
    return *this;
  }

  // 1 when every byte of the demand, blanks around it trimmed, is held; an
  // empty demand is held by every set.
  int Contain(const char* letters) const;
  // Appends the text as it is (duplicates stay).
  CDBRight& operator|(const char* letters);
  // Appends `count` texts as they are.
  void Add(int count, ...);
  // Keeps each byte of `letters`, in its order, that the set holds; null
  // empties the set.
  CDBRight& operator&=(const char* letters);
  // Appends each byte of `letters` not held yet; null changes nothing.
  CDBRight& operator|=(const char* letters);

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
  CManRecord& operator=(CManRecord& other) {
    CopyFrom(&other);
    return *this;
  }

  // The first value's text of a field, null when the field is missing or
  // has no value.
  const char* FieldText(const char* name);
  const char* GetValue(const char* name) { return FieldText(name); }
  // Sets a field from text; a missing field is left alone.
  void SetValue(const char* name, const char* text);
  // "操作权限" as text.
  const char* Rights() { return FieldText("操作权限"); }
  // 1 when the record has no fields.
  int IsNull() const { return GetFieldCount() == 0; }
  // 1 when the record holds every letter of `letters`: a record without
  // fields holds them all, one without a rights value only the empty demand.
  int ContainRight(const char* letters);
};

class CUser : public CManRecord {
  DECLARE_DYNAMIC(CUser)
 public:
  CUser() = default;
  explicit CUser(CBase* base) : CManRecord(base) {}
  CRDField* UserID() { return FieldValueByName("用户帐号"); }
  CRDField* UserPassword() { return FieldValueByName("密码"); }
  CRDField* UserGroup() { return FieldValueByName("用户组别"); }
  CRDField* UserRight() { return FieldValueByName("操作权限"); }
  CRDField* EncountWay() { return FieldValueByName("记费方式"); }
  CRDField* LogOnStart() { return FieldValueByName("起始日期"); }
  CRDField* LongOnEnd() { return FieldValueByName("截止日期"); }
  CRDField* PrePay() { return FieldValueByName("预付费用"); }
  CRDField* OverSpend() { return FieldValueByName("超支限额"); }
  CRDField* GenLog() { return FieldValueByName("产生日志"); }
  CRDField* Forbid() { return FieldValueByName("限制入网"); }
  CRDField* MultiLogCount() { return FieldValueByName("同时入网数"); }
  CRDField* LogonTime() { return FieldValueByName("入网时限"); }
  CRDField* NoActiveTime() { return FieldValueByName("不活动超时"); }
  CRDField* LimitIP() { return FieldValueByName("限制IP地址"); }
  CRDField* Name() { return FieldValueByName("用户姓名"); }
  CRDField* Company() { return FieldValueByName("用户单位"); }
  CRDField* Address() { return FieldValueByName("联系地址"); }
  CRDField* Zip() { return FieldValueByName("邮编"); }
  CRDField* Phone() { return FieldValueByName("电话"); }
  CRDField* Fax() { return FieldValueByName("传真"); }
  CRDField* NetAddress() { return FieldValueByName("网址"); }
  CRDField* Email() { return FieldValueByName("EMAIL"); }
  CRDField* Birth() { return FieldValueByName("出生日期"); }
  CRDField* Sex() { return FieldValueByName("性别"); }
  CRDField* Country() { return FieldValueByName("国别"); }
  CRDField* Education() { return FieldValueByName("教育"); }
  CRDField* Speciality() { return FieldValueByName("专业"); }
  CRDField* Bussiness() { return FieldValueByName("职业"); }
  CRDField* SimpleIntro() { return FieldValueByName("简介"); }
  CRDField* UserDir() { return FieldValueByName("用户目录"); }
  const char* ID() { return FieldText("用户帐号"); }
  const char* Password() { return FieldText("密码"); }
  const char* Group() { return FieldText("用户组别"); }
};

class CUserGroup : public CManRecord {
  DECLARE_DYNAMIC(CUserGroup)
 public:
  CUserGroup() = default;
  explicit CUserGroup(CBase* base) : CManRecord(base) {}
  CRDField* UserGroup() { return FieldValueByName("用户组别"); }
  CRDField* UserGroupDes() { return FieldValueByName("用户组描述"); }
  CRDField* Server() { return FieldValueByName("服务器地址"); }
  CRDField* UserGroupRoot() { return FieldValueByName("组根目录"); }
  CRDField* FeeRate() { return FieldValueByName("联机费率"); }
  const char* Group() { return FieldText("用户组别"); }
  const char* GroupDes() { return FieldText("用户组描述"); }
};

class CResource : public CManRecord {
  DECLARE_DYNAMIC(CResource)
 public:
  CResource() = default;
  explicit CResource(CBase* base) : CManRecord(base) {}
  CRDField* ResType() { return FieldValueByName("资源组别"); }
  CRDField* ResName() { return FieldValueByName("资源名称"); }
  CRDField* ResDes() { return FieldValueByName("资源描述"); }
  CRDField* ResPath() { return FieldValueByName("文件路径"); }
  CRDField* ResFilter() { return FieldValueByName("文件名称"); }
  CRDField* LimitField() { return FieldValueByName("限定字段"); }
  CRDField* LimitCon() { return FieldValueByName("限定条件"); }
  CRDField* ResRight() { return FieldValueByName("操作权限"); }
  CRDField* LimitUse() { return FieldValueByName("限制使用"); }
  CRDField* GenLog() { return FieldValueByName("产生日志"); }
  CRDField* EncountWay() { return FieldValueByName("记费方式"); }
  CRDField* BaseFee() { return FieldValueByName("基本费用"); }
  CRDField* OneRecCost() { return FieldValueByName("阅读条费用"); }
  CRDField* KByteCost() { return FieldValueByName("阅读K费用"); }
  CRDField* DownRecCost() { return FieldValueByName("下载条费用"); }
  CRDField* DKByteCost() { return FieldValueByName("下载K费用"); }
  CRDField* UpRecCost() { return FieldValueByName("上载条费用"); }
  CRDField* UKByteCost() { return FieldValueByName("上载K费用"); }
  CRDField* LimitMonthFee() { return FieldValueByName("月费用限额"); }
  CRDField* LimitYearFee() { return FieldValueByName("年费用限额"); }
  const char* Type() { return FieldText("资源组别"); }
  const char* Name() { return FieldText("资源名称"); }
  const char* Descript() { return FieldText("资源描述"); }
  const char* Path() { return FieldText("文件路径"); }
  const char* Filter() { return FieldText("文件名称"); }

  // 1 without a "文件路径" value: a folder of other resources.
  int IsGroup() { return Path() == nullptr; }
  // "/group/name\" when both have values; else `path` stays.
  void MakePath(CString& path);
  // The folder, a "\" unless it ends with one, and the file name or "*.*".
  void MakeFileName(CString& path);
};

class CRight : public CManRecord {
  DECLARE_DYNAMIC(CRight)
 public:
  CRight() = default;
  explicit CRight(CBase* base) : CManRecord(base) {}
  CRDField* UserGroup() { return FieldValueByName("用户组别"); }
  CRDField* ResType() { return FieldValueByName("资源组别"); }
  CRDField* UserResRight() { return FieldValueByName("操作权限"); }
  CRDField* EnCountWay() { return FieldValueByName("记费方式"); }
  const char* Group() { return FieldText("用户组别"); }
  const char* RGroup() { return FieldText("资源组别"); }
};

// Owned resources in ascending byte order of "资源名称", each name once.
class CResourceList : public CAutoObList {
 public:
  CResourceList() = default;
  CResourceList(const CResourceList&) = delete;
  CResourceList& operator=(const CResourceList&) = delete;

  POSITION InitHead() const { return GetHeadPosition(); }
  CResource* GetNextRes(POSITION& position) { return static_cast<CResource*>(GetNext(position)); }
  // 1 with the record's position; else 0 with the position of the first
  // record that sorts after `name` (null when none).
  int SearchResource(const char* name, POSITION& position);
  CResource* SearchResource(const char* name);
  // The position of the record of that name, or of a new copy of
  // `resource` inserted in order.
  POSITION AddResource(CResource* resource);
  // 32-bit count, then each record with all its fields; loading appends.
  void Serialize(CArchive& ar) override;
};

// Makes `view` show the holders and header of `record` without owning them.
void LendRecord(CRecBase& record, CManRecord& view);

// Resource or right records of a table in one batch.
// GetAt lends the i-th record's holders to one view object, valid until the
// next GetAt or the set's end (the batch holds plain records).
class CMoreResource : public CMoreRecord {
 public:
  explicit CMoreResource(CBase* base) : CMoreRecord(base, 0, nullptr) {}
  ~CMoreResource() override { m_view.Detach(); }
  CResource* GetAt(int i) {
    LendRecord((*this)[i], m_view);
    return &m_view;
  }
  // One item per record with fields: groups always, resources holding the
  // letters (all without letters); type 16 with a path, else 15.
  void ExportToDirList(CDirItemList& list, const char* letters);

 private:
  CResource m_view;
};

class CMoreRight : public CMoreRecord {
 public:
  explicit CMoreRight(CBase* base) : CMoreRecord(base, 0, nullptr) {}
  ~CMoreRight() override { m_view.Detach(); }
  CRight* GetAt(int i) {
    LendRecord((*this)[i], m_view);
    return &m_view;
  }
  // One group item (15) named by "资源组别" per record holding the letters.
  void ExportToDirList(CDirItemList& list, const char* letters);

 private:
  CRight m_view;
};

// The state of one login, which can be kept in a file.
class CUserInfo {
 public:
  CUserInfo() = default;
  CUserInfo(const CUserInfo&) = delete;
  CUserInfo& operator=(const CUserInfo&) = delete;

  int IsRemote() const { return !m_strServer.IsEmpty(); }
  // A null server logs in through the process's user manager.
  DBERROR Login(const char* server, const char* account, const char* password);
  // 1, or 0 on any file or format failure (the object may be partly filled).
  int LoadFromFile(const char* path);
  // An empty path is replaced by a new temporary file's. The password is
  // never written: its field is stored without a value.
  int SaveFile(CString& path);
  // The resource a resource path names and its real file; 1 and nothing
  // changed for a path naming no resource, 0 for a name not in the list.
  int SpliteResourcePath(const char* path, CResource& resource, CString& filePart);

  CString m_strServer;
  DWORD m_nPort = 0;
  CUser m_user;
  CUserGroup m_group;
  CResourceList m_resources;
};
