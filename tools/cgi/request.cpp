// Request: reads server variables, cookies, form data, the virtual root and
// the command text from the extension control block (decoders in
// requestdecode.cpp).
#include "tools/cgi/request.h"

#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "platform/isapi.h"
#include "platform/registry.h"
#include "tools/cgi/headerfield.h"
#include "tools/misc/strutil.h"

namespace {

// Builds the whole request in the constructor, after which the getters only look things up in
// three maps. The order of the steps matters: the server variables come first, because the virtual
// root is found from SCRIPT_NAME, and the same step settles the method and body kind that decide
// how client data is read and decoded. The command comes last, since it may have to be taken out
// of the decoded form variables.
const char* const kServerVarNames[] = {
    "GATEWAY_INTERFACE", "SERVER_NAME",  "SERVER_PORT",  "SERVER_PROTOCOL", "SERVER_SOFTWARE", "AUTH_TYPE",
    "REMOTE_USER",       "AUTH_PASS",    "CONTENT_TYPE", "CONTENT_LENGTH",  "PATH_INFO",       "PATH_TRANSLATED",
    "QUERY_STRING",      "REMOTE_HOST",  "REMOTE_ADDR",  "REMOTE_IDENT",    "REQUEST_METHOD",  "SCRIPT_NAME",
    "ALL_HTTP",          "HTTP_USER_AGENT", "HTTP_REFERER", "HTTP_FROM",    "HTTP_COOKIE",
};

const DWORD kServerVarBuffer = 4096;
const char kVirtualRootsKey[] = "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots";

EXTENSION_CONTROL_BLOCK* Ecb(void* p) { return static_cast<EXTENSION_CONTROL_BLOCK*>(p); }
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// Equal keys of a multimap stay in the order they were added, so index 0 is the first one sent. An
// index past the last match gives end().
template <typename Map>
typename Map::const_iterator Nth(const Map& map, const std::string& key, DWORD index) {
  auto range = map.equal_range(key);
  for (auto it = range.first; it != range.second; ++it, --index)
    if (index == 0) return it;
  return map.end();
}

}  // namespace

// If an allocation fails, construction stops early and the request stays empty; the getters check
// for null maps for that reason.
Request::Request(void* ecb) : m_pECB(ecb), m_VirtualRoot("/") {
  m_pServerVars = new (std::nothrow) std::map<std::string, std::string>;
  m_pCookieVars = new (std::nothrow) std::multimap<std::string, std::string>;
  m_pClientVars = new (std::nothrow) std::multimap<std::string, ClientVariable*>;
  if (m_pECB == nullptr || m_pServerVars == nullptr || m_pCookieVars == nullptr || m_pClientVars == nullptr) return;
  InitServerVar();
  InitCookieVar();
  InitClientVar();
  InitVirtualRoot();
  InitCommand();
}

Request::~Request() {
  // The map holds plain pointers, so the variables are deleted before the map that leads to them.
  if (m_pClientVars != nullptr)
    for (auto& entry : *m_pClientVars) delete entry.second;
  delete m_pClientVars;
  delete m_pCookieVars;
  delete m_pServerVars;
}

void Request::InitServerVar() {
  EXTENSION_CONTROL_BLOCK* ecb = Ecb(m_pECB);
  // Creates an entry for each name; the loop below fills it or erases it. A variable the host
  // reports as empty therefore stays present, unlike one it does not know.
  for (const char* name : kServerVarNames) (*m_pServerVars)[name];
  std::vector<char> buffer(kServerVarBuffer);
  for (auto it = m_pServerVars->begin(); it != m_pServerVars->end();) {
    std::string name = it->first;
    // The host overwrites size with the length it used or needs, so it is set again for each name.
    DWORD size = kServerVarBuffer;
    BOOL ok = ecb->GetServerVariable ? ecb->GetServerVariable(ecb->ConnID, name.data(), buffer.data(), &size) : FALSE;
    std::vector<char> larger;
    char* got = buffer.data();
    DWORD room = kServerVarBuffer;
    // A value that did not fit (a long Cookie header) is fetched again with
    // the size the host reported, so the session cookie is not lost.
    if (!ok && size > kServerVarBuffer) {
      larger.resize(size);
      room = size;
      ok = ecb->GetServerVariable(ecb->ConnID, name.data(), larger.data(), &size);
      got = larger.data();
    }
    if (!ok) {
      // erase returns the following entry, so this path must skip the ++it below.
      it = m_pServerVars->erase(it);
      continue;
    }
    // The text ends at its first zero byte, or at the end of the buffer if there is none.
    it->second.assign(got, strnlen(got, room));
    ++it;
  }

  const std::string method = Text(ecb->lpszMethod);
  if (method == "GET") m_MethodKind = METHOD_GET;
  else if (method == "POST") m_MethodKind = METHOD_POST;

  if (m_MethodKind == METHOD_POST) {
    HeaderField type;
    type.Set("Content-Type", Text(ecb->lpszContentType), ';');
    // HeaderField stores the media type as a key, so the test ignores case and further parameters:
    // "Application/X-WWW-Form-Urlencoded; charset=x" matches too.
    if (type.ExistParam("application/x-www-form-urlencoded")) {
      m_BodyKind = BODY_URLENCODED;
    } else if (type.ExistParam("multipart/form-data")) {
      m_BodyKind = BODY_MULTIPART;
      m_Boundary = type.GetParam("boundary");
    }
  }
}

