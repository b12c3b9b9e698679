// Htmlload as a web-server extension: a request with URL and DB fetches the
// page, imports it into the base and answers with a result page, through
// the template named by Page or a fixed page. It acts only as "Htmlload.ini"
// beside the library allows:
//   [Fetch]    Hosts=   hosts a URL may name (comma-separated, no case);
//                       an inner address (loopback, link-local, private)
//                       is reached only when listed itself
//   [Import]   Folder=  the folder the bases named by DB lie under
//   [Template] Folder=  the folder of the templates named by Page
// Without the file every such request fails with nothing fetched.
#pragma once

#include <string>

#include "JysPlugin/Htmlload/pagefetch.h"
#include "tools/cgi/template.h"

struct HTMLLOAD_SETTINGS {
  FETCH_POLICY policy;
  std::string baseFolder;
  std::string templateFolder;
};

// The settings of the ini file; false when it does not exist.
bool ReadHtmlloadSettings(const std::string& iniPath, HTMLLOAD_SETTINGS& settings);
// The ini file beside this library.
std::string HtmlloadIniPath();

// The path of the base `name` under the base folder: false for an empty
// name or folder, an absolute name ("/", "\", a drive "X:"), a host
// ("//h"), or a ".." part.
bool BasePathOf(const HTMLLOAD_SETTINGS& settings, const std::string& name, std::string& path);
// The path of the template `name` in the template folder: false for an
// empty name or folder, a name with "/", "\" or ":", or "." and "..".
bool TemplatePathOf(const HTMLLOAD_SETTINGS& settings, const std::string& name, std::string& path);

// The answer template: [%MSG%] the result message, [%URL%] and [%DB%] the
// request's values HTML-encoded, any other macro nothing; a table body with
// the arguments List (any case) is dropped.
class LoadResultTemplate : public TemplateFile {
 public:
  LoadResultTemplate(const std::string& path, CGIWrap* cgi, const std::string& message)
      : TemplateFile(path, cgi), m_message(message) {}

 protected:
  bool OnMacroGeneral(const std::string& name, const std::string& arguments) override;
  bool OnMacroTableBody(const std::string& arguments, const std::string& body) override;

 private:
  std::string m_message;
};
