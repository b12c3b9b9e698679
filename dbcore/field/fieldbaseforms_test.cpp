// The field checks that take a base read the type table of its real base.
#include <gtest/gtest.h>

#include <string>

#include "dbcore/field/fielddef.h"
#include "dbcore/storage/qbase.h"

// Each invalid case passes the checks that come before the one it targets, since IsValidFor
// reports the first failure. "price" with width 4 and 5 decimals, for example, fails because 5 >
// 4.
TEST(FieldBaseForms, ChecksAgainstTheRealBase) {
  CQBase native;
  struct {
    const char* name;
    char type;
    DWORD width;
    BYTE decimals;
    const char* message;  // null: valid
  } cases[] = {
      {"", 'C', 10, 0, "字段缺少名称"},
      {"1abc", 'C', 10, 0, "字段名称不合法"},
      {"_abc", 'C', 10, 0, "字段名称不合法"},
      {"名称", 'C', 10, 0, nullptr},
      {"memo", 'M', 10, 0, "类型不支持"},
      {"empty", 'C', 0, 0, "字段长度太长或长度不能为0"},
      {"price", 'N', 4, 5, "字段小数位太长"},
      {"price", 'N', 12, 2, nullptr},
  };
  for (const auto& c : cases) {
    CField field;
    field.SetName(c.name);
    field.SetType(c.type);
    field.SetWidth(c.width);
    field.SetDecimal(c.decimals);
    CString message;
    EXPECT_EQ(field.IsValid(&native, &message), c.message ? 0 : 1) << c.name;
    if (c.message) EXPECT_STREQ(message, c.message) << c.name;
    // The message is optional; the verdict must be the same without it.
    EXPECT_EQ(field.IsValid(&native, nullptr), c.message ? 0 : 1) << c.name;
  }
  CField price;
  price.SetName("price");
  price.SetAlias("价格");
  price.SetType('N');
  price.SetWidth(12);
  price.SetDecimal(2);
  EXPECT_NE(price.NeedLen(&native), 0);
  EXPECT_NE(price.NeedDecimal(&native), 0);
  // Without a base there is no type table, and the answer is 0.
  EXPECT_EQ(price.NeedLen(static_cast<CBase*>(nullptr)), 0);
  CString text;
  price.Format(text, &native);
  EXPECT_STREQ(text, "价格(price) 数字[12,2]");
  // Validate keeps what a native base allows and completes the index kinds.
  price.Code(1);
  price.Compress(1);
  // Compression survives because ValidateKind clears it just for kinds other than DBTYPE_QEF. The
  // code flag set above is dropped, as 'N' is not a character type.
  price.Validate(&native);
  EXPECT_TRUE(price.Compress());
  // A null base makes Validate do nothing.
  price.Validate(nullptr);
  EXPECT_TRUE(price.Compress());
}
