// The management tables: client handles on the user, user-group, resource
// and right tables, with the searches and edits the user manager and the
// administration tools make, and the default tables with their fields.
//
// Filters: the operations that take a count n and n (field name, value)
// pairs, or n (field name, old value, new value) triples, match records
// whose named fields equal every value (AND of quoted text constants). A
// value is written so that none of its bytes can end its constant; a value
// that the expression language cannot hold whole (one ending in a single
// back-slash or in a lone GBK lead byte) makes the filter fail, and the
// operation then finds, changes and deletes nothing.
#pragma once

#include <cstdarg>
#include <mutex>

#include "dbcore/base/dberror.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/manrecord.h"
#include "platform/collections.h"
#include "platform/cstring.h"

class CDirItemList;

// One field of a default table.
struct MANFIELD {
  const char* m_pName;
  char m_cType;
  DWORD m_nWidth;
  BYTE m_nDecimals;
};

// The fields of the default tables, in creation order, ended by a null name.
extern const MANFIELD USER_FIELDS[];
extern const MANFIELD USERGROUP_FIELDS[];
extern const MANFIELD RESOURCE_FIELDS[];
extern const MANFIELD RIGHT_FIELDS[];

// The filter text of `n` pairs (triples: the old values) joined by `join`
// ("AND" or "OR"); 0 when a value cannot be written as a constant.
int MakeManFilter(CString& filter, const char* join, int n, va_list args, int triples);

class CManageTable : public CClientDB {
 public:
  using GUARD = std::lock_guard<std::recursive_mutex>;
  explicit CManageTable(CDBConnect* login = nullptr, int ownsLogin = 0) : CClientDB(login, ownsLogin) {}

  // 1 when the table opens.
  int LoadFromDB(const char* path);
  // Appends the value of `fieldName` of every record, in record order,
  // skipping records without one and, with `unique`, values already in the
  // list; the number of texts in the list afterwards, 0 at once for an
  // empty table or a missing field.
  int SearchAll(CStringList& list, const char* fieldName, int unique);
  int SearchUnique(CStringList& list, const char* fieldName) { return SearchAll(list, fieldName, 1); }
  // The first matching record into `record` (laid out like the table): 1;
  // 0 when the search fails or finds nothing.
  int SearchOne(CManRecord* record, int n, ...);
  // The matching records into the set: their number, 0 on failure.
  int SearchMulti(CMoreRecord* records, int n, ...);
  // Adds `record` unless a record matches.
  DBERROR AddUnique(CManRecord* record, int n, ...);
  // Replaces the one matching record.
  DBERROR ModifyUnique(CManRecord* record, int n, ...);
  // The number of records deleted.
  int DeleteMulti(int n, ...);
  // Gives every matching record the changed values of `record`; the number
  // of records matched.
  int ModifyRec(CManRecord* record, int n, ...);
  // n (field, old value, new value) triples: every record holding all the
  // old values takes the new ones; the number of records changed.
  int ModifyMulti(int n, ...);


 protected:
  // The forms behind the above, with the join of the conditions given.
  int SearchOneV(CManRecord* record, const char* join, int n, va_list args);
  int SearchMultiV(CMoreRecord* records, int n, va_list args);
  DBERROR AddUniqueV(CManRecord* record, const char* join, int n, va_list args);
  int DeleteMultiV(const char* join, int n, va_list args);
  int SearchOneJoin(CManRecord* record, const char* join, int n, ...);
  DBERROR AddUniqueJoin(CManRecord* record, const char* join, int n, ...);
  int DeleteMultiJoin(const char* join, int n, ...);
  // Creates the table at `path` with `fields` and saves it.
  DBERROR CreateTable(const char* path, const MANFIELD* fields);
  // Calls `visit`(record) for every record of the table, laid out with the
  // named fields, loaded 100 at a time, while it returns true. 0 when the
  // table is empty or lacks a field.
  template <class TVisit>
  int ForEach(const char* const* fields, int count, TVisit visit);

  // A handle serves one thread at a time, while the user manager's tables
  // serve every connection's logins and checks: each operation holds this
  // lock, then the file's gate in the manager.
  std::recursive_mutex m_lock;
};

