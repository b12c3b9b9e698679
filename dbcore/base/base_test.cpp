// The abstract base: the order of its virtual operations, the factories,
// the names of side files, open modes and the defaults that answer 51.
#include "dbcore/base/base.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbcore/base/textparam.h"
#include "dbcore/storage/qbase.h"

// Reaches the protected slots for the slot-order test.
class CBaseTestAccess {
 public:
  // The vtable index of a virtual member function (g++ represents a pointer
  // to a virtual member as 1 + its byte offset in the vtable).
  template <class F>
  static long Slot(F f) {
    // The two words g++ keeps in a pointer to member function: ptr holds a code address or the
    // tagged vtable offset, adj the correction applied to the object pointer.
    struct {
      uintptr_t ptr;
      ptrdiff_t adj;
    } rep;
    // The copy below reads sizeof rep bytes out of f, so a compiler with another layout has to
    // fail here, at build time, and not yield false indexes.
    static_assert(sizeof(f) == sizeof(rep), "pointer to member layout");
    memcpy(&rep, &f, sizeof rep);
    // An odd value marks a virtual member: with 8-byte pointers a stored 17 gives (17 - 1) / 8 =
    // index 2. An even value is a plain code address and gives -1, so an operation that is no
    // longer virtual cannot match its expected index.
    return (rep.ptr & 1) ? static_cast<long>((rep.ptr - 1) / sizeof(void*)) : -1;
  }

