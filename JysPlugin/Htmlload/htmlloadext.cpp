// Htmlload's web-server extension: settings, checks of the request's
// names, the fetch and import, and the answer page.
#include "JysPlugin/Htmlload/htmlloadext.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <new>

#include "JysPlugin/Htmlload/textimport.h"
#include "JysPlugin/common/aboutpage.h"
#include "tools/cgi/cgiwrap.h"
#include "tools/misc/inifile.h"
#include "tools/misc/strutil.h"

namespace {

// Answers one web request by fetching a page and importing it into a base. HttpExtensionProc reads
// the settings anew for each load, checks the names the request gives, lets Load run the fetch and
// then the import, and writes the resulting message through a template or a fixed page. The
// settings carry both the fetch policy and the two folders, so without them a load ends in the
// failure message.
const char SUCCEEDED[] = "装入信息成功!";
const char FAILED[] = "装入信息失败!";

// Its address lies inside this library, which is how dladdr in HtmlloadIniPath finds the library's
// own file.
void Anchor() {}

std::string TrimBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// An empty folder stays empty, so it does not turn into the root folder "/".
std::string WithSlash(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

void WriteText(CGIWrap* cgi, const std::string& text) {
  if (cgi->m_pResponse) *cgi->m_pResponse << text.c_str();
}

// The product's fixed page for a request that names no URL or no base.
void WriteFallbackPage(CGIWrap* cgi) {
  WriteText(cgi, "<html><body><center><br>QEL 全文数据库与网页发布系统 版权所有<br>\n"
                 "http://localhost/ webmaster@localhost</center><br></body></html>");
}

// The fetch and import of one request; the result message.
const char* Load(CGIWrap* cgi, const HTMLLOAD_SETTINGS* settings, const std::string& url, const std::string& db) {
  std::string base;
  // The base path is settled before the fetch, so a refused DB costs no request.
  if (settings == nullptr || !BasePathOf(*settings, db, base)) return FAILED;
  std::string type = cgi->m_pRequest->GetClientVar("TYPE", 0);
  // Only the first character counts: "1", "T" or "t" keeps the raw page, while "0", other text or
  // an empty TYPE strips it.
  bool strip = !(type.size() && (type[0] == '1' || type[0] == 'T' || type[0] == 't'));
  std::string file;
  // Passing the policy turns on the fetcher's host and address checks; a null policy would skip
  // them.
  if (FetchPage(url, strip, &settings->policy, file) != 0) return FAILED;
  if (ImportTextFile(base, file) != 0) return FAILED;  // the file stays for a look
  unlink(file.c_str());
  return SUCCEEDED;
}

}  // namespace

std::string HtmlloadIniPath() {
  Dl_info info;
  // An empty result counts as "not configured" in ReadHtmlloadSettings.
  if (dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || info.dli_fname == nullptr) return std::string();
  std::string path = info.dli_fname;
  size_t slash = path.find_last_of('/');
  // The slash is kept, so "/opt/x/lib.so" gives "/opt/x/Htmlload.ini"; a path without a slash
  // gives the bare file name.
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "Htmlload.ini";
}

bool ReadHtmlloadSettings(const std::string& iniPath, HTMLLOAD_SETTINGS& settings) {
  if (iniPath.empty() || access(iniPath.c_str(), R_OK) != 0) return false;
  // Starts from empty settings, so no host or folder from earlier use of the object is kept.
  settings = HTMLLOAD_SETTINGS();
  std::string hosts = GetIniString(iniPath, "Fetch", "Hosts", "");
  size_t start = 0;
  // With "<=" a list that ends in a comma gets one more round: "a, b," gives "a", "b" and a blank
  // item, which is not added.
  while (start <= hosts.size()) {
    size_t comma = hosts.find(',', start);
    std::string host = TrimBlanks(hosts.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!host.empty()) settings.policy.hosts.push_back(host);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  settings.baseFolder = TrimBlanks(GetIniString(iniPath, "Import", "Folder", ""));
  settings.templateFolder = TrimBlanks(GetIniString(iniPath, "Template", "Folder", ""));
  return true;
}

bool BasePathOf(const HTMLLOAD_SETTINGS& settings, const std::string& name, std::string& path) {
  if (name.empty() || settings.baseFolder.empty()) return false;
  if (name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find_first_of("/\\", start);
    // Compares whole parts, so "a/../x" is refused while "a..b/x" passes. A backslash separates
    // parts just as a slash does.
    if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  path = WithSlash(settings.baseFolder) + name;
  return true;
}

bool TemplatePathOf(const HTMLLOAD_SETTINGS& settings, const std::string& name, std::string& path) {
  if (name.empty() || settings.templateFolder.empty() || name == "." || name == "..") return false;
  // Unlike a base, a template must lie directly in its folder, so one separator anywhere refuses
  // the name.
  if (name.find_first_of("/\\:") != std::string::npos) return false;
  path = WithSlash(settings.templateFolder) + name;
  return true;
}

bool LoadResultTemplate::OnMacroGeneral(const std::string& name, const std::string&) {
  if (strcasecmp(name.c_str(), "URL") == 0 || strcasecmp(name.c_str(), "DB") == 0) {
    // The value comes from the client and is encoded; the message below is one of the two fixed
    // texts and goes out as it is.
    WriteText(m_pCGIWrap, HTMLEncode(m_pCGIWrap->m_pRequest->GetClientVar(name, 0)));
    return true;
  }
  if (name == "MSG") {
    WriteText(m_pCGIWrap, m_message);
    return true;
  }
  return false;
}

bool LoadResultTemplate::OnMacroTableBody(const std::string& arguments, const std::string&) {
  // True with nothing written is what drops the List body.
  return strcasecmp(arguments.c_str(), "List") == 0;
}

extern "C" {

BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  return PluginExtensionVersion(version, "Htmlload: web pages fetched and imported into bases");
}

// Each path returns HSE_STATUS_SUCCESS, since a failed load is told by the page's message and not
// by the status.
DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  CGIWrap* cgi = new (std::nothrow) CGIWrap(ecb);
  if (cgi == nullptr) return HSE_STATUS_SUCCESS;
  if (cgi->m_pRequest == nullptr) {
    delete cgi;
    return HSE_STATUS_SUCCESS;
  }
  std::string url = cgi->m_pRequest->GetClientVar("URL", 0);
  std::string db = cgi->m_pRequest->GetClientVar("DB", 0);
  if (url.empty() || db.empty()) {
    WriteFallbackPage(cgi);
  } else {
    HTMLLOAD_SETTINGS settings;
    bool configured = ReadHtmlloadSettings(HtmlloadIniPath(), settings);
    std::string page = cgi->m_pRequest->GetClientVar("Page", 0);
    std::string templatePath;
    // An empty Page is no failure: it leaves this false and leads to the fixed page.
    bool templated = configured && !page.empty() && TemplatePathOf(settings, page, templatePath);
    // A Page that names no allowed template fails the request before any fetch.
    const char* message = configured && (page.empty() || templated) ? Load(cgi, &settings, url, db) : FAILED;
    if (templated) {
      // The template writes through cgi, so it must be finished before cgi is deleted below.
      LoadResultTemplate answer(templatePath, cgi, message);
      answer.Scan('[', ']');
    } else {
      WriteText(cgi, std::string("<html><body><center><br>") + message + "</center></body></html>");
    }
  }
  delete cgi;  // sends the response
  return HSE_STATUS_SUCCESS;
}

BOOL TerminateExtension(DWORD) { return TRUE; }

}  // extern "C"
