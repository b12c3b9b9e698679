// Rights letters, management records, the resource list, record sets as
// directory items and the login state with its file form.
#include "dbman/manager/manrecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbcore/record/recordtest.h"
#include "dbcore/service/diritem.h"
#include "dbman/manager/usermanage.h"
#include "platform/testvecfile.h"

using qeltest::Append;
using qeltest::Bytes;

namespace {

// Lays out management records by hand from name and value pairs and compares the rights set,
// record accessors, resource list, record sets and login state with worked-out results. Build
// gives the records their fields and values. For the login file a second path exists: Holder,
// RecordHead and the byte helpers compose the expected archive without the serialising code, so a
// change of the stored form shows as a byte difference. The fixture's Fill supplies one login,
// with two resources, that the file and path tests share.
std::vector<BYTE> LE32(DWORD v) { return Bytes({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)}); }
std::vector<BYTE> LE16(WORD v) { return Bytes({v & 0xFF, v >> 8}); }
std::vector<BYTE> Raw(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }
std::vector<BYTE> Cat(std::initializer_list<std::vector<BYTE>> parts) {
  std::vector<BYTE> out;
  for (const auto& part : parts) Append(out, part);
  return out;
}
// An archive string shorter than 255 bytes.
std::vector<BYTE> Str(const std::string& text) { return Cat({Bytes({static_cast<int>(text.size())}), Raw(text)}); }

// A null value and a field left out of the list are different states: the first gives a holder
// without a value, the second no holder, though FieldText returns null for both.
struct FieldSpec {
  const char* name;
  const char* value;  // null: no value
};

// A record laid out with text fields of width 20, numbered from 1, set
// from the values given.
void Build(CRecBase& record, std::initializer_list<FieldSpec> fields) {
  const int count = static_cast<int>(fields.size());
  CRDField* holders = new CRDField[count];
  int i = 0;
  for (const FieldSpec& f : fields) {
    recordtest::Describe(holders[i].Info(), 'C', RDFIELD_NOWIDTH, 0, nullptr, 20, 0, static_cast<WORD>(i + 1),
                         f.name);
    ++i;
  }
  record.Init(nullptr, holders, count, 0);
  // Counting restarts and rises before use, so the numbers match those given in the first loop. A
  // field with a null value still takes its number: in {a, null}, {b, "x"} the text goes to field
  // 2.
  i = 0;
  for (const FieldSpec& f : fields) {
    ++i;
    if (f.value) record.ModifyFieldStringByOrder(static_cast<WORD>(i), const_cast<char*>(f.value),
                                                 static_cast<DWORD>(strlen(f.value)));
  }
}

// The archive forms worked out from the record layout: a text holder of
// width 20 without environment, holding one value.
std::vector<BYTE> Holder(const std::string& name, WORD no, const char* value, WORD flags) {
  // Null and "" give the same bytes here, a content length of 0 with no content. For "zhang" the
  // length is 05 00 00 00, and the five bytes come last, after one more 32-bit zero.
  const std::string content = value ? value : "";
  return Cat({Bytes({'C'}), Str(name), LE32(0), LE16(no), LE32(0xFFFFFFFF), LE32(20), Bytes({0}), LE32(0), LE32(0),
              LE32(1), LE32(1), LE16(flags), LE32(0), LE32(0), LE32(static_cast<DWORD>(content.size())), LE32(0),
              Raw(content)});
}
// 14 bytes in front of the holders: the 16-bit holder count and three 32-bit numbers. None of them
// depends on the size of the values.
std::vector<BYTE> RecordHead(WORD holders) { return Cat({LE16(holders), LE32(0), LE32(1), LE32(0)}); }