  // Position in this list is the expectation itself: entry i must sit i places after the platform
  // object's last entry. A virtual operation added to or moved in the base must be entered here at
  // the same place, or the entries after it no longer match.
  static std::vector<long> Slots() {
    using B = CBase;
    // Overloaded names need the static_cast, because the address of an overloaded member has no
    // single type from which the template could deduce F.
    return {
        Slot(&B::ResultFileName), Slot(&B::SrcResultFileName), Slot(&B::FullName), Slot(&B::Title),
        Slot(&B::SetFieldType), Slot(&B::AddFieldByOrder), Slot(&B::ModifyFieldByOrder),
        Slot(&B::DeleteFieldByOrder), Slot(&B::ConvertOrderToNo), Slot(&B::LoadRecByOrderTo),
        Slot(&B::LoadFullRecByOrderTo), Slot(&B::LoadRecByNoTo), Slot(&B::LoadFullRecByNoTo),
        Slot(&B::ModifyRecordByOrder), Slot(&B::ModifyRecordByNo), Slot(&B::AddRecordByOrder),
        Slot(&B::DeleteRecordByNo), Slot(&B::DeleteRecordByOrder),
        Slot(static_cast<DBERROR (B::*)(CRange*, DWORD, DWORD, DWORD)>(&B::UndeleteRec)),
        Slot(&B::CreateFieldIndexByNo), Slot(&B::DeleteFieldIndexByNo), Slot(&B::CreateLevelIndexByNo),
        Slot(&B::DeleteLevelIndexEx), Slot(&B::CreateCodeIndexByNo), Slot(&B::DeleteCodeIndexByNo),
        Slot(static_cast<DBERROR (B::*)(INDEX_INFO&)>(&B::GetLevelIndexInfo)), Slot(&B::IsQuery), Slot(&B::IsAutoQuery), Slot(&B::SetTitle),
        Slot(&B::GetDbType), Slot(&B::GetFullPath), Slot(&B::GetTitle), Slot(&B::GetComputer),
        Slot(&B::GetTotalRec), Slot(&B::GetTotalHitNum), Slot(&B::GetHitNumCount), Slot(&B::SetRecCount),
        Slot(&B::Create), Slot(&B::Open), Slot(&B::ConvertDBData), Slot(&B::ReOpen), Slot(&B::Save),
        Slot(&B::IsClosed), Slot(&B::IsOpened), Slot(&B::Close), Slot(&B::OnPreClose), Slot(&B::Delete),
        Slot(&B::DeleteHelper), Slot(&B::Clear), Slot(&B::Pack), Slot(&B::SaveAs),
        Slot(&B::SaveAsWithTextIndex), Slot(&B::GetDBInfo), Slot(&B::SaveSetting),
        Slot(static_cast<void (B::*)(CArchive&, DWORD)>(&B::Serialize)), Slot(&B::SaveAllCache),
        Slot(&B::Flush), Slot(&B::FlushFile), Slot(&B::WriteDBHead), Slot(&B::SetSortType),
        Slot(&B::Import), Slot(&B::Export), Slot(&B::NewFrom), Slot(&B::DupRec), Slot(&B::CopyRec),
        Slot(&B::MoveRec), Slot(&B::OverwriteRec), Slot(&B::DupRecField), Slot(&B::AddRecordUnique),
        Slot(&B::ModifyRecordUnique),
        Slot(static_cast<DBERROR (B::*)(CRange*, DWORD&, CMoreRecord*, DWORD, CLongAction*)>(&B::LoadRecs)),
        Slot(static_cast<DBERROR (B::*)(const char*, CMoreRecord&, const char*, DWORD)>(&B::LoadRecs)),
        Slot(&B::ModifyRecs),
        Slot(static_cast<DBERROR (B::*)(CRange*, DWORD&, DWORD, CMoreRecord*, CLongAction*)>(&B::DeleteRecs)),
        Slot(static_cast<DBERROR (B::*)(const char*, DWORD&, DWORD)>(&B::DeleteRecs)),
        Slot(&B::ModifyAddRecs), Slot(&B::AddRecords), Slot(&B::DeEn_CryptByNo), Slot(&B::DeEn_CompressByNo),
        Slot(&B::InitDBInfo), Slot(&B::ReadDBInfo), Slot(&B::FreeAll), Slot(&B::SaveHelper),
        Slot(&B::ReadRecord), Slot(&B::ModifyRecord), Slot(&B::DeleteRecord), Slot(&B::RemoveRecord),
        Slot(&B::AppendRecord), Slot(&B::UndelRec), Slot(&B::CopyDBFile), Slot(&B::GetTempDBName),
        Slot(&B::Search), Slot(&B::RealBase),
        Slot(static_cast<DBERROR (B::*)(WORD, const char*, CString&)>(&B::UserCodeToString)),
        Slot(static_cast<DBERROR (B::*)(WORD, const char*, CString&)>(&B::StringToUserCode)),
        Slot(&B::ConvertCodeContent), Slot(&B::GetRecordIndexItem), Slot(&B::GetWordHeadInfo),
        Slot(&B::GetSomeWords), Slot(&B::GetSearchTerm), Slot(&B::GetSearchExp), Slot(&B::GetSearchFields),
        Slot(&B::SetTextIndexParam), Slot(&B::CreateFullTextIndexByNo), Slot(&B::DeleteTextIndex),
        Slot(&B::CompleteTextIndex), Slot(&B::OptimizeTextIndex), Slot(&B::GetFieldIndexInfo),
        Slot(&B::GetCodeIndexInfo),
        Slot(static_cast<DBERROR (B::*)(int, DWORD, DWORD&, CPtrList&)>(&B::GetSortItem)),
        Slot(static_cast<DBERROR (B::*)(WORD, CPtrList&)>(&B::StartFieldSort)),
        Slot(static_cast<DBERROR (B::*)(WORD, CPtrList&, int)>(&B::StartCodeSort)),
        Slot(static_cast<DBERROR (B::*)(CPtrList&, int)>(&B::StartLevelSort)), Slot(&B::GetTextBaseParam), Slot(&B::SaveTextBaseParam),
        Slot(&B::SetTextBaseParam), Slot(&B::CheckDBConsistency), Slot(&B::GetTableCount),
        Slot(&B::GetSearchedTableCount), Slot(&B::IsSearchEnd), Slot(&B::GetTableIndex),
        Slot(&B::Split2MultiValues), Slot(&B::MergeMultiValues), Slot(&B::FormSortFields),
        Slot(&B::SortRecordset), Slot(&B::GetSortNo), Slot(&B::GetSortKeySize),
        Slot(&B::GetExtFullPathByName), Slot(&B::GetExtFullPathByOrder),
    };
  }

  // Goes through the virtual call, so the override of the object's own class answers. The null
  // pointer and the zeros are mere fillers, enough for the inherited default that the test below
  // reaches through CBareBase.
  static DBERROR Read(CBase& base) { return base.ReadRecord(1, nullptr, 0); }
};

