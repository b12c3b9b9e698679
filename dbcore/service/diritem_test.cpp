// Folder, file and drive descriptors: folder listings with bases and
// filters, the size, time and attribute texts, both archive forms, the
// string-list builders and the drive map.
#include "dbcore/service/diritem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbcore/service/drivemap.h"
#include "dbcore/storage/qbase.h"
#include "platform/testsupport.h"
#include "platform/testvecfile.h"

namespace {

using qeltest::Bytes;

// Tests the descriptors and the lister against real files, bases and profile files made in a
// temporary folder, and against exact archive bytes. Helpers create the files, and Rows walks a
// finished list and copies each item's fields and texts into plain strings, which the tests
// compare with tables of expected rows. ItemOf describes a single file without going through a
// list. Tests that depend on local time fix the time zone first, since the stored write time is
// local.
void WriteFile(const std::string& path, size_t size, char fill = 'x') {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(size, fill);
}

// A saved native base titled `title`.
void MakeBase(const std::string& path, const char* title) {
  CQBase base;
  // A failed ASSERT leaves only this helper; the calling test carries on with whatever file exists
  // by then.
  ASSERT_EQ(base.Create(path.c_str(), 0, nullptr), DBERROR_NULL);
  base.SetTitle(title);
  base.AddField("a", 'C', 10, 0, 1);
  ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL);
  ASSERT_EQ(base.Close(0), DBERROR_NULL);
}