TEST(DBRightTest, LetterSets) {
  struct Case {
    const char* set;
    const char* demand;
    int held;
  } cases[] = {
      {"", "", 1},        {"", "   ", 1},     {"rwd", " \t", 1},  {"rwd", "rw", 1},     {"Rw", "rw", 0},
      {"rwd", "D", 0},    {"rwd", nullptr, 1}, {"rwd", " w ", 1}, {DBRIGHT_ALL, "X", 1}, {"", "r", 0},
      {"r\xB0w", "\xB0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.set) + " / " + (c.demand ? c.demand : "(null)"));
    EXPECT_EQ(CDBRight(c.set).Contain(c.demand), c.held);
  }

  CDBRight kept("rwd");
  // The result follows the operand, not the set: d is held, x is not, d is held again, which
  // leaves "dd" with its duplicate.
  kept &= "dxd";
  EXPECT_STREQ(kept, "dd");
  kept &= nullptr;
  EXPECT_TRUE(kept.IsEmpty());

  CDBRight joined("rw");
  // The test for a letter sees those just added: the first d is appended, the second is then
  // already held, and X follows.
  joined |= "ddX";
  EXPECT_STREQ(joined, "rwdX");
  joined |= nullptr;
  EXPECT_STREQ(joined, "rwdX");

  CDBRight appended("rw");
  appended | "wr";
  EXPECT_STREQ(appended, "rwwr");
  appended.Add(2, "a", "aa");
  EXPECT_STREQ(appended, "rwwraaa");
  appended.Add(0, "z");
  appended.Add(-1);
  EXPECT_STREQ(appended, "rwwraaa");
  CDBRight copy(appended);
  copy = "x";
  EXPECT_STREQ(copy, "x");
  EXPECT_STREQ(appended, "rwwraaa");
}

TEST(ManRecordTest, FieldsValuesAndRights) {
  CManRecord none;
  EXPECT_TRUE(none.IsNull());
  // A record without fields stands for unrestricted rights. The last test shows a login without
  // user control leaving m_user in this state.
  EXPECT_EQ(none.ContainRight("X"), 1);
  EXPECT_EQ(none.GetValue("操作权限"), nullptr);
  none.SetValue("操作权限", "r");  // no field: nothing happens
  EXPECT_TRUE(none.IsNull());

  CManRecord noValue;
  Build(noValue, {{"操作权限", nullptr}});
  EXPECT_FALSE(noValue.IsNull());
  // Once the field exists, a missing value means no rights at all, the reverse of the record
  // without fields.
  EXPECT_EQ(noValue.ContainRight("X"), 0);
  EXPECT_EQ(noValue.ContainRight(" "), 1);

  CUser user;
  Build(user, {{"用户帐号", "li"}, {"操作权限", "rw"}});
  EXPECT_STREQ(user.ID(), "li");
  EXPECT_EQ(user.Password(), nullptr);
  EXPECT_EQ(user.UserPassword(), nullptr);
  EXPECT_EQ(user.UserDir(), nullptr);
  EXPECT_EQ(user.ContainRight("wr"), 1);
  EXPECT_EQ(user.ContainRight("rwd"), 0);
  user.SetValue("操作权限", "rwd");
  EXPECT_EQ(user.ContainRight("rwd"), 1);
  EXPECT_STREQ(user.GetValue("操作权限"), "rwd");

  CUser copy;
  copy = user;
  EXPECT_STREQ(copy.ID(), "li");
  EXPECT_STREQ(copy.Rights(), "rwd");

  CRight right;
  Build(right, {{"用户组别", "g"}, {"资源组别", "R"}, {"操作权限", "N"}});
  EXPECT_STREQ(right.Group(), "g");
  EXPECT_STREQ(right.RGroup(), "R");
  EXPECT_STREQ(right.UserResRight()->GetFirstValue()->AsString(), "N");
  EXPECT_EQ(right.EnCountWay(), nullptr);
}

TEST(ManRecordTest, ResourcePathsAndFileNames) {
  struct Case {
    const char* group;
    const char* name;
    const char* path;
    const char* filter;
    int isGroup;
    const char* madePath;  // from "keep"
    const char* fileName;
  } cases[] = {
      {"G", "R", "/srv/data", nullptr, 0, "/G/R\\", "/srv/data\\*.*"},
      {"G", "R", "/srv/data\\", "t.qef", 0, "/G/R\\", "/srv/data\\t.qef"},
      {"G", nullptr, "d", "*.dbf", 0, "keep", "d\\*.dbf"},
      {nullptr, "R", nullptr, nullptr, 1, "keep", "\\*.*"},
  };
  // In row one the folder lacks a closing "\", so one is added, and "*.*" stands in for the absent
  // file name. Row two ends with "\" already and gets no second one. Row four has no path, which
  // leaves just "\*.*".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    CResource res;
    Build(res, {{"资源组别", c.group}, {"资源名称", c.name}, {"文件路径", c.path}, {"文件名称", c.filter}});
    EXPECT_EQ(res.IsGroup(), c.isGroup);
    // "keep" tells an untouched text from an emptied one: rows three and four lack a name or a
    // group, so MakePath must leave it.
    CString text = "keep";
    res.MakePath(text);
    EXPECT_STREQ(text, c.madePath);
    res.MakeFileName(text);
    EXPECT_STREQ(text, c.fileName);
  }
  CResource bare;
  Build(bare, {{"资源名称", "R"}});
  EXPECT_EQ(bare.IsGroup(), 1);
}

