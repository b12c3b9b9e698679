// Page scanner: tokens, constants and their values, modes, comments and the
// diagnostic echo.
#include "script/engine/scanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// "TEXT:..", "ID:..", "K:<number>" for keywords and operators, "C:" with the
// constant's kind letter and text.
std::vector<std::string> Scan(const std::string& input, std::string* echo = nullptr) {
  std::string diagnostics;
  // The scanner keeps references to both strings, so they have to outlive it.
  PageScanner scanner(input, diagnostics);
  std::vector<std::string> out;
  for (;;) {
    ScriptItem* raw = nullptr;
    int token = scanner.NextToken(&raw);
    // Takes ownership before the loop can break, while raw stays usable for the casts below. It is
    // null for operators and for keywords that carry no value.
    std::unique_ptr<ScriptItem> value(raw);
    if (token == TOKEN_END) break;
    if (token == TOKEN_TEXT) {
      // The token number tells the concrete class, which is what makes these static casts valid.
      out.push_back("TEXT:" + static_cast<ScriptValue*>(raw)->ToString());
    } else if (token == TOKEN_IDENTIFIER) {
      out.push_back("ID:" + static_cast<IdentifierName*>(raw)->GetName());
    } else if (token == TOKEN_CONSTANT) {
      auto* v = static_cast<ScriptValue*>(raw);
      // Indexed by the numeric value of Kind(), so the letters must follow the order of the kinds;
      // the tables below expect N, C, I, F and S.
      const char* kinds = "NCIFDSO";
      out.push_back(std::string("C:") + kinds[v->Kind()] + ":" + v->ToString());
    } else if (token < 256) {
      // Codes below 256 are the operator character itself; named tokens are printed as numbers.
      out.push_back(std::string(1, static_cast<char>(token)));
    } else {
      out.push_back("K:" + std::to_string(token));
    }
  }
  // Assigned rather than appended, so one string can serve several scans in a test.
  if (echo) *echo = diagnostics;
  return out;
}

using V = std::vector<std::string>;