bool Request::GetClientData(std::string& data) {
  EXTENSION_CONTROL_BLOCK* ecb = Ecb(m_pECB);
  data.clear();
  if (m_MethodKind == METHOD_GET) {
    const std::string query = Text(ecb->lpszQueryString);
    // "count?a=1" gives the command "count" and the data "a=1". Without a '?' everything is data
    // and the command stays empty, which lets InitCommand look for CGICOMMAND.
    size_t mark = query.find('?');
    if (mark == std::string::npos) {
      data = query;
    } else {
      m_Command = query.substr(0, mark);
      data = query.substr(mark + 1);
    }
    return true;
  }
  if (m_MethodKind != METHOD_POST) return true;
  // For a POST the whole query text is the command, since the variables come from the body.
  m_Command = Text(ecb->lpszQueryString);
  const size_t total = ecb->cbTotalBytes;
  // The size is the one the client announced; if that much memory cannot be had, the body counts
  // as incomplete and no exception leaves the constructor.
  try {
    data.resize(total);
  } catch (const std::exception&) {
    data.clear();
    return false;
  }
  // The smaller of the two counts is copied, so the copy cannot run past the end of data.
  size_t held = ecb->lpbData ? std::min<size_t>(ecb->cbAvailable, total) : 0;
  if (held > 0) std::memcpy(data.data(), ecb->lpbData, held);
  // With 100 bytes in total and 10 held, this asks for 90; if 30 arrive, it next asks for 60. A
  // failed call or one that brings nothing ends the loop with a short body.
  while (held < total && ecb->ReadClient != nullptr) {
    DWORD size = static_cast<DWORD>(total - held);
    if (!ecb->ReadClient(ecb->ConnID, data.data() + held, &size) || size == 0) break;
    held += std::min<size_t>(size, total - held);  // a host that reports more than asked is not believed
  }
  // Cuts off the zero bytes that resize put where nothing arrived.
  data.resize(held);
  return held == total;
}

void Request::InitClientVar() {
  m_bBodyComplete = GetClientData(m_ClientData);
  if (m_MethodKind == METHOD_GET) {
    ParseType_application_x_www_form_urlencoded(m_ClientData);
  } else if (m_MethodKind == METHOD_POST && m_bBodyComplete) {
    // A body cut short is kept but not decoded: half a form is not a form.
    if (m_BodyKind == BODY_URLENCODED) ParseType_application_x_www_form_urlencoded(m_ClientData);
    else if (m_BodyKind == BODY_MULTIPART) ParseType_multipart_form_data(m_ClientData, m_Boundary, 0);
  }
}

