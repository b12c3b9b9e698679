/*
 * Pins the exact bytes the stream functions write, reads them back, and checks what is kept when a
 * stream ends before its announced length. A last table covers the white-space trim of text.h.
 */
#include "commlib/src/streamtext.h"

#include <gtest/gtest.h>

#include <sstream>

#include "commlib/src/text.h"

namespace {

TEST(StreamText, FormsAsBytes) {
  std::ostringstream out;
  WriteStreamText(out, "ab");
  WriteStreamText(out, "");
  WriteStreamUInt32BE(out, 0x01020304u);
  // The count of 14 is given because the literal holds zero bytes.
  EXPECT_EQ(out.str(), std::string("\x02\0\0\0ab\0\0\0\0\x01\x02\x03\x04", 14));
  std::istringstream in(out.str());
  std::string a = "x", b = "y";
  ReadStreamText(in, a);
  ReadStreamText(in, b);
  EXPECT_EQ(a, "ab");
  EXPECT_EQ(b, "");
  // The four bytes of the number are still unread, so neither read touched the end.
  EXPECT_TRUE(in.good());
}

TEST(StreamText, ShortStreamsKeepWhatWasRead) {
  std::istringstream shortText(std::string("\x05\0\0\0abc", 7));
  std::string text;
  ReadStreamText(shortText, text);
  EXPECT_EQ(text, "abc");
  EXPECT_TRUE(shortText.fail());
  // A length of 4 GiB over a few bytes: no huge allocation, the bytes there.
  std::istringstream huge(std::string("\xFF\xFF\xFF\xFFxy", 6));
  ReadStreamText(huge, text);
  EXPECT_EQ(text, "xy");
  EXPECT_TRUE(huge.fail());
  std::istringstream none(std::string("\x01\0", 2));
  text = "old";
  // Two of four length bytes: the old text is gone even though no length was read.
  ReadStreamText(none, text);
  EXPECT_EQ(text, "");
}

TEST(StreamText, TrimOfWhiteSpace) {
  struct {
    std::string in, out;
  } cases[] = {{" \t\r\n\v\fa b\r\n", "a b"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\xA1\xA1x", "\xA1\xA1x"}};
  for (const auto& c : cases) {
    std::string s = c.in;
    _Trim(s);
    EXPECT_EQ(s, c.out);
  }
}

}  // namespace