TEST(ScannerTest, ConstantTable) {
  struct Case {
    const char* code;
    V tokens;
  };
  // The rows check where a constant ends as well as its value: "12abc" has to leave "abc" behind
  // as a name.
  const Case cases[] = {
      {"010", {"C:I:8"}},
      {"0x1F", {"C:I:31"}},
      {"0X1f", {"C:I:31"}},
      {"09", {"C:I:0"}},
      {"019", {"C:I:1"}},
      {"0xFFFFFFFF", {"C:I:2147483647"}},
      {"99999999999", {"C:I:2147483647"}},
      {"2147483647", {"C:I:2147483647"}},
      {"1e5", {"C:F:100000.000000"}},
      {"1.", {"C:F:1.000000"}},
      {"5.e3", {"C:F:5000.000000"}},
      {"1.5E-1", {"C:F:0.150000"}},
      {"1e", {"C:I:1", "ID:e"}},
      {"0x", {"C:I:0", "ID:x"}},
      {".5", {"ID:.5"}},
      {".5e3", {"ID:.5e3"}},
      {".5e+3", {"C:F:500.000000"}},
      {"12abc", {"C:I:12", "ID:abc"}},
      {"'\\n'", {"C:C:\n"}},
      {"'ab'", {"C:C:a"}},
      {"'\\''", {"C:C:'"}},
      {"'\\101'", {"C:C:A"}},
      {"\"a\\fb\"", {"C:S:afb"}},
      {"\"x\\x41\\x4g\"", {"C:S:xA\x04g"}},
      {"\"line\nfeed\"", {"C:S:line\nfeed"}},
      {"\"\"", {"C:S:"}},
      {"TRUE", {"C:I:1"}},
      {"False", {"C:I:0"}},
      {"null", {"C:N:"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(std::string("[%") + c.code + "%]"), c.tokens) << c.code;
}

// The expected numbers are positions in ScriptToken counted from 257, so inserting or moving an
// enumerator breaks these lines.
TEST(ScannerTest, KeywordsOperatorsAndNames) {
  EXPECT_EQ(Scan("[%BREAK Break break Breaks%]"), (V{"K:295", "K:295", "K:295", "ID:Breaks"}));
  EXPECT_EQ(Scan("[%Response.Write JY.cgi _x1%]"), (V{"ID:Response.Write", "ID:JY.cgi", "ID:_x1"}));
  EXPECT_EQ(Scan("[%>>= >> > <<= << <= >= == != && || ++ --%]"),
            (V{"K:276", "K:263", ">", "K:275", "K:262", "K:264", "K:265", "K:266", "K:267", "K:268", "K:269",
               "K:260", "K:261"}));
  EXPECT_EQ(Scan("[%*= /= %= += -= &= ^= |=%]"),
            (V{"K:270", "K:271", "K:272", "K:273", "K:274", "K:277", "K:278", "K:279"}));
  // The characters are ordered so that no two neighbours form a longer operator or open a comment;
  // putting '=' right after '!' would yield "!=" instead.
  EXPECT_EQ(Scan("[%;{},:=()&!~-+*/%<>^|?%]"),
            (V{";", "{", "}", ",", ":", "=", "(", ")", "&", "!", "~", "-", "+", "*", "/", "%", "<", ">", "^", "|",
               "?"}));
  EXPECT_EQ(Scan("[%char int float date string void case default if else switch while do for continue "
                 "return%]"),
            (V{"K:280", "K:281", "K:282", "K:283", "K:284", "K:285", "K:286", "K:287", "K:288", "K:289", "K:290",
               "K:291", "K:292", "K:293", "K:294", "K:296"}));
  // Bytes that form no token are dropped silently; an unclosed quote too.
  EXPECT_EQ(Scan("[%a\r\n$@`\\[]\xb0\xa1 \"open%]"), (V{"ID:a", "ID:open"}));
}

TEST(ScannerTest, PageTextTokens) {
  EXPECT_EQ(Scan(std::string(600, 'x')),
            (V{"TEXT:" + std::string(256, 'x'), "TEXT:" + std::string(256, 'x'), "TEXT:" + std::string(88, 'x')}));
  // The '[' is not followed by '%', so it is taken together with 'b' and the text stays in one
  // token.
  EXPECT_EQ(Scan("a[b"), (V{"TEXT:a[b"}));
  EXPECT_EQ(Scan("a[%x%]"), (V{"TEXT:a", "ID:x"}));
  EXPECT_EQ(Scan("[[%x"), (V{"TEXT:[[%x"}));
  // "[x" is one item: 256 items may hold more than 256 bytes.
  std::string brackets;
  for (int i = 0; i < 257; ++i) brackets += "[y";
  auto tokens = Scan(brackets);
  // Stops the test here on failure, since the next check indexes into the vector.
  ASSERT_EQ(tokens.size(), 2u);
  // 5 bytes for the "TEXT:" prefix plus 256 items of two bytes; the 257th "[y" forms the second
  // token.
  EXPECT_EQ(tokens[0].size(), 5u + 512u);
  std::string echo;
  EXPECT_EQ(Scan("ab[", &echo), (V{"TEXT:ab"}));
  EXPECT_EQ(echo, "ab[");  // the last '[' reaches only the echo
  EXPECT_EQ(Scan("\xb2\xe2\r\n"), (V{"TEXT:\xb2\xe2\r\n"}));
}

TEST(ScannerTest, CommentsAndCodeEnds) {
  std::string echo;
  EXPECT_EQ(Scan("[%a # note %]b", &echo), (V{"ID:a", "TEXT:b"}));
  // The blank before '#' was consumed in code mode and is echoed, and the final 'b' is page text.
  EXPECT_EQ(echo, "a b");  // a line comment closed by %] is not echoed
  EXPECT_EQ(Scan("[%a // x\r\nb%]", &echo), (V{"ID:a", "ID:b"}));
  EXPECT_EQ(echo, "a // x\r\nb");
  EXPECT_EQ(Scan("[%a /* %] */ b%]c", &echo), (V{"ID:a", "ID:b", "TEXT:c"}));
  // The "[%" and "%]" marks of the code block are not echoed, while the "%]" inside the comment
  // is.
  EXPECT_EQ(echo, "a /* %] */ bc");
  EXPECT_EQ(Scan("[%a // 50% off\nb%]"), (V{"ID:a", "ID:b"}));
  // A literal is consumed whole, so the "%]" inside it does not end the code block.
  EXPECT_EQ(Scan("[%x = \"%]\"; %]t"), (V{"ID:x", "=", "C:S:%]", ";", "TEXT:t"}));
  // Input that ends inside a comment or a code block just ends the tokens, with no error token.
  EXPECT_EQ(Scan("[%a /* open"), (V{"ID:a"}));
  EXPECT_EQ(Scan("[%a"), (V{"ID:a"}));
  EXPECT_EQ(Scan("[% x = ; %]", &echo), (V{"ID:x", "=", ";"}));
  // Blanks yield no token but stay in the echo, which keeps the spacing of the source.
  EXPECT_EQ(echo, " x = ; ");
}

}  // namespace