void Request::InitVirtualRoot() {
  const std::string script = GetServerVar("SCRIPT_NAME");
  HKEY key = nullptr;
  // Without the registry key the root stays "/", as the constructor set it.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kVirtualRootsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  char name[MAX_PATH + 1];  // one spare byte for the '/' appended below
  for (DWORD index = 0;; ++index) {
    DWORD size = MAX_PATH;
    if (RegEnumValueA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::string root(name, size);
    // Even with a '/' added, a shorter root could only equal the current match, never beat it.
    if (root.size() < m_VirtualRoot.size()) continue;
    // The closing '/' keeps "/book" from matching "/books/t.demo".
    if (root.empty() || root.back() != '/') root += '/';
    if (root.size() > m_VirtualRoot.size() && script.size() >= root.size() &&
        LCase(script.substr(0, root.size())) == LCase(root))
      m_VirtualRoot = script.substr(0, root.size());
  }
  RegCloseKey(key);
}

// A command in the query text wins over a CGICOMMAND variable. The variable is removed in either
// case, so the extension never finds it among the form fields.
void Request::InitCommand() {
  auto range = m_pClientVars->equal_range("cgicommand");
  if (range.first == range.second) return;
  // The value has to be copied before the loop below deletes the variable that holds it.
  if (m_Command.empty()) m_Command = range.first->second->m_Value;
  for (auto it = range.first; it != range.second; ++it) delete it->second;
  m_pClientVars->erase(range.first, range.second);
}

// The name must already be in lower case, because the lookups lower-case only the name they are
// given. Until emplace succeeds nobody else owns the variable, so a throw has to delete it here.
void Request::AddClientVariable(const std::string& name, const std::string& value, bool isFile,
                                const std::string& fileName) {
  ClientVariable* variable = new ClientVariable(name, value, isFile, fileName);
  try {
    m_pClientVars->emplace(name, variable);
  } catch (...) {
    delete variable;
    throw;
  }
}

bool Request::ExistServerVar(const std::string& name) const {
  return m_pServerVars != nullptr && m_pServerVars->count(UCase(name)) != 0;
}

// Each name has at most one entry in this map, so the count is 0 or 1.
DWORD Request::CountServerVar(const std::string& name) const { return ExistServerVar(name) ? 1 : 0; }

std::string Request::GetServerVar(const std::string& name) const {
  if (m_pServerVars == nullptr) return std::string();
  auto it = m_pServerVars->find(UCase(name));
  return it == m_pServerVars->end() ? std::string() : it->second;
}

bool Request::ExistCookieVar(const std::string& name) const {
  return m_pCookieVars != nullptr && m_pCookieVars->count(LCase(name)) != 0;
}

DWORD Request::CountCookieVar(const std::string& name) const {
  return m_pCookieVars == nullptr ? 0 : static_cast<DWORD>(m_pCookieVars->count(LCase(name)));
}

std::string Request::GetCookieVar(const std::string& name, DWORD index) const {
  if (m_pCookieVars == nullptr) return std::string();
  auto it = Nth(*m_pCookieVars, LCase(name), index);
  return it == m_pCookieVars->end() ? std::string() : it->second;
}

bool Request::ExistClientVar(const std::string& name) const {
  return m_pClientVars != nullptr && m_pClientVars->count(LCase(name)) != 0;
}

DWORD Request::CountClientVar(const std::string& name) const {
  return m_pClientVars == nullptr ? 0 : static_cast<DWORD>(m_pClientVars->count(LCase(name)));
}

// The getters below all go through this lookup, so they agree on lower-casing, on order and on
// null for a missing variable.
ClientVariable* Request::GetClientVariable(const std::string& name, DWORD index) const {
  if (m_pClientVars == nullptr) return nullptr;
  auto it = Nth(*m_pClientVars, LCase(name), index);
  return it == m_pClientVars->end() ? nullptr : it->second;
}

std::string Request::GetClientVar(const std::string& name, DWORD index) const {
  const ClientVariable* v = GetClientVariable(name, index);
  return v ? v->m_Value : std::string();
}

// Gives access to a large upload without the copy that GetClientVar makes.
const std::string* Request::GetClientVarPtr(const std::string& name, DWORD index) const {
  const ClientVariable* v = GetClientVariable(name, index);
  return v ? &v->m_Value : nullptr;
}

bool Request::IsFile(const std::string& name, DWORD index) const {
  const ClientVariable* v = GetClientVariable(name, index);
  return v != nullptr && v->m_bIsFile;
}

std::string Request::GetFileName(const std::string& name, DWORD index) const {
  const ClientVariable* v = GetClientVariable(name, index);
  return v ? v->m_FileName : std::string();
}

LONG Request::GetFileLength(const std::string& name, DWORD index) const {
  const ClientVariable* v = GetClientVariable(name, index);
  return v ? static_cast<LONG>(v->m_Value.size()) : 0;
}
