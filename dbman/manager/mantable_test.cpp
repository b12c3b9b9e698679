// The management tables: the default tables' fields and first account,
// filters that no value can break out of, and the resource, right and user
// table operations.
#include "dbman/manager/mantable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbcore/field/fielddef.h"
#include "dbcore/service/diritem.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/password.h"
#include "dbman/manager/usermanage.h"
#include "platform/testsupport.h"

namespace {

// Tests name their tables by bare relative paths, and two of them both create r.qef, so each
// relies on the base fixture's working directory. An override must keep calling the base SetUp and
// TearDown, which would otherwise not run.
class ManTableTest : public qeltest::InTempDirTest {
 protected:
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
  }
  void TearDown() override {
    qeltest::InTempDirTest::TearDown();
  }
};

// Values of one field of every record, in record order.
std::vector<std::string> Column(CManageTable& table, const char* field) {
  CStringList list;
  // Passing 0 for unique keeps repeated values, which lets a test compare positions with records.
  // Records without a value are skipped, so the result can be shorter than the table.
  table.SearchAll(list, field, 0);
  std::vector<std::string> out;
  // GetNext returns the text at pos and moves pos on, to null after the last one, so an empty list
  // gives an empty vector. The texts are copied because the list dies with this function.
  for (POSITION pos = list.GetHeadPosition(); pos;) out.emplace_back((const char*)list.GetNext(pos));
  return out;
}

std::vector<std::string> Texts(CStringList& list) {
  std::vector<std::string> out;
  for (POSITION pos = list.GetHeadPosition(); pos;) out.emplace_back((const char*)list.GetNext(pos));
  return out;
}

// A resource record: group, name, path (null: a group) and description.
DBERROR AddRes(CResourceTable& table, const char* group, const char* name, const char* path,
               const char* descript = nullptr) {
  CResource r;
  // The record needs the table's field layout before SetValue can address fields by name.
  table.GetBase()->InitRecord(r);
  if (group) r.SetValue("资源组别", group);
  r.SetValue("资源名称", name);
  // A field left unset here is what makes the record a group: ExportToDirList then gives it item
  // type 15 instead of 16.
  if (path) r.SetValue("文件路径", path);
  if (descript) r.SetValue("资源描述", descript);
  return table.AddResource(&r);
}

