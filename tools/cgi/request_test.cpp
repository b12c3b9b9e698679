// Request over a test control block: server variables, commands, the three
// decoders, the body read loop and the virtual root.
#include "tools/cgi/request.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/registry.h"
#include "tools/cgi/headerfield.h"
#include "tools/cgi/testecb.h"

namespace {

// Exposes the protected decoders for direct cases.
class DecodingRequest : public Request {
 public:
  // The base constructor already reads and decodes the block, so a decoder called directly
  // afterwards adds its pairs to whatever that left in the maps.
  explicit DecodingRequest(void* ecb) : Request(ecb) {}
  using Request::ConstructOneFormData;
  using Request::ParseType_application_x_www_form_urlencoded;
  using Request::ParseType_multipart_form_data;
};

// One expected client variable. `index` counts from 0 among the values that share the name, in the
// order they arrived.
struct Var {
  std::string name;
  DWORD index;
  std::string value;
};

void ExpectVars(const Request& r, const std::vector<Var>& want, const std::string& context) {
  for (const Var& v : want) {
    // The count is checked as well because GetClientVar answers an empty string for an index that
    // does not exist. Without it, an expected value of "" would pass even when the variable is
    // absent.
    EXPECT_LT(v.index, r.CountClientVar(v.name)) << context << " " << v.name;
    EXPECT_EQ(r.GetClientVar(v.name, v.index), v.value) << context << " " << v.name;
  }
}

TEST(Request, ServerVariables) {
  CTestEcb ecb;
  ecb.m_vars = {{"SCRIPT_NAME", "/a.jy"}, {"AUTH_TYPE", ""}, {"HTTP_HOST", "h"}, {"HTTP_COOKIE", ""}};
  Request r(ecb.Block());
  EXPECT_EQ(r.GetServerVar("script_name"), "/a.jy");
  EXPECT_TRUE(r.ExistServerVar("Auth_Type"));  // present and empty
  EXPECT_EQ(r.CountServerVar("AUTH_TYPE"), 1u);
  EXPECT_FALSE(r.ExistServerVar("HTTP_REFERER"));  // the host does not know it
  EXPECT_EQ(r.CountServerVar("HTTP_REFERER"), 0u);
  EXPECT_FALSE(r.ExistServerVar("HTTP_HOST"));  // only the 23 names are fetched
  EXPECT_EQ(r.GetServerVar("HTTP_HOST"), "");
}

TEST(Request, LongServerVariableIsFetchedAgain) {
  // A Cookie header past the 4096-byte buffer still yields its cookies.
  CTestEcb ecb;
  // The session cookie stands behind 6000 filler bytes, so a value cut at the buffer size would
  // lose it entirely and shorten `pad` too.
  const std::string filler(6000, 'f');
  ecb.m_vars["HTTP_COOKIE"] = "pad=" + filler + "; CGISESSIONID=ABCDEFGHIJKLMNOP";
  Request r(ecb.Block());
  EXPECT_EQ(r.GetCookieVar("pad", 0), filler);
  EXPECT_EQ(r.GetCookieVar("cgisessionid", 0), "ABCDEFGHIJKLMNOP");
}

TEST(Request, MethodsAndCommands) {
  struct Case {
    std::string method, query, contentType, body;
    std::string command;
    std::vector<Var> vars;
    std::vector<std::string> absent;
  };
  // A GET query with a '?' splits into command and variables; without one it is all variables. A
  // POST query is the command as a whole, so "x=1" yields no variable x. The method is matched
  // with its case, so "get" decodes nothing, while the content type matches in any case and with
  // parameters after it. A variable named CGICOMMAND supplies the command only if the query gave
  // none, and it leaves the variables either way: "first?CGICommand=second" keeps "first".
  const Case cases[] = {
      {"GET", "cmd?a=1&b=2", "", "", "cmd", {{"a", 0, "1"}, {"b", 0, "2"}}, {}},
      {"GET", "a=1", "", "", "", {{"a", 0, "1"}}, {}},
      {"POST", "x=1", "application/x-www-form-urlencoded", "y=2", "x=1", {{"y", 0, "2"}}, {"x"}},
      {"HEAD", "cmd?a=1", "", "", "", {}, {"a"}},
      {"get", "cmd?a=1", "", "", "", {}, {"a"}},
      {"POST", "", "text/xml", "<a=1/>", "", {}, {"<a"}},
      {"POST", "", "Application/X-WWW-Form-Urlencoded; charset=gbk", "k=v", "", {{"k", 0, "v"}}, {}},
      {"GET", "CGICOMMAND=run", "", "", "run", {}, {"cgicommand"}},
      {"GET", "first?CGICommand=second&cgicommand=third", "", "", "first", {}, {"cgicommand"}},
      {"POST", "", "application/x-www-form-urlencoded", "CGICOMMAND=go&z=1", "go", {{"z", 0, "1"}}, {"cgicommand"}},
      {"GET", "a=1&a=2", "", "", "", {{"A", 0, "1"}, {"a", 1, "2"}}, {}},
  };
  for (const Case& c : cases) {
    CTestEcb ecb;
    ecb.Set(c.method, c.query, c.contentType, c.body);
    Request r(ecb.Block());
    const std::string context = c.method + " " + c.query;
    EXPECT_EQ(r.m_Command, c.command) << context;
    ExpectVars(r, c.vars, context);
    for (const std::string& name : c.absent) EXPECT_FALSE(r.ExistClientVar(name)) << context << " " << name;
  }
  CTestEcb ecb;
  ecb.Set("POST", "", "text/xml", "<a=1/>");
  Request xml(ecb.Block());
  // A body of another content type stays available as raw bytes, although no variables are made
  // from it.
  EXPECT_EQ(xml.m_ClientData, "<a=1/>");
  EXPECT_EQ(xml.GetBodyKind(), Request::BODY_OTHER);
  ecb.Set("GET", "a=1&a=2", "", "");
  Request twice(ecb.Block());
  EXPECT_EQ(twice.CountClientVar("A"), 2u);
  // Index 2 is one past the last of two values. The string accessor answers with an empty string
  // there, the pointer accessors with null, so only the latter tell a missing value from an empty
  // one.
  EXPECT_EQ(twice.GetClientVar("a", 2), "");
  EXPECT_EQ(twice.GetClientVariable("a", 2), nullptr);
  EXPECT_EQ(twice.GetClientVarPtr("zz", 0), nullptr);
  EXPECT_EQ(*twice.GetClientVarPtr("a", 1), "2");
  EXPECT_EQ(twice["a"], "1");
  // For a GET the client data is the query string itself, still undecoded.
  EXPECT_EQ(twice.m_ClientData, "a=1&a=2");
}

TEST(Request, UrlEncodedTable) {
  struct Case {
    std::string text;
    std::vector<Var> vars;
    size_t total;
  };
  // Pairs are split before decoding, so "%3D%26%00" puts '=', '&' and a NUL into the value. In
  // "a=1%" the '%' lacks two following bytes and ends the text, but the pair is kept because its
  // '=' was seen; "a%4" ends before any '=' and adds nothing. For the same reason a bare "b"
  // counts before an '&' but not at the end. "&&=v" adds an empty pair at each '&' and then "v",
  // three values under the empty name.
  const Case cases[] = {
      {"p=%2f&%2F=%2F", {{"p", 0, "/"}, {"/", 0, "/"}}, 2},
      {"a=1%", {{"a", 0, "1"}}, 1},
      {"a%4", {}, 0},
      {"A+B=x+y", {{"a b", 0, "x y"}}, 1},
      {"%41=1", {{"a", 0, "1"}}, 1},
      {"a=1&b", {{"a", 0, "1"}}, 1},
      {"b&a=1", {{"b", 0, ""}, {"a", 0, "1"}}, 2},
      {"k=a=b=c", {{"k", 0, "abc"}}, 1},
      {"k=%3D%26%00", {{"k", 0, std::string("=&\0", 3)}}, 1},
      {"n=%D6%D0%CE%C4", {{"n", 0, "\xD6\xD0\xCE\xC4"}}, 1},
      {"&&=v", {{"", 0, ""}, {"", 2, "v"}}, 3},
      {"x=%zz", {{"x", 0, std::string(1, '\0')}}, 1},
  };
  for (const Case& c : cases) {
    CTestEcb ecb;
    DecodingRequest r(ecb.Block());
    r.ParseType_application_x_www_form_urlencoded(c.text);
    ExpectVars(r, c.vars, c.text);
    size_t total = 0;
    // The sum runs over every name used in the table, so a surplus value under one of them fails
    // the case. A row with a new name needs that name here as well.
    for (const char* name : {"p", "/", "a", "b", "a b", "k", "n", "", "x"}) total += r.CountClientVar(name);
    EXPECT_EQ(total, c.total) << c.text;
  }
}

TEST(Request, CookieTable) {
  struct Case {
    std::string header;
    std::vector<std::pair<std::string, std::string>> cookies;  // in order
  };
  // After a ';' just one blank is skipped, so two blanks leave the name " b". A later '=' is
  // dropped, which turns "b=c" into "bc". A name without '=' becomes an empty cookie only when a
  // ';' follows it; a lone "x" gives none.
  const Case cases[] = {
      {"s=1; S=2", {{"s", "1"}, {"s", "2"}}},
      {"x", {}},
      {"x; y=1", {{"x", ""}, {"y", "1"}}},
      {"a=b=c", {{"a", "bc"}}},
      {"a=1;  b=2", {{"a", "1"}, {" b", "2"}}},
      {"a=x+y%21", {{"a", "x y!"}}},
      {"a=1;;b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
  };
  for (const Case& c : cases) {
    CTestEcb ecb;
    ecb.m_vars["HTTP_COOKIE"] = c.header;
    Request r(ecb.Block());
    std::map<std::string, DWORD> seen;
    for (const auto& [name, value] : c.cookies) {
      // The post-increment hands out the index of the next value for this name and leaves the
      // total behind. For "s=1; S=2" it asks for s at 0 and then at 1, and the loop below expects
      // a count of 2.
      EXPECT_EQ(r.GetCookieVar(name, seen[name]++), value) << c.header << " " << name;
    }
    for (const auto& [name, count] : seen) EXPECT_EQ(r.CountCookieVar(name), count) << c.header;
    // With no cookies expected the loops above check nothing, so the name in the header is tested
    // for absence here.
    if (c.cookies.empty()) {
      EXPECT_FALSE(r.ExistCookieVar("x")) << c.header;
    }
  }
}

// Builds one part with its opening delimiter line. `extra` must bring its own CR LF for each
// header line. The CR LF after the value belongs to the delimiter that follows and is cut off in
// decoding, so the caller has to append another part or the closing "--XY--".
std::string Part(const std::string& disposition, const std::string& value, const std::string& extra = "") {
  return "--XY\r\nContent-Disposition: " + disposition + "\r\n" + extra + "\r\n" + value + "\r\n";
}

TEST(Request, MultipartTable) {
  // The explicit length keeps the bytes after the NUL. Together with the inner CR LF they show
  // that only a delimiter ends a value, not a line break or a NUL.
  const std::string bytes = std::string("a\0b\r\nc", 6);
  struct Case {
    std::string name;
    std::string body;
    std::vector<Var> vars;
    std::vector<std::string> absent;
  };
  // The first delimiter must be followed by CR LF, so a body of just "--XY--" has no parts. Later
  // ones need not be, which lets the closing delimiter end the last part. A value runs to two
  // bytes before the next delimiter: "line\r\n" plus the CR LF from Part loses only the latter.
  // Without a next delimiter the part is dropped.
  const Case cases[] = {
      {"fields and file",
       Part("form-data; name=\"f1\"", "v1") + Part("form-data; name=\"Photo\"; filename=\"C:\\a.txt\"", bytes,
                                                   "Content-Type: application/octet-stream\r\n") + "--XY--\r\n",
       {{"f1", 0, "v1"}, {"photo", 0, bytes}},
       {}},
      {"value ending in CR LF keeps it", Part("form-data; name=\"t\"", "line\r\n") + "--XY--", {{"t", 0, "line\r\n"}}, {}},
      {"empty form", "--XY--\r\n", {}, {"f1"}},
      {"nameless part dropped", Part("form-data", "x") + Part("form-data; name=\"k\"", "y") + "--XY--",
       {{"k", 0, "y"}}, {""}},
      {"truncated body loses its last part", Part("form-data; name=\"a\"", "1") + Part("form-data; name=\"b\"", "2"),
       {{"a", 0, "1"}}, {"b"}},
      {"preamble skipped", "junk\r\n" + Part("form-data; name=\"a\"", "1") + "--XY--", {{"a", 0, "1"}}, {}},
      {"no delimiter at all", "nothing here", {}, {"a"}},
      {"repeated names keep order", Part("form-data; name=a", "1") + Part("form-data; name=A", "2") + "--XY--",
       {{"a", 0, "1"}, {"a", 1, "2"}}, {}},
  };
  for (const Case& c : cases) {
    CTestEcb ecb;
    ecb.Set("POST", "", "multipart/form-data; boundary=\"XY\"", c.body);
    Request r(ecb.Block());
    EXPECT_EQ(r.GetBodyKind(), Request::BODY_MULTIPART) << c.name;
    ExpectVars(r, c.vars, c.name);
    for (const std::string& n : c.absent) EXPECT_FALSE(r.ExistClientVar(n)) << c.name << " " << n;
  }
  CTestEcb ecb;
  // The boundary stands unquoted here and quoted in the table above; both must lead to the
  // delimiter "--XY".
  ecb.Set("POST", "", "multipart/form-data; boundary=XY",
          Part("form-data; name=\"up\"; filename=\"\"", "") + Part("form-data; name=\"f\"; filename=\"x.bin\"", bytes) +
              Part("form-data; name=\"plain\"", "p") + "--XY--\r\n");
  Request r(ecb.Block());
  // The presence of a filename parameter makes a part a file, even when the parameter is empty, as
  // browsers send it for a file field left blank.
  EXPECT_TRUE(r.IsFile("up", 0));
  EXPECT_EQ(r.GetFileName("up", 0), "");
  EXPECT_EQ(r.GetFileLength("up", 0), 0);
  EXPECT_TRUE(r.IsFile("F", 0));
  EXPECT_EQ(r.GetFileName("f", 0), "x.bin");
  EXPECT_EQ(r.GetFileLength("f", 0), 6);
  EXPECT_FALSE(r.IsFile("plain", 0));
  // The length is that of the value, whether or not it came as a file; an unknown name gives 0.
  EXPECT_EQ(r.GetFileLength("plain", 0), 1);
  EXPECT_FALSE(r.IsFile("none", 0));
  EXPECT_EQ(r.GetFileLength("none", 0), 0);
}

TEST(Request, HeaderlessPartReadsOn) {
  // Without the empty line after its headers a part's header scan runs into
  // the next part; the value is whatever follows the first empty line.
  CTestEcb ecb;
  DecodingRequest r(ecb.Block());
  const std::string data = "Content-Disposition: form-data; name=\"a\"\r\nstray\r\n\r\nV\r\n--B";
  // The last three bytes are the start of a delimiter, so `end` points at "--B". The value stops
  // two bytes earlier, before the CR LF, which leaves "V". The "stray" line has no colon and is
  // passed over as a header without a name.
  r.ConstructOneFormData(data, 0, data.size() - 3);
  EXPECT_EQ(r.GetClientVar("a", 0), "V");
  const std::string noBlank = "Content-Disposition: form-data; name=\"b\"";
  // With no CR LF in the range, the header scan gives up before it has read a name, so nothing is
  // added.
  r.ConstructOneFormData(noBlank, 0, noBlank.size());
  EXPECT_FALSE(r.ExistClientVar("b"));
}

TEST(Request, ManyHeaderlessPartsDecodeInOnePass) {
  // Each headerless part used to scan the whole rest of the body, so this
  // body of 200000 parts never finished decoding.
  std::string body;
  // Each part holds one header line and no empty line. The scan reaches the next delimiter without
  // finding a value and drops the part, so only the complete part added below may appear.
  for (int i = 0; i < 200000; ++i) body += "--XY\r\nContent-Disposition: form-data; name=\"lost\"\r\n";
  body += Part("form-data; name=\"kept\"", "v") + "--XY--\r\n";
  CTestEcb ecb;
  ecb.Set("POST", "", "multipart/form-data; boundary=XY", body);
  Request r(ecb.Block());
  EXPECT_FALSE(r.ExistClientVar("lost"));
  EXPECT_EQ(r.GetClientVar("kept", 0), "v");
  EXPECT_EQ(r.CountClientVar("kept"), 1u);
}

TEST(Request, LongDashBoundaryOverDashesIsFoundInOnePass) {
  // The client picks the boundary: a plain substring search for 60000 dashes
  // in 8 MB of dashes compared the boundary afresh at every byte.
  const std::string boundary(60000, '-');
  // The delimiter is 60002 dashes followed by CR LF, and only the last 60002 of these 8388608
  // dashes qualify. After a full match without CR LF the search falls back to 60001 matched bytes,
  // so one more dash completes the next candidate.
  std::string body(8u << 20, '-');
  body += "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--" + boundary + "--\r\n";
  CTestEcb ecb;
  ecb.Set("POST", "", "multipart/form-data; boundary=" + boundary, body);
  Request r(ecb.Block());
  EXPECT_EQ(r.GetClientVar("a", 0), "v");
  EXPECT_EQ(r.CountClientVar("a"), 1u);
}

TEST(Request, BodyArrivesThroughReadClientLoop) {
  std::string body = "a=";
  for (int i = 0; i < 100000; ++i) body += static_cast<char>('a' + i % 26);
  CTestEcb ecb;
  // The last two arguments offer 1000 bytes with the call and at most 4096 for each further read.
  ecb.Set("POST", "", "application/x-www-form-urlencoded", body, 1000, 4096);
  Request r(ecb.Block());
  EXPECT_TRUE(r.IsBodyComplete());
  EXPECT_EQ(r.m_ClientData, body);
  EXPECT_EQ(r.GetClientVar("a", 0), body.substr(2));
  // The rounded-up division gives the fewest reads that fetch the other 99002 bytes: 24 full ones
  // and a last one of 698, so 25.
  EXPECT_EQ(ecb.m_readCalls, (100002 - 1000 + 4095) / 4096);
}

TEST(Request, ShortBodyIsNotDecoded) {
  // The client announced 10 more bytes than it sent: the half form is kept
  // as data but yields no variables.
  CTestEcb ecb;
  ecb.m_missing = 10;
  // The 7 bytes present arrive as 3 up front and the other 4 in reads of at most 2, so the
  // shortfall shows only after several reads.
  ecb.Set("POST", "", "application/x-www-form-urlencoded", "a=1&b=2", 3, 2);
  Request r(ecb.Block());
  EXPECT_FALSE(r.IsBodyComplete());
  EXPECT_EQ(r.m_ClientData, "a=1&b=2");
  EXPECT_FALSE(r.ExistClientVar("a"));
}

TEST(HeaderField, ParseCases) {
  HeaderField h;
  h.Parse("Content-Type:   multipart/form-data; boundary=\"xy\"", ';');
  EXPECT_EQ(h.m_Name, "content-type");
  EXPECT_EQ(h.m_Value, "multipart/form-data; boundary=\"xy\"");
  // A piece without '=' counts as a parameter with an empty value, which is how the media type
  // itself can be asked for.
  EXPECT_TRUE(h.ExistParam("Multipart/Form-Data"));
  EXPECT_EQ(h.GetParam("multipart/form-data"), "");
  EXPECT_EQ(h.GetParam("BOUNDARY"), "xy");
  h.Parse("Content-Disposition: form-data; name=\"File1\"; filename=\"C:\\a.txt\"", ';');
  EXPECT_EQ(h.GetParam("name"), "File1");
  EXPECT_EQ(h.GetParam("filename"), "C:\\a.txt");
  // Extra '=' signs are dropped, an empty piece between two separators does no harm, and blanks
  // before a name are skipped.
  h.Parse("X: a=1;a=2;b==3;;  c", ';');
  EXPECT_EQ(h.GetParam("a"), "1");  // the first of two stays
  EXPECT_EQ(h.GetParam("b"), "3");
  EXPECT_TRUE(h.ExistParam("c"));
  EXPECT_FALSE(h.ExistParam("d"));
  // The same object is parsed again and again: a line without a colon must also clear the name and
  // value left from the line before.
  h.Parse("no colon", ';');
  EXPECT_EQ(h.m_Name, "");
  EXPECT_EQ(h.m_Value, "");
  h.Parse("A: %41=1", ';');
  EXPECT_EQ(h.GetParam("%41"), "1");  // no percent decoding
}

class VirtualRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts without keys from an earlier one; TearDown does the same so that the roots
    // below do not reach tests that expect none.
    RegUseBackingFile(nullptr);
    HKEY key;
    // The assertion leaves SetUp on failure, so the uninitialised `key` is not used.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The value names are the roots. They differ in case and in the closing slash, since matching
    // has to cope with both.
    for (const char* name : {"/", "/Books", "/books/deep/"})
      RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
    RegCloseKey(key);
  }
  void TearDown() override { RegUseBackingFile(nullptr); }