namespace {

// Compiled callers reach a virtual member by its index, so inserting or reordering declarations
// makes a caller that was not rebuilt run another operation. The expected indexes are counted from
// Dump, so no absolute index is written down.
TEST(BaseSlots, VirtualOperationsFollowTheSharedOrder) {
  // Slots 5 to 133 come right after the platform object's entries, which
  // g++ lays out as: two destructor entries, GetRuntimeClass, Serialize,
  // AssertValid, Dump.
  const long first = CBaseTestAccess::Slot(&CObject::Dump) + 1;
  // Confirms the assumed layout before it is relied on: with two destructor entries at 0 and 1,
  // GetRuntimeClass is at 2, Dump at 5 and first is 6, and 6 - 4 = 2.
  EXPECT_EQ(CBaseTestAccess::Slot(&CObject::GetRuntimeClass), first - 4);
  const std::vector<long> slots = CBaseTestAccess::Slots();
  // A missing or surplus entry stops the test here; otherwise the loop would report a shift for
  // the slots that follow it.
  ASSERT_EQ(slots.size(), 129u);  // slots 5 to 133
  // The message gives the number in the shared order, not the vtable index: i = 0 prints slot 5,
  // whose index under the layout above is 6.
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], first + long(i)) << "slot " << i + 5;
}

// IsKindOf follows the base-class links one by one, so each link from CQBase through CBase to
// CObject is checked by name as well.
TEST(BaseSlots, RunTimeClasses) {
  CQBase native;
  EXPECT_STREQ(native.GetRuntimeClass()->m_lpszClassName, "CQBase");
  EXPECT_STREQ(native.GetRuntimeClass()->GetBaseClass()->m_lpszClassName, "CBase");
  EXPECT_STREQ(RUNTIME_CLASS(CBase)->GetBaseClass()->m_lpszClassName, "CObject");
  EXPECT_TRUE(native.IsKindOf(RUNTIME_CLASS(CBase)));
}

// A kind of base that overrides nothing: every default answers 51 and the
// last-error text stays as it was.
class CBareBase : public CBase {};

TEST(BaseSlots, UnsupportedOperationsAnswer51WithoutTouchingTheError) {
  CBareBase base;
  // A known text is set first, so that an overwrite by one of the eight calls below shows when
  // GetError is read after them.
  base.SetError("earlier");
  CStringList list;
  CPtrList items;
  INDEX_INFO info;
  CString text;
  // A braced list is evaluated from left to right, so the calls run in the order written and an
  // index in a failure message identifies its call: 0 is ConvertDBData, 7 the protected
  // ReadRecord.
  const DBERROR results[] = {
      base.ConvertDBData(0, nullptr),
      base.Import("x", 0, 0),
      base.Export("x", nullptr, 0, 0),
      base.NewFrom("x", "", 0),
      base.DeEn_CryptByNo(nullptr, nullptr, 0, 0, list, nullptr),
      base.DeEn_CompressByNo(nullptr, nullptr, 0, 0, nullptr),
      base.SetTextBaseParam(nullptr),
      CBaseTestAccess::Read(base),
  };
  for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) EXPECT_EQ(results[i], DBERROR_NOTSUPPORT) << i;
  EXPECT_STREQ(base.GetError(), "earlier");
  // Operations that return no result code answer as one plain table would: a single table at index
  // 0, search already ended, its own real base, and -1 where there is no sort number.
  EXPECT_EQ(base.GetSortNo(1), -1);
  EXPECT_EQ(base.GetTableCount(), 1);
  EXPECT_EQ(base.IsSearchEnd(0), 1);
  EXPECT_EQ(base.GetTableIndex(), 0);
  EXPECT_EQ(base.RealBase(), &base);
  EXPECT_EQ(base.IsQuery(), 0);
  EXPECT_EQ(base.SrcResultFileName(), nullptr);
}

