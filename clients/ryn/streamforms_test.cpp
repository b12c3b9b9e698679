/*
 * Compares the stream writers with exact byte strings, then feeds hand-made bytes to the list and
 * set readers. The input covers whole, cut, repeated and empty data, and targets that already hold
 * something, so both the clearing and the stopping point are seen.
 */
#include "clients/ryn/streamforms.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

TEST(StreamForms, BytesOfEachForm) {
  struct {
    const char* what;
    std::function<void(std::ostream&)> write;
    // The explicit lengths keep the zero bytes, at which a plain C string would end: the list
    // takes 4 + 5 + 4 + 6 = 19.
    std::string bytes;
  } cases[] = {
      {"list", [](std::ostream& o) { WriteStreamTextList(o, {"b", "", "ac"}); },
       std::string("\x03\0\0\0" "\x01\0\0\0b" "\0\0\0\0" "\x02\0\0\0ac", 19)},
      {"empty list", [](std::ostream& o) { WriteStreamTextList(o, {}); }, std::string(4, '\0')},
      {"set", [](std::ostream& o) { WriteStreamTextSet(o, {"b", "a"}); },
       std::string("\x02\0\0\0" "\x01\0\0\0a" "\x01\0\0\0b", 14)},
      {"wide", [](std::ostream& o) { WriteStreamWideText(o, u"\u4E2DA"); }, std::string("\0\0\0\x02" "\x4E\x2D\0A", 8)},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    c.write(out);
    EXPECT_EQ(out.str(), c.bytes) << c.what;
  }
}

TEST(StreamForms, ReadersEmptyTheirTargetAndKeepWhatCameBeforeAFailure) {
  std::istringstream whole(std::string("\x03\0\0\0" "\x01\0\0\0b" "\0\0\0\0" "\x02\0\0\0ac", 19));
  std::vector<std::string> list = {"old"};
  ReadStreamTextList(whole, list);
  EXPECT_EQ(list, (std::vector<std::string>{"b", "", "ac"}));
  // Three texts are announced, but the second claims five bytes and only two follow, so just "b"
  // is kept.
  std::istringstream cut(std::string("\x03\0\0\0" "\x01\0\0\0b" "\x05\0\0\0ac", 15));
  ReadStreamTextList(cut, list);
  EXPECT_EQ(list, (std::vector<std::string>{"b"}));
  EXPECT_TRUE(cut.fail());
  // The count says three, yet "b" occurs twice and the set ends with two texts.
  std::istringstream set(std::string("\x03\0\0\0" "\x01\0\0\0b" "\x01\0\0\0a" "\x01\0\0\0b", 19));
  std::set<std::string> texts = {"old"};
  ReadStreamTextSet(set, texts);
  EXPECT_EQ(texts, (std::set<std::string>{"a", "b"}));
  // Here even the count is missing; the target must be emptied all the same.
  std::istringstream nothing("");
  ReadStreamTextSet(nothing, texts);
  EXPECT_TRUE(texts.empty());
}

}  // namespace
