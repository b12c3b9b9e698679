// The management tables (see mantable.h). Every operation goes through the
// process's manager, so it passes the table's reader/writer gate.
#include "dbman/manager/mantable.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "dbcore/base/basedefs.h"
#include "dbcore/record/recno.h"
#include "dbcore/service/diritem.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/password.h"
#include "dbman/manager/usermanage.h"

// Defines the layouts of the management tables and the searches and changes made on them. Callers
// pass pairs of field name and value; the variadic methods turn them into one filter through
// MakeManFilter and hand it to dbManage, while ForEach walks a whole table in batches for lists
// that no filter describes. The user, resource and right tables add their own rules on top, such
// as hashing a password or checking a name against two columns. Methods call one another while
// holding m_lock, so the lock has to admit the same thread again.
const MANFIELD USER_FIELDS[] = {
    {"用户帐号", 'C', 20, 0},   {"密码", 'C', 20, 0},       {"用户组别", 'C', 20, 0},   {"操作权限", 'C', 20, 0},
    {"记费方式", 'C', 1, 0},    {"起始日期", 'C', 10, 0},   {"截止日期", 'C', 10, 0},   {"预付费用", 'N', 10, 2},
    {"超支限额", 'N', 10, 2},   {"产生日志", 'C', 1, 0},    {"限制入网", 'C', 1, 0},    {"同时入网数", 'N', 4, 0},
    {"入网时限", 'N', 4, 0},    {"不活动超时", 'N', 4, 0},  {"限制IP地址", 'C', 200, 0}, {"用户姓名", 'C', 60, 0},
    {"用户单位", 'C', 60, 0},   {"联系地址", 'C', 60, 0},   {"邮编", 'C', 6, 0},        {"电话", 'C', 20, 0},
    {"传真", 'C', 20, 0},       {"网址", 'C', 40, 0},       {"EMAIL", 'C', 40, 0},      {"出生日期", 'C', 10, 0},
    {"性别", 'C', 1, 0},        {"国别", 'C', 10, 0},       {"教育", 'C', 10, 0},       {"专业", 'C', 10, 0},
    {"职业", 'C', 10, 0},       {"简介", 'C', 200, 0},      {nullptr, 0, 0, 0},
};

// The entry with a null name ends a layout; CreateTable stops there, so a new field has to go
// before it.
const MANFIELD USERGROUP_FIELDS[] = {
    {"用户组别", 'C', 20, 0}, {"用户组描述", 'C', 60, 0}, {"服务器地址", 'C', 20, 0},
    {"组根目录", 'C', 20, 0}, {"联机费率", 'N', 10, 4},   {nullptr, 0, 0, 0},
};

const MANFIELD RESOURCE_FIELDS[] = {
    {"资源组别", 'C', 20, 0},   {"资源名称", 'C', 20, 0},   {"资源描述", 'C', 100, 0},  {"文件路径", 'C', 100, 0},
    {"文件名称", 'C', 20, 0},   {"限定字段", 'C', 200, 0},  {"限定条件", 'C', 200, 0},  {"操作权限", 'C', 20, 0},
    {"限制使用", 'C', 1, 0},    {"产生日志", 'C', 1, 0},    {"记费方式", 'C', 1, 0},    {"基本费用", 'N', 10, 0},
    {"阅读条费用", 'N', 10, 0}, {"阅读K费用", 'N', 10, 0},  {"下载条费用", 'N', 10, 0}, {"下载K费用", 'N', 10, 0},
    {"上载条费用", 'N', 10, 0}, {"上载K费用", 'N', 10, 0},  {"月费用限额", 'N', 10, 0}, {"年费用限额", 'N', 10, 0},
    {nullptr, 0, 0, 0},
};

const MANFIELD RIGHT_FIELDS[] = {
    {"用户组别", 'C', 20, 0}, {"资源组别", 'C', 20, 0}, {"操作权限", 'C', 20, 0},
    {"记费方式", 'C', 1, 0},  {nullptr, 0, 0, 0},
};