TEST(BaseFactory, ByKindAndByExtension) {
  // The cast selects the overload by kind, not the one that takes a path. The caller owns the
  // object returned, hence the unique_ptr.
  std::unique_ptr<CBase> native(CBase::NewTable(DWORD(2)));
  ASSERT_TRUE(native);
  EXPECT_EQ(native->GetDbType(), 2u);
  EXPECT_STREQ(native->GetTypeDescript(), "Q");
  EXPECT_STREQ(native->GetDefaultExt(), "QEF");
  // The extension is compared without regard to case and taken from the last path component only:
  // the dot in "a.b/" does not disturb "books.Qef", and "books.qef/x" counts as having none. An
  // unknown or absent extension gives null.
  const struct {
    const char* path;
    bool made;
  } cases[] = {{"books.qef", true}, {"/d/books.QEF", true}, {"a.b/books.Qef", true},
               {"books", false},    {"books.txt", false},   {"books.qef/x", false},
               {"books.dbf", true},  {"books.odi", true}};
  for (const auto& c : cases) {
    std::unique_ptr<CBase> base(CBase::NewTable(c.path));
    EXPECT_EQ(base != nullptr, c.made) << c.path;
  }
  // The dBase and ODBC drivers enter themselves in the driver table when
  // the library loads; kinds without a driver answer null.
  std::unique_ptr<CBase> dbase(CBase::NewTable(DBTYPE_DBF));
  // Stops the test when no driver is entered for the kind, since the lines after it go through the
  // pointer.
  ASSERT_TRUE(dbase);
  EXPECT_EQ(dbase->GetDbType(), DBTYPE_DBF);
  EXPECT_STREQ(dbase->GetTypeDescript(), "D");
  std::unique_ptr<CBase> odbc(CBase::NewTable(DBTYPE_ODBC));
  ASSERT_TRUE(odbc);
  EXPECT_EQ(odbc->GetDbType(), DBTYPE_ODBC);
  EXPECT_STREQ(odbc->GetTypeDescript(), "O");
  EXPECT_STREQ(odbc->GetDefaultExt(), "ODI");
  // Kinds 0, 3 and 8 lie inside the driver table but have no constructor; 99 lies beyond its 16
  // entries, where FindTableDriver answers null without reading the table.
  for (DWORD kind : {0u, 3u, 8u, 99u}) EXPECT_EQ(CBase::NewTable(kind), nullptr) << kind;
  std::unique_ptr<CFieldBase> field(native->NewField());
  EXPECT_TRUE(field->IsKindOf(RUNTIME_CLASS(CField)));
  CBareBase bare;
  // A kind that supplies neither text answers null, not an empty string, so callers must check
  // before using the result as text.
  EXPECT_EQ(bare.GetTypeDescript(), nullptr);
  EXPECT_EQ(bare.GetDefaultExt(), nullptr);
}

TEST(BaseOpenMode, FlagsToFileModes) {
  // Reading the rows: the last digit is 0 with READONLY and 2 without, and create adds 0x1000. The
  // digit before the last is 4 with no deny flag, 2 for DENYWRITE, 3 for DENYREAD, and 1 for
  // DENYALL standing alone; beside DENYREAD or DENYWRITE, DENYALL changes nothing.
  const struct {
    DWORD flags;
    int create;
    UINT mode;
  } cases[] = {
      {DB_OPEN_READONLY | DB_OPEN_DENYWRITE, 0, 0x20},
      {0, 1, 0x1042},
      {DB_OPEN_DENYREAD | DB_OPEN_DENYALL, 0, 0x32},
      {DB_OPEN_DENYALL, 0, 0x12},
      {DB_OPEN_READONLY, 0, 0x40},
      {DB_OPEN_DENYWRITE | DB_OPEN_DENYALL, 1, 0x1022},
  };
  for (const auto& c : cases) EXPECT_EQ(CBase::GetOpenMode(c.flags, c.create), c.mode) << c.flags;
  DWORD flags = DB_OPEN_READONLY;
  // 0xA5 goes into bits 24 to 31 and leaves the READONLY bit in place. Its top bit is set, so a
  // read back that extended the sign would fail the last check.
  CBase::AddSubType(flags, 0xA5);
  EXPECT_EQ(flags, 0xA5000001u);
  EXPECT_EQ(CBase::GetSubType(flags), 0xA5);
}

