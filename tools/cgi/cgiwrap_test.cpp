// CGIWrap: the session cookie, its path and the end of the call.
#include "tools/cgi/cgiwrap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/registry.h"
#include "tools/cgi/testecb.h"

namespace {

std::string CookieLines(const std::string& header) {
  std::string out;
  size_t pos = 0;
  while ((pos = header.find("Set-Cookie: ", pos)) != std::string::npos) {
    size_t end = header.find("\r\n", pos);
    out += header.substr(pos, end - pos) + "|";
    pos = end;
  }
  return out;
}

// Runs one call; when `store` is set the page keeps a value in the session.
std::string Call(const std::string& cookie, bool store, std::string* id = nullptr,
                 const std::string& script = "/a.jy") {
  CTestEcb ecb;
  if (!cookie.empty()) ecb.m_vars["HTTP_COOKIE"] = cookie;
  ecb.m_vars["SCRIPT_NAME"] = script;
  CGIWrap* wrap = new CGIWrap(ecb.Block());
  if (id) *id = wrap->m_pSession->GetSessionID();
  if (store) wrap->m_pSession->Insert("n", std::malloc(1));
  *wrap->m_pResponse << "body";
  delete wrap;
  EXPECT_EQ(ecb.m_written, "body");
  return CookieLines(ecb.m_header);
}

TEST(CGIWrap, SessionCookieFlow) {
  RegUseBackingFile(nullptr);
  std::string id;
  std::string lines = Call("", true, &id);
  EXPECT_EQ(lines, "Set-Cookie: CGISESSIONID=" + id + "; path=/|");
  std::string same;
  EXPECT_EQ(Call("CGISESSIONID=" + id, true, &same), "");
  EXPECT_EQ(same, id);
  EXPECT_EQ(Call("other=1; cgisessionid=" + id, true, &same), "");  // any case of the name
  EXPECT_EQ(same, id);
  std::string fresh;
  lines = Call("CGISESSIONID=NOSUCHSESSIONIDX", false, &fresh);
  EXPECT_EQ(lines, "Set-Cookie: CGISESSIONID=" + fresh + "; path=/|");
  EXPECT_NE(fresh, "NOSUCHSESSIONIDX");
  // The page stored nothing: the next call of that browser gets a new id again.
  std::string next;
  Call("CGISESSIONID=" + fresh, false, &next);
  EXPECT_NE(next, fresh);
  // Clean up the stored session.
  CTestEcb ecb;
  ecb.m_vars["HTTP_COOKIE"] = "CGISESSIONID=" + id;
  CGIWrap wrap(ecb.Block());
  wrap.m_pSession->Delete("n");
}

TEST(CGIWrap, CookiePathIsTheVirtualRoot) {
  RegUseBackingFile(nullptr);
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "/Books", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
  RegCloseKey(key);
  std::string id;
  std::string lines = Call("", false, &id, "/books/x.jy");
  EXPECT_EQ(lines, "Set-Cookie: CGISESSIONID=" + id + "; path=/books/|");
  lines = Call("", false, &id, "/other/x.jy");
  EXPECT_EQ(lines, "Set-Cookie: CGISESSIONID=" + id + "; path=/|");
  RegUseBackingFile(nullptr);
}

}  // namespace