namespace {

constexpr DWORD BATCH = 100;
constexpr DWORD WRITE_FLAGS = REC_FLAG_FLUSH;

// Appends `value` as a quoted constant of the expression language. Its
// reader takes a byte with the high bit set together with the next byte and
// a back-slash directly before a quote as that quote; this walk mirrors it,
// so a quote of the value can only be read as a character. A value whose
// last character is a single back-slash, or that ends in a lone lead byte,
// would swallow the closing quote: 0.
int AppendConstant(CString& text, const char* value) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(value ? value : "");
  // Built apart from `text`, so a refused value leaves nothing half written there. For O'N the
  // outcome is 'O\'N'; null gives ''.
  std::string out = "'";
  while (*p) {
    if (*p >= 0x80) {
      if (!p[1]) return 0;
      // The second byte of a pair is copied without a look, even when it is 27 or 5C hex: to the
      // reader it belongs to the character, and an escape there would shift the rest.
      out += char(p[0]);
      out += char(p[1]);
      p += 2;
    } else if (*p == '\'') {
      out += "\\'";
      ++p;
    } else {
      if (*p == '\\' && !p[1]) return 0;
      out += char(*p++);
    }
  }
  out += "'";
  text += out.c_str();
  return 1;
}

}  // namespace

// Gives terms joined by `join`, such as 资源名称 = 'x' OR 资源组别 = 'x'. The result is 0 for n below 1 or
// a value that cannot be quoted, and the filter must then not be used. Field names go in unquoted.
// The caller's `args` is used up afterwards, so reading the arguments again takes a new va_start.
int MakeManFilter(CString& filter, const char* join, int n, va_list args, int triples) {
  filter.Empty();
  int ok = n > 0;
  for (int i = 0; i < n; ++i) {
    const char* field = va_arg(args, const char*);
    const char* value = va_arg(args, const char*);
    // In a triple the third text is the new value; it is taken off here so that the next round
    // starts at a field name.
    if (triples) (void)va_arg(args, const char*);
    if (i > 0) filter += CString(" ") + join + " ";
    filter += field ? field : "";
    filter += " = ";
    if (!AppendConstant(filter, value)) ok = 0;
  }
  return ok;
}

// ---- CManageTable ---------------------------------------------------------------------

int CManageTable::LoadFromDB(const char* path) {
  GUARD guard(m_lock);
  return Open(path, 0, nullptr, nullptr) == DBERROR_NULL;
}

// Visits records in number order until `visit` returns false. The result is 1 once a record was
// seen, even when a later load fails, and 0 when none was, a field is unknown or the batch cannot
// be allocated. `fields` limits what is loaded; a count of 0 takes the full layout. The lock is
// held during the visits as well.
template <class TVisit>
int CManageTable::ForEach(const char* const* fields, int count, TVisit visit) {
  GUARD guard(m_lock);
  CBase* base = GetBase();
  if (!base) return 0;
  CObList layout;
  for (int i = 0; i < count; ++i) {
    CFieldBase* field = GetFieldByName(fields[i]);
    if (!field) return 0;
    layout.AddTail(reinterpret_cast<CObject*>(field));
  }
  CMoreRecord batch(base, 0, nullptr);
  if (!batch.Malloc(BATCH)) return 0;
  // The count is read inside the gate by each load (others may add or
  // delete meanwhile): a short batch is the last.
  int any = 0;
  for (DWORD first = 1;; first += BATCH) {
    for (DWORD i = 0; i < BATCH; ++i) {
      if (count > 0)
        batch[int(i)].Init(base, layout);
      else
        batch[int(i)].Init(base);
    }
    // Both ends are included: 1 to 100, then 101 to 200.
    CRange range(first, first + BATCH - 1);
    DWORD loaded = 1;
    const DBERROR r = dbManage.LoadRecs(this, &range, loaded, &batch, 0, nullptr);
    for (DWORD i = 0; i < loaded; ++i) {
      any = 1;
      CManRecord view;
      LendRecord(batch[int(i)], view);
      const bool more = visit(view);
      // The view only borrows the batch's holders and must let go of them before it is destroyed,
      // also when the visit ends the walk.
      view.Detach();
      if (!more) return 1;
    }
    if (r != DBERROR_NULL || loaded < BATCH) break;
  }
  return any;
}

int CManageTable::SearchAll(CStringList& list, const char* fieldName, int unique) {
  const char* fields[] = {fieldName};
  if (!ForEach(fields, 1, [&](CManRecord& record) {
        const char* value = record.GetValue(fieldName);
        // With `unique` the value is looked up in the whole list, including entries the caller had
        // there before; the count returned includes them too.
        if (value && (!unique || !list.Find(value))) list.AddTail(value);
        return true;
      }))
    return 0;
  return int(list.GetCount());
}

