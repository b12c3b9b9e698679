/*
 * Checks the description of one field against fixed expectations: its stored bytes, its setters'
 * limits, the type questions, validation, index bits, environment keys and code patterns. Most
 * tests set up a field in memory and ask it directly, while the store and archive tests send
 * seventeen differently filled fields out and read them back. Those two compare the encoded record
 * and the environment bytes separately, because the record holds only the environment's address
 * and length. In the block file the order matters: the environment is stored before the record is
 * encoded, and on reading the record comes first.
 */
#include "dbcore/field/fielddef.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbcore/storage/blockfile.h"
#include "platform/cfile.h"
#include "platform/testsupport.h"

namespace {

// A field class with the dBase name limit, to see MaxNameLen at work.
class CShortNameField : public CFieldBase {
 public:
  // The limit counts the terminating zero, so 11 allows names of up to 10 bytes.
  int MaxNameLen() const override { return 11; }
};

// Compares records through Encode instead of the memory of DB_FIELD, whose members the compiler
// may pad. The environment address, for example, is stored at offset 6, where a 4-byte member
// would not normally be aligned.
std::vector<BYTE> Bytes(const CFieldBase& f) {
  std::vector<BYTE> out(DB_FIELD_SIZE);
  f.Head()->Encode(out.data());
  return out;
}

TEST(FieldDef, NewFieldDefaults) {
  CFieldBase f;
  EXPECT_EQ(f.GetType(), 'C');
  EXPECT_EQ(f.GetWidth(), 10u);
  EXPECT_EQ(f.GetDecimal(), 0);
  // 0x10008 is FIELD_FLAG_CANNULL (0x10000) plus FIELD_FLAG_BROWSE (0x8).
  EXPECT_EQ(f.GetFlags(), 0x10008u);
  EXPECT_EQ(f.IndexType(), 0x42);
  EXPECT_EQ(f.GetNo(), 0);
  EXPECT_EQ(f.HasEnv(), 0);
  EXPECT_TRUE(f.Env().IsEmpty());
  EXPECT_TRUE(f.Browse());
  EXPECT_TRUE(f.CanNull());
  // The kind word 0x42 is INDEXKIND_EXTERN plus TEXTINDEX_POSITION. These two readers look only at
  // that word, so they answer yes although neither index flag is set on a new field.
  EXPECT_TRUE(f.IsExternIndex());
  EXPECT_TRUE(f.IsPosIndex());
  EXPECT_STREQ(f.GetTypeString(), "字符");
}

// The stored layout must not move, since existing base files and archives depend on it. The
// multi-byte values mostly have different bytes, so a swapped byte order or a shifted offset shows
// up.
TEST(FieldDef, RecordByteLayout) {
  CFieldBase f;
  f.Head()->dwNext = 0x11223344;
  f.Head()->wEnvLength = 0x0180;
  f.Head()->dwEnvAddress = 0xA0B0C0D0;
  f.SetNo(0x0102);
  ASSERT_TRUE(f.SetName("title"));
  ASSERT_TRUE(f.SetAlias("题名"));
  f.SetType('N');
  f.SetWidth(0x01020304);
  f.SetDecimal(2);
  f.SetFlags(0x00800003);
  f.IndexType() = 0x0145;
  f.SetInternIndexAddr(0x55667788);
  f.Head()->dwCodeTree = 7;
  f.Head()->dwTextTree = 8;
  f.MaxCode() = 0x99;
  f.IndexLevel() = 3;
  ASSERT_TRUE(f.SetInternFileNameField("filename"));
  const std::vector<BYTE> b = Bytes(f);
  // The length of the expected list decides how many bytes are compared, so one call can cover
  // several neighbouring members.
  auto at = [&](int offset, std::vector<BYTE> expected) {
    EXPECT_EQ(std::vector<BYTE>(b.begin() + offset, b.begin() + offset + int(expected.size())),
              expected)
        << "offset " << offset;
  };
  at(0, {0x44, 0x33, 0x22, 0x11});
  at(4, {0x80, 0x01});
  at(6, {0xD0, 0xC0, 0xB0, 0xA0});
  at(10, {0x02, 0x01});
  at(12, {'t', 'i', 't', 'l', 'e', 0});
  at(52, {'N', 0x04, 0x03, 0x02, 0x01, 2, 0, 0, 0, 0});  // type, unaligned width, decimals, reserved
  at(62, {0x03, 0x00, 0x80, 0x00, 0x45, 0x01});
  // Eighteen bytes from 68 to 85: the field index head, the two code tree heads, the next
  // automatic code and the index level. The file name field follows directly at 86.
  at(68, {0x88, 0x77, 0x66, 0x55, 7, 0, 0, 0, 8, 0, 0, 0, 0x99, 0, 0, 0, 3, 0});
  at(86, {'f', 'i', 'l', 'e', 'n', 'a', 'm', 'e', 0});
  // The string is built up to the first zero byte, so this checks the alias text at offset 32
  // together with its terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[32])), std::string("题名"));

  // Decoding the bytes gives the same record; texts without their zero in
  // a damaged record end inside their fields.
  CFieldBase g;
  g.Head()->Decode(b.data());
  EXPECT_EQ(Bytes(g), b);
  // With 'x' in all 128 bytes no text has a terminator. Decode must give up the last byte of each
  // text for it, which leaves 19 of 20 and 41 of 42 characters.
  std::vector<BYTE> damaged(DB_FIELD_SIZE, 'x');
  g.Head()->Decode(damaged.data());
  EXPECT_EQ(strlen(g.GetName()), 19u);
  EXPECT_EQ(strlen(g.GetAlias()), 19u);
  EXPECT_EQ(strlen(g.GetInternFileNameField()), 41u);
}

TEST(FieldDef, OverlongTextsAreRefusedNotCut) {
  CFieldBase f;
  ASSERT_TRUE(f.SetName("short"));
  EXPECT_FALSE(f.SetName(std::string(25, 'n').c_str()));
  EXPECT_STREQ(f.GetName(), "short");
  // 19 bytes and the zero fill the 20-byte member exactly; one byte more is refused.
  EXPECT_TRUE(f.SetName(std::string(19, 'n').c_str()));
  EXPECT_FALSE(f.SetName(std::string(20, 'n').c_str()));
  // Ten GBK characters are 20 bytes: no room for the terminator.
  EXPECT_FALSE(f.SetName("一二三四五六七八九十"));
  // Limits count bytes, not characters: nine GBK characters take 18 bytes and leave room for the
  // zero.
  EXPECT_TRUE(f.SetName("一二三四五六七八九"));
  CShortNameField d;
  EXPECT_TRUE(d.SetName("abcdefghij"));
  EXPECT_FALSE(d.SetName("abcdefghijk"));
  // The refused 11-byte name left the earlier one in place, so the overridden limit applies inside
  // the base class's SetName.
  EXPECT_STREQ(d.GetName(), "abcdefghij");
  EXPECT_TRUE(f.SetAlias(std::string(19, 'a').c_str()));
  EXPECT_FALSE(f.SetAlias(std::string(20, 'a').c_str()));
  EXPECT_TRUE(f.SetInternFileNameField(std::string(41, 'f').c_str()));
  EXPECT_FALSE(f.SetInternFileNameField(std::string(42, 'f').c_str()));
  EXPECT_EQ(strlen(f.GetInternFileNameField()), 41u);
}

// The classes do not follow the letters' look: 'B' counts as a double and not as binary, 'L'
// counts as a long, and 'X' has a title without being binary. Types such as 'M' and 'A' belong to
// none of them.
TEST(FieldDef, TypeClassifiers) {
  const struct {
    char type;
    int isChar, isDouble, isLong, isTime, isBin, hasTitle;
  } rows[] = {
      {'C', 1, 0, 0, 0, 0, 0}, {2, 1, 0, 0, 0, 0, 0},   {'N', 0, 1, 0, 0, 0, 0},
      {'F', 0, 1, 0, 0, 0, 0}, {'B', 0, 1, 0, 0, 0, 0}, {4, 0, 1, 0, 0, 0, 0},
      {8, 0, 1, 0, 0, 0, 0},   {'I', 0, 0, 1, 0, 0, 0}, {6, 0, 0, 1, 0, 0, 0},
      {12, 0, 0, 1, 0, 0, 0},  {13, 0, 0, 1, 0, 0, 0},  {'L', 0, 0, 1, 0, 0, 0},
      {11, 0, 0, 0, 0, 0, 0},  {'D', 0, 0, 0, 1, 0, 0}, {'S', 0, 0, 0, 1, 0, 0},
      {'T', 0, 0, 0, 1, 0, 0}, {'R', 0, 0, 0, 0, 1, 1}, {15, 0, 0, 0, 0, 1, 0},
      {16, 0, 0, 0, 0, 1, 0},  {'G', 0, 0, 0, 0, 1, 0}, {'H', 0, 0, 0, 0, 1, 0},
      {'P', 0, 0, 0, 0, 1, 0}, {'X', 0, 0, 0, 0, 0, 1}, {'M', 0, 0, 0, 0, 0, 0},
      {'A', 0, 0, 0, 0, 0, 0}, {'E', 0, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0, 0},
  };
  // Results are reduced to zero or non-zero before comparing, so a classifier may return a value
  // other than 1. The type is printed as a number because codes such as 2 are not printable
  // characters.
  for (const auto& r : rows) {
    EXPECT_EQ(CFieldBase::IsCharType(r.type) != 0, r.isChar != 0) << int(r.type);
    EXPECT_EQ(CFieldBase::IsDoubleType(r.type) != 0, r.isDouble != 0) << int(r.type);
    EXPECT_EQ(CFieldBase::IsLongType(r.type) != 0, r.isLong != 0) << int(r.type);
    EXPECT_EQ(CFieldBase::IsIntType(r.type), CFieldBase::IsLongType(r.type));
    EXPECT_EQ(CFieldBase::IsTimeType(r.type) != 0, r.isTime != 0) << int(r.type);
    EXPECT_EQ(CFieldBase::IsBinType(r.type) != 0, r.isBin != 0) << int(r.type);
    EXPECT_EQ(CFieldBase::HasTitle(r.type) != 0, r.hasTitle != 0) << int(r.type);
  }
  EXPECT_EQ(CFieldBase::IsAscType("任何"), 1);
}

TEST(FieldDef, TypeQuestions) {
  CFieldBase f;
  // 256 is the widest 'C' field that can still be indexed or carry codes; 300 lies beyond it.
  f.SetWidth(256);
  EXPECT_TRUE(f.CanIndex());
  EXPECT_TRUE(f.CanCode());
  EXPECT_EQ(f.GetIndexSize(), 256);
  f.SetWidth(300);
  EXPECT_FALSE(f.CanIndex());
  EXPECT_FALSE(f.CanCode());
  EXPECT_FALSE(f.CanLevelIndex());
  EXPECT_TRUE(f.CanExternFileField());
  f.SetWidth(99);
  EXPECT_FALSE(f.CanExternFileField());
  EXPECT_FALSE(f.IsExternFileField());
  // The flag alone makes a 'C' field an external-file field here, even at width 99, where
  // CanExternFileField says no. The two questions are independent: one is about the present state,
  // the other about what the width permits.
  f.SetExternFileFlag(1);
  EXPECT_TRUE(f.IsExternFileField());
  f.SetType(11);  // indexable with a 4-byte key though not a long type
  EXPECT_TRUE(f.CanIndex());
  EXPECT_EQ(f.GetIndexType(), INDEXTYPE_NUMBER);
  EXPECT_EQ(f.GetIndexSize(), 4);
  // The key size of 'T' comes from the type, not from the width of 99 still set here: 14 bytes, as
  // many as YYYYMMDDHHmmSS has characters.
  f.SetType('T');
  EXPECT_EQ(f.GetIndexSize(), 14);
  // IsLongType accepts 'L', yet it cannot be indexed, so the long class must not be used as a test
  // for indexing. Full-text indexing is open to all types.
  f.SetType('L');
  EXPECT_FALSE(f.CanIndex());
  EXPECT_TRUE(f.CanTextIndex());
  // The casts give all list elements the type char; with plain integers mixed in, the list's
  // element type could not be deduced.
  for (char t : {'R', char(15), char(16), 'X', char(3)}) {
    f.SetType(t);
    EXPECT_TRUE(f.CanInternFile()) << int(t);
  }
  f.SetType('C');
  EXPECT_FALSE(f.CanInternFile());
  f.SetType('A');
  EXPECT_TRUE(f.IsExternFileField());

  CTypeMap native;
  FillNativeTypeMap(native);
  f.SetType(8);
  EXPECT_TRUE(f.NeedLen(native));
  EXPECT_FALSE(f.NeedDecimal(native));
  f.SetType(4);
  EXPECT_TRUE(f.NeedDecimal(native));
  // The native table does not know 'M', and an unknown type needs no width.
  f.SetType('M');
  EXPECT_FALSE(f.NeedLen(native));

  // Global display names, not the base's own type names.
  EXPECT_EQ(f.SetTypeByString("文本"), 1);
  EXPECT_EQ(f.GetType(), 'X');
  EXPECT_EQ(f.SetTypeByString("超文本"), 0);
  EXPECT_EQ(f.GetType(), 'X');
}

TEST(FieldDef, IsValidRules) {
  CTypeMap native;
  FillNativeTypeMap(native);
  struct Case {
    const char* name;
    char type;
    DWORD width;
    BYTE decimals;
    const char* message;  // null: valid
  };
  // The rows step over the limits one at a time. For 'N' width 18 passes and 19 fails; with width
  // 5, five decimals pass and six fail. A width of 0 is an error only for types that need one, so
  // 'C' fails where 'A' and 'I' pass.
  const Case cases[] = {
      {"", 'C', 10, 0, "字段缺少名称"},
      {"1abc", 'C', 10, 0, "字段名称不合法"},
      {"_abc", 'C', 10, 0, "字段名称不合法"},
      {"题名", 'C', 10, 0, nullptr},  // a GBK lead byte starts a valid name
      {"abc", 'M', 10, 0, "类型不支持"},
      {"abc", 'C', 0, 0, "字段长度太长或长度不能为0"},
      {"abc", 'N', 19, 0, "字段长度太长或长度不能为0"},
      {"abc", 'N', 18, 0, nullptr},
      {"abc", 'A', 0, 0, nullptr},  // no width needed
      {"abc", 'N', 5, 6, "字段小数位太长"},
      {"abc", 'N', 5, 5, nullptr},
      {"abc", 8, 10, 20, nullptr},  // decimals not needed for type 8
      {"Z9", 'I', 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    CFieldBase f;
    f.SetName(c.name);
    f.SetType(c.type);
    f.SetWidth(c.width);
    f.SetDecimal(c.decimals);
    // The preset text shows that a valid definition leaves the caller's message untouched.
    CString message = "unchanged";
    const int valid = f.IsValidFor(native, &message);
    EXPECT_EQ(valid, c.message == nullptr) << c.name << " " << int(c.type);
    EXPECT_STREQ(message, c.message ? c.message : "unchanged") << c.name;
    // The message pointer may be null; the verdict must be the same without it.
    EXPECT_EQ(f.IsValidFor(native, nullptr), valid);
  }
}

TEST(FieldDef, CodeIndexPatternsThatWouldNotReopenAreRefused) {
  CTypeMap native;
  FillNativeTypeMap(native);
  CFieldBase f;
  f.SetName("code");
  f.SetWidth(20);
  // Without this flag the pattern would not matter: the level rule applies to code indexes, and
  // the unique bit counts only together with the flag.
  f.CodeIndex(1);
  const struct {
    const char* pattern;
    int unique;
    int levels;  // tree levels the index needs
    bool valid;
  } cases[] = {
      {"112233", 0, 4, true},
      {"1234567", 1, 7, true},
      {"1234567", 0, 8, false},  // seven levels and the record-number level
      {"123456", 0, 7, true},
      {"10", 0, 0, false},       // digit 0 is no level
      {"--", 0, 0, false},
  };
  // The three runs of 112233 need 3 + 1 = 4 levels when not unique. 1234567 needs 7 when unique
  // and passes, but 8 when not unique and fails. Each round replaces the pattern stored by the one
  // before.
  for (const auto& c : cases) {
    f.AddCodeIndexPat(c.pattern);
    // Sets or clears INDEXKIND_CODEUNIQUE and keeps the other kind bits. The cast is needed
    // because the bit operation yields an int.
    f.IndexType() = WORD(c.unique ? (f.IndexType() | 0x20) : (f.IndexType() & ~0x20));
    EXPECT_EQ(f.CodeIndexLevelCount(), c.levels) << c.pattern;
    CString message;
    EXPECT_EQ(f.IsValidFor(native, &message) == 1, c.valid) << c.pattern;
  }
}

TEST(FieldDef, ValidateClearsWhatTheTypeAndKindDoNotAllow) {
  const DWORD coded = FIELD_FLAG_INDEX | FIELD_FLAG_CODE | FIELD_FLAG_AUTOCODE |
                      FIELD_FLAG_LEVELINDEX | FIELD_FLAG_CODEINDEX;
  CFieldBase wide;
  wide.SetWidth(300);
  // SetFlags replaces the whole word, so the default browse and null flags are gone and the result
  // can be compared exactly. At width 300 the index and code flags fall away, while encryption
  // does not depend on the type's indexability.
  wide.SetFlags(coded | FIELD_FLAG_ENCRYPT);
  wide.ValidateKind(DBTYPE_QEF);
  EXPECT_EQ(wide.GetFlags(), FIELD_FLAG_ENCRYPT);

  CFieldBase ok;
  ok.SetWidth(256);
  ok.SetFlags(coded | FIELD_FLAG_ENCRYPT | FIELD_FLAG_COMPRESS | FIELD_FLAG_TEXTINDEX);
  // With no kind chosen, validation must fill in a place for the index and a text index mode, here
  // external and word positions.
  ok.IndexType() = 0;
  ok.ValidateKind(DBTYPE_QEF);
  EXPECT_EQ(ok.GetFlags(), coded | FIELD_FLAG_ENCRYPT | FIELD_FLAG_COMPRESS | FIELD_FLAG_TEXTINDEX);
  EXPECT_EQ(ok.IndexType(), INDEXKIND_EXTERN | TEXTINDEX_POSITION);

  // A choice already made in both groups must survive; the defaults are only for a group that is
  // empty.
  ok.IndexType() = INDEXKIND_INTERN | TEXTINDEX_RECORD;
  ok.ValidateKind(DBTYPE_QEF);
  EXPECT_EQ(ok.IndexType(), INDEXKIND_INTERN | TEXTINDEX_RECORD);

  ok.ValidateKind(1);  // a dBase base keeps no codes, ciphers or compression
  EXPECT_EQ(ok.GetFlags(), FIELD_FLAG_INDEX | FIELD_FLAG_LEVELINDEX | FIELD_FLAG_CODEINDEX |
                               FIELD_FLAG_TEXTINDEX);

  CFieldBase logic;
  logic.SetType('L');
  logic.SetFlags(coded);
  logic.ValidateKind(DBTYPE_QEF);
  EXPECT_EQ(logic.GetFlags(), 0u);
}

TEST(FieldDef, CompareAndFormat) {
  CFieldBase a, b;
  a.SetType('N');
  a.SetWidth(12);
  a.SetDecimal(2);
  b.SetType('C');
  b.SetWidth(10);
  b.SetDecimal(0);
  const struct {
    DWORD aspects, diff;
  } cases[] = {{0x2, 0x2}, {0x4, 0x8}, {0x8, 0x8}, {0x10, 0x10}, {0x1E, 0x1A}, {0, 0}, {0x1, 0}};
  // Asking for either width bit compares the width, and the answer names the real direction: 12
  // against 10 gives 0x8 even when only 0x4 was asked. For 0x1E the result is 0x2 + 0x8 + 0x10 =
  // 0x1A.
  for (const auto& c : cases) EXPECT_EQ(a.Compare(&b, c.aspects), c.diff) << c.aspects;
  EXPECT_EQ(b.Compare(&a, 0xC), 0x4u);
  CFieldBase same;
  same.SetWidth(10);
  EXPECT_EQ(b.Compare(&same, 0x1E), 0u);
  b.MultiValue(1);
  // Multi-value adds 0x81E even when no aspect is asked for and the two definitions otherwise
  // agree.
  EXPECT_EQ(b.Compare(&same, 0), 0x81Eu);

  CTypeMap native;
  FillNativeTypeMap(native);
  a.SetName("price");
  a.SetAlias("价格");
  CString text;
  a.Format(text, &native);
  EXPECT_STREQ(text, "价格(price) 数字[12,2]");
  // The cast selects the overload that takes a base; a bare nullptr would fit both pointer
  // overloads and not compile.
  a.Format(text, static_cast<CBase*>(nullptr));
  EXPECT_STREQ(text, "价格(price) 数字[12,2]");
  a.SetType('C');
  a.Format(text, &native);
  EXPECT_STREQ(text, "价格(price) 字符[12]");
  a.Format(text, static_cast<CBase*>(nullptr));
  // The 2 decimals are still stored in the record. The native table hides them for 'C', but
  // without a base there is no table to ask and both numbers are written.
  EXPECT_STREQ(text, "价格(price) 字符[12,2]");
  a.SetType('I');
  a.Format(text, &native);
  EXPECT_STREQ(text, "价格(price) 整数型");
  a.SetType('G');  // no display name at all
  a.Format(text, &native);
  EXPECT_STREQ(text, "价格(price) ");
}

TEST(FieldDef, IndexMembership) {
  CFieldBase f;
  f.IndexType() = 0;
  EXPECT_EQ(f.HasIndex(FIELDINDEX_FIELD, 0), 0);
  EXPECT_EQ(f.SetIndex(FIELDINDEX_FIELD, 0xFF, 1), 1);
  EXPECT_TRUE(f.Index());
  EXPECT_EQ(f.IndexType(), 0x7);  // only the field-index bits of the mask
  EXPECT_EQ(f.IsIndex(0), 1);
  // Only the low 8 bits of the mask take part: 0x104 becomes 0x04, and ANDed with the kinds 0x07
  // that gives 0x4.
  EXPECT_EQ(f.IsIndex(0x104), 0x4);
  EXPECT_TRUE(f.IsIndexUnique());
  f.SetIndex(FIELDINDEX_CODE, 0xFF, 1);
  // The code index adds its own bits 0x38 to the 0x07 already present. The other bits of the mask
  // 0xFF are dropped, so one kind cannot change another's settings.
  EXPECT_EQ(f.IndexType(), 0x3F);
  EXPECT_TRUE(f.IsCodeIndexUnique());
  f.SetIndex(FIELDINDEX_LEVEL, 0xFFFF, 1);
  f.SetIndex(FIELDINDEX_TEXT, 0x40, 1);
  // 0x3F plus 0x40 from the text index plus 0x100, which can come only from the level call because
  // the text mask does not contain it.
  EXPECT_EQ(f.IndexType(), 0x17F);
  // 0x192 is the sum of the four index flags: field 0x2, text 0x10, level 0x80 and code 0x100.
  EXPECT_EQ(f.GetFlags() & 0x192, 0x192u);
  EXPECT_EQ(f.HasIndex(FIELDINDEX_LEVEL | FIELDINDEX_CODE, 0), 1);
  f.SetIndex(FIELDINDEX_FIELD, 0, 0);  // clears only the flag
  EXPECT_FALSE(f.Index());
  EXPECT_EQ(f.IndexType(), 0x17F);
  // The unique bit 0x4 is still in the kind word, but it counts only while the index flag is set.
  // Switching the index on again would bring the old kinds back.
  EXPECT_FALSE(f.IsIndexUnique());
  EXPECT_EQ(f.SetIndex(16, 0xFF, 1), 1);  // unknown kind: nothing changes
  EXPECT_EQ(f.IndexType(), 0x17F);
}

TEST(FieldDef, EnvironmentKeysAndDefaults) {
  CFieldBase f;
  EXPECT_STREQ(f.GetSplitCharSet(), "\n");
  EXPECT_STREQ(f.GetBinType(), "纯文本(*.txt)");
  EXPECT_EQ(f.GetExpress(), nullptr);
  // A 'C' field has no time form of its own, so with nothing stored the answer is null and callers
  // must expect that.
  EXPECT_EQ(f.GetTimeFormEx(), nullptr);
  f.SetType('D');
  EXPECT_STREQ(f.GetTimeFormEx(), "YYYYMMDD");
  f.SetType('S');
  EXPECT_STREQ(f.GetTimeFormEx(), "HHmmSS");
  f.SetType('T');
  EXPECT_STREQ(f.GetTimeFormEx(), "YYYYMMDDHHmmSS");
  f.AddTimeForm("YYYY-MM-DD");
  // A stored form takes precedence over the one that belongs to the type.
  EXPECT_STREQ(f.GetTimeFormEx(), "YYYY-MM-DD");
  f.AddSplitChar(";");
  f.SetExtType("Word(*.doc)");
  EXPECT_STREQ(f.GetExtType(), "Word(*.doc)");
  f.SetExtPath("ext");
  EXPECT_STREQ(f.GetEnv("EXTPATH="), "ext");
  f.AddPassword("secret");
  EXPECT_STREQ(f.GetPassword(), "secret");

  // HasEnv judges by flags and type, not by content: several keys are stored by now and it still
  // answers 0.
  EXPECT_EQ(f.HasEnv(), 0);
  f.Encrypt(1);
  EXPECT_EQ(f.HasEnv(), 1);
  f.Encrypt(0);
  f.SetType('E');
  EXPECT_EQ(f.HasEnv(), 1);

  // Reset restores the construction state but keeps the environment.
  f.SetNo(9);
  f.m_bAdded = 1;
  f.SetRecordPos(1234);
  f.Reset();
  EXPECT_EQ(f.GetType(), 'C');
  EXPECT_EQ(f.GetNo(), 0);
  EXPECT_EQ(f.m_bAdded, 0);
  EXPECT_EQ(f.GetRecordPos(), 0u);
  EXPECT_STREQ(f.GetSplitCharSet(), ";");

  CFieldBase copy;
  copy.SetRecordPos(77);
  f.m_bAdded = 1;
  f.SetName("copied");
  EXPECT_EQ(copy.CopyFrom(&f), 1);
  EXPECT_STREQ(copy.GetName(), "copied");
  EXPECT_STREQ(copy.GetPassword(), "secret");
  EXPECT_EQ(copy.m_bAdded, 1);
  // The position names the block that a field object writes to. Had it been copied, saving the
  // copy would overwrite the source's record.
  EXPECT_EQ(copy.GetRecordPos(), 77u);  // not copied
}

TEST(FieldDef, CodeBasePathIsKeptRelativeToTheBase) {
  CFieldBase f;
  EXPECT_TRUE(f.GetUserCodeDB("/data/books.QEF").IsEmpty());
  // The path is taken relative to the folder of the base file, here /data/, which leaves
  // codes/class.QEF.
  ASSERT_EQ(f.AddUserCodeDB("/data/books.QEF", "/data/codes/class.QEF"), 1);
  EXPECT_STREQ(f.GetEnv("CODEDB="), "codes/class.QEF");
  EXPECT_STREQ(f.GetUserCodeDB("/data/books.QEF"), "/data/codes/class.QEF");
  // The base moved with its code base: the stored path follows it.
  EXPECT_STREQ(f.GetUserCodeDB("/backup/books.QEF"), "/backup/codes/class.QEF");
  // A code base outside the base's folder must come back as the same absolute path.
  ASSERT_EQ(f.AddUserCodeDB("/data/books.QEF", "/other/class.QEF"), 1);
  EXPECT_STREQ(f.GetUserCodeDB("/data/books.QEF"), "/other/class.QEF");
}

// One field of each native type, each with settings of its own.
std::vector<std::unique_ptr<CField>> OneFieldPerNativeType() {
  const char types[17] = {2, 4, 6, 8, 12, 13, 15, 3, 'L', 'I', 'C', 'N', 'F', 'D', 'T', 'A', 'R'};
  std::vector<std::unique_ptr<CField>> fields;
  for (int i = 0; i < 17; ++i) {
    auto f = std::make_unique<CField>();
    f->SetNo(WORD(i + 1));
    f->SetName(("f" + std::to_string(i)).c_str());
    f->SetAlias(("字段" + std::to_string(i)).c_str());
    f->SetType(types[i]);
    f->SetWidth(DWORD(8 + i));
    f->SetDecimal(BYTE(i % 3));
    // Starts from the default flags and adds bit i, so most fields differ in one flag. For i = 3
    // and i = 16 the bit is already among the defaults.
    f->SetFlags(0x10008u | (DWORD(1) << (i % 24)));
    f->IndexType() = WORD(0x42 | i);
    f->MaxCode() = DWORD(1000 * i);
    f->IndexLevel() = WORD(i);
    f->SetInternFileNameField(i % 2 ? "name" : "");
    // Fields 0, 3, 6, 12 and 15 end up with no environment entry at all, so the round trips also
    // cover the empty case; field 9 gets only a time form.
    if (i % 3 != 0) f->AddSplitChar(i % 2 ? ";" : "；");
    if (i % 4 == 1) f->AddTimeForm("YYYY年MM月DD日");
    if (types[i] == 'R') f->SetBinType("Word(*.doc;*.rtf)");
    fields.push_back(std::move(f));
  }
  return fields;
}

// Takes the length from the environment instead of stopping at a zero byte, so the whole content
// is compared. An empty string replaces a null pointer, from which std::string must not be built.
std::string EnvBytes(const CFieldBase& f) {
  return std::string(static_cast<const char*>(f.Env()) ? static_cast<const char*>(f.Env()) : "",
                     size_t(f.Env().GetLength()));
}

class FieldDefStore : public qeltest::TempDirTest {};

TEST_F(FieldDefStore, EachNativeTypeRoundTripsThroughABlockFile) {
  CBlockFile file;
  ASSERT_TRUE(file.Open(Path("fields.qef").c_str(), CFile::modeCreate | CFile::modeReadWrite));
  // This block takes position 0. Field records therefore get other positions, which they need
  // because 0 means "not stored" in a field and "last" in the chain.
  file.NewBlock(1, 256, nullptr, 0);
  auto fields = OneFieldPerNativeType();
  std::vector<DWORD> positions;
  for (auto& f : fields) {
    // Must come before Encode: it puts the environment's address and length into the record, and
    // the bytes written below would otherwise lack them.
    ASSERT_EQ(f->SaveEnv(&file), 1);
    std::vector<BYTE> bytes(DB_FIELD_SIZE);
    f->Head()->Encode(bytes.data());
    const DWORD pos = file.NewBlock(4, DB_FIELD_SIZE, bytes.data(), DB_FIELD_SIZE);
    f->SetRecordPos(pos);
    positions.push_back(pos);
  }
  // Chain them and store the records again in place, as a save does.
  for (size_t i = 0; i + 1 < fields.size(); ++i) fields[i]->Head()->dwNext = positions[i + 1];
  // Save rewrites the block at the position set above, now with the link to the next record. The
  // last field keeps 0 as its link.
  for (auto& f : fields) ASSERT_EQ(f->Save(&file), 1);
  file.Close();

  CBlockFile reopened;
  ASSERT_TRUE(reopened.Open(Path("fields.qef").c_str(), CFile::modeReadWrite));
  DWORD pos = positions[0];
  for (auto& f : fields) {
    CField back;
    ASSERT_EQ(back.Read(&reopened, pos), 1);
    EXPECT_EQ(back.GetRecordPos(), pos);
    // Works only after Read, which supplies the address and length of the environment block.
    ASSERT_EQ(back.ReadEnv(&reopened), 1);
    EXPECT_EQ(Bytes(back), Bytes(*f)) << int(f->GetType());
    EXPECT_EQ(EnvBytes(back), EnvBytes(*f)) << int(f->GetType());
    EXPECT_EQ(back.Env().IsEmpty(), f->Env().IsEmpty());
    pos = back.Head()->dwNext;
  }
  // The walk followed the stored links, so ending on 0 after the last field shows that the chain
  // is complete.
  EXPECT_EQ(pos, 0u);
  CField wrongTag;
  EXPECT_EQ(wrongTag.Read(&reopened, 0), 0);  // the owner's block has tag 1
  CField unstored;
  EXPECT_EQ(unstored.Save(&reopened), 0);  // no position: nothing written
}

TEST(FieldDefArchive, EachNativeTypeRoundTripsThroughAnArchive) {
  auto fields = OneFieldPerNativeType();
  CMemFile file;
  {
    // The inner scope ends the storing archive, which flushes its buffer into the file before
    // anything is read back.
    CArchive ar(&file, CArchive::store);
    for (auto& f : fields) f->Serialize(ar);
  }
  file.SeekToBegin();
  CArchive ar(&file, CArchive::load);
  for (auto& f : fields) {
    CField back;
    // Loading must replace the environment, not add to it. The first field shows this best, since
    // its own environment is empty.
    back.AddEnv("STALE=", "x");
    back.Serialize(ar);
    EXPECT_EQ(Bytes(back), Bytes(*f));
    EXPECT_EQ(EnvBytes(back), EnvBytes(*f));
  }
  // The archive form is the 128 raw bytes followed by the environment's form.
  CMemFile one;
  {
    CArchive out(&one, CArchive::store);
    fields[0]->Serialize(out);
  }
  // Field 0 has no environment entries, so the 8 bytes after the record are the archive form of an
  // empty environment.
  ASSERT_EQ(one.GetLength(), 128u + 8u);
  EXPECT_EQ(std::vector<BYTE>(one.GetData(), one.GetData() + 128), Bytes(*fields[0]));
}

TEST(FieldDefArchive, ShortStreamRaisesTheArchiveException) {
  // 100 bytes are fewer than the 128 of a record, so loading fails within the record itself.
  std::vector<BYTE> bytes(100, 0);
  CMemFile file(bytes.data(), UINT(bytes.size()));
  CArchive ar(&file, CArchive::load);
  CField f;
  EXPECT_THROW(f.Serialize(ar), CArchiveException);
}

TEST(FieldDef, CodePatternFormatting) {
  const struct {
    const char* in;
    int ok;
    const char* out;
  } cases[] = {
      {"AAB", 1, "112"},
      {"BBA", 1, "221"},
      {"AAA-BB-C", 1, "111-22-3"},
      {"aaAA", 1, "2211"},          // ranked as signed bytes: 'A' < 'a'
      {"x1x1", 1, "3142"},          // equal characters by position
      {"ABCDEFGH", 1, "12345678"},  // eight runs still format
      {"ABCDEFGHI", 0, "ABCDEFGHI"},
      {"", 0, ""},
      {"--..", 0, "--.."},
  };
  // Runs are ranked by character, then by position. In x1x1 the two '1' runs get 1 and 2 and the
  // two 'x' runs 3 and 4, giving 3142. Characters such as '-' only separate runs and stay as they
  // are.
  for (const auto& c : cases) {
    char buffer[64];
    // The pattern is rewritten in place, so it needs a writable copy.
    strcpy(buffer, c.in);
    EXPECT_EQ(CFieldBase::FormatCodePat(buffer), c.ok) << c.in;
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
  std::string longRun(257, 'A');
  EXPECT_EQ(CFieldBase::FormatCodePat(longRun.data()), 0);
  EXPECT_EQ(longRun, std::string(257, 'A'));
  std::string maxRun(256, 'A');
  EXPECT_EQ(CFieldBase::FormatCodePat(maxRun.data()), 1);

  EXPECT_EQ(CFieldBase::CheckCodePat("112233"), 1);
  EXPECT_EQ(CFieldBase::CheckCodePat("1234567"), 1);
  EXPECT_EQ(CFieldBase::CheckCodePat("12345678"), 0);  // eight runs: FormatCodePat takes them
  EXPECT_EQ(CFieldBase::CheckCodePat(""), 0);
  EXPECT_EQ(CFieldBase::CheckCodePat(nullptr), 0);
  EXPECT_EQ(CFieldBase::CheckCodePat(std::string(257, '1').c_str()), 0);
}

TEST(FieldDef, CodeLevelInfo) {
  CFieldBase f;
  // The preset 99 shows that levels is set to 0 even when the call fails.
  WORD levels = 99, lengths[9] = {};
  EXPECT_EQ(f.GetCodeLevelInfo(levels, lengths), 0);
  EXPECT_EQ(levels, 0);
  f.AddCodeIndexPat("11-22-333");
  ASSERT_EQ(f.GetCodeLevelInfo(levels, lengths), 1);
  EXPECT_EQ(levels, 3);
  EXPECT_EQ(lengths[0], 2);
  EXPECT_EQ(lengths[1], 2);
  EXPECT_EQ(lengths[2], 3);
  // Levels count runs, not different digits: 1221 has three runs but fills only two lengths. The
  // last run of 1 has length 1, and the run of 2 has length 2.
  f.AddCodeIndexPat("1221");  // a digit in two runs keeps the later length
  ASSERT_EQ(f.GetCodeLevelInfo(levels, lengths), 1);
  EXPECT_EQ(levels, 3);
  EXPECT_EQ(lengths[0], 1);
  EXPECT_EQ(lengths[1], 2);
  f.AddCodeIndexPat("11022");
  EXPECT_EQ(f.GetCodeLevelInfo(levels, lengths), 0);
  // Ten runs are given, but the caller's array has nine entries, so counting must end there.
  f.AddCodeIndexPat("1234567891");  // stops after the ninth run
  ASSERT_EQ(f.GetCodeLevelInfo(levels, lengths), 1);
  EXPECT_EQ(levels, 9);
  f.AddCodeIndexPat(("1" + std::string(257, '2')).c_str());
  EXPECT_EQ(f.GetCodeLevelInfo(levels, lengths), 0);
  // Letters form no level; a pattern must have been turned into digits before its levels can be
  // read.
  f.AddCodeIndexPat("ab-cd");
  EXPECT_EQ(f.GetCodeLevelInfo(levels, lengths), 0);
}

}  // namespace
