// The result-code table: numbers, GBK texts and the batch message limit.
#include "dbcore/base/dberror.h"

#include <gtest/gtest.h>

#include <cstring>

// The numbers travel over the database protocol and into scripts.
static_assert(DBERROR_NULL == 0 && DBERROR_EOF == 27 && DBERROR_NOTEXIST == 44 && DBERROR_ODBC == 49 &&
              DBERROR_CANCEL == 50 && DBERROR_NOTSUPPORT == 51 && DBERROR_UNKNOWN == 52);

// Expected texts are spelled as bytes to be independent of this file's own character set: 没有错误 is
// 8 bytes in GBK but 12 in UTF-8. One literal is split before DSN because the hex escape would
// take the D as another digit.
TEST(DBErrorTest, TextsAreTheFixedGbkBytes) {
  struct {
    int code;
    const char* gbk;
  } cases[] = {
      {DBERROR_NULL, "\xC3\xBB\xD3\xD0\xB4\xED\xCE\xF3"},                       // 没有错误
      {DBERROR_COMPRESS, "(\xBD\xE2)\xD1\xB9\xCB\xF5\xCA\xB1\xB4\xED\xCE\xF3"},  // (解)压缩时错误
      {DBERROR_NOTEXIST, "\xB2\xBB\xB4\xE6\xD4\xDA"},                           // 不存在
      {DBERROR_DSNNOTEXIST, "ODBC\xB5\xC4" "DSN\xB2\xBB\xB4\xE6\xD4\xDA"},      // ODBC的DSN不存在
      {DBERROR_CANCEL, "\xB6\xAF\xD7\xF7\xB1\xBB\xC8\xA1\xCF\xFB"},             // 动作被取消
      {DBERROR_UNKNOWN, "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3"},                    // 未知错误
  };
  for (const auto& c : cases) {
    ASSERT_NE(DBErrorByNo(c.code), nullptr) << c.code;
    EXPECT_STREQ(DBErrorByNo(c.code), c.gbk) << c.code;
  }
}

TEST(DBErrorTest, EveryCodeHasItsTableTextAndOthersHaveNone) {
  for (int code = 0; code < DBERROR_COUNT; ++code) {
    // A code added without a text leaves a null entry; this fatal check stops before strlen reads
    // it.
    ASSERT_NE(_ErrorMsg[code], nullptr) << code;
    EXPECT_GT(strlen(_ErrorMsg[code]), 0u) << code;
    // Compares addresses, so the table's own pointer must come back.
    EXPECT_EQ(DBErrorByNo(code), _ErrorMsg[code]) << code;
  }
  // 53 is the first value past the table; the last one is the lowest 32-bit int.
  for (int code : {-1, 53, 54, 1000, -2147483647 - 1}) EXPECT_EQ(DBErrorByNo(code), nullptr) << code;
}

// Holds only while nothing earlier in the process has changed the limit.
TEST(DBErrorTest, BatchMessageLimitStartsAtFive) { EXPECT_EQ(ERRORMSG_MAX_COUNT, 5u); }