// Sets the process's time zone for one test and puts the old one back.
class CFixedZone {
 public:
  explicit CFixedZone(const char* zone) {
    const char* old = getenv("TZ");
    // Keeps an unset TZ apart from one set to an empty text, so that the destructor restores the
    // right one of the two.
    m_had = old != nullptr;
    // Copied, because the pointer from getenv may no longer hold the old text after setenv.
    if (old) m_old = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the changed TZ.
    tzset();
  }
  // Runs when a failed ASSERT returns early as well, so the zone does not leak into later tests.
  ~CFixedZone() {
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had;
  std::string m_old;
};

void SetWriteTime(const std::string& path, time_t seconds) {
  // utimes takes the access time first and the modification time second; both get the same value.
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

struct CRow {
  std::string name, alias, show, type;
  DWORD itemType;
};

std::vector<CRow> Rows(CDirItemList& list) {
  std::vector<CRow> rows;
  // Restarts the walk, so Rows can be called on a list again; afterwards the walk position is at
  // the end.
  list.InitIterator();
  while (CDirItem* item = list.GetNextItem()) {
    CString show;
    item->GetShowStr(show);
    rows.push_back({item->m_strName.ToStd(), item->m_strAlias.ToStd(), show.ToStd(), item->GetTypeStr().ToStd(),
                    item->m_dwItemType});
  }
  return rows;
}

std::vector<std::string> Names(CDirItemList& list) {
  std::vector<std::string> names;
  for (const CRow& r : Rows(list)) names.push_back(r.name);
  return names;
}

class DirItemTest : public qeltest::TempDirTest {
 protected:
  // The item of one file through a folder search on its exact name.
  CDirItem ItemOf(const std::string& name) {
    FileFinder find;
    CDirItem item;
    // Searching directly, without InitFromPath, also finds hidden files such as ".dot", which a
    // listing would skip.
    EXPECT_TRUE(find.FindFirst(Path(name).c_str())) << name;
    item.InitFromFile(find);
    return item;
  }
};

}  // namespace

TEST_F(DirItemTest, FolderListsBasesByTitleAndSkipsDotFiles) {
  MakeBase(Path("a.QEF"), "图书");
  // A copy of a good base, so that the changed signature byte is the only reason for its title to
  // be refused.
  std::filesystem::copy_file(Path("a.QEF"), Path("bad.QEF"));
  {
    // The signature "NUV" sits at file offsets 3 to 5.
    std::fstream f(Path("bad.QEF"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3);
    f.put('X');
  }
  WriteFile(Path("b.TXT"), 1000);
  WriteFile(Path("c.doc"), 10);
  WriteFile(Path(".hidden.TXT"), 10);
  std::filesystem::create_directory(Path("docs"));
  const std::string folder = m_dir.string() + "/";

  CDirItemList all;
  ASSERT_EQ(all.InitFromPath(folder.c_str(), nullptr, nullptr), 1);
  const std::vector<CRow> rows = Rows(all);
  // Expected order is by name with case ignored: "b.TXT" comes before "bad.QEF" because '.' sorts
  // below 'a'.
  const std::vector<CRow> want = {
      {"a.QEF", "图书", "a.QEF(图书)", "数据库文件", 4},
      {"b.TXT", "b.TXT", "b.TXT", "文本文件", 1},
      {"bad.QEF", "bad.QEF", "bad.QEF(bad.QEF)", "数据库文件", 4},  // damaged: under its file name
      {"c.doc", "c.doc", "c.doc", "未知类型", 7},
      {"docs", "docs", "docs", "文件夹", 0},
  };
  // Stops here on a different count, since the loop below indexes both vectors.
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i].name, want[i].name) << i;
    EXPECT_EQ(rows[i].alias, want[i].alias) << i;
    EXPECT_EQ(rows[i].show, want[i].show) << i;
    EXPECT_EQ(rows[i].type, want[i].type) << i;
    EXPECT_EQ(rows[i].itemType, want[i].itemType) << i;
  }

  // filter becomes part of the search pattern and so applies to folders too: "*.qef" loses "docs".
  // names is tested afterwards, on files only unless it is one exact name, so "*.htm,*.qef" keeps
  // "docs".
  struct Case {
    const char* filter;
    const char* names;
    std::vector<std::string> listed;
  } cases[] = {
      {nullptr, "*.txt;*.doc", {"b.TXT", "c.doc", "docs"}},  // folders always come along
      {nullptr, "*.*", {"a.QEF", "b.TXT", "bad.QEF", "c.doc", "docs"}},
      {nullptr, "", {"a.QEF", "b.TXT", "bad.QEF", "c.doc", "docs"}},
      {nullptr, "*.htm,*.qef", {"a.QEF", "bad.QEF", "docs"}},
      {nullptr, "B.txt", {"b.TXT"}},  // one exact name, case ignored
      {nullptr, "absent.txt", {}},
      {nullptr, ".hidden.TXT", {}},
      {"*.qef", nullptr, {"a.QEF", "bad.QEF"}},
      {"", nullptr, {"a.QEF", "b.TXT", "bad.QEF", "c.doc", "docs"}},
  };
  for (const Case& c : cases) {
    CDirItemList list;
    // Each case sets filter or names, so the label always has a text.
    EXPECT_EQ(list.InitFromPath(folder.c_str(), c.filter, c.names), 1) << (c.names ? c.names : c.filter);
    EXPECT_EQ(Names(list), c.listed) << (c.names ? c.names : c.filter);
  }

  // The listing does not empty the list first; a folder named without its
  // trailing separator is that folder; a missing one lists nothing.
  EXPECT_EQ(all.InitFromPath(m_dir.c_str(), nullptr, "b.txt"), 1);
  // The five entries of the first listing plus "b.TXT" a second time.
  EXPECT_EQ(all.GetCount(), 6);
  CDirItemList none;
  EXPECT_EQ(none.InitFromPath(Path("missing/").c_str(), nullptr, nullptr), 0);
  // The path exists but is a file, which counts as no folder.
  EXPECT_EQ(none.InitFromPath(Path("b.TXT").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(none.GetCount(), 0);
}

TEST_F(DirItemTest, DBaseTableTakesItsTitleFromItsSideBase) {
  // A folder name with a dot: the side file is the table path without its
  // extension plus ".dbi", not the path cut at its first dot.
  std::filesystem::create_directory(Path("v1.2"));
  WriteFile(Path("v1.2/t.DBF"), 64);
  MakeBase(Path("v1.2/t.dbi"), "表");
  WriteFile(Path("v1.2/u.DBF"), 64);  // without a side base
  CDirItemList list;
  ASSERT_EQ(list.InitFromPath(Path("v1.2/").c_str(), nullptr, nullptr), 1);
  const std::vector<CRow> rows = Rows(list);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].show, "t.DBF(表)");
  EXPECT_EQ(rows[1].name, "t.dbi");
  // The side base is listed as a file in its own right. ".dbi" is not in the extension table, so
  // it is type 7 and shows no title, although its header is valid.
  EXPECT_EQ(rows[1].itemType, 7u);
  // Without a side base the alias stays the file name.
  EXPECT_EQ(rows[2].show, "u.DBF(u.DBF)");
}