TEST(BaseNames, SideFilesFromTheIndexHead) {
  CQBase base;
  // The names checked below derive from this path, so nothing after a failed Create would mean
  // anything.
  ASSERT_EQ(base.Create("/data/books.QEF", 0, nullptr), DBERROR_NULL);
  CString text;
  base.GetIndexHead(text);
  // The head is the path with its extension replaced by an underscore and the letter that
  // GetTypeDescript gives for this kind; the side files then add only their own extension.
  EXPECT_STREQ(text, "/data/books_Q");
  base.FormProfileName("INI", text);
  EXPECT_STREQ(text, "/data/books_Q.INI");
  base.FormLevelIndexName(text);
  EXPECT_STREQ(text, "/data/books_Q.MFX");
  base.FormTextIndexName(text);
  EXPECT_STREQ(text, "/data/books_Q.INV");
  // This overload takes a finished head and appends just the extension, so no _Q appears.
  CBase::FormTextIndexName("H", text);
  EXPECT_STREQ(text, "H.INV");
  EXPECT_STREQ(base.FullName(), "/data/books.QEF");
  EXPECT_STREQ(base.Title(), "books");
  // text still holds "H.INV" from the call before, so finding it empty shows that GetComputer
  // clears its output.
  EXPECT_EQ(base.GetComputer(text), 1);
  EXPECT_TRUE(text.IsEmpty());
  text = "/data/pics";
  // Both conversions rewrite their argument in place, relative to the directory of the base file,
  // and undo each other here.
  base.ConvertRelativePath(text);
  EXPECT_STREQ(text, "pics");
  base.ConvertFullPath(text);
  EXPECT_STREQ(text, "/data/pics");
}

TEST(BaseTitle, CutToFiftyNineBytesAndNeverHalfACharacter) {
  CQBase base;
  ASSERT_EQ(base.Create("/x/t.QEF", 0, nullptr), DBERROR_NULL);
  const std::string seventy(70, 'a');
  base.SetTitle(seventy.c_str());
  EXPECT_EQ(std::string(base.Title()), std::string(59, 'a'));
  // The rest of the fixed head field must be zero as well: index 59 is the terminator, and the
  // bytes after it may not keep remains of a longer title.
  for (int i = 59; i < BASEHEAD_TITLELEN; ++i) EXPECT_EQ(base.Head()->szTitle[i], 0);
  // 58 ASCII bytes then a two-byte character: the character does not fit.
  std::string gbk(58, 'b');
  // 58 + 2 makes 60 bytes, one over the limit. A plain cut at 59 would keep the lead byte 0xD6
  // alone, so the title must fall back to 58.
  gbk += "\xD6\xD0";
  base.SetTitle(gbk.c_str());
  EXPECT_EQ(std::string(base.Title()), std::string(58, 'b'));
}

TEST(BaseTypes, NativeTypesAndNames) {
  CQBase base;
  CStringList names;
  EXPECT_EQ(base.GetSupportType(names), 17);
  EXPECT_TRUE(base.IsSupportType('C'));
  EXPECT_FALSE(base.IsSupportType('Z'));
  EXPECT_EQ(base.TypeMaxLen('Z'), 0u);
  CField field;
  // The name comes from the base and is not spelled out here, so the test checks the round trip
  // from type to name and back, whatever the name's wording.
  const char* name = base.GetFieldTypeStr('C');
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(base.SetFieldTypeByStr(&field, name), DBERROR_NULL);
  EXPECT_EQ(field.GetType(), 'C');
  // A failed lookup must leave the field untouched; the type set just before is what the next
  // check finds.
  EXPECT_EQ(base.SetFieldTypeByStr(&field, "no such type"), DBERROR_UNKNOWN);
  EXPECT_EQ(field.GetType(), 'C');
  EXPECT_EQ(base.GetFieldTypeStr('Z'), nullptr);
}

TEST(BaseTypes, NativeFixedWidths) {
  CQBase base;
  const struct {
    char type;
    DWORD width;
  } cases[] = {{'A', 254}, {'D', 8}, {'L', 1}, {'T', 14}};
  for (const auto& c : cases) {
    // A fresh field in each round, so that no width or type can be left over from the row before.
    CField field;
    EXPECT_EQ(base.SetFieldType(&field, c.type), DBERROR_NULL);
    EXPECT_EQ(field.GetType(), c.type);
    EXPECT_EQ(field.GetWidth(), c.width);
    EXPECT_TRUE(field.FixLen());
  }
  CField html;
  base.SetFieldType(&html, 'H');
  // The comparison is byte by byte, so this source file and the library's text must be kept in the
  // same encoding.
  EXPECT_STREQ(html.GetExtType(), "超文本(*.htm;*.html)");
  EXPECT_FALSE(html.FixLen());
}

