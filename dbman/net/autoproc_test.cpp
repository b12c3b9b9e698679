// The scheduled actions: time windows and file ages as tables, each
// executor on a served folder with the clock set by the test, items that
// name folders outside the served ones, and the action thread running its
// sections within their windows, again after a second start.
#include "dbman/net/autoproc.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <utime.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dbcore/record/recno.h"
#include "dbcore/util/profile.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/net/nettest.h"
#include "dbcore/record/recnoset.h"
#include "dbman/net/servertest.h"

using namespace servertest;
namespace fs = std::filesystem;

namespace {

// Flattens the windows into a plain vector so that EXPECT_EQ can compare and print them. `made`
// also receives ParsePeriod's result, which tells "8" (0, no window) from "-" (1, one window of no
// length).
std::vector<DWORD> Windows(const char* value, int* made = nullptr) {
  CDWordArray windows;
  const int r = ParsePeriod(value, windows);
  if (made != nullptr) *made = r;
  std::vector<DWORD> out;
  for (INT_PTR i = 0; i < windows.GetSize(); ++i) out.push_back(windows[i]);
  return out;
}

// Times become seconds of the day: 22:00 is 22 * 3600 = 79200, and 8:30:15 is 28800 + 1800 + 15 =
// 30615. The period across midnight is split at 86400, giving 79200 to 86400 and 0 to 7200, so no
// pair ever has its start after its end.
TEST(AutoPeriodTest, PeriodsBecomeWindows) {
  struct Case {
    const char* value;
    int made;
    std::vector<DWORD> windows;
  } cases[] = {
      {"22:00-02:00", 1, {79200, 86400, 0, 7200}},
      {"8-9", 1, {28800, 32400}},
      {"8:30:15-9:00:01", 1, {30615, 32401}},
      {" 8h - 9h ", 1, {28800, 32400}},  // other characters are ignored
      {"8", 0, {}},
      {"", 0, {}},
      {"-", 1, {0, 0}},
  };
  for (const Case& c : cases) {
    int made = -1;
    EXPECT_EQ(Windows(c.value, &made), c.windows) << c.value;
    EXPECT_EQ(made, c.made) << c.value;
  }
  CDWordArray night;
  ParsePeriod("22:00-02:00", night);
  struct Probe {
    DWORD second;
    int in;
  } probes[] = {{79200, 0}, {79201, 1}, {86399, 1}, {0, 0}, {1, 1}, {7199, 1}, {7200, 0}, {43200, 0}};
  // Both ends of a window are outside it, so 79200 and 7200 miss while 79201 and 7199 hit. Second
  // 0 misses too, although the period spans midnight, because it is the start of the second half.
  for (const Probe& p : probes) EXPECT_EQ(InWindows(night, p.second), p.in) << p.second;
  CDWordArray none;
  EXPECT_EQ(Windows("8").size(), 0u);
  // A section without a PERIOD key has an empty array, and that must mean "always", not "never".
  EXPECT_EQ(InWindows(none, 12345), 1) << "no window: every wake-up";
}

// Only the dates count, not the hours between them. From 20 January to 1 March 2026 is 11 + 28 + 1
// = 40 days, which is old enough even though 18:00 to 9:00 falls short of 40 times 24 hours. With
// 0 days a file of the same moment already qualifies.
TEST(AutoPeriodTest, PriorDaysCountLocalCalendarDays) {
  struct Case {
    time_t written, now;
    int days, old;
  } cases[] = {
      {LocalTime(2026, 1, 20, 18), LocalTime(2026, 2, 25, 9), 40, 0},
      {LocalTime(2026, 1, 20, 18), LocalTime(2026, 3, 1, 9), 40, 1},   // 40 days, earlier in the day
      {LocalTime(2026, 1, 20, 18), LocalTime(2026, 2, 28, 23), 40, 0},  // 39
      {LocalTime(2026, 12, 20, 12), LocalTime(2027, 1, 29, 12), 40, 1},  // across the year end
      {LocalTime(2026, 12, 20, 12), LocalTime(2027, 1, 28, 12), 40, 0},
      {LocalTime(2024, 2, 28, 12), LocalTime(2024, 3, 1, 12), 2, 1},  // a leap day counts
      {LocalTime(2026, 5, 5, 12), LocalTime(2026, 5, 5, 12), 0, 1},
      {LocalTime(2026, 5, 5, 12), LocalTime(2026, 5, 5, 13), 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(OldEnough(c.written, c.now, c.days), c.old) << c.written << " " << c.now;
}

class AutoActionTest : public ServerFixture {
 protected:
  // The base set-up comes first, then the clock is fixed at 5 March 2026, 14:07:30. The stamp
  // 0305_1407 in the expected file names comes from this value, and a test moves time by assigning
  // g_now.
  void SetUp() override {
    ServerFixture::SetUp();
    g_now = LocalTime(2026, 3, 5, 14, 7, 30);
    SetAutoClock(&TestClock);
  }
  // An item of the kind made from `value`; null when it was not kept.
  template <class T>
  std::unique_ptr<T> Item(const char* value) {
    auto item = std::make_unique<T>();
    // A refused value destroys the item here, so a test sees a null pointer whether the folder was
    // outside or the form was wrong.
    if (item->SetParam(value) != 1) return nullptr;
    return item;
  }
  // Sets the access and the last write time alike; the walker's age check uses the last write. A
  // failed ASSERT leaves only this helper, not the calling test.
  static void SetWritten(const std::string& path, time_t when) {
    struct utimbuf times {
      when, when
    };
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
  bool Exists(const std::string& name) { return fs::exists(m_dir / name); }
  // Maps each path below the folder to its contents, with "/" standing for a directory. Comparing
  // the whole map also catches files that should not be there. The folder must exist, or the
  // iterator throws.
  std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir / folder))
      files[fs::relative(entry.path(), m_dir / folder).string()] = entry.is_directory() ? "/" : ReadFile(entry.path().string());
    return files;
  }
  // Opens the table through a handle of its own, so the count comes from the table as the action
  // left it and not from a handle the test kept.
  DWORD Records(const std::string& path) {
    CClientDB h;
    EXPECT_EQ(h.Open(path.c_str()), DBERROR_NULL) << path << " " << h.GetError();
    return h.GetTotalRec();
  }
  // The records of an exported text file, read back into a table.
  DWORD TextRecords(const std::string& path) {
    // The scratch table is removed and made anew on each call. Import appends, so a table left
    // from an earlier call would add its records to this count.
    const std::string table = Path("readback.qef");
    fs::remove(table);
    MakeTable(table, 0);
    CClientDB h;
    EXPECT_EQ(h.Open(table.c_str()), DBERROR_NULL);
    EXPECT_EQ(h.Import(path.c_str(), 0, 0), DBERROR_NULL) << path << " " << h.GetError();
    return h.GetTotalRec();
  }
};

TEST_F(AutoActionTest, BackupCopiesUnderTimeStampedNames) {
  WriteFile(Path("served/in/a.doc"), "A");
  WriteFile(Path("served/in/report.2.DOC"), "R");
  WriteFile(Path("served/in/b.txt"), "B");
  WriteFile(Path("served/in/sub/c.doc"), "C");
  // The value mixes backslashes, slashes and stray spaces, which SetParam has to normalise. The
  // pattern also has to match report.2.DOC in upper case, and the stamp goes before the last dot
  // only. Without "(S)" the file in sub is not copied.
  auto backup = Item<CAutoBackup>(" served\\in\\*.doc , served/bak ");
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(backup->m_bRecursive, 0);
  backup->Run(0);
  EXPECT_EQ(Tree("served/bak"), (std::map<std::string, std::string>{{"a_0305_1407.doc", "A"},
                                                                    {"report.2_0305_1407.DOC", "R"}}));
  // A later run replaces a copy of the same minute.
  WriteFile(Path("served/in/a.doc"), "A2");
  backup->Run(0);
  EXPECT_EQ(ReadFile(Path("served/bak/a_0305_1407.doc")), "A2");
  EXPECT_EQ(Item<CAutoBackup>("served/in/*.doc"), nullptr) << "no comma: no item";
}

// Each value is tried on the three routes that must agree: SetParam on a new item, AutoItemServed,
// and loading as a section key. The row with "served/../outside" shows that the path is resolved
// before it is checked, so a served prefix alone is not enough.
TEST_F(AutoActionTest, ItemsOutsideTheServedFoldersAreRefused) {
  MakeTable(Path("served/t.qef"), 1);
  struct Case {
    int kind;
    const char* value;
    int kept;
  } cases[] = {
      {AUTO_BACKUP, "served/in/*.doc,served/bak", 1},
      {AUTO_BACKUP, "outside/*.doc,served/bak", 0},
      {AUTO_BACKUP, "served/in/*.doc,outside/bak", 0},
      {AUTO_BACKUP, "served/in/*.doc,served/../outside", 0},
      {AUTO_DELETE, "served/*.tmp(S)", 1},
      {AUTO_DELETE, "*.tmp", 0},  // the process folder is not served
      {AUTO_DELETE, "/etc/*.conf", 0},
      {AUTO_TEXTINDEX, "outside/*.qef", 0},
      {AUTO_IMPORT, "served/t.qef,served/in/*.TXT", 1},
      {AUTO_IMPORT, "outside/t.qef,served/in/*.TXT", 0},
      {AUTO_IMPORT, "served/t.qef,served/in/*.TXT,outside/ok", 0},
      {AUTO_IMPORT, "served/t.qef,served/in/*.TXT,served/ok,outside/bad", 0},
      {AUTO_EXPORT, "served/*.qef,", 1},
      {AUTO_EXPORT, "served/*.qef,outside", 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CAutoItem> item(NewAutoItem(c.kind));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->SetParam(c.value), c.kept) << c.value;
    EXPECT_EQ(AutoItemServed(c.kind, c.value), c.kept) << c.value;
    // A refused item must not enter the section's list, so the list holds exactly `kept` items, 0
    // or 1.
    CAutoSection section(c.kind);
    section.LoadKey("action1", c.value);
    EXPECT_EQ(section.m_items.GetCount(), c.kept) << c.value;
  }
  EXPECT_EQ(AutoItemServed(AUTO_BACKUP, "no comma here"), 1) << "a value of another form names no folder";
}

// Every file holds its own relative name as its contents, which makes the expected trees easy to
// read.
TEST_F(AutoActionTest, DeleteEntersSubfoldersAndRemovesEmptiedOnes) {
  for (const char* f : {"a.txt", "b.doc", "s1/c.TXT", "s1/s2/d.txt", "s3/e.txt", "s3/keep.doc"})
    WriteFile(Path(std::string("served/del/") + f), f);
  auto flat = Item<CAutoDelete>("served/del/*.txt");
  ASSERT_NE(flat, nullptr);
  flat->Run(0);
  EXPECT_FALSE(Exists("served/del/a.txt"));
  EXPECT_TRUE(Exists("served/del/s1/c.TXT")) << "not recursive";
  auto deep = Item<CAutoDelete>("served/del/*.txt(S)");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->m_bRecursive, 1);
  // A folder is left only after its subfolders, so s1/s2 is emptied and removed first, and then
  // s1, now empty as well, goes too. s3 stays because keep.doc does not match the pattern.
  deep->Run(0);
  EXPECT_EQ(Tree("served/del"),
            (std::map<std::string, std::string>{{"b.doc", "b.doc"}, {"s3", "/"}, {"s3/keep.doc", "s3/keep.doc"}}));
  EXPECT_TRUE(Exists("served/del")) << "the walked folder itself stays";
}

