// The user manager on real management tables: logins, the resources a user
// collects, rights on resource paths with their mapping to real files, the
// items a user sees, the profile section and the default tables, and many
// threads checking while a right changes.
#include "dbman/manager/usermanage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbcore/service/diritem.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/password.h"
#include "platform/testsupport.h"

namespace {

class UserManageTest : public qeltest::InTempDirTest {
 protected:
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    m_manager = std::make_unique<CUserManage>();
    m_saved = g_pUserMan;
    g_pUserMan = m_manager.get();
  }
  void TearDown() override {
    g_pUserMan = m_saved;
    m_manager.reset();
    EXPECT_EQ(dbManage.OpenTableCount(), 0u);
    qeltest::InTempDirTest::TearDown();
  }

  // Resource folders, four tables and their records:
  //   users  admin (Secret1, every right), bob (Pw1, staff, rwdc),
  //          nopw (no password, staff, rwdc), plain (plainpw stored plain)
  //   resources  G/R -> res/R, G/H (group), H/S -> res/S, G/T -> res/T,
  //          C2/C1, C1/RC -> res/RC and C1/C2 (groups in a cycle); all rwdc
  //   rights  bob on R "r", staff on R "rw", staff on H "rc", staff on G "rwd"
  void MakeFixture() {
    for (const char* f : {"res/R/sub", "res/S", "res/T", "res/RC", "outside"})
      std::filesystem::create_directories(m_dir / f);
    std::ofstream(m_dir / "res/R/a.qef") << "x";
    std::ofstream(m_dir / "res/R/b.txt") << "x";
    CUserManage& m = *m_manager;
    m.SetControls(1, 1, 1);
    m.SetInitialPassword("Secret1");
    // Not there yet; InitTable would stop at the first.
    ASSERT_EQ(m.InitUserTable("user.qef"), 0);
    ASSERT_EQ(m.InitResourceTable("resource.qef"), 0);
    ASSERT_EQ(m.InitRightTable("right.qef"), 0);
    ASSERT_EQ(m.InitDefault(), 1);
    ASSERT_EQ(m.InitTable(nullptr, nullptr, nullptr, nullptr), 1);
    AddUser("bob", "Pw1", "staff");
    AddUser("nopw", nullptr, "staff");
    CUser plain;
    m.UserTable().GetBase()->InitRecord(plain);
    plain.SetValue("用户帐号", "plain");
    plain.SetValue("密码", "plainpw");  // as another tool writes it
    ASSERT_EQ(m.UserTable().AddUnique(&plain, 1, "用户帐号", "plain"), DBERROR_NULL);
    AddRes("G", "R", "res/R");
    AddRes("G", "H", nullptr);
    AddRes("H", "S", "res/S");
    AddRes("G", "T", "res/T");
    AddRes("C2", "C1", nullptr);
    AddRes("C1", "RC", "res/RC");
    // AddResource refuses a name that is a group already: C2 comes in by name.
    CResource c2;
    m.ResourceTable().GetBase()->InitRecord(c2);
    c2.SetValue("资源组别", "C1");
    c2.SetValue("资源名称", "C2");
    ASSERT_EQ(m.ResourceTable().AddUnique(&c2, 1, "资源名称", "C2"), DBERROR_NULL);
    AddRight("bob", "R", "r");
    AddRight("staff", "R", "rw");
    AddRight("staff", "H", "rc");
    AddRight("staff", "G", "rwd");
  }
  void AddUser(const char* account, const char* password, const char* group) {
    CUser u;
    m_manager->UserTable().GetBase()->InitRecord(u);
    u.SetValue("用户帐号", account);
    if (password) u.SetValue("密码", password);
    u.SetValue("用户组别", group);
    u.SetValue("操作权限", "rwdc");
    ASSERT_EQ(m_manager->UserTable().AddUser(&u), DBERROR_NULL);
  }
  void AddRes(const char* group, const char* name, const char* folder) {
    CResource r;
    m_manager->ResourceTable().GetBase()->InitRecord(r);
    r.SetValue("资源组别", group);
    r.SetValue("资源名称", name);
    if (folder) r.SetValue("文件路径", Folder(folder).c_str());
    r.SetValue("操作权限", "rwdc");
    ASSERT_EQ(m_manager->ResourceTable().AddResource(&r), DBERROR_NULL);
  }
  void AddRight(const char* holder, const char* resource, const char* letters) {
    CRight r;
    m_manager->RightTable().GetBase()->InitRecord(r);
    r.SetValue("用户组别", holder);
    r.SetValue("资源组别", resource);
    r.SetValue("操作权限", letters);
    ASSERT_EQ(m_manager->RightTable().AddRight(&r), DBERROR_NULL);
  }
  std::string Folder(const char* relative) const { return (m_dir / relative).string(); }
  std::string Canonical(const char* relative) const {
    return std::filesystem::weakly_canonical(m_dir / relative).string();
  }
  void LogIn(CUser& user, const char* account, const char* password) {
    EXPECT_EQ(m_manager->Login(&user, account, password, nullptr, nullptr), DBERROR_NULL) << account;
  }