class CUserTable : public CManageTable {
 public:
  explicit CUserTable(CDBConnect* login = nullptr, int ownsLogin = 0) : CManageTable(login, ownsLogin) {}
  int SearchUser(CUser* user, const char* account) { return SearchOne(user, 1, "用户帐号", account); }
  int SearchGroup(CMoreRecord* records, const char* group) { return SearchMulti(records, 1, "用户组别", group); }
  int DeleteUser(const char* account) { return DeleteMulti(1, "用户帐号", account); }
  int DeleteGroup(const char* group) { return DeleteMulti(1, "用户组别", group); }
  int ModifyGroup(const char* oldGroup, const char* newGroup) {
    return ModifyMulti(1, "用户组别", oldGroup, newGroup);
  }
  // Adds the user unless the account exists. A plain password value is
  // stored in its hashed form; the caller's record is not changed.
  DBERROR AddUser(CUser* user);
  // Creates the user table at `path` with the account "admin" holding
  // every right and `adminPassword` (null: the user manager's initial
  // administrator password). Without a password, or with an empty one,
  // nothing is created: 47 (a key is needed).
  DBERROR CreateDefault(const char* path, const char* adminPassword = nullptr);
};

class CUserGroupTable : public CManageTable {
 public:
  explicit CUserGroupTable(CDBConnect* login = nullptr, int ownsLogin = 0) : CManageTable(login, ownsLogin) {}
  int SearchGroup(CUserGroup* group, const char* name) { return SearchOne(group, 1, "用户组别", name); }
  int ModifyGroupName(const char* oldName, const char* newName) {
    return ModifyMulti(1, "用户组别", oldName, newName);
  }
  int DeleteGroup(const char* name) { return DeleteMulti(1, "用户组别", name); }
  DBERROR CreateDefault(const char* path) { return CreateTable(path, USERGROUP_FIELDS); }
};

class CResourceTable : public CManageTable {
 public:
  explicit CResourceTable(CDBConnect* login = nullptr, int ownsLogin = 0) : CManageTable(login, ownsLogin) {}
  // With a group, its direct members; with null, one record per root group
  // (name and description the root's name, every right). Their number.
  int SearchResource(CMoreRecord* records, const char* group);
  // The record named `name` (the group is not used): 1 or 0.
  int SearchResource(CResource* resource, const char* group, const char* name);
  // 1 when a record is named `name` or has it as its group.
  int IsResourceName(const char* name);
  // Appends the values of "资源组别" that name no record, in record order,
  // each once; their number.
  int SearchRoot(CStringList& list);
  int SearchAllGroup(CStringList& list) { return SearchUnique(list, "资源组别"); }
  // Adds the record unless its name is already a record's name or a
  // record's group.
  DBERROR AddResource(CResource* resource);
  // The resource or group and its direct members; the number deleted.
  int DeleteResource(const char* name);
  int DeleteResource(const char* group, const char* name);
  // Replaces the record named `oldName`; a renamed group takes its members
  // along when `renameMembers` is set.
  DBERROR ModifyResource(const char* group, const char* oldName, CResource* resource, int renameMembers);
  int ModifyGroupName(const char* oldGroup, const char* newGroup) {
    return ModifyMulti(1, "资源组别", oldGroup, newGroup);
  }
  // One item per record: 16 with a path, else 15 (the letters are not used).
  void ExportToDirList(CDirItemList& list, const char* letters);
  DBERROR CreateDefault(const char* path) { return CreateTable(path, RESOURCE_FIELDS); }
};

class CRightTable : public CManageTable {
 public:
  explicit CRightTable(CDBConnect* login = nullptr, int ownsLogin = 0) : CManageTable(login, ownsLogin) {}
  int SearchRight(CMoreRecord* records, const char* group) { return SearchMulti(records, 1, "用户组别", group); }
  int SearchRight(CRight* right, const char* group, const char* resourceGroup) {
    return SearchOne(right, 2, "用户组别", group, "资源组别", resourceGroup);
  }
  int SearchAllGroup(CStringList& list) { return SearchUnique(list, "用户组别"); }
  DBERROR AddRight(CRight* right) {
    return AddUnique(right, 2, "用户组别", right->Group(), "资源组别", right->RGroup());
  }
  int DeleteRight(const char* group) { return DeleteMulti(1, "用户组别", group); }
  int DeleteRight(const char* group, const char* resourceGroup) {
    return DeleteMulti(2, "用户组别", group, "资源组别", resourceGroup);
  }
  int ModifyGroupName(const char* oldName, const char* newName) {
    return ModifyMulti(1, "用户组别", oldName, newName);
  }
  int ModifyRGroupName(const char* oldName, const char* newName) {
    return ModifyMulti(1, "资源组别", oldName, newName);
  }
  // One group item (15) per record named by its "资源组别".
  void ExportToDirList(CDirItemList& list, const char* letters);
  DBERROR CreateDefault(const char* path) { return CreateTable(path, RIGHT_FIELDS); }
};