int CManageTable::SearchOneV(CManRecord* record, const char* join, int n, va_list args) {
  GUARD guard(m_lock);
  CString filter;
  if (!record || !MakeManFilter(filter, join, n, args, 0)) return 0;
  CMoreRecord batch(GetBase(), 0, nullptr);
  if (dbManage.LoadRecs(this, filter, batch, nullptr, 0) != DBERROR_NULL || batch.Count() == 0) return 0;
  // Several records may match and the first is taken. It is copied because the batch ends with
  // this call.
  record->CopyFrom(&batch[0]);
  return 1;
}

int CManageTable::SearchOne(CManRecord* record, int n, ...) {
  va_list args;
  va_start(args, n);
  const int r = SearchOneV(record, "AND", n, args);
  va_end(args);
  return r;
}

int CManageTable::SearchMultiV(CMoreRecord* records, int n, va_list args) {
  GUARD guard(m_lock);
  CString filter;
  if (!records || !MakeManFilter(filter, "AND", n, args, 0)) return 0;
  // A refused filter returns before this and leaves the caller's old records; from here on they
  // are gone, even when the load fails.
  records->Free();
  records->SetTrueCount(0);
  if (dbManage.LoadRecs(this, filter, *records, nullptr, 0) != DBERROR_NULL) return 0;
  return int(records->Count());
}

int CManageTable::SearchMulti(CMoreRecord* records, int n, ...) {
  va_list args;
  va_start(args, n);
  const int r = SearchMultiV(records, n, args);
  va_end(args);
  return r;
}

DBERROR CManageTable::AddUniqueV(CManRecord* record, const char* join, int n, va_list args) {
  GUARD guard(m_lock);
  CString filter;
  if (!record) return DBERROR_UNKNOWN;
  if (!MakeManFilter(filter, join, n, args, 0)) return DBERROR_EXPRESSION;
  return dbManage.AddRecordUnique(this, filter, record, WRITE_FLAGS);
}

DBERROR CManageTable::AddUnique(CManRecord* record, int n, ...) {
  va_list args;
  va_start(args, n);
  const DBERROR r = AddUniqueV(record, "AND", n, args);
  va_end(args);
  return r;
}

DBERROR CManageTable::AddUniqueJoin(CManRecord* record, const char* join, int n, ...) {
  va_list args;
  va_start(args, n);
  const DBERROR r = AddUniqueV(record, join, n, args);
  va_end(args);
  return r;
}

DBERROR CManageTable::ModifyUnique(CManRecord* record, int n, ...) {
  GUARD guard(m_lock);
  CString filter;
  va_list args;
  va_start(args, n);
  // The filter is built before `record` is tested so that va_end runs on each way out.
  const int ok = MakeManFilter(filter, "AND", n, args, 0);
  va_end(args);
  if (!record) return DBERROR_UNKNOWN;
  if (!ok) return DBERROR_EXPRESSION;
  return dbManage.ModifyRecordUnique(this, filter, record, WRITE_FLAGS);
}

int CManageTable::DeleteMultiV(const char* join, int n, va_list args) {
  GUARD guard(m_lock);
  CString filter;
  // MakeManFilter refuses n below 1, so a call without pairs deletes nothing instead of going on
  // with an empty filter.
  if (!MakeManFilter(filter, join, n, args, 0)) return 0;
  DWORD count = 0;
  if (dbManage.DeleteRecs(this, filter, count, WRITE_FLAGS) != DBERROR_NULL) return 0;
  return int(count);
}

int CManageTable::DeleteMulti(int n, ...) {
  va_list args;
  va_start(args, n);
  const int r = DeleteMultiV("AND", n, args);
  va_end(args);
  return r;
}

int CManageTable::DeleteMultiJoin(const char* join, int n, ...) {
  va_list args;
  va_start(args, n);
  const int r = DeleteMultiV(join, n, args);
  va_end(args);
  return r;
}

int CManageTable::ModifyRec(CManRecord* record, int n, ...) {
  GUARD guard(m_lock);
  CString filter;
  va_list args;
  va_start(args, n);
  const int ok = MakeManFilter(filter, "AND", n, args, 0);
  va_end(args);
  if (!record || !ok) return 0;
  DWORD count = 0;
  if (dbManage.ModifyRecs(this, filter, record, count, WRITE_FLAGS) != DBERROR_NULL) return 0;
  return int(count);
}

