// Code forms of coded values: a user-code field converted both ways through
// a small code base, an auto-code field that gives a new text its code, and
// the failures that fall back to the value's own text.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbcore/base/dberror.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/btree.h"
#include "dbcore/storage/qbase.h"
#include "platform/testsupport.h"

namespace {

class CCodedBase : public CQBase {
 public:
  void ShowCodes(int on) { m_bShowCode = on; }
  CBlockFile* File() { return &m_file; }
};

class CodedValues : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const std::string codePath = Path("codes.QEF");
    CQBase codes;
    ASSERT_EQ(codes.Create(codePath.c_str(), 0, nullptr), DBERROR_NULL);
    codes.AddField("code", 'C', 8, 0, 1);
    codes.AddField("text", 'C', 20, 0, 1);
    ASSERT_EQ(codes.Save(0, nullptr), DBERROR_NULL);
    for (auto [code, text] : {std::pair{"01", "北京"}, {"02", "上海"}, {"o'k", "引号"}, {"ab\\", "反斜"},
                              {"\x81\x5C", "尾5C"}, {"\"q", "双引"}}) {
      CRecBase record(&codes);
      record.ModifyFieldStringByOrder(1, const_cast<char*>(code), DWORD(-1));
      record.ModifyFieldStringByOrder(2, const_cast<char*>(text), DWORD(-1));
      ASSERT_EQ(codes.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << codes.GetError();
    }
    codes.Close(0);

    m_path = Path("main.QEF");
    ASSERT_EQ(m_base.Create(m_path.c_str(), 0, nullptr), DBERROR_NULL);
    CField city;
    city.SetName("city");
    city.SetWidth(20);
    m_base.SetFieldType(&city, 'C');
    city.Code(1);
    city.MultiValue(1);
    city.AddEnv("SPLITCHAR=", ";");
    city.AddUserCodeDB(m_path.c_str(), codePath.c_str());
    ASSERT_EQ(m_base.AddFieldByOrder(&city, 0, 0), DBERROR_NULL);
    CField tag;
    tag.SetName("tag");
    tag.SetWidth(16);
    m_base.SetFieldType(&tag, 'C');
    tag.AutoCode(1);
    ASSERT_EQ(m_base.AddFieldByOrder(&tag, 0, 0), DBERROR_NULL);
    ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL);
    m_record.Init(&m_base);
  }
  CRDField& City() { return *m_record.FieldValueByOrder(1); }
  CRDField& Tag() { return *m_record.FieldValueByOrder(2); }
  static std::string Str(const char* text) { return text ? text : "<none>"; }

  std::string m_path;
  CCodedBase m_base;
  CRecBase m_record;
};

TEST_F(CodedValues, UserCodesConvertBothWaysThroughTheCodeBase) {
  CRDFieldContent& value = *City().GetFirstValue();
  value.SetData("上海", DWORD(-1));
  EXPECT_EQ(Str(value.CodeBuf(&m_base)), "02");
  EXPECT_EQ(value.GetFlags() & RDVALUE_CODEREADY, RDVALUE_CODEREADY);
  std::unique_ptr<CRDFieldContent> code(value.ToCode(&m_base));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(Str(code->AsString()), "02");

  // A base that shows codes hands codes out and stores them as they are.
  m_base.ShowCodes(1);
  value.SetData("o'k", DWORD(-1));  // a quote is part of the code, nothing more
  EXPECT_EQ(Str(value.CodeBuf(&m_base)), "o'k");
  EXPECT_EQ(Str(value.ContentBuf(&m_base)), "引号");
  value.SetModify(0);
  std::unique_ptr<CRDFieldContent> content(value.ToContent(&m_base));
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(Str(content->AsString()), "引号");
  EXPECT_FALSE(content->IsModify());  // carries the source's flag
  value.SetData("o", DWORD(-1));
  content.reset(value.ToContent(&m_base));
  EXPECT_EQ(content, nullptr);
  EXPECT_STREQ(m_base.GetError(), "字段代码无对应的值");
  EXPECT_EQ(Str(value.ContentBuf(&m_base)), "o");  // falls back to the text
}

TEST_F(CodedValues, HoldersCountTheirConversionsAndJoinTheCodes) {
  char text[] = "北京;广州;上海";
  ASSERT_EQ(City().ModifyByStr(text, DWORD(-1), 0), 0);
  int converted = 0;
  EXPECT_EQ(City().ConvertToCode(&m_base, &converted), 0);  // 广州 has no code
  EXPECT_EQ(converted, 2);
  EXPECT_STREQ(m_base.GetError(), "字段内容无对应代码");
  char* joined = nullptr;
  DWORD length = 0;
  ASSERT_EQ(City().GetMultiValueBuf(joined, length, 0, 1, &m_base), 1);
  EXPECT_EQ(std::string(joined, length), "01;广州;02");
  free(joined);
  City().FreeCodeContent();
  EXPECT_EQ(Str(City().GetFirstValue()->GetCodeText()), "<none>");
  ASSERT_EQ(City().GetMultiValueBuf(joined, length, 0, 0, &m_base), 1);  // no codes asked
  EXPECT_EQ(std::string(joined, length), "北京;广州;上海");
  free(joined);
}