TEST_F(ManTableTest, DefaultTablesGiveTheirFieldsInOrder) {
  struct ROW {
    const char* name;
    char type;
    DWORD width;
    BYTE decimals;
  };
  // The rows stand in field order, because the check below compares by position as well as by
  // name, type, width and decimals.
  const std::vector<ROW> user = {
      {"用户帐号", 'C', 20, 0},   {"密码", 'C', 20, 0},       {"用户组别", 'C', 20, 0},   {"操作权限", 'C', 20, 0},
      {"记费方式", 'C', 1, 0},    {"起始日期", 'C', 10, 0},   {"截止日期", 'C', 10, 0},   {"预付费用", 'N', 10, 2},
      {"超支限额", 'N', 10, 2},   {"产生日志", 'C', 1, 0},    {"限制入网", 'C', 1, 0},    {"同时入网数", 'N', 4, 0},
      {"入网时限", 'N', 4, 0},    {"不活动超时", 'N', 4, 0},  {"限制IP地址", 'C', 200, 0}, {"用户姓名", 'C', 60, 0},
      {"用户单位", 'C', 60, 0},   {"联系地址", 'C', 60, 0},   {"邮编", 'C', 6, 0},        {"电话", 'C', 20, 0},
      {"传真", 'C', 20, 0},       {"网址", 'C', 40, 0},       {"EMAIL", 'C', 40, 0},      {"出生日期", 'C', 10, 0},
      {"性别", 'C', 1, 0},        {"国别", 'C', 10, 0},       {"教育", 'C', 10, 0},       {"专业", 'C', 10, 0},
      {"职业", 'C', 10, 0},       {"简介", 'C', 200, 0},
  };
  const std::vector<ROW> group = {
      {"用户组别", 'C', 20, 0}, {"用户组描述", 'C', 60, 0}, {"服务器地址", 'C', 20, 0},
      {"组根目录", 'C', 20, 0}, {"联机费率", 'N', 10, 4},
  };
  const std::vector<ROW> resource = {
      {"资源组别", 'C', 20, 0},   {"资源名称", 'C', 20, 0},   {"资源描述", 'C', 100, 0},  {"文件路径", 'C', 100, 0},
      {"文件名称", 'C', 20, 0},   {"限定字段", 'C', 200, 0},  {"限定条件", 'C', 200, 0},  {"操作权限", 'C', 20, 0},
      {"限制使用", 'C', 1, 0},    {"产生日志", 'C', 1, 0},    {"记费方式", 'C', 1, 0},    {"基本费用", 'N', 10, 0},
      {"阅读条费用", 'N', 10, 0}, {"阅读K费用", 'N', 10, 0},  {"下载条费用", 'N', 10, 0}, {"下载K费用", 'N', 10, 0},
      {"上载条费用", 'N', 10, 0}, {"上载K费用", 'N', 10, 0},  {"月费用限额", 'N', 10, 0}, {"年费用限额", 'N', 10, 0},
  };
  const std::vector<ROW> right = {
      {"用户组别", 'C', 20, 0}, {"资源组别", 'C', 20, 0}, {"操作权限", 'C', 20, 0}, {"记费方式", 'C', 1, 0}};

  CUserTable users;
  CUserGroupTable groups;
  CResourceTable resources;
  CRightTable rights;
  ASSERT_EQ(users.CreateDefault("user.qef", "Start1"), DBERROR_NULL) << users.GetError();
  ASSERT_EQ(groups.CreateDefault("group.qef"), DBERROR_NULL) << groups.GetError();
  ASSERT_EQ(resources.CreateDefault("resource.qef"), DBERROR_NULL) << resources.GetError();
  ASSERT_EQ(rights.CreateDefault("right.qef"), DBERROR_NULL) << rights.GetError();
  users.Close();
  const struct {
    CManageTable* table;
    const char* path;
    const std::vector<ROW>* rows;
  } tables[] = {{&users, "user.qef", &user}, {&groups, "group.qef", &group},
                {&resources, "resource.qef", &resource}, {&rights, "right.qef", &right}};
  for (const auto& t : tables) {
    SCOPED_TRACE(t.path);
    t.table->Close();
    ASSERT_EQ(t.table->LoadFromDB(t.path), 1);  // read back from the file
    ASSERT_EQ(t.table->GetFieldCount(), t.rows->size());
    for (size_t i = 0; i < t.rows->size(); ++i) {
      const ROW& want = (*t.rows)[i];
      // Field orders count from 1 while the vector counts from 0, hence i + 1.
      CFieldBase* field = t.table->GetFieldByOrder(WORD(i + 1));
      ASSERT_NE(field, nullptr);
      EXPECT_STREQ(field->GetName(), want.name) << i;
      EXPECT_EQ(field->GetType(), want.type) << want.name;
      EXPECT_EQ(field->GetWidth(), want.width) << want.name;
      EXPECT_EQ(field->GetDecimal(), want.decimals) << want.name;
    }
  }
  // The handle was closed and loaded again in the loop, so this count and the search below show
  // that the first account reached the file.
  EXPECT_EQ(users.GetRecCount(), 1u);
  CUser admin;
  ASSERT_EQ(users.SearchUser(&admin, "admin"), 1);
  EXPECT_STREQ(admin.Rights(), "rwdceNSZFICADMLXTP");
  ASSERT_NE(admin.Password(), nullptr);
  EXPECT_EQ(IsPasswordHash(admin.Password()), 1) << admin.Password();
  // The password was set as "Start1"; "start1" matches because letter case is ignored, while
  // "Start2" differs in its digit and fails.
  EXPECT_EQ(CheckPassword(admin.Password(), "start1"), 1);
  EXPECT_EQ(CheckPassword(admin.Password(), "Start2"), 0);
  // The casts give the braced list a single element type, without which the range-for could not
  // deduce one from three different table classes.
  for (CManageTable* t : {static_cast<CManageTable*>(&groups), static_cast<CManageTable*>(&resources),
                          static_cast<CManageTable*>(&rights)})
    EXPECT_EQ(t->GetRecCount(), 0u);

  // Without an initial password there is neither table nor account.
  CUserTable none;
  EXPECT_EQ(none.CreateDefault("none.qef", ""), DBERROR_NEEDKEY);
  CUserManage manager;
  CUserManage* saved = g_pUserMan;
  // A null password makes CreateDefault ask the global user manager for its initial one, so a
  // fresh manager without such a password stands in. The global must be put back before the local
  // manager is destroyed, and the check in between is an EXPECT because a failing ASSERT would
  // return early and leave a dangling pointer.
  g_pUserMan = &manager;
  EXPECT_EQ(none.CreateDefault("none.qef"), DBERROR_NEEDKEY);
  g_pUserMan = saved;
  EXPECT_FALSE(std::filesystem::exists("none.qef"));
}