// Takes triples of field, old value and new value: ModifyMulti(1, "资源组别", "A", "B") sets "资源组别" to
// B in records where it is A. With several triples a record must match all the old values. A
// result of 0 stands for a failure as well as for no match.
int CManageTable::ModifyMulti(int n, ...) {
  GUARD guard(m_lock);
  if (!GetBase() || n < 1) return 0;
  CString filter;
  CManRecord changes;
  // SetValue leaves a missing field alone, so the record needs the table's layout before the new
  // values go in.
  GetBase()->InitRecord(changes);
  va_list args;
  va_start(args, n);
  const int ok = MakeManFilter(filter, "AND", n, args, 1);
  va_end(args);
  // The arguments are read a second time, now for field and new value, and this needs a fresh
  // va_start.
  va_start(args, n);
  for (int i = 0; i < n; ++i) {
    const char* field = va_arg(args, const char*);
    (void)va_arg(args, const char*);
    const char* value = va_arg(args, const char*);
    changes.SetValue(field, value ? value : "");
  }
  va_end(args);
  if (!ok) return 0;
  DWORD count = 0;
  if (dbManage.ModifyRecs(this, filter, &changes, count, WRITE_FLAGS) != DBERROR_NULL) return 0;
  return int(count);
}

DBERROR CManageTable::CreateTable(const char* path, const MANFIELD* fields) {
  GUARD guard(m_lock);
  DBERROR r = Create(path, 0, nullptr);
  if (r != DBERROR_NULL) return r;
  for (const MANFIELD* f = fields; f->m_pName; ++f) AddField(f->m_pName, f->m_cType, f->m_nWidth, f->m_nDecimals, 0);
  return Save(0, nullptr);
}

// ---- CUserTable ----------------------------------------------------------------------

DBERROR CUserTable::AddUser(CUser* user) {
  if (!user) return DBERROR_UNKNOWN;
  CUser stored;
  // The hash goes into a copy, so the caller's record keeps the password it came with.
  stored = *user;
  const char* password = stored.Password();
  // A text already in hash form is stored as it is, and an empty or absent password stays so.
  if (password && *password && !IsPasswordHash(password)) {
    const CString hash = MakePasswordHash(password);
    // With no hash to store, the user is refused rather than added with the plain text.
    if (hash.IsEmpty()) return DBERROR_UNKNOWN;
    stored.SetValue("密码", hash);
  }
  return AddUnique(&stored, 1, "用户帐号", user->ID());
}

DBERROR CUserTable::CreateDefault(const char* path, const char* adminPassword) {
  // Only null asks for the manager's initial password. An empty text is not replaced and ends in
  // DBERROR_NEEDKEY, before a table is created.
  if (!adminPassword && g_pUserMan) adminPassword = g_pUserMan->InitialPassword();
  if (!adminPassword || !*adminPassword) return DBERROR_NEEDKEY;
  DBERROR r = CreateTable(path, USER_FIELDS);
  if (r != DBERROR_NULL) return r;
  CUser admin;
  GetBase()->InitRecord(admin);
  admin.SetValue("用户帐号", "admin");
  admin.SetValue("密码", adminPassword);
  admin.SetValue("操作权限", DBRIGHT_ALL);
  // Goes through AddUser and not AddUnique, so that a password given in plain text is hashed.
  return AddUser(&admin);
}

// ---- CResourceTable -------------------------------------------------------------------

int CResourceTable::SearchResource(CMoreRecord* records, const char* group) {
  GUARD guard(m_lock);
  if (group) return SearchMulti(records, 1, "资源组别", group);
  if (!records || !GetBase()) return 0;
  CStringList roots;
  const int n = SearchRoot(roots);
  records->Free();
  records->SetTrueCount(0);
  if (n == 0 || !records->Malloc(DWORD(n))) return 0;
  records->SetDB(GetBase());
  int i = 0;
  for (POSITION pos = roots.GetHeadPosition(); pos; ++i) {
    const CString& name = roots.GetNext(pos);
    // A root group has no record of its own, so one is made up: the group's name serves as name
    // and description, and "文件路径" is not set, which is what marks a group.
    CManRecord record;
    GetBase()->InitRecord(record);
    record.SetValue("资源名称", name);
    record.SetValue("资源描述", name);
    record.SetValue("操作权限", DBRIGHT_ALL);
    (*records)[i].CopyFrom(&record);
  }
  records->SetTrueCount(DWORD(n));
  return n;
}