TEST_F(AutoActionTest, PriorDaysSkipYoungFiles) {
  WriteFile(Path("served/old/a.log"), "a");
  WriteFile(Path("served/old/b.log"), "b");
  SetWritten(Path("served/old/a.log"), LocalTime(2026, 1, 20));
  SetWritten(Path("served/old/b.log"), LocalTime(2026, 2, 1));
  auto item = Item<CAutoDelete>("served/old/*.log");
  ASSERT_NE(item, nullptr);
  g_now = LocalTime(2026, 2, 25, 9);
  // On 25 February a.log is 11 + 25 = 36 days old, too young for 40. On 1 March it reaches 40 and
  // goes, while b.log, written on 1 February, is only 28 days old. The last run passes 0, which
  // turns the age check off.
  item->Run(40);
  EXPECT_TRUE(Exists("served/old/a.log"));
  g_now = LocalTime(2026, 3, 1, 9);
  item->Run(40);
  EXPECT_FALSE(Exists("served/old/a.log"));
  EXPECT_TRUE(Exists("served/old/b.log"));
  item->Run(0);
  EXPECT_FALSE(Exists("served/old/b.log"));
}

// Imports by a table of results per file name.
class CScriptedImport : public CAutoImport {
 public:
  std::map<std::string, DBERROR> m_results;