  std::unique_ptr<CUserManage> m_manager;
  CUserManage* m_saved = nullptr;
};

std::vector<std::string> Items(CDirItemList& list) {
  std::vector<std::string> out;
  for (POSITION pos = list.GetHeadPosition(); pos;) {
    CDirItem* item = static_cast<CDirItem*>(list.GetNext(pos));
    out.push_back(std::to_string(item->m_dwItemType) + ":" + (const char*)item->m_strName);
  }
  return out;
}

TEST_F(UserManageTest, LoginsAsOneTable) {
  MakeFixture();
  CUser bobRecord;
  ASSERT_EQ(m_manager->UserTable().SearchUser(&bobRecord, "bob"), 1);
  const std::string bobHash = bobRecord.Password();
  const struct {
    const char* account;
    const char* password;
    DBERROR result;
  } cases[] = {
      {"admin", "Secret1", DBERROR_NULL},  {"admin", "SECRET1", DBERROR_NULL}, {"admin", "secret1", DBERROR_NULL},
      {"admin", "Secret2", DBERROR_PASSWORD}, {"admin", "", DBERROR_PASSWORD}, {"admin", nullptr, DBERROR_PASSWORD},
      {"nobody", "Secret1", DBERROR_USER}, {"", "", DBERROR_USER},             {nullptr, "x", DBERROR_USER},
      {"nopw", "", DBERROR_NULL},          {"nopw", "anything", DBERROR_NULL}, {"plain", "PLAINPW", DBERROR_NULL},
      {"plain", "plain", DBERROR_PASSWORD}, {"bob", bobHash.c_str(), DBERROR_PASSWORD}, {"bob", "pW1", DBERROR_NULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.account ? c.account : "(null)") + " / " + (c.password ? c.password : "(null)"));
    CUser user;
    EXPECT_EQ(m_manager->Login(&user, c.account, c.password, nullptr, nullptr), c.result);
    if (c.result != DBERROR_NULL) continue;
    EXPECT_STREQ(user.ID(), c.account);
    if (c.password && *c.password && strcmp(c.account, "nopw") != 0) {
      CString upper(c.password);
      upper.MakeUpper();
      EXPECT_STREQ(user.Password(), upper);  // what was given, never the stored form
    }
  }

  // A login repeats itself from its record, and so does its copy.
  CDBConnect login;
  ASSERT_EQ(login.Login(nullptr, 0, "bob", "pw1"), DBERROR_NULL);
  EXPECT_STREQ(login.User()->Password(), "PW1");
  EXPECT_EQ(login.Login(nullptr, 0, nullptr, nullptr), DBERROR_NULL);
  CDBConnect* copy = nullptr;
  ASSERT_EQ(login.Duplicate(copy), DBERROR_NULL);
  std::unique_ptr<CDBConnect> owned(copy);
  EXPECT_EQ(copy->Login(nullptr, 0, nullptr, nullptr), DBERROR_NULL);
  EXPECT_STREQ(copy->User()->ID(), "bob");

  // Resources and group when asked: the account's rights come first, a
  // group right reaches every member of the group.
  CUserInfo info;
  ASSERT_EQ(info.Login(nullptr, "bob", "Pw1"), DBERROR_NULL);
  std::vector<std::string> names;
  for (POSITION pos = info.m_resources.InitHead(); pos;) {
    CResource* r = info.m_resources.GetNextRes(pos);
    names.push_back(std::string(r->Name()) + "=" + (r->Rights() ? r->Rights() : ""));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"H=rc", "R=r", "T=rwd"}));
  EXPECT_EQ(info.m_group.IsNull(), 1);  // no user-group table

  // User control off: anything passes and nothing is filled.
  m_manager->SetControls(0, 1, 1);
  CUser untouched;
  CResourceList list;
  EXPECT_EQ(m_manager->Login(&untouched, "nobody", "x", &list, nullptr), DBERROR_NULL);
  EXPECT_EQ(untouched.GetFieldCount(), 0);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(m_manager->LoadUser(&untouched, "nobody"), 1);
}