  // The root is worked out while the Request is constructed, so each script name needs a block and
  // a Request of its own.
  std::string RootOf(const std::string& script) {
    CTestEcb ecb;
    ecb.m_vars["SCRIPT_NAME"] = script;
    Request r(ecb.Block());
    return r.m_VirtualRoot;
  }
};

TEST_F(VirtualRoot, LongestConfiguredPrefix) {
  EXPECT_EQ(RootOf("/books/a.htm"), "/books/");
  EXPECT_EQ(RootOf("/BOOKS/a.htm"), "/BOOKS/");  // the letters as the request has them
  // A root matches only up to a slash: "/Books" is a prefix of "/bookshelf" by letters but not by
  // path segment, so just "/" remains.
  EXPECT_EQ(RootOf("/bookshelf/a.htm"), "/");
  EXPECT_EQ(RootOf("/books/deep/x/y.jy"), "/books/deep/");
  EXPECT_EQ(RootOf(""), "/");
}

TEST(Request, NoRegistryKeyGivesSlash) {
  RegUseBackingFile(nullptr);
  CTestEcb ecb;
  ecb.m_vars["SCRIPT_NAME"] = "/books/a.htm";
  Request r(ecb.Block());
  EXPECT_EQ(r.m_VirtualRoot, "/");
}

}  // namespace