TEST_F(DirItemTest, SizeTimeAndAttributeTexts) {
  // POSIX zone texts count westward, so "-8" means eight hours ahead of UTC.
  CFixedZone zone("CST-8");  // UTC+8 all year
  WriteFile(Path("k1000.txt"), 1000);
  WriteFile(Path("k1001.htm"), 1001);
  {
    std::ofstream make(Path("big.exe"));
  }
  // More than 2^32 bytes, so a size cut to 32 bits would show. The text is 5368709120 / 1000 =
  // 5368709, remainder dropped.
  ASSERT_EQ(truncate(Path("big.exe").c_str(), 5368709120LL), 0);  // sparse, 5 GiB
  SetWriteTime(Path("k1000.txt"), 1709219045);                       // 2024-02-29 15:04:05 UTC
  // Eight hours later is 04:30 on the next day, which carries the local date over into a new month
  // and year.
  SetWriteTime(Path("k1001.htm"), 1704054600);                       // 2023-12-31 20:30:00 UTC
  WriteFile(Path("ro.bat"), 1);
  ASSERT_EQ(chmod(Path("ro.bat").c_str(), 0444), 0);
  WriteFile(Path(".dot"), 1);
  std::filesystem::create_directory(Path("sub"));

  struct Case {
    const char* name;
    const char* size;
    const char* time;  // empty: not checked
    // A read-only file is expected to give "R" alone, without the "N" of an ordinary file.
    const char* attrib;
    DWORD type;
  } cases[] = {
      {"k1000.txt", "1000B", "2024-02-29 23:04", "N", 1},
      {"k1001.htm", "1KB", "2024-01-01 04:30", "N", 3},
      {"big.exe", "5368709KB", "", "N", 2},
      {"ro.bat", "1B", "", "R", 2},
      {".dot", "1B", "", "H", 7},
      {"sub", "", "", "D", 0},
  };
  for (const Case& c : cases) {
    const CDirItem item = ItemOf(c.name);
    EXPECT_EQ(item.m_dwItemType, c.type) << c.name;
    EXPECT_STREQ(item.GetSizeStr(), c.size) << c.name;
    if (*c.time) {
      EXPECT_STREQ(item.GetTimeStr(), c.time) << c.name;
    }
    EXPECT_STREQ(item.GetAttribStr(), c.attrib) << c.name;
  }
  const CDirItem big = ItemOf("big.exe");
  EXPECT_EQ(big.m_nSize, 5368709120ULL);
  EXPECT_EQ(ItemOf("sub").m_nSize, 0u);
  // The local FILETIME: (seconds + 8 h) * 10^7 + the 1601-to-1970 offset.
  const CDirItem timed = ItemOf("k1000.txt");
  // (1709219045 + 28800) * 10^7 + 116444736000000000 = 133537214450000000, which is 31091555 *
  // 2^32 + 2543214720.
  EXPECT_EQ(timed.m_time.dwLowDateTime, 2543214720u);
  EXPECT_EQ(timed.m_time.dwHighDateTime, 31091555u);

  CDirItem every;
  every.m_dwItemType = 7;
  // The nine bits that have letters, plus 0x8, 0x200 and 0x400, which have none and must add
  // nothing.
  every.m_nAttributes = 0x1FBF;
  EXPECT_STREQ(every.GetAttribStr(), "ACDHNORST");
  struct Bit {
    ULONGLONG bit;
    const char* letter;
  } bits[] = {{0x20, "A"}, {0x800, "C"}, {0x10, "D"}, {0x2, "H"}, {0x80, "N"},
              {0x1000, "O"}, {0x1, "R"}, {0x4, "S"}, {0x100, "T"}, {0x8, ""}};
  // One bit at a time, which would reveal two letters swapped in the table; the combined value
  // above shows only their order.
  for (const Bit& b : bits) {
    every.m_nAttributes = b.bit;
    EXPECT_STREQ(every.GetAttribStr(), b.letter) << b.bit;
  }

  CDirItem disk;
  disk.m_strName = "C:";
  disk.m_dwItemType = DIRITEM_FIXED;
  disk.m_nSize = DIRITEM_UNKNOWN_SIZE;
  disk.m_nAttributes = DIRITEM_UNKNOWN_SIZE;
  EXPECT_STREQ(disk.GetSizeStr(), "");  // total unknown
  disk.m_nSize = 1610612736;            // 1.5 GiB
  disk.m_nAttributes = DIRITEM_UNKNOWN_SIZE;
  EXPECT_STREQ(disk.GetSizeStr(), "");  // free space unknown
  disk.m_nAttributes = 536870912;       // 512 MiB
  // Disk figures use steps of 1024, unlike file sizes: 1610612736 / 2^30 = 1.50 and 536870912 /
  // 2^20 = 512.00.
  EXPECT_STREQ(disk.GetSizeStr(), "1.50GB(空闲:512.00MB)");
  EXPECT_STREQ(disk.GetTimeStr(), "");
  EXPECT_STREQ(disk.GetAttribStr(), "");
  disk.m_dwItemType = DIRITEM_RESOURCE;
  // Both figures are still set, but only a fixed disk shows them.
  EXPECT_STREQ(disk.GetSizeStr(), "");
}