TEST_F(UserManageTest, HasRightOnResourcePaths) {
  MakeFixture();
  CUser bob, nopw;
  LogIn(bob, "bob", "Pw1");
  LogIn(nopw, "nopw", "");
  const std::string R = Folder("res/R"), S = Folder("res/S"), T = Folder("res/T");
  const struct {
    CUser* user;
    const char* path;
    const char* letters;
    int confined;
    int result;
    std::string real;  // expected real path when passed
    const char* rights;  // the resource's letters afterwards
  } cases[] = {
      // The account's right comes before the group's, a right on the
      // resource before one on its groups.
      {&bob, "/G/R\\sub\\t.qef", "r", 0, 1, R + "\\sub\\t.qef", "r"},
      {&bob, "/G/R\\sub\\t.qef", "w", 0, 0, "", nullptr},
      {&nopw, "/G/R\\sub\\t.qef", "w", 0, 1, R + "\\sub\\t.qef", "rw"},
      {&bob, "/G/H/S\\x.qef", "c", 0, 1, S + "\\x.qef", "rc"},
      {&bob, "/G/H/S\\x.qef", "w", 0, 0, "", nullptr},
      {&bob, "/G/T\\x.qef", "d", 0, 1, T + "\\x.qef", "rwd"},
      {&bob, "/G/T\\", nullptr, 0, 1, T + "\\", "rwd"},
      // The rest stays inside the resource.
      {&bob, "/G/R\\..\\S\\x.qef", nullptr, 0, 0, "", nullptr},
      {&bob, "/G/R\\sub\\..\\..\\x.qef", nullptr, 0, 0, "", nullptr},
      {&bob, "/G/R\\\\etc\\passwd", nullptr, 0, 0, "", nullptr},
      {&bob, "/G/R\\c:\\x.qef", nullptr, 0, 0, "", nullptr},
      // A group chain without a right, and one that comes back on itself.
      {&bob, "/C1/RC\\x.qef", nullptr, 0, 0, "", nullptr},
      {&bob, "/G/NOPE\\x.qef", nullptr, 0, 0, "", nullptr},
      // Group folders: the right of the user's group on the first group.
      {&bob, "/G/H/", "d", 0, 1, "", "rwd"},
      {&bob, "/G/H/", "c", 0, 0, "", nullptr},
      // The user's own letters first.
      {&bob, "/G/T\\x.qef", "X", 0, 0, "", nullptr},
      // Plain paths: relative, or rooted with a first element that names no
      // resource; confined logins only under a served folder.
      {&bob, "data/t.qef", "r", 0, 1, "data/t.qef", nullptr},
      {&bob, "/srv/G/R\\t.qef", nullptr, 0, 1, "/srv/G/R\\t.qef", nullptr},
      {&bob, "data/t.qef", nullptr, 1, 0, "", nullptr},
      {&bob, "outside/t.qef", nullptr, 1, 0, "", nullptr},
      {&bob, "res/R/sub/t.qef", nullptr, 1, 1, "res/R/sub/t.qef", nullptr},
      {&bob, "res/RC", nullptr, 1, 1, "res/RC", nullptr},
      {&bob, "res/RCX/t.qef", nullptr, 1, 0, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user->ID()) + " " + c.path + " " + (c.letters ? c.letters : "-") +
                 (c.confined ? " confined" : ""));
    CResource resource;
    CString real, file;
    ASSERT_EQ(m_manager->HasRight(c.user, c.path, c.letters, &resource, &real, &file, c.confined), c.result);
    if (!c.result) continue;
    EXPECT_EQ(std::string(real), c.real);
    if (c.rights) {
      EXPECT_STREQ(resource.Rights() ? resource.Rights() : "", c.rights);
    }
  }

  // Nobody logged in under user control: nothing passes.
  CUser nobody;
  EXPECT_EQ(m_manager->HasRight(&nobody, "data/t.qef", nullptr, nullptr, nullptr, nullptr), 0);

  // A handle maps a resource path to the real file; a path into group
  // folders names no file; a confined login stays within served folders.
  CDBConnect login;
  ASSERT_EQ(login.Login(nullptr, 0, "bob", "Pw1"), DBERROR_NULL);
  CClientDB h(&login);
  ASSERT_EQ(h.FormFilePath("/G/R\\sub\\t.qef", nullptr), 1);
  EXPECT_EQ(std::string(h.FullPath()), Canonical("res/R") + "/sub/t.qef");
  EXPECT_EQ(h.FormFilePath("/G/H/", nullptr), 0);
  CDBRight write("w");
  EXPECT_EQ(h.FormFilePath("/G/R\\t.qef", &write), 0);
  login.SetConfined(1);
  EXPECT_EQ(h.FormFilePath("outside/t.qef", nullptr), 0);
  EXPECT_EQ(h.FormFilePath("res/S/t.qef", nullptr), 1);
  CDBConnect* copy = nullptr;
  ASSERT_EQ(login.Duplicate(copy), DBERROR_NULL);
  std::unique_ptr<CDBConnect> owned(copy);
  EXPECT_EQ(copy->IsConfined(), 1);
  CDBConnect anonymous;
  anonymous.SetConfined(1);
  m_manager->SetControls(0, 1, 1);
  CClientDB a(&anonymous);
  EXPECT_EQ(a.FormFilePath("outside/t.qef", nullptr), 0);
  EXPECT_EQ(a.FormFilePath("res/T/t.qef", nullptr), 1);
}