 protected:
  // Replaces only the import of a single file. The walk, the opening of the table in Begin and the
  // moving of files are still CAutoImport's own, so the table must exist.
  DBERROR ImportFile(CClientDB*, const char* path) override { return m_results[fs::path(path).filename().string()]; }
};

TEST_F(AutoActionTest, ImportMovesFilesByTheirResult) {
  MakeTable(Path("served/t.qef"), 0);
  for (const char* f : {"ok.TXT", "bad.TXT", "busy.TXT", "stuck.TXT", "other.doc"})
    WriteFile(Path(std::string("served/in/") + f), f);
  CScriptedImport item;
  // "(S)" is cut from the pattern but not obeyed. The default OK and ERROR folders lie inside the
  // walked folder, so a recursive walk would come upon files it had already moved there.
  ASSERT_EQ(item.SetParam("served/t.qef, served/in/*.TXT(S)"), 1);
  EXPECT_EQ(item.m_bRecursive, 0) << "an import is never recursive";
  item.m_results = {{"ok.TXT", DBERROR_NULL},
                    {"bad.TXT", DBERROR_FILE},
                    {"busy.TXT", DBERROR_ACCESSDENY},
                    {"stuck.TXT", DBERROR_NULL}};
  // The OK folder cannot take stuck.TXT: a folder holds its name.
  fs::create_directories(m_dir / "served/in/OK/stuck.TXT");
  // The run makes the ERROR folder itself. stuck.TXT imports well but cannot be copied over the
  // directory of its name, so its source must survive. busy.TXT stays where it is for a later run
  // and does not count as failed.
  item.Run(0);
  EXPECT_EQ(Tree("served/in"), (std::map<std::string, std::string>{{"ERROR", "/"},
                                                                   {"ERROR/bad.TXT", "bad.TXT"},
                                                                   {"OK", "/"},
                                                                   {"OK/ok.TXT", "ok.TXT"},
                                                                   {"OK/stuck.TXT", "/"},
                                                                   {"busy.TXT", "busy.TXT"},
                                                                   {"other.doc", "other.doc"},
                                                                   {"stuck.TXT", "stuck.TXT"}}));
  // Folders of their own, with or without a final separator.
  CScriptedImport named;
  // One folder is given without a final separator and one with it; both must be stored as absolute
  // paths ending in a single "/", since file names are appended to them.
  ASSERT_EQ(named.SetParam("served/t.qef,served/in/*.TXT,served/done,served/failed/"), 1);
  EXPECT_EQ(std::string(named.m_strOKFolder), Path("served/done") + "/");
  EXPECT_EQ(std::string(named.m_strErrorFolder), Path("served/failed") + "/");
  EXPECT_EQ(Item<CAutoImport>("served/t.qef"), nullptr) << "no comma: no item";
}