TEST(ResourceListTest, SortedByNameOnce) {
  CResourceList list;
  CResource b, a, b2, unnamed;
  Build(b, {{"资源名称", "b"}, {"文件路径", "/one"}});
  Build(a, {{"资源名称", "a"}});
  Build(b2, {{"资源名称", "b"}, {"文件路径", "/two"}});
  Build(unnamed, {{"资源名称", nullptr}});
  POSITION first = list.AddResource(&b);
  list.AddResource(&a);
  // The second "b" returns the position of the first and is dropped: the list keeps "/one", so
  // adding is no way to update a record.
  EXPECT_EQ(list.AddResource(&b2), first);
  ASSERT_EQ(list.GetCount(), 2);
  POSITION pos = list.InitHead();
  EXPECT_STREQ(list.GetNextRes(pos)->Name(), "a");
  CResource* kept = list.GetNextRes(pos);
  EXPECT_STREQ(kept->Path(), "/one");
  EXPECT_EQ(pos, nullptr);
  EXPECT_NE(kept, &b);  // a copy

  // Names compare as unsigned bytes with their case.
  CResource upper, high;
  Build(upper, {{"资源名称", "B"}});
  Build(high, {{"资源名称", "\xB0\xA1"}});
  list.AddResource(&high);
  list.AddResource(&upper);
  list.AddResource(&unnamed);
  std::vector<std::string> names;
  for (POSITION p = list.InitHead(); p;) {
    const char* name = list.GetNextRes(p)->Name();
    names.push_back(name ? name : "");
  }
  // In hex the first bytes run: none, 42, 61, 62, B0. As signed chars B0 would be negative and
  // come before "B".
  EXPECT_EQ(names, (std::vector<std::string>{"", "B", "a", "b", "\xB0\xA1"}));

  POSITION at = nullptr;
  EXPECT_EQ(list.SearchResource("b", at), 1);
  EXPECT_STREQ(static_cast<CResource*>(list.GetAt(at))->Name(), "b");
  // "ab" falls between "a" and "b", so the position returned is that of "b", the record a new "ab"
  // would go before.
  EXPECT_EQ(list.SearchResource("ab", at), 0);
  EXPECT_STREQ(static_cast<CResource*>(list.GetAt(at))->Name(), "b");
  EXPECT_EQ(list.SearchResource("\xB1", at), 0);
  EXPECT_EQ(at, nullptr);
  EXPECT_EQ(list.SearchResource("c"), nullptr);
  EXPECT_STREQ(list.SearchResource("a")->Name(), "a");
}

TEST(RecordSetTest, DirectoryItems) {
  CMoreResource resources(nullptr);
  ASSERT_TRUE(resources.Malloc(4));
  Build(resources[0], {{"资源名称", "grp"}, {"资源描述", "a group"}, {"文件路径", nullptr}, {"操作权限", nullptr}});
  Build(resources[1], {{"资源名称", "ro"}, {"资源描述", "read"}, {"文件路径", "/r"}, {"操作权限", "r"}});
  Build(resources[2], {{"资源名称", "rw"}, {"资源描述", nullptr}, {"文件路径", "/w"}, {"操作权限", "rw"}});
  // resources[3] stays without fields and is skipped.
  resources.SetTrueCount(4);
  EXPECT_STREQ(resources.GetAt(1)->Name(), "ro");

  struct Case {
    const char* letters;
    std::vector<std::string> items;  // type:name:alias
  } cases[] = {
      {nullptr, {"15:grp:a group", "16:ro:read", "16:rw:"}},
      {"w", {"15:grp:a group", "16:rw:"}},
      {"x", {"15:grp:a group"}},
  };
  // Letter "w" passes "rw" and drops "ro"; "x" drops both. The group stays in each row though it
  // has no rights value, since letters are not tested on groups.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters ? c.letters : "(null)");
    CDirItemList list;
    resources.ExportToDirList(list, c.letters);
    std::vector<std::string> got;
    for (POSITION p = list.GetHeadPosition(); p;) {
      CDirItem* item = static_cast<CDirItem*>(list.GetNext(p));
      got.push_back(std::to_string(item->m_dwItemType) + ":" + std::string(item->m_strName) + ":" +
                    std::string(item->m_strAlias));
    }
    EXPECT_EQ(got, c.items);
  }

  CMoreRight rights(nullptr);
  ASSERT_TRUE(rights.Malloc(3));
  Build(rights[0], {{"资源组别", "G1"}, {"操作权限", "rN"}});
  Build(rights[1], {{"资源组别", "G2"}, {"操作权限", "r"}});
  // The count covers the third record, which was not laid out; both exports below must pass over
  // it.
  rights.SetTrueCount(3);
  CDirItemList all, withN;
  rights.ExportToDirList(all, nullptr);
  rights.ExportToDirList(withN, "N");
  ASSERT_EQ(all.GetCount(), 2);
  ASSERT_EQ(withN.GetCount(), 1);
  CDirItem* item = static_cast<CDirItem*>(withN.GetHead());
  EXPECT_EQ(item->m_dwItemType, 15u);
  EXPECT_STREQ(item->m_strName, "G1");
  EXPECT_STREQ(item->m_strAlias, "G1");
}