TEST_F(CodedValues, AutoCodeGivesANewTextItsCode) {
  CFieldBase* field = m_base.GetFieldByOrder(2);
  // Saving the base made the field's two trees.
  ASSERT_TRUE(field->m_pCodeTree && field->m_pTextTree);
  CRDFieldContent& value = *Tag().GetFirstValue();
  value.SetData("红", DWORD(-1));
  const std::string first = Str(value.CodeBuf(&m_base));
  value.SetData("绿", DWORD(-1));
  const std::string second = Str(value.CodeBuf(&m_base));
  EXPECT_EQ(std::stoi(second), std::stoi(first) + 1);
  value.SetData("红", DWORD(-1));
  EXPECT_EQ(Str(value.CodeBuf(&m_base)), first);  // found, not added again
  CString back;
  ASSERT_EQ(m_base.AutoCodeToString(field, DWORD(std::stoul(second)), back), DBERROR_NULL);
  EXPECT_STREQ(back, "绿");
}

TEST_F(CodedValues, FailuresLeaveTheOwnText) {
  CRDFieldContent& value = *City().GetFirstValue();
  value.SetData("北京", DWORD(-1));
  EXPECT_EQ(value.ConvertToCode(nullptr), 0);
  EXPECT_EQ(Str(value.CodeBuf(nullptr)), "北京");
  // A code base that cannot be opened.
  CFieldBase* field = m_base.GetFieldByOrder(1);
  field->AddUserCodeDB(m_path.c_str(), Path("gone.QEF").c_str());
  value.FreeCodeContent();
  EXPECT_EQ(value.ConvertToCode(&m_base), 0);
  EXPECT_STREQ(m_base.GetError(), "不能打开代码库");
  EXPECT_EQ(Str(value.CodeBuf(&m_base)), "北京");
  // A value whose field the base does not have.
  CRDFieldInfo stranger;
  stranger.m_wNo = 77;
  CRDFieldContent lone(&stranger);
  lone.SetData("x", 1);
  EXPECT_EQ(lone.ConvertToCode(&m_base), 0);
  EXPECT_EQ(lone.ToCode(&m_base), nullptr);
}

// Regression: the look-up builds no expression text, so codes with a quote,
// a trailing backslash or a GBK character whose second byte is 0x5C are
// found both ways, as are the codes of a numeric code field.
TEST_F(CodedValues, AwkwardCodesAreFound) {
  CFieldBase* city = m_base.GetFieldByOrder(1);
  struct {
    const char* code;
    const char* text;
  } cases[] = {{"o'k", "引号"}, {"ab\\", "反斜"}, {"\x81\x5C", "尾5C"}, {"\"q", "双引"}, {"01", "北京"}};
  for (const auto& c : cases) {
    CString text, code;
    EXPECT_EQ(m_base.UserCodeToString(city, c.code, text), DBERROR_NULL) << c.code;
    EXPECT_STREQ(text, c.text) << c.code;
    EXPECT_EQ(m_base.StringToUserCode(city, c.text, code), DBERROR_NULL) << c.text;
    EXPECT_STREQ(code, c.code) << c.text;
  }
  CString none;
  EXPECT_NE(m_base.UserCodeToString(city, "ab", none), DBERROR_NULL) << "a prefix of a code is no code";

  // A code base whose code field is a number.
  const std::string numbers = Path("numbers.QEF");
  {
    CQBase codes;
    ASSERT_EQ(codes.Create(numbers.c_str(), 0, nullptr), DBERROR_NULL);
    codes.AddField("code", 'N', 4, 0, 1);
    codes.AddField("text", 'C', 20, 0, 1);
    ASSERT_EQ(codes.Save(0, nullptr), DBERROR_NULL);
    for (auto [code, text] : {std::pair{"7", "七"}, {"12", "十二"}}) {
      CRecBase record(&codes);
      record.ModifyFieldStringByOrder(1, const_cast<char*>(code), DWORD(-1));
      record.ModifyFieldStringByOrder(2, const_cast<char*>(text), DWORD(-1));
      ASSERT_EQ(codes.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << codes.GetError();
    }
    codes.Close(0);
  }
  CField level;
  level.SetName("level");
  level.SetWidth(8);
  m_base.SetFieldType(&level, 'C');
  level.Code(1);
  level.AddUserCodeDB(m_path.c_str(), numbers.c_str());
  ASSERT_EQ(m_base.AddFieldByOrder(&level, 0, 0), DBERROR_NULL);
  CFieldBase* added = m_base.GetFieldByName("level");
  ASSERT_NE(added, nullptr);
  CString text, code;
  EXPECT_EQ(m_base.UserCodeToString(added, "12", text), DBERROR_NULL);
  EXPECT_STREQ(text, "十二");
  EXPECT_EQ(m_base.StringToUserCode(added, "七", code), DBERROR_NULL);
  EXPECT_STREQ(code, "7");
}

}  // namespace