TEST_F(AutoActionTest, ImportAppendsTextFilesToTheTable) {
  MakeTable(Path("served/src.qef"), 4);
  MakeTable(Path("served/t.qef"), 2);
  fs::create_directories(m_dir / "served/in");
  {
    CClientDB source;
    // The source handle lives in an inner block, so it is gone before the import runs and before
    // the open tables are counted below.
    ASSERT_EQ(source.Open(Path("served/src.qef").c_str()), DBERROR_NULL);
    ASSERT_EQ(source.Export(Path("served/in/a.TXT").c_str(), nullptr, 0, 1), DBERROR_NULL) << source.GetError();
  }
  auto item = Item<CAutoImport>("served/t.qef,served/in/*.TXT");
  ASSERT_NE(item, nullptr);
  item->Run(0);
  EXPECT_FALSE(Exists("served/in/a.TXT"));
  EXPECT_TRUE(Exists("served/in/OK/a.TXT"));
  // The 2 records already in the table plus the 4 exported from src.qef.
  EXPECT_EQ(Records(Path("served/t.qef")), 6u);
  EXPECT_EQ(dbManage.OpenTableCount(), 3u) << "only the user manager's tables stay open";
  // A table that cannot open cancels the run: the files stay.
  WriteFile(Path("served/in/b.TXT"), "x");
  // SetParam accepts the item because it checks the folder, not whether the table exists. The
  // failure comes in Begin, before any file is handled, so b.TXT is not moved to ERROR either.
  auto broken = Item<CAutoImport>("served/none.qef,served/in/*.TXT");
  ASSERT_NE(broken, nullptr);
  broken->Run(0);
  EXPECT_TRUE(Exists("served/in/b.TXT"));
}