TEST(BaseStatics, TypeMapsFilledOnceAndFetchSize) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { CQBase base; });
  // All constructions must have finished before the count is read. It belongs to the whole
  // process, so bases made by earlier tests may not raise it above 1 either.
  for (auto& t : threads) t.join();
  EXPECT_EQ(CFieldTypeNames::FillCount(), 1);
  EXPECT_EQ(CBase::GetBlockFetchSize(), 10u);
  CBase::SetBlockFetchSize(25);
  EXPECT_EQ(CBase::GetBlockFetchSize(), 25u);
  // The size is static and shared by all bases; it is put back so that later tests, or a repeat of
  // this one, find the default again. The EXPECT checks above do not end the test, so this line is
  // reached even when they fail.
  CBase::SetBlockFetchSize(10);
}

TEST(BaseTextSettings, DefaultsOfANewBase) {
  CQBase base;
  ASSERT_EQ(base.Create("/db/books.QEF", 0, nullptr), DBERROR_NULL);
  EXPECT_EQ(base.DBFlag(), 0xB380u);
  EXPECT_EQ(base.RecNoBit(), 20);
  EXPECT_EQ(base.FieldNoBit(), 8);
  EXPECT_EQ(base.TextIndex_StartIndexCount(), 1000);
  EXPECT_EQ(base.TextIndex_BufSize(), 1024000u);
  EXPECT_EQ(base.TextIndex_StartMergeCount(), 10);
  EXPECT_EQ(base.TextIndex_StartOptCount(), 10);
  // The highest numbers follow from the bit widths: 2^20 - 1 = 1048575 for records and 2^8 - 1 =
  // 255 for fields. Narrowing the field width to 3 bits below gives 2^3 - 1 = 7.
  EXPECT_EQ(base.MaxValidTextIndexNo(), 1048575u);
  EXPECT_EQ(base.MaxValidTextFieldNo(), 255);
  base.SetValidFieldNoBit(3);
  EXPECT_EQ(base.MaxValidTextFieldNo(), 7);
  CString path;
  base.GetCurTextIndexPath(path, 1);
  EXPECT_STREQ(path, "/db/books");
  base.GetAppendTextIndexPath(path, 1);
  EXPECT_STREQ(path, "/db/books_a");
  // With 0 as second argument the suffix comes alone; the calls with 1 above put the base's path
  // without its extension in front.
  base.GetMergeTextIndexPath(path, 0);
  EXPECT_STREQ(path, "_m");
  base.GetTextConjChar(path);
  EXPECT_STREQ(path, "_.-");
  // The start test compares unsigned: a number below the last indexed one
  // counts as far beyond it.
  base.TextIndex_LastNo() = 500;
  // With the start count of 1000: 10 - 500 wraps to 4294966806 and starts, 1499 - 500 = 999 does
  // not, 1500 - 500 = 1000 does.
  EXPECT_TRUE(base.TextIndex_NeedStart(10));
  EXPECT_FALSE(base.TextIndex_NeedStart(1499));
  EXPECT_TRUE(base.TextIndex_NeedStart(1500));
  // The base was created with open flags 0, so the flag passed with the call is enough to choose
  // the buffer.
  EXPECT_TRUE(base.TextIndex_UseBuf(REC_FLAG_TEXTINDEX_USEBUF));
  EXPECT_FALSE(base.TextIndex_UseBuf(0));
  // Only bits 0x10 to 0x8000 come from the settings.
  CTextParam param;
  param.m_dwFlag = 0xFFFFFFFF;
  param.m_cRecNoBit = 24;
  base.SetTextIndexParam(param);
  // The default 0xB380 has its low four bits and its upper half clear, and they stay clear
  // although the settings have all 32 bits set.
  EXPECT_EQ(base.DBFlag(), 0xFFF0u);
  EXPECT_EQ(base.RecNoBit(), 24);
}

}  // namespace