TEST_F(ManTableTest, PasswordHashFormTable) {
  const CString a = MakePasswordHash("abc"), b = MakePasswordHash("abc");
  // The password field of the user table is 20 wide, so a stored hash of 19 characters fits
  // without being cut.
  EXPECT_EQ(a.GetLength(), 19);
  EXPECT_NE(std::string(a), std::string(b));  // salted
  const struct {
    const char* stored;
    const char* given;
    int match;
  } cases[] = {
      {a, "abc", 1},      {a, "ABC", 1},      {b, "aBc", 1},    {a, "abd", 0},   {a, "", 0},
      {a, a, 0},  // the stored form is no password
      {"secret", "SECRET", 1}, {"secret", "secret ", 0}, {"", "", 1}, {"", "x", 0}, {"密码", "密码", 1},
  };
  // The table holds both stored forms: hashes, and plain texts such as "secret", which are
  // compared directly. Both ignore letter case, but a trailing space counts, and an empty stored
  // password matches only an empty one. The rows point into a and b, which must therefore outlive
  // the table.
  for (const auto& c : cases) EXPECT_EQ(CheckPassword(c.stored, c.given), c.match) << c.stored << " / " << c.given;
  EXPECT_EQ(IsPasswordHash(a), 1);
  // The prefix alone does not make a hash; the length and the characters after it count too.
  EXPECT_EQ(IsPasswordHash("$Q$short"), 0);
  EXPECT_EQ(IsPasswordHash("$Q$AAAAAAAAAAAAAAA*"), 0);
  EXPECT_EQ(IsPasswordHash("plain password"), 0);
}

TEST_F(ManTableTest, FilterValuesCannotLeaveTheirConstant) {
  CResourceTable table;
  ASSERT_EQ(table.CreateDefault("r.qef"), DBERROR_NULL);
  // Names that would end or change a carelessly written constant, with a
  // GBK character whose second byte is a back-slash.
  const char* names[] = {"a",       "a'b",        "x' OR 资源名称 = 'a", "a\\b", "a\\'b", "AND",
                         "OR a'",   "\xD5\x5Cz'", "''",                 "a\\\\b"};
  // Adding is itself a filter test, since AddResource first searches for the name. If the quote in
  // "x' OR 资源名称 = 'a" ended its constant, the condition would match the record "a" added earlier
  // and the add would be refused as a duplicate. The name is also stored as the description, so
  // that the search below can tell which record it got.
  for (const char* name : names) ASSERT_EQ(AddRes(table, "G", name, nullptr, name), DBERROR_NULL) << name;
  ASSERT_EQ(table.GetRecCount(), std::size(names));
  for (const char* name : names) {
    SCOPED_TRACE(name);
    CMoreResource found(table.GetBase());
    ASSERT_EQ(table.SearchMulti(&found, 2, "资源组别", "G", "资源名称", name), 1);
    EXPECT_STREQ(found.GetAt(0)->Descript(), name);
  }
  // Values the language cannot hold whole find, add and delete nothing.
  for (const char* bad : {"a\\", "\xD5"}) {
    CResource r;
    EXPECT_EQ(table.SearchOne(&r, 1, "资源名称", bad), 0);
    // Without a filter the name cannot be checked for duplicates, so the add reports the
    // expression error instead of storing the record.
    EXPECT_EQ(AddRes(table, "G", bad, nullptr), DBERROR_EXPRESSION);
    EXPECT_EQ(table.DeleteMulti(1, "资源组别", bad), 0);
  }
  // Only the record with this whole text as its name may go. Read as a condition, the text would
  // also take "a", which is why "a" is looked up afterwards. The null group does not narrow the
  // match: the deleted record belongs to "G".
  EXPECT_EQ(table.DeleteResource(nullptr, "x' OR 资源名称 = 'a"), 1);
  EXPECT_EQ(table.GetRecCount(), std::size(names) - 1);
  CResource left;
  EXPECT_EQ(table.SearchResource(&left, nullptr, "a"), 1);
}