TEST_F(AutoActionTest, ExportAdvancesStartWithoutLossOrDoubles) {
  MakeTable(Path("served/data/t.qef"), 25);
  auto item = Item<CAutoExport>("served/data/*.qef,served/exp");
  ASSERT_NE(item, nullptr);
  CString profile;
  {
    CClientDB h;
    ASSERT_EQ(h.Open(Path("served/data/t.qef").c_str()), DBERROR_NULL);
    // START and COUNT are kept in the table's own profile file, so the test asks the table for
    // that file's name.
    h.FormProfileName("ini", profile);
  }
  // Blocks START to START + COUNT: 1-11, 12-22, 23-25, then nothing.
  struct Step {
    const char* file;
    DWORD records;
    UINT next;
  } steps[] = {{"t_1.TXT", 11, 12}, {"t_12.TXT", 11, 23}, {"t_23.TXT", 3, 26}};
  DWORD total = 0;
  // With START 1 and COUNT 10 the block is 1 to 11, both included, which is 11 records and not 10.
  // The third block would be 23 to 33 but is cut at record 25, leaving 3, and START becomes 26.
  // The sum of 25 proves that no record is lost or sent twice.
  for (const Step& s : steps) {
    item->Run(0);
    ASSERT_TRUE(Exists(std::string("served/exp/") + s.file)) << s.file;
    EXPECT_EQ(TextRecords(Path(std::string("served/exp/") + s.file)), s.records) << s.file;
    EXPECT_EQ(CProfileBase::GetPrivateProfileIntA("EXPORT", "START", 0, profile), s.next);
    total += s.records;
  }
  EXPECT_EQ(total, 25u);
  // START is now past the last record, so the run writes no file and leaves START at 26, ready for
  // records added later.
  item->Run(0);
  EXPECT_FALSE(Exists("served/exp/t_26.TXT"));
  EXPECT_EQ(CProfileBase::GetPrivateProfileIntA("EXPORT", "START", 0, profile), 26u);
  // COUNT 0 counts as 10; START 0 as 1.
  CProfileBase::WritePrivateProfileStringA("EXPORT", "START", "0", profile);
  CProfileBase::WritePrivateProfileStringA("EXPORT", "COUNT", "0", profile);
  // The first t_1.TXT is removed, so the count below can only come from the file this run writes.
  fs::remove(m_dir / "served/exp/t_1.TXT");
  item->Run(0);
  EXPECT_EQ(TextRecords(Path("served/exp/t_1.TXT")), 11u);
}

TEST_F(AutoActionTest, ExportMirrorsTheWalkedTree) {
  MakeTable(Path("served/data/2008/a.qef"), 2);
  MakeTable(Path("served/data/2009/b.qef"), 3);
  MakeTable(Path("served/data/top.qef"), 1);
  auto item = Item<CAutoExport>("served/data/*.qef(S),served/exp");
  ASSERT_NE(item, nullptr);
  item->Run(0);
  EXPECT_TRUE(Exists("served/exp/2008/a_1.TXT"));
  EXPECT_TRUE(Exists("served/exp/2009/b_1.TXT"));
  // Guards the return to the parent folder. If leaving 2008 did not restore the export folder, the
  // files of 2009, when walked next, would land in 2008/2009.
  EXPECT_FALSE(Exists("served/exp/2008/2009"));
  EXPECT_TRUE(Exists("served/exp/top_1.TXT"));
  EXPECT_EQ(TextRecords(Path("served/exp/2009/b_1.TXT")), 3u);
  // An empty export folder: the pattern's own.
  auto beside = Item<CAutoExport>("served/data/*.qef,");
  ASSERT_NE(beside, nullptr);
  // The comma is still required: an empty second part selects the pattern's folder, whereas a
  // backup value without a comma makes no item.
  EXPECT_EQ(std::string(beside->m_strExportFolder), Path("served/data") + "/");
}

