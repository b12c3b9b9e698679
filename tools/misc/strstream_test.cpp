// Cases for the seeded generator and the string streams.
#include "tools/misc/random.h"
#include "tools/misc/strstream.h"

#include <gtest/gtest.h>

namespace {

TEST(CRandom, FirstValuesAndRange) {
  CRandom a;
  CRandom b(1);
  // seed 1 -> 2745024, whose upper 16 bits are 41.
  const WORD first[] = {41, 51235, 6334, 59268, 51937};  // all 16 upper bits, not 15
  for (WORD v : first) {
    EXPECT_EQ(a.Random(), v);
    EXPECT_EQ(b.Random(), v);
  }
  CRandom c(7), d(7);
  CRandom copy = c;
  for (int i = 0; i < 1000; ++i) {
    WORD v = c.Random(26);
    EXPECT_LT(v, 26);
    EXPECT_EQ(v, d.Random(26));
    EXPECT_EQ(v, copy.Random(26));
  }
  CRandom z(1), ref(1);
  EXPECT_EQ(z.Random(0), 0);
  ref.Random();
  EXPECT_EQ(z.Random(), ref.Random());  // Random(0) advanced the seed
}

TEST(CIStrStream, RangesAndSeek) {
  const std::string abc = "abc";
  CIStrStream s1(abc, 1);
  EXPECT_EQ(s1.Size(), 2);
  EXPECT_EQ(s1.Get(-1), "bc");
  CIStrStream s5(abc, 5);
  EXPECT_EQ(s5.Size(), 0);
  EXPECT_TRUE(s5.IsEOS());
  CIStrStream sBack(abc, 2, 1);  // an end below the begin means "to the end"
  EXPECT_EQ(sBack.Get(9), "c");

  CIStrStream two(abc, 0, 2);
  EXPECT_TRUE(two.Seek(2, 0));
  EXPECT_TRUE(two.IsEOS());
  two.Reset();
  EXPECT_FALSE(two.Seek(3, 0));
  EXPECT_EQ(two.Tell(), 2);
  EXPECT_TRUE(two.Seek(-1, 2));
  EXPECT_EQ(two.Tell(), 1);
  EXPECT_TRUE(two.Seek(-1, 1));
  EXPECT_EQ(two.Tell(), 0);
  EXPECT_FALSE(two.Seek(-1, 1));
  EXPECT_TRUE(two.IsEOS());
}

TEST(CIStrStream, SubStreamOffsetsCountFromOwnStart) {
  const std::string text = "0123456789abcdef";
  CIStrStream outer(text, 2, 14);   // "23456789abcd"
  CIStrStream inner = outer.SubStream(3, 6);  // "56789a"
  EXPECT_EQ(inner.Get(-1), "56789a");
  CIStrStream innermost(inner, 1, 4);  // "678"
  EXPECT_EQ(innermost.Size(), 3);
  EXPECT_EQ(innermost.Find("7", 0), 1);
  EXPECT_EQ(innermost.Find("8", 3), -1);
  EXPECT_EQ(innermost.Find("89", 0), -1);  // would end past the range
  EXPECT_EQ(innermost.Find("", 2), 2);
  EXPECT_EQ(innermost.Seek("8"), 2);
  EXPECT_EQ(innermost.Tell(), 2);
  EXPECT_EQ(innermost.Get(1), "8");
  EXPECT_EQ(innermost.Seek("6"), -1);  // search starts at the position
  EXPECT_TRUE(innermost.IsEOS());
  EXPECT_EQ(outer.SubString(10, 5), "cd");
  EXPECT_EQ(outer.SubString(-1, 5), "");
  EXPECT_EQ(outer.SubString(0, -1), "23456789abcd");
  EXPECT_EQ(outer.SubStream(4, -1).Get(-1), "6789abcd");
  CIStrStream assigned(text);
  assigned = innermost;
  EXPECT_EQ(assigned.Tell(), 0);
  EXPECT_EQ(assigned.Get(-1), "678");
}

TEST(CIStrStream, GetLine) {
  const std::string text = "a\r\r\nb";
  CIStrStream s(text);
  EXPECT_EQ(s.GetLine(), "a");
  EXPECT_EQ(s.GetLine(), "b");
  EXPECT_TRUE(s.IsEOS());
  EXPECT_EQ(s.GetLine(), "");
  // A line that goes on past the stream's end is cut there.
  const std::string longer = "xyz\nw";
  CIStrStream cut(longer, 0, 2);
  EXPECT_EQ(cut.GetLine(), "xy");
  EXPECT_TRUE(cut.IsEOS());
  LONG pos = 0;
  EXPECT_EQ(CIStrStream::GetLine(longer, pos), "xyz");
  EXPECT_EQ(pos, 4);
}

}  // namespace