TEST_F(ManTableTest, ResourceTableOperations) {
  CResourceTable table;
  ASSERT_EQ(table.CreateDefault("r.qef"), DBERROR_NULL);
  CStringList roots;
  EXPECT_EQ(table.SearchRoot(roots), 0);  // empty table
  // The records form two trees: Root holds A and R1, A holds A1 and Sub, Sub holds S1, and Other
  // holds O1. Root and Other exist only as group values, with no record of their own, and that is
  // what makes them roots.
  ASSERT_EQ(AddRes(table, "Root", "A", nullptr), DBERROR_NULL);
  ASSERT_EQ(AddRes(table, "A", "A1", "/srv/a1"), DBERROR_NULL);
  ASSERT_EQ(AddRes(table, "A", "Sub", nullptr), DBERROR_NULL);
  ASSERT_EQ(AddRes(table, "Sub", "S1", "/srv/s1"), DBERROR_NULL);
  ASSERT_EQ(AddRes(table, "Other", "O1", "/srv/o1"), DBERROR_NULL);
  ASSERT_EQ(AddRes(table, "Root", "R1", "/srv/r1"), DBERROR_NULL);
  // A name that is a record's name or a record's group is refused.
  EXPECT_EQ(AddRes(table, "X", "A1", "/srv/x"), DBERROR_RECALREADYEXIST);
  // No record is named "Other", but O1 has it as its group, so the name is taken.
  EXPECT_EQ(AddRes(table, "X", "Other", nullptr), DBERROR_RECALREADYEXIST);
  EXPECT_EQ(table.GetRecCount(), 6u);

  // The group values in record order are Root, A, A, Sub, Other, Root. A and Sub name records and
  // drop out, and the second Root is a repeat, which leaves two.
  EXPECT_EQ(table.SearchRoot(roots), 2);
  EXPECT_EQ(Texts(roots), (std::vector<std::string>{"Root", "Other"}));
  CStringList all;
  EXPECT_EQ(table.SearchAllGroup(all), 4);
  EXPECT_EQ(Texts(all), (std::vector<std::string>{"Root", "A", "Sub", "Other"}));
  // "Root" counts through its use as a group, "S1" through its record's name; "srv" occurs only
  // inside paths and does not count.
  EXPECT_EQ(table.IsResourceName("Root"), 1);
  EXPECT_EQ(table.IsResourceName("S1"), 1);
  EXPECT_EQ(table.IsResourceName("srv"), 0);

  // The root groups as records with every right.
  CMoreResource top(table.GetBase());
  ASSERT_EQ(table.SearchResource(&top, nullptr), 2);
  EXPECT_STREQ(top.GetAt(1)->Name(), "Other");
  EXPECT_STREQ(top.GetAt(1)->Descript(), "Other");
  EXPECT_STREQ(top.GetAt(1)->Rights(), "rwdceNSZFICADMLXTP");
  CMoreResource members(table.GetBase());
  // Only direct members count: A1 and Sub, but not S1, which lies below Sub.
  EXPECT_EQ(table.SearchResource(&members, "A"), 2);

  CDirItemList items;
  table.ExportToDirList(items, nullptr);
  std::vector<std::string> seen;
  for (POSITION pos = items.GetHeadPosition(); pos;) {
    CDirItem* item = static_cast<CDirItem*>(items.GetNext(pos));
    // Type and name are joined into one text, so A1 with its path becomes "16A1" and the group A
    // becomes "15A".
    seen.push_back(std::to_string(item->m_dwItemType) + (const char*)item->m_strName);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"15A", "16A1", "15Sub", "16S1", "16O1", "16R1"}));

  // Renaming a group moves its members along only when asked.
  CResource group;
  // ModifyResource replaces the whole record, so the stored one is fetched first and only its name
  // is changed; the other fields go back as they were.
  ASSERT_EQ(table.SearchResource(&group, nullptr, "Sub"), 1);
  group.SetValue("资源名称", "Sub2");
  ASSERT_EQ(table.ModifyResource(nullptr, "Sub", &group, 1), DBERROR_NULL);
  EXPECT_EQ(Column(table, "资源组别"), (std::vector<std::string>{"Root", "A", "A", "Sub2", "Other", "Root"}));
  group.SetValue("资源名称", "Sub3");
  // Without renameMembers the record becomes Sub3 while S1 keeps the group Sub2, which now names
  // no record. The root count at the end of the test depends on this.
  ASSERT_EQ(table.ModifyResource(nullptr, "Sub2", &group, 0), DBERROR_NULL);
  EXPECT_EQ(Column(table, "资源组别"), (std::vector<std::string>{"Root", "A", "A", "Sub2", "Other", "Root"}));
  EXPECT_EQ(table.ModifyResource(nullptr, "nosuch", &group, 1), DBERROR_RECNOTEXIST);

  // Deleting a group takes its direct members, not their members.
  EXPECT_EQ(table.DeleteResource("A"), 3);
  EXPECT_EQ(Column(table, "资源名称"), (std::vector<std::string>{"S1", "O1", "R1"}));
  EXPECT_EQ(table.DeleteResource("nosuch"), 0);
  // SearchRoot appends, so the two roots found earlier must be cleared first. The remaining
  // records S1, O1 and R1 then give Sub2, Other and Root.
  roots.RemoveAll();
  EXPECT_EQ(table.SearchRoot(roots), 3);  // "Sub2" lost its record
}