TEST_F(AutoActionTest, TextIndexCompletesTheIndex) {
  MakeTable(Path("served/idx/t.qef"), 0);
  {
    CClientDB h;
    ASSERT_EQ(h.Open(Path("served/idx/t.qef").c_str()), DBERROR_NULL);
    WORD body = h.GetFieldByName("body")->GetNo();
    // The index is created while the table is empty, so the records added below reach it only as
    // later additions.
    ASSERT_EQ(h.CreateFullTextIndexByNo(&body, 1, 0, nullptr), DBERROR_NULL) << h.GetError();
    for (int i = 0; i < 5; ++i) {
      CRecBase record;
      h->InitRecord(record);
      std::string text = "中国经济" + std::to_string(i);
      record.ModifyFieldStringByOrder(2, text.data(), DWORD(text.size()));
      ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL);
    }
  }
  // Opens the table afresh for each search, so the result does not depend on what an earlier
  // handle had loaded.
  auto found = [&] {
    CClientDB h;
    EXPECT_EQ(h.Open(Path("served/idx/t.qef").c_str()), DBERROR_NULL);
    CString terms;
    CRecNoSet result;
    EXPECT_EQ(h.RealBase()->SearchForText("经济", terms, result, nullptr), DBERROR_NULL) << h.GetError();
    return result.GetCount();
  };
  // This count is only reported, not checked, since the test does not fix how many records can be
  // found before the run. Afterwards all 5 must be, as each text contains the searched word.
  const auto before = found();
  auto item = Item<CAutoTextIndex>("served/idx/*.qef");
  ASSERT_NE(item, nullptr);
  item->Run(0);
  EXPECT_EQ(found(), 5u) << "before the run: " << before;
}

// ---- the action thread ---------------------------------------------------------------

TEST_F(AutoActionTest, ThreadRunsSectionsInTheirWindowsAndAfterARestart) {
  WriteFile(Path("served/in/a.doc"), "A");
  WriteFile(Path("served/del/x.tmp"), "X");
  // Section and key names appear in both cases on purpose, as the ini is to be read ignoring case.
  // Only the delete has a period; the backup has none and may run at once.
  WriteIni(IniText("TIMEINTERVAL=1\r\n",
                   "[AUTODELETE]\r\nENABLED=1\r\nPERIOD1=15:00-16:00\r\nACTION1=served/del/*.tmp\r\n"
                   "[autobackup]\r\nenabled=1\r\naction1=served/in/*.doc,served/bak\r\n"
                   "[AUTOEXPORT]\r\nENABLED=0\r\nACTION1=served/*.qef,served/exp\r\n"));
  MakeTable(Path("served/t.qef"), 3);
  ASSERT_EQ(theServer.Start(m_ini.c_str()), 1);
  ASSERT_TRUE(dbnettest::WaitFor([&] { return Exists("served/bak/a_0305_1407.doc"); }, 10000));
  EXPECT_TRUE(Exists("served/del/x.tmp")) << "14:07 lies outside the delete's window";
  EXPECT_FALSE(Exists("served/exp")) << "a disabled section never runs";
  // The thread is stopped before the clock moves, so the second start alone sees 15:30, which lies
  // inside 15:00-16:00.
  theServer.Terminate();

  g_now = LocalTime(2026, 3, 5, 15, 30);
  ASSERT_EQ(theServer.Start(m_ini.c_str()), 1);
  ASSERT_TRUE(dbnettest::WaitFor([&] { return Exists("served/bak/a_0305_1530.doc"); }, 10000));
  // The delete is waited for separately, because the backup's copy may appear before the delete
  // section has run.
  EXPECT_TRUE(dbnettest::WaitFor([&] { return !Exists("served/del/x.tmp"); }, 5000));
  const ULONGLONG before = GetTickCount64();
  theServer.Terminate();
  // Terminate has to end the action thread promptly instead of letting it sleep out a long wait.
  EXPECT_LT(GetTickCount64() - before, 2000u);
}

TEST_F(AutoActionTest, ThreadReadsTheIniAgainWhenItChanges) {
  WriteFile(Path("served/in/a.doc"), "A");
  WriteIni(IniText("TIMEINTERVAL=1\r\n", "[AUTOBACKUP]\r\nENABLED=0\r\nACTION1=served/in/*.doc,served/bak\r\n"));
  ASSERT_EQ(theServer.Start(m_ini.c_str()), 1);
  // Gives the running thread time to wake up while the section is disabled, so the missing folder
  // means something.
  Sleep(1500);
  EXPECT_FALSE(Exists("served/bak"));
  // The server is not restarted here, so the copy can appear only if the running thread takes up
  // the changed ini.
  ASSERT_EQ(theServer.EnableAutoAction("AUTOBACKUP", "1"), DBERROR_NULL);
  EXPECT_TRUE(dbnettest::WaitFor([&] { return Exists("served/bak/a_0305_1407.doc"); }, 10000));
}

}  // namespace
