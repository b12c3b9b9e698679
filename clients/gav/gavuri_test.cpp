// Connection URIs and the regular-expression wrapper under them.
#include <gtest/gtest.h>

#include "clients/gav/gavregex.h"
#include "clients/gav/gavuri.h"

namespace {

struct UriCase {
  const char* text;
  bool ok;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  int32_t port;
  const char* path;
};

TEST(Uri, Forms) {
  const UriCase cases[] = {
      {"ftp://me:secret@host:2121/pub/f.txt", true, "ftp", "me", "secret", "host", 2121, "/pub/f.txt"},
      {"FTP://me:secret@host/pub/f.txt", true, "FTP", "me", "secret", "host", 21, "/pub/f.txt"},
      {"FTP://me:secret@host", true, "FTP", "me", "secret", "host", 21, ""},
      {"gav://h:1300/c:/x", true, "gav", "", "", "h", 1300, "/c:/x"},
      {"gav://host", true, "gav", "", "", "host", 0, ""},
      {"gav://host:/c:/x", true, "gav", "", "", "host", 0, "/c:/x"},
      {"c:/data", true, "", "", "", "", 0, "c:/data"},
      {"", true, "", "", "", "", 0, ""},
      {"gav://u@v@h/p", true, "gav", "u@v", "", "h", 0, "/p"},
      {"gav://u:p:q@h/p", true, "gav", "u", "p:q", "h", 0, "/p"},
      {"http://h/x?q=1#frag", true, "http", "", "", "h", 80, "/x"},
      {"gav://h:12:34/x", false, "gav", "", "", "", 0, "/x"},
      {"gav://h:ab/x", false, "gav", "", "", "", 0, "/x"},
      {"gav://h:99999999999/x", true, "gav", "", "", "h", INT32_MAX, "/x"},
      {"gav://h:2147483648/x", true, "gav", "", "", "h", INT32_MAX, "/x"},
      {"gav://h:2147483647/x", true, "gav", "", "", "h", INT32_MAX, "/x"},
      {"file:/c:/x", true, "", "", "", "", 0, "file:/c:/x"},
      {"a#b\nc", false, "", "", "", "", 0, ""},
  };
  for (const UriCase& c : cases) {
    SCOPED_TRACE(c.text);
    CUri uri;
    EXPECT_EQ(uri.Parse(c.text), c.ok);
    EXPECT_EQ(uri.GetScheme(), c.scheme);
    EXPECT_EQ(uri.GetUser(), c.user);
    EXPECT_EQ(uri.GetPassword(), c.password);
    EXPECT_EQ(uri.GetHost(), c.host);
    EXPECT_EQ(uri.m_port, c.port);
    EXPECT_EQ(uri.GetPath(), c.path);
  }
}

TEST(Uri, QueryFragmentAndOpaque) {
  CUri h;
  ASSERT_TRUE(h.Parse("http://h/x?q=1#frag"));
  EXPECT_EQ(h.GetForm(), 2u);
  EXPECT_EQ(h.GetQuery(), "q=1");
  EXPECT_EQ(h.GetFragment(), "frag");

  CUri o;
  ASSERT_TRUE(o.Parse("mailto:someone@example.org#top"));
  EXPECT_EQ(o.GetForm(), 1u);
  EXPECT_EQ(o.GetScheme(), "mailto");
  EXPECT_EQ(o.GetOpaque(), "someone@example.org");
  EXPECT_EQ(o.GetFragment(), "top");
  EXPECT_EQ(o.GetHost(), "");
  EXPECT_EQ(o.m_port, 0);
}

TEST(Uri, DefaultPorts) {
  const std::pair<const char*, int32_t> table[] = {
      {"http", 80},  {"FTP", 21},    {"https", 443}, {"gopher", 70},  {"wais", 210}, {"nntp", 119},
      {"snews", 563}, {"Prospero", 1525}, {"gav", 0},    {"file", 0},     {"", 0},       {"ftps", 0}};
  for (const auto& [scheme, port] : table) EXPECT_EQ(CUri::DefaultPortOf(scheme), port) << scheme;
}

TEST(Regex, GroupsAndFailures) {
  CRegex re("^(a)(x)?(b)(c)(d)(e)(f)(g)$", 0);
  ASSERT_FALSE(re.IsEmpty());
  CRegexMatch* m = re.Match("abcdefg");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Group(0), "abcdefg");
  EXPECT_EQ(m->Group(1), "a");
  EXPECT_EQ(m->Group(2), "");  // did not take part
  EXPECT_EQ(m->Group(8), "g");
  EXPECT_EQ(m->Group(9), "");  // past the count
  EXPECT_EQ(m->Group(-1), "");
  m->AddRef();
  m->Release();
  EXPECT_EQ(m->Group(3), "b");  // one reference left
  m->Release();

  EXPECT_EQ(re.Match("abd"), nullptr);
  CRegex unanchored("b+", 0);
  EXPECT_EQ(unanchored.Match("abbb"), nullptr);  // a match must begin at the start
  CRegexMatch* at0 = unanchored.Match("bbx");
  ASSERT_NE(at0, nullptr);
  EXPECT_EQ(at0->Group(0), "bb");
  at0->Release();

  CRegex broken("(", 0);
  EXPECT_TRUE(broken.IsEmpty());
  EXPECT_EQ(broken.Match("("), nullptr);
}

}  // namespace
