// Test support of the server host, the scheduled actions and the
// administration port: a scratch folder with user tables, a served folder
// and an ini file whose listeners take free loopback ports, and a clock the
// actions read. Only tests include this.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>

#include "dbcore/record/recbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/autoproc.h"
#include "dbman/net/server.h"
#include "platform/testsupport.h"

namespace servertest {

// The actions' clock in tests.
inline time_t g_now = 0;
inline time_t TestClock() { return g_now; }

// Local time of a date and time of day.
inline time_t LocalTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A native table of two text fields ("name", "body") with `records` records.
inline void MakeTable(const std::string& path, DWORD records) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  CClientDB h;
  ASSERT_EQ(h.Create(path.c_str()), DBERROR_NULL) << h.GetError();
  h.AddField("name", 'C', 40, 0, 1);
  h.AddField("body", 'C', 0, 0, 1);
  ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
  for (DWORD i = 1; i <= records; ++i) {
    CRecBase record;
    h->InitRecord(record);
    const std::string name = "name" + std::to_string(i), body = "中国经济" + std::to_string(i);
    record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
    record.ModifyFieldStringByOrder(2, const_cast<char*>(body.c_str()), DWORD(body.size()));
    ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
  }
  ASSERT_EQ(h.Flush(), DBERROR_NULL);
}

// One user of group staff (password Pw1) and its rights letters.
struct CStaffUser {
  const char* name;
  const char* rights;
};

// Users admin (password Secret1, every right) and `users` (by default bob
// "rwdc" and carol "rwdcX"), all of group staff; resource G/R is the folder
// `served` with `resourceRights`, on which staff may `staffRights`. The
// tables are user.qef, resource.qef and right.qef in the working folder.
inline void MakeUserTables(CUserManage& m, const std::string& served,
                           std::initializer_list<CStaffUser> users = {{"bob", "rwdc"}, {"carol", "rwdcX"}},
                           const char* staffRights = "rw", const char* resourceRights = "rwdc") {
  m.SetControls(1, 1, 1);
  m.SetInitialPassword("Secret1");
  ASSERT_EQ(m.InitUserTable("user.qef"), 0);
  ASSERT_EQ(m.InitResourceTable("resource.qef"), 0);
  ASSERT_EQ(m.InitRightTable("right.qef"), 0);
  ASSERT_EQ(m.InitDefault(), 1);
  ASSERT_EQ(m.InitTable(nullptr, nullptr, nullptr, nullptr), 1);
  for (const CStaffUser& who : users) {
    CUser u;
    m.UserTable().GetBase()->InitRecord(u);
    u.SetValue("用户帐号", who.name);
    u.SetValue("密码", "Pw1");
    u.SetValue("用户组别", "staff");
    u.SetValue("操作权限", who.rights);
    ASSERT_EQ(m.UserTable().AddUser(&u), DBERROR_NULL);
  }
  CResource r;
  m.ResourceTable().GetBase()->InitRecord(r);
  r.SetValue("资源组别", "G");
  r.SetValue("资源名称", "R");
  r.SetValue("文件路径", served.c_str());
  r.SetValue("操作权限", resourceRights);
  ASSERT_EQ(m.ResourceTable().AddResource(&r), DBERROR_NULL);
  CRight right;
  m.RightTable().GetBase()->InitRecord(right);
  right.SetValue("用户组别", "staff");
  right.SetValue("资源组别", "G");
  right.SetValue("操作权限", staffRights);
  ASSERT_EQ(m.RightTable().AddRight(&right), DBERROR_NULL);
}

// The ini of a server on free loopback ports with all controls on, then
// `extra` (further sections).
inline std::string IniText(const std::string& service = "", const std::string& extra = "") {
  return "[SERVICE]\r\nFILEPORT=0\r\nDBPORT=0\r\nADMINPORT=0\r\n" + service +
         "[ACCESSCONTROL]\r\nENABLE_RIGHT=1\r\nUSER=user.qef\r\nRESOURCE=resource.qef\r\nRIGHT=right.qef\r\n" + extra;
}

// A scratch working folder with the user tables open in a user manager of
// the test's own, the folder "served" (resource G/R) and "outside" (not
// served). The server is stopped and the clock restored afterwards.
class ServerFixture : public qeltest::InTempDirTest {
 protected:
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    std::filesystem::create_directories(m_dir / "served");
    std::filesystem::create_directories(m_dir / "outside");
    m_manager = std::make_unique<CUserManage>();
    m_saved = g_pUserMan;
    g_pUserMan = m_manager.get();
    MakeUserTables(*m_manager, Path("served"));
    m_ini = Path("server.ini");
  }
  void TearDown() override {
    theServer.Terminate();
    SetAutoClock(nullptr);
    g_pUserMan = m_saved;
    m_manager.reset();
    qeltest::InTempDirTest::TearDown();
  }

  void WriteIni(const std::string& text) { WriteFile(m_ini, text); }
  CServerDynaInfo Info(DWORD mask = SERVERPART_ALL) {
    CServerDynaInfo info;
    theServer.GetServerInfo(mask, &info);
    return info;
  }

  std::unique_ptr<CUserManage> m_manager;
  CUserManage* m_saved = nullptr;
  std::string m_ini;
};

}  // namespace servertest