TEST_F(UserManageTest, GetResourceUnderEachControlSetting) {
  MakeFixture();
  CUser bob;
  LogIn(bob, "bob", "Pw1");
  const struct {
    int resource, right;
    const char* path;
    int result;
    std::vector<std::string> items;
  } cases[] = {
      {1, 1, "/G/H/", 1, {"16:S"}},
      {1, 1, "/G/R\\", 1, {"4:a.qef", "1:b.txt", "0:sub"}},
      {1, 1, nullptr, 1, {"15:R", "15:H", "15:G"}},
      {1, 1, "/C1/", 0, {}},
      {1, 0, "/G/H/", 1, {"16:S"}},
      {1, 0, nullptr, 1, {"15:G"}},
      {1, 0, "/G/", 1, {"16:R", "15:H", "16:T"}},
      {0, 0, "/G/H/", 0, {}},  // a plain path that is no folder
      {0, 0, "res/T", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path ? c.path : "(none)") + " " + std::to_string(c.resource) +
                 std::to_string(c.right));
    m_manager->SetControls(1, c.resource, c.right);
    CDirItemList list;
    ASSERT_EQ(m_manager->GetResource(&bob, list, c.path, nullptr, nullptr), c.result);
    if (c.result) {
      EXPECT_EQ(Items(list), c.items);
    }
  }
  m_manager->SetControls(1, 0, 0);
  CDirItemList drives;
  EXPECT_EQ(m_manager->GetResource(&bob, drives, nullptr, nullptr, nullptr), 1);
}

TEST_F(UserManageTest, CombineResourceRightAndChargingMode) {
  const struct {
    const char* resource;
    const char* right;
    const char* mode;
  } modes[] = {
      {"A", "B", "B"}, {"A", "", "A"}, {"A", nullptr, "A"}, {nullptr, nullptr, ""}, {"", "12345678", "1234567"},
  };
  for (const auto& c : modes) {
    char buffer[8];
    CUserManage::CombineEncountWay(c.resource, c.right, buffer);
    EXPECT_STREQ(buffer, c.mode) << (c.resource ? c.resource : "-") << " " << (c.right ? c.right : "-");
  }
  // The right's letters the resource also holds, in the right's order.
  CResourceTable resources;
  CRightTable rights;
  ASSERT_EQ(resources.CreateDefault("r.qef"), DBERROR_NULL);
  ASSERT_EQ(rights.CreateDefault("t.qef"), DBERROR_NULL);
  CResource resource;
  resources.GetBase()->InitRecord(resource);
  resource.SetValue("操作权限", "rwdc");
  resource.SetValue("记费方式", "1");
  CRight right;
  rights.GetBase()->InitRecord(right);
  right.SetValue("操作权限", "cXr");
  CUserManage::CombineResourceRight(&resource, &right);
  EXPECT_STREQ(resource.Rights(), "cr");
  EXPECT_STREQ(resource.GetValue("记费方式"), "1");
  right.SetValue("记费方式", "2");
  CUserManage::CombineResourceRight(&resource, &right);
  EXPECT_STREQ(resource.GetValue("记费方式"), "2");
}

struct ASKED {
  std::vector<std::string> texts;
  int answer = 0;
  static int Handler(void* context, const char* text, int yesNo) {
    auto* self = static_cast<ASKED*>(context);
    self->texts.push_back(std::string(yesNo ? "?" : "!") + text);
    return self->answer;
  }
};