int CResourceTable::SearchResource(CResource* resource, const char*, const char* name) {
  return SearchOne(resource, 1, "资源名称", name);
}

int CResourceTable::IsResourceName(const char* name) {
  CResource found;
  return SearchOneJoin(&found, "OR", 2, "资源名称", name, "资源组别", name);
}

int CManageTable::SearchOneJoin(CManRecord* record, const char* join, int n, ...) {
  va_list args;
  va_start(args, n);
  const int r = SearchOneV(record, join, n, args);
  va_end(args);
  return r;
}

// Finds groups that members refer to but no record is named after. For (G, A), (G, B) and (A, C),
// given as group and name, the groups are G and A; A is also a name, which leaves G. Returns the
// number appended to `list`, not its length.
int CResourceTable::SearchRoot(CStringList& list) {
  CStringList groups, names;
  const char* fields[] = {"资源组别", "资源名称"};
  ForEach(fields, 2, [&](CManRecord& record) {
    const char* group = record.GetValue("资源组别");
    const char* name = record.GetValue("资源名称");
    if (group && !groups.Find(group)) groups.AddTail(group);
    if (name) names.AddTail(name);
    return true;
  });
  int added = 0;
  for (POSITION pos = groups.GetHeadPosition(); pos;) {
    const CString& group = groups.GetNext(pos);
    if (names.Find(group)) continue;
    list.AddTail(group);
    ++added;
  }
  return added;
}

DBERROR CResourceTable::AddResource(CResource* resource) {
  if (!resource) return DBERROR_UNKNOWN;
  const char* name = resource->Name();
  // Resources and groups share one set of names, so the new name is looked for in both columns.
  return AddUniqueJoin(resource, "OR", 2, "资源名称", name, "资源组别", name);
}

// Removes the record of that name together with the records directly in a group of that name; the
// form with two arguments matches on the resource name only.
int CResourceTable::DeleteResource(const char* name) {
  return DeleteMultiJoin("OR", 2, "资源组别", name, "资源名称", name);
}

int CResourceTable::DeleteResource(const char*, const char* name) { return DeleteMulti(1, "资源名称", name); }

DBERROR CResourceTable::ModifyResource(const char*, const char* oldName, CResource* resource, int renameMembers) {
  if (!resource) return DBERROR_UNKNOWN;
  const DBERROR r = ModifyUnique(resource, 1, "资源名称", oldName);
  if (r != DBERROR_NULL) return r;
  const char* newName = resource->Name();
  // Members refer to their group by name, so a renamed group takes them along. A change of case
  // alone, abc to ABC, leaves them as they are.
  if (renameMembers && resource->IsGroup() && newName && oldName && strcasecmp(newName, oldName) != 0)
    ModifyGroupName(oldName, newName);
  return r;
}

namespace {

void AddDirItem(CDirItemList& list, DWORD type, const char* name, const char* alias) {
  auto item = std::make_unique<CDirItem>();
  item->m_dwItemType = type;
  item->m_strName = name ? name : "";
  item->m_strAlias = alias ? alias : "";
  // The pointer is released only after the list has taken it, so an exception in AddTail still
  // frees the item.
  list.AddTail(item.get());
  item.release();
}

}  // namespace

// A record with a path becomes a resource item, one without it a group item. The unnamed second
// argument plays no part: records are listed whatever rights they hold.
void CResourceTable::ExportToDirList(CDirItemList& list, const char*) {
  ForEach(nullptr, 0, [&](CManRecord& record) {
    if (record.IsNull()) return true;
    const bool isResource = record.GetValue("文件路径") != nullptr;
    AddDirItem(list, isResource ? DIRITEM_RESOURCE : DIRITEM_RESGROUP, record.GetValue("资源名称"),
               record.GetValue("资源描述"));
    return true;
  });
}

// Gives one item for each record with fields, so a group named in two rights appears twice, and a
// record without a "资源组别" value gives an empty name.
void CRightTable::ExportToDirList(CDirItemList& list, const char*) {
  ForEach(nullptr, 0, [&](CManRecord& record) {
    if (record.IsNull()) return true;
    const char* group = record.GetValue("资源组别");
    AddDirItem(list, DIRITEM_RESGROUP, group, group);
    return true;
  });
}