TEST(DirItemTypes, TextsOfEveryCode) {
  // The index is the type code. Codes 8, 13 and 14 have no constant, and 7 has no text of its own,
  // so all four give the unknown text.
  const char* texts[17] = {"文件夹", "文本文件", "执行文件", "超文本文件", "数据库文件", "数据库文件",
                           "数据库文件", "未知类型", "未知类型", "软盘", "硬盘", "光驱",
                           "网络盘", "未知类型", "未知类型", "资源组", "资源"};
  CDirItem item;
  item.m_strName = "n";
  item.m_strAlias = "a";
  for (DWORD code = 0; code < 17; ++code) {
    item.m_dwItemType = code;
    EXPECT_STREQ(item.GetTypeStr(), texts[code]) << code;
    CString show;
    item.GetShowStr(show);
    // Code 8 is not plain: it has no constant, yet it is shown with its alias like the types above
    // it.
    const bool plain = code <= 3 || code == 7;
    EXPECT_STREQ(show, plain ? "n" : "n(a)") << code;
  }
  item.m_dwItemType = 1000;
  EXPECT_STREQ(item.GetTypeStr(), "未知类型");
}

TEST(DirItemArchive, BothDescriptorsByteExactAndBack) {
  CDirItem item;
  item.m_strName = "ab";
  item.m_dwItemType = 4;
  item.m_strAlias = "图书";  // GBK CD BC CA E9
  // The value needs more than 32 bits, so a size stored as a DWORD would change the bytes.
  item.m_nSize = 0x0000000123456789ULL;
  item.m_nAttributes = 0x80;
  item.m_time = {0x11223344, 0x55667788};
  const std::vector<BYTE> bytes = qeltest::Store([&](CArchive& ar) { item.Serialize(ar); });
  // In order: name (1 + 2 bytes), type (4), alias (1 + 4), size (8), attributes (8), low and high
  // time (4 + 4), 36 bytes together.
  EXPECT_EQ(bytes, Bytes({2, 0x61, 0x62, 4, 0, 0, 0, 4, 0xCD, 0xBC, 0xCA, 0xE9,
                          0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0,
                          0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
  CDirItem back;
  qeltest::Load(bytes, [&](CArchive& ar) { back.Serialize(ar); }, 3);
  EXPECT_EQ(back.m_strName, item.m_strName);
  EXPECT_EQ(back.m_strAlias, item.m_strAlias);
  EXPECT_EQ(back.m_dwItemType, 4u);
  EXPECT_EQ(back.m_nSize, item.m_nSize);
  EXPECT_EQ(back.m_nAttributes, item.m_nAttributes);
  EXPECT_EQ(back.m_time.dwLowDateTime, 0x11223344u);
  EXPECT_EQ(back.m_time.dwHighDateTime, 0x55667788u);
  const CDirItem copy(back);
  CDirItem assigned;
  assigned = copy;
  EXPECT_EQ(assigned.m_nSize, item.m_nSize);
  EXPECT_EQ(assigned.m_strAlias, item.m_strAlias);

  // A name of 300 bytes takes the 3-byte prefix FF 2C 01.
  item.m_strName = std::string(300, 'n').c_str();
  const std::vector<BYTE> longer = qeltest::Store([&](CArchive& ar) { item.Serialize(ar); });
  // The length 300 is 0x012C, stored low byte first after the FF marker.
  EXPECT_EQ(std::vector<BYTE>(longer.begin(), longer.begin() + 4), Bytes({0xFF, 0x2C, 0x01, 'n'}));
  // Takes off the old prefix and two name bytes, then adds the 3-byte prefix and 300 bytes: 36 - 3
  // + 3 + 300 = 336.
  EXPECT_EQ(longer.size(), bytes.size() - 3 + 3 + 300);

  CDriveItem drive;
  drive.m_cLetter = 'C';
  drive.m_dwItemType = 10;
  drive.m_strName = "数据";  // GBK CA FD BE DD
  const std::vector<BYTE> driveBytes = qeltest::Store([&](CArchive& ar) { drive.Serialize(ar); });
  EXPECT_EQ(driveBytes, Bytes({0x43, 10, 0, 0, 0, 4, 0xCA, 0xFD, 0xBE, 0xDD}));
  // Letter and type only, 1 + 4; the name is not counted, although the archive form above takes 10
  // bytes.
  EXPECT_EQ(drive.GetSize(), 5);
  CDriveItem driveBack;
  qeltest::Load(driveBytes, [&](CArchive& ar) { driveBack.Serialize(ar); });
  EXPECT_EQ(driveBack.m_cLetter, 'C');
  EXPECT_EQ(driveBack.m_dwItemType, 10u);
  EXPECT_EQ(driveBack.m_strName, drive.m_strName);

  // Cut anywhere, loading throws the archive's exception.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    CDirItem partial;
    EXPECT_THROW(qeltest::Load(std::vector<BYTE>(bytes.begin(), bytes.begin() + (long)cut),
                               [&](CArchive& ar) { partial.Serialize(ar); }),
                 CArchiveException)
        << cut;
  }
}

TEST(DirItemList, StringListsAndOwnership) {
  CStringList strings;
  strings.AddTail("x");
  strings.AddTail("y");
  CDirItemList list;
  EXPECT_EQ(list.InitFromStringList(strings, DIRITEM_RESGROUP), 2);
  strings.AddTail("z");  // a last string without its partner
  // "x" with its partner "y" makes one item and "z" alone another; with the two already in the
  // list the count is 4.
  EXPECT_EQ(list.InitFromResourceList(strings), 4);
  CObList drives;
  CDriveItem drive;
  // The drive lives on the stack. A plain CObList does not delete what it points to, so this is
  // allowed.
  drives.AddTail(&drive);
  EXPECT_EQ(list.InitFromDriveItemList(drives), 5);
  const std::vector<CRow> rows = Rows(list);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].name, "y");
  EXPECT_EQ(rows[1].name, "x");
  EXPECT_EQ(rows[1].itemType, 15u);
  EXPECT_EQ(rows[2].name, "x");
  EXPECT_EQ(rows[2].alias, "x");
  EXPECT_EQ(rows[2].itemType, 16u);
  EXPECT_EQ(rows[3].name, "z");
  EXPECT_EQ(rows[4].name, "");  // a drive item gives nothing to the folder item
  EXPECT_EQ(rows[4].itemType, 0u);
  // Rows has walked the list to its end, and asking again still gives null.
  EXPECT_EQ(list.GetNextItem(), nullptr);

  // A list that does not own its items leaves them alone.
  CDirItem kept;
  {
    CDirItemList borrowed(0);
    // kept is a local object, so a list that deleted it on leaving the scope would corrupt memory;
    // the write below uses it after the list has gone.
    borrowed.AddTail(&kept);
  }
  kept.m_strName = "still here";
  list.Release();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.InitIterator(), nullptr);
}