TEST_F(UserManageTest, ProfileSectionAndDefaultTables) {
  std::filesystem::create_directory(m_dir / "conf");
  const std::string ini = Folder("conf/server.ini");
  std::ofstream(ini) << "[SERVICE]\r\nENABLE_USER=1\r\n[ACCESSCONTROL]\r\nENABLE_RIGHT=1\r\nENABLE_USER=0\r\n"
                        "USER=u.qef\r\nRESOURCE=r.qef\r\nRIGHT=sub/t.qef\r\n";
  std::filesystem::create_directory(m_dir / "conf/sub");
  CUserManage& m = *m_manager;
  ASSERT_EQ(m.LoadFromProfile(ini.c_str(), "ACCESSCONTROL"), 1);
  EXPECT_EQ(m.Valid(), 1);
  EXPECT_EQ(std::string(m.UserPath()), Folder("conf/u.qef"));
  EXPECT_EQ(std::string(m.RightPath()), Folder("conf/sub/t.qef"));
  EXPECT_EQ(m.CanNewTable(), 1);

  ASKED asked;
  EXPECT_EQ(m.StartLocal(0), 0);  // missing tables, none made
  EXPECT_EQ(m.StartLocal(3), 0);  // no initial password
  m.SetQuestionHandler(&ASKED::Handler, &asked);
  EXPECT_EQ(m.StartLocal(3), 0);
  EXPECT_EQ(asked.texts, (std::vector<std::string>{"!不能初始化用户库"}));
  EXPECT_FALSE(std::filesystem::exists(Folder("conf/u.qef")));
  asked.texts.clear();
  m.SetInitialPassword("First1");
  ASSERT_EQ(m.StartLocal(3), 1);
  ASSERT_EQ(asked.texts.size(), 1u);
  EXPECT_EQ(asked.texts[0].find("First1"), std::string::npos);  // the message names no password
  EXPECT_NE(asked.texts[0].find("admin"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(Folder("conf/sub/t.qef")));
  CUser admin;
  EXPECT_EQ(m.Login(&admin, "admin", "FIRST1", nullptr, nullptr), DBERROR_NULL);
  EXPECT_EQ(m.StartLocal(0), 1);

  // With some controls off, creating tables is a question for the host.
  std::ofstream(ini) << "[ACCESSCONTROL]\r\nENABLE_USER=1\r\n";
  CUserManage other;
  other.LoadFromProfile(ini.c_str(), "ACCESSCONTROL");
  EXPECT_EQ(other.UserControl(), 1);
  EXPECT_EQ(other.ResourceControl(), 0);
  EXPECT_EQ(std::string(other.UserPath()), "");
  EXPECT_EQ(other.CanNewTable(), 0);  // nobody to ask: no
  other.SetQuestionHandler(&ASKED::Handler, &asked);
  asked.texts.clear();
  asked.answer = 1;
  EXPECT_EQ(other.CanNewTable(), 1);
  EXPECT_EQ(asked.texts, (std::vector<std::string>{"?资源库 权限库将要被新建\n您想新建吗?"}));
}

class UserManageThreads : public UserManageTest {};

TEST_F(UserManageThreads, LoginsAndChecksWhileARightChanges) {
  MakeFixture();
  // An administration tool's own handle on the right table.
  CRightTable admin;
  ASSERT_EQ(admin.LoadFromDB("right.qef"), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, seenOld{0}, seenNew{0};
  std::thread changer([&] {
    for (int i = 0; !stop; ++i) {
      CRight right;
      if (!admin.SearchRight(&right, "staff", "G")) {
        ++bad;
        return;
      }
      right.SetValue("操作权限", i % 2 ? "rwd" : "rw");
      if (admin.ModifyUnique(&right, 2, "用户组别", "staff", "资源组别", "G") != DBERROR_NULL) ++bad;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        CUser user;
        if (m_manager->Login(&user, "bob", "Pw1", nullptr, nullptr) != DBERROR_NULL) ++bad;
        CResource resource;
        CString real;
        if (!m_manager->HasRight(&user, "/G/T\\x.qef", nullptr, &resource, &real, nullptr)) {
          ++bad;
          continue;
        }
        if (!m_manager->HasRight(&user, "res/T/x.qef", nullptr, nullptr, nullptr, nullptr, 1)) ++bad;
        const std::string letters = resource.Rights() ? resource.Rights() : "";
        if (letters == "rwd")
          ++seenOld;
        else if (letters == "rw")
          ++seenNew;
        else
          ++bad;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  stop = true;
  changer.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(seenOld + seenNew, 16 * 8);
}

}  // namespace