TEST_F(ManTableTest, RightAndUserTableOperations) {
  CRightTable rights;
  ASSERT_EQ(rights.CreateDefault("right.qef"), DBERROR_NULL);
  // AddRight treats user group and resource group together as the key. The letters are no part of
  // it, so a second "staff" and "A" pair is refused even with other letters, and the stored "rw"
  // stays.
  auto addRight = [&](const char* group, const char* resource, const char* letters) {
    CRight r;
    rights.GetBase()->InitRecord(r);
    r.SetValue("用户组别", group);
    r.SetValue("资源组别", resource);
    r.SetValue("操作权限", letters);
    return rights.AddRight(&r);
  };
  ASSERT_EQ(addRight("staff", "A", "rw"), DBERROR_NULL);
  ASSERT_EQ(addRight("staff", "B", "r"), DBERROR_NULL);
  ASSERT_EQ(addRight("bob", "A", "r"), DBERROR_NULL);
  EXPECT_EQ(addRight("staff", "A", "d"), DBERROR_RECALREADYEXIST);
  CRight one;
  ASSERT_EQ(rights.SearchRight(&one, "staff", "A"), 1);
  EXPECT_STREQ(one.Rights(), "rw");
  CMoreRight set(rights.GetBase());
  EXPECT_EQ(rights.SearchRight(&set, "staff"), 2);
  CStringList holders;
  EXPECT_EQ(rights.SearchAllGroup(holders), 2);
  // The rename reaches every holder of the resource: one record of "staff" and one of "bob".
  EXPECT_EQ(rights.ModifyRGroupName("A", "A2"), 2);
  EXPECT_EQ(rights.ModifyGroupName("staff", "crew"), 2);
  EXPECT_EQ(Column(rights, "用户组别"), (std::vector<std::string>{"crew", "crew", "bob"}));
  EXPECT_EQ(Column(rights, "资源组别"), (std::vector<std::string>{"A2", "B", "A2"}));
  EXPECT_EQ(rights.DeleteRight("crew", "B"), 1);
  // The crew's record for B is already gone, so the form without a resource finds just the one for
  // A2, and bob's record remains.
  EXPECT_EQ(rights.DeleteRight("crew"), 1);
  EXPECT_EQ(rights.GetRecCount(), 1u);

  CUserTable users;
  ASSERT_EQ(users.CreateDefault("user.qef", "pw"), DBERROR_NULL);
  CUser bob;
  users.GetBase()->InitRecord(bob);
  bob.SetValue("用户帐号", "bob");
  bob.SetValue("密码", "Hunter2");
  bob.SetValue("用户组别", "staff");
  ASSERT_EQ(users.AddUser(&bob), DBERROR_NULL);
  EXPECT_STREQ(bob.Password(), "Hunter2");  // the caller's record stays
  // The refusal rests on the account name alone, as the first add already stored "bob".
  EXPECT_EQ(users.AddUser(&bob), DBERROR_RECALREADYEXIST);
  CUser stored;
  ASSERT_EQ(users.SearchUser(&stored, "bob"), 1);
  EXPECT_EQ(IsPasswordHash(stored.Password()), 1);
  EXPECT_EQ(users.SearchUser(&stored, "BOB2"), 0);
  // The count of 1 is bob's record; the "admin" account made by CreateDefault is not in "staff".
  EXPECT_EQ(users.ModifyGroup("staff", "crew"), 1);
  CMoreRecord crew(users.GetBase(), 0, nullptr);
  EXPECT_EQ(users.SearchGroup(&crew, "crew"), 1);
  EXPECT_EQ(users.DeleteGroup("crew"), 1);
  // The table gives "admin" no special standing: it can be deleted like any other account, even as
  // the last one.
  EXPECT_EQ(users.DeleteUser("admin"), 1);
  EXPECT_EQ(users.GetRecCount(), 0u);
}

}  // namespace