TEST_F(DirItemTest, DriveMapListsItsDrives) {
  for (const char* d : {"c", "d", "e", "n"}) std::filesystem::create_directory(Path(d));
  const std::string ini = Path("qel.ini");
  {
    std::ofstream out(ini);
    // Sections stand in the order C, E, d, N, one with a small letter, while the expected rows run
    // C, D, E, N with capital letters.
    out << "[Drive C]\nFolder=" << Path("c") << "\nKind=10\nLabel=数据\n"
        << "[Drive E]\nFolder=" << Path("e") << "\nKind=11\n"
        << "[drive d]\nFolder=" << Path("d") << "\nKind=9\n"
        << "[Drive N]\nFolder=" << Path("n") << "\nKind=12\nLabel=ignored\n"
        << "[Drive F]\nFolder=" << Path("c") << "\nKind=13\n"    // not a drive kind
        << "[Drive G]\nFolder=" << Path("gone") << "\nKind=10\n"  // no such folder
        << "[Drive H]\nKind=10\n";
  }
  const std::vector<CDriveMapEntry> map = ReadDriveMap(ini.c_str());
  // Of seven sections four remain: F has an unaccepted kind, G names a folder that does not exist
  // and H names none.
  ASSERT_EQ(map.size(), 4u);
  EXPECT_EQ(map[0].m_strFolder, Path("c").c_str());

  CDirItemList list;
  ASSERT_EQ(list.InitFromDriveMap(ini.c_str()), 1);
  const std::vector<CRow> rows = Rows(list);
  // Only the fixed disk takes its label as alias; the label given for N gives way to the text of
  // its kind.
  const std::vector<CRow> want = {
      {"C:", "数据", "C:(数据)", "硬盘", 10},
      {"D:", "软盘", "D:(软盘)", "软盘", 9},
      {"E:", "光驱", "E:(光驱)", "光驱", 11},
      {"N:", "网络盘", "N:(网络盘)", "网络盘", 12},
  };
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i].name, want[i].name);
    EXPECT_EQ(rows[i].alias, want[i].alias);
    EXPECT_EQ(rows[i].show, want[i].show);
    EXPECT_EQ(rows[i].type, want[i].type);
    EXPECT_EQ(rows[i].itemType, want[i].itemType);
  }
  list.InitIterator();
  const CDirItem* fixed = list.GetNextItem();
  EXPECT_EQ(fixed->m_nSize, DIRITEM_UNKNOWN_SIZE);
  EXPECT_EQ(fixed->m_nAttributes, DIRITEM_UNKNOWN_SIZE);
  EXPECT_STREQ(fixed->GetSizeStr(), "");
  const CDirItem* floppy = list.GetNextItem();
  // Only fixed disks get the unknown marker; a removable drive keeps the 0 from the constructor.
  EXPECT_EQ(floppy->m_nSize, 0u);

  // Without a map nothing is listed, and the listing still succeeds.
  CDirItemList empty;
  EXPECT_EQ(empty.InitFromDriveMap(Path("none.ini").c_str()), 1);
  EXPECT_EQ(empty.GetCount(), 0);
  // This path reads the profile named by GetDriveMapProfile, not one made here, so only the return
  // value is checked and not the number of drives.
  EXPECT_EQ(empty.InitFromPath("--DRV--", nullptr, nullptr), 1);
}