class UserInfoTest : public recordtest::TempFolderTest {
 protected:
  void Fill(CUserInfo& info) {
    info.m_strServer = "h:1";
    info.m_nPort = 7;
    Build(info.m_user, {{"用户帐号", "zhang"}, {"密码", "SECRET"}});
    Build(info.m_group, {{"用户组别", "g1"}});
    // b goes in before a, so the saved order shows the sorting. The list holds copies, which lets
    // these locals end with Fill.
    CResource b, a;
    Build(b, {{"资源名称", "b"}, {"文件路径", "/d/b"}});
    Build(a, {{"资源名称", "a"}, {"文件路径", "/d/a\\"}, {"文件名称", "x.qef"}});
    info.m_resources.AddResource(&b);
    info.m_resources.AddResource(&a);
  }
  static std::vector<BYTE> ReadAll(const CString& path) {
    std::ifstream in(static_cast<const char*>(path), std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(UserInfoTest, FileFormWithoutPassword) {
  CUserInfo info;
  Fill(info);
  CString path = std::string(Path("state.usr")).c_str();
  ASSERT_EQ(info.SaveFile(path), 1);
  const WORD M = RDVALUE_MODIFY;
  // The file has no header of its own: server, port, user, group, a resource count of 2, then the
  // resources. "a" comes before "b" by name although it was added second. The password holder
  // keeps its place as field 2 with a content length of 0.
  const std::vector<BYTE> expected =
      Cat({Str("h:1"), LE32(7),
           RecordHead(2), Holder("用户帐号", 1, "zhang", M), Holder("密码", 2, nullptr, M),
           RecordHead(1), Holder("用户组别", 1, "g1", M),
           LE32(2),
           RecordHead(3), Holder("资源名称", 1, "a", M), Holder("文件路径", 2, "/d/a\\", M),
           Holder("文件名称", 3, "x.qef", M),
           RecordHead(2), Holder("资源名称", 1, "b", M), Holder("文件路径", 2, "/d/b", M)});
  EXPECT_EQ(ReadAll(path), expected);
  EXPECT_STREQ(info.m_user.Password(), "SECRET");  // the object keeps it

  CUserInfo back;
  ASSERT_EQ(back.LoadFromFile(path), 1);
  EXPECT_TRUE(back.IsRemote());
  EXPECT_STREQ(back.m_strServer, "h:1");
  EXPECT_EQ(back.m_nPort, 7u);
  EXPECT_STREQ(back.m_user.ID(), "zhang");
  ASSERT_NE(back.m_user.UserPassword(), nullptr);
  EXPECT_EQ(back.m_user.Password(), nullptr);
  EXPECT_STREQ(back.m_group.Group(), "g1");
  ASSERT_EQ(back.m_resources.GetCount(), 2);
  EXPECT_STREQ(back.m_resources.SearchResource("a")->Filter(), "x.qef");
  EXPECT_STREQ(back.m_resources.SearchResource("b")->Path(), "/d/b");

  // A password value another writer stored is taken.
  std::vector<BYTE> withPassword = expected;
  // Only this holder has to be exchanged, as no length in front of it counts the bytes behind it.
  // The two forms differ in the content length, 0 against 2, and in the two bytes "PW".
  const std::vector<BYTE> empty = Holder("密码", 2, nullptr, M);
  const std::vector<BYTE> filled = Holder("密码", 2, "PW", M);
  auto at = std::search(withPassword.begin(), withPassword.end(), empty.begin(), empty.end());
  ASSERT_NE(at, withPassword.end());
  at = withPassword.erase(at, at + static_cast<long>(empty.size()));
  withPassword.insert(at, filled.begin(), filled.end());
  const std::string other = Path("other.usr");
  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // the load below.
  std::ofstream(other, std::ios::binary).write(reinterpret_cast<const char*>(withPassword.data()),
                                               static_cast<std::streamsize>(withPassword.size()));
  CUserInfo loaded;
  ASSERT_EQ(loaded.LoadFromFile(other.c_str()), 1);
  EXPECT_STREQ(loaded.m_user.Password(), "PW");
}

TEST_F(UserInfoTest, FileFailuresAndTemporaryPath) {
  CUserInfo info;
  Fill(info);
  CString path;
  ASSERT_EQ(info.SaveFile(path), 1);
  EXPECT_FALSE(path.IsEmpty());
  EXPECT_EQ(std::string(path).rfind(m_dir.string(), 0), 0u) << static_cast<const char*>(path);
  const std::vector<BYTE> whole = ReadAll(path);

  CUserInfo missing;
  EXPECT_EQ(missing.LoadFromFile(Path("none.usr").c_str()), 0);
  EXPECT_EQ(missing.LoadFromFile(nullptr), 0);
  // Every cut of the file is refused, never a crash.
  for (size_t cut = 0; cut < whole.size(); cut += 7) {
    const std::string part = Path("cut.usr");
    std::ofstream(part, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(cut));
    // A refused load may leave the object partly filled, so each cut gets a new one.
    CUserInfo partial;
    EXPECT_EQ(partial.LoadFromFile(part.c_str()), 0) << cut;
  }
  CString badFolder = std::string(Path("no/such/folder/x.usr")).c_str();
  EXPECT_EQ(info.SaveFile(badFolder), 0);
}

TEST_F(UserInfoTest, ResourcePathsOfTheLogin) {
  CUserInfo info;
  Fill(info);
  struct Case {
    const char* path;
    int result;
    const char* resource;  // name found, or null
    const char* filePart;
  } cases[] = {
      {"/G/b\\sub\\t.qef", 1, "b", "/d/b\\sub\\t.qef"},
      {"/G/a\\t.qef", 1, "a", "/d/a\\t.qef"},
      {"/G/a\\", 1, "a", "/d/a\\x.qef"},
      {"/G/b\\", 1, "b", "/d/b\\*.*"},
      {"/G/b", 1, nullptr, "keep"},  // no "\" after the name: no resource named
      {"/G/c\\t.qef", 0, nullptr, "keep"},
      {"plain/t.qef", 1, nullptr, "keep"},
  };
  // For "/G/b\sub\t.qef" the name is b, and "sub\t.qef" is joined to "/d/b". With nothing after
  // the "\", the record's own file name follows, x.qef for a, or "*.*" for b, which has none. The
  // G plays no part in the match: neither record has a group field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CResource found;
    CString file = "keep";
    EXPECT_EQ(info.SpliteResourcePath(c.path, found, file), c.result);
    EXPECT_STREQ(file, c.filePart);
    if (c.resource)
      EXPECT_STREQ(found.Name(), c.resource);
    else
      EXPECT_TRUE(found.IsNull());
  }
}

TEST(UserInfoLoginTest, LocalLoginWithoutUserControl) {
  CUserManage manager;
  // The global manager is swapped for a local one and must be put back before that local ends. The
  // checks are EXPECT, which go on after a failure, so the restoring line is still reached.
  CUserManage* saved = g_pUserMan;
  g_pUserMan = &manager;
  CUserInfo info;
  // Set to 9 so that the 0 checked below must come from Login and not from the member's default.
  info.m_nPort = 9;
  EXPECT_EQ(info.Login(nullptr, "anyone", "any"), DBERROR_NULL);
  EXPECT_EQ(info.m_nPort, 0u);
  EXPECT_TRUE(info.m_user.IsNull());
  EXPECT_EQ(info.m_resources.GetCount(), 0);
  g_pUserMan = saved;
}

}  // namespace
