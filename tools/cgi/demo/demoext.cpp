// qeldemo: a small web-server extension built on Cgikit. Its command text
// (CGICOMMAND, the query text before a second '?' of a GET, or the whole
// query text of a POST) picks what it shows:
//   (none)         an HTML page with the request, the session and two forms
//   dump:v=a,b;c=x;s=N  the named variables, cookies and server variables as text
//   file:NAME      the raw bytes of form variable NAME
//   count / peek   the visitor's session counter, raised or only shown
//   timeout:MIN    sets the session's idle timeout and raises the counter
//   abandon        ends the session
//   status:N  header:NAME:VALUE  cookie:NAME=VALUE  redirect:URL  mappath:PATH
//   min            a minimal page
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/isapi.h"
#include "tools/cgi/cgikit.h"
#include "tools/misc/strutil.h"

namespace {

// DemoPage walks this table in order to fill its server-variable rows. A name the server doesn't
// supply still gets a row, because ExistServerVar is asked before the value is read.
const char* const kServerVars[] = {
    "GATEWAY_INTERFACE", "SERVER_NAME",  "SERVER_PORT",  "SERVER_PROTOCOL", "SERVER_SOFTWARE", "AUTH_TYPE",
    "REMOTE_USER",       "AUTH_PASS",    "CONTENT_TYPE", "CONTENT_LENGTH",  "PATH_INFO",       "PATH_TRANSLATED",
    "QUERY_STRING",      "REMOTE_HOST",  "REMOTE_ADDR",  "REMOTE_IDENT",    "REQUEST_METHOD",  "SCRIPT_NAME",
    "ALL_HTTP",          "HTTP_USER_AGENT", "HTTP_REFERER", "HTTP_FROM",    "HTTP_COOKIE",
};

// Cuts the text at each separator and drops empty pieces, so "a,,b" by ',' gives "a" and "b", and
// an empty text gives an empty list.
std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t next = text.find(by, pos);
    if (next == std::string::npos) next = text.size();
    if (next > pos) out.push_back(text.substr(pos, next - pos));
    // Stepping past the separator also ends the loop: for "a,b" the last piece sets next to 3, pos
    // becomes 4 and exceeds the size.
    pos = next + 1;
  }
  return out;
}

// Returns the visitor's count, where a session without a "count" entry counts as 0. With raise
// set, a stored 4 is replaced by a new block holding 5 and 5 is returned; without it the session
// stays untouched.
int Counter(Session& session, bool raise) {
  int* stored = static_cast<int*>(session.Get("count"));
  int count = stored ? *stored : 0;
  if (!raise) return count;
  // Each raise stores a fresh malloc'ed block instead of changing the old one. The old number is
  // already copied into count, so nothing reads through stored after Insert. If malloc fails, the
  // unraised count is returned.
  int* block = static_cast<int*>(std::malloc(sizeof(int)));
  if (block == nullptr) return count;
  *block = count + 1;
  session.Insert("count", block);
  return count + 1;
}

// Writes a fixed heading, then a line for each name asked for. In "v=a,b;c=x" the groups are split
// at ';' first and their names at ',', giving lines for variables a and b and for cookie x.
void Dump(CGIWrap& cgi, const std::string& spec) {
  Request& rq = *cgi.m_pRequest;
  Response& out = *cgi.m_pResponse;
  out.SetContentType("text/plain");
  out << "method " << std::to_string(rq.GetMethodKind()) << " body " << std::to_string(rq.GetBodyKind())
      << " complete " << (rq.IsBodyComplete() ? "1" : "0") << "\n";
  out << "root " << rq.m_VirtualRoot << "\n";
  out << "command " << URLEncode(rq.m_Command) << "\n";
  out << "datalen " << std::to_string(rq.m_ClientData.size()) << "\n";
  for (const std::string& group : Split(spec, ';')) {
    // A group needs one letter followed by '='; other shapes are skipped, and "v=" passes but
    // holds no names. An unknown letter prints nothing.
    if (group.size() < 2 || group[1] != '=') continue;
    for (const std::string& name : Split(group.substr(2), ',')) {
      if (group[0] == 'v') {
        // The count comes first on the line because a name may occur several times; each
        // occurrence then adds file mark, file name, length and value, parted by colons.
        DWORD n = rq.CountClientVar(name);
        out << "var " << name << " " << std::to_string(n);
        for (DWORD i = 0; i < n; ++i)
          out << " " << (rq.IsFile(name, i) ? "F" : "-") << ":" << URLEncode(rq.GetFileName(name, i)) << ":"
              << std::to_string(rq.GetFileLength(name, i)) << ":" << URLEncode(rq.GetClientVar(name, i));
        out << "\n";
      } else if (group[0] == 'c') {
        DWORD n = rq.CountCookieVar(name);
        out << "cookie " << name << " " << std::to_string(n);
        for (DWORD i = 0; i < n; ++i) out << " " << URLEncode(rq.GetCookieVar(name, i));
        out << "\n";
      } else if (group[0] == 's') {
        out << "server " << name << " " << (rq.ExistServerVar(name) ? "1 " : "0 ") << URLEncode(rq.GetServerVar(name))
            << "\n";
      }
    }
  }
}

// Raises the counter on each showing, so reloading the page counts as a visit. Values taken from
// the request pass through HTMLEncode before they enter the markup.
void DemoPage(CGIWrap& cgi) {
  Request& rq = *cgi.m_pRequest;
  Response& out = *cgi.m_pResponse;
  out.SetContentType("text/html; charset=gbk");
  int visits = Counter(*cgi.m_pSession, true);
  out << "<html><head><title>QEL 演示</title></head><body>\n<h1>QEL 页面主机演示</h1>\n";
  out << "<p>会话 " << cgi.m_pSession->GetSessionID() << "，第 " << std::to_string(visits) << " 次访问。"
      << " <a href=\"?abandon?\">结束会话</a></p>\n";
  out << "<h2>服务器变量</h2>\n<table border=1>\n";
  for (const char* name : kServerVars) {
    out << "<tr><td>" << name << "</td><td>"
        << (rq.ExistServerVar(name) ? Server::HTMLEncode(rq.GetServerVar(name)) : std::string("<i>-</i>"))
        << "</td></tr>\n";
  }
  out << "</table>\n<p>虚拟根 " << Server::HTMLEncode(rq.m_VirtualRoot) << "，命令 "
      << Server::HTMLEncode(rq.m_Command) << "</p>\n";
  out << "<h2>表单</h2>\n<form method=get><input name=q value=\"" << Server::HTMLEncode(rq["q"])
      << "\"> <input type=submit value=GET></form>\n";
  out << "<form method=post enctype=\"multipart/form-data\"><input name=note> <input type=file name=upload>"
         " <input type=submit value=POST></form>\n";
  // The list appears only when at least one of the three form fields came with the request. A
  // field sent twice gets two entries, and an upload shows its name and size instead of its
  // content.
  if (rq.ExistClientVar("note") || rq.ExistClientVar("upload") || rq.ExistClientVar("q")) {
    out << "<ul>\n";
    for (const char* name : {"q", "note", "upload"}) {
      for (DWORD i = 0; i < rq.CountClientVar(name); ++i) {
        out << "<li>" << name << " = ";
        if (rq.IsFile(name, i))
          out << "文件 " << Server::HTMLEncode(rq.GetFileName(name, i)) << "，" << std::to_string(rq.GetFileLength(name, i))
              << " 字节";
        else
          out << Server::HTMLEncode(rq.GetClientVar(name, i));
        out << "</li>\n";
      }
    }
    out << "</ul>\n";
  }
  out << "</body></html>\n";
}

// Splits the command at its first colon and runs the matching branch: "timeout:5" gives verb
// "timeout" and argument "5". Without a colon the whole command is the verb and the argument is
// empty.
void Handle(CGIWrap& cgi) {
  if (cgi.m_pRequest == nullptr || cgi.m_pResponse == nullptr || cgi.m_pSession == nullptr) return;
  const std::string command = cgi.m_pRequest->m_Command;
  const size_t colon = command.find(':');
  const std::string verb = command.substr(0, colon);
  const std::string arg = colon == std::string::npos ? std::string() : URLDecode(command.substr(colon + 1));
  Response& out = *cgi.m_pResponse;
  Session& session = *cgi.m_pSession;
  if (verb == "dump") {
    // Dump gets the undecoded text after the colon, not arg. Without a colon, substr starts at the
    // very end, which is valid and yields an empty list, so only the heading lines appear.
    Dump(cgi, command.substr(colon == std::string::npos ? command.size() : colon + 1));
  } else if (verb == "file") {
    out.SetContentType("application/octet-stream");
    // The pointer is null-tested, so a missing variable leaves the body empty.
    const std::string* value = cgi.m_pRequest->GetClientVarPtr(arg, 0);
    if (value) out << *value;
  } else if (verb == "count" || verb == "peek") {
    out.SetContentType("text/plain");
    int n = Counter(session, verb == "count");
    out << session.GetSessionID() << " " << std::to_string(n);
  } else if (verb == "timeout") {
    session.SetTimeout(std::atol(arg.c_str()));
    out.SetContentType("text/plain");
    out << session.GetSessionID() << " " << std::to_string(Counter(session, true));
  } else if (verb == "abandon") {
    session.Abandon();
    out.SetContentType("text/plain");
    out << session.GetSessionID();
  } else if (verb == "status") {
    out << (out.SetStatusCode(std::strtoul(arg.c_str(), nullptr, 10)) ? "set" : "refused");
  } else if (verb == "header") {
    // Only the first colon of arg divides it, so a header value may contain further colons.
    // Without one, the whole of arg is the name and the value is empty.
    size_t split = arg.find(':');
    out << (out.AddHeader(arg.substr(0, split), split == std::string::npos ? "" : arg.substr(split + 1)) ? "set"
                                                                                                         : "refused");
  } else if (verb == "cookie") {
    size_t split = arg.find('=');
    out << (out.AddCookie(arg.substr(0, split), split == std::string::npos ? "" : arg.substr(split + 1), nullptr,
                          nullptr, "/", false)
                ? "set"
                : "refused");
  } else if (verb == "redirect") {
    out << "moved";
    // A refused redirect leaves the body as "moved refused".
    if (!out.Redirect(arg)) out << " refused";
  } else if (verb == "mappath") {
    out.SetContentType("text/plain");
    out << cgi.m_pServer->MapPath(arg);
  } else if (verb == "min") {
    out << "<html><body>hello</body></html>\n";
  } else {
    // An empty or unknown verb ends up here.
    DemoPage(cgi);
  }
}

}  // namespace

extern "C" BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = HSE_MAKE_VERSION(HSE_VERSION_MAJOR, HSE_VERSION_MINOR);
  // strncpy fills the rest of its range with zeros, so this short text is terminated.
  std::strncpy(version->lpszExtensionDesc, "QEL Cgikit demo", HSE_MAX_EXT_DLL_NAME_LEN - 1);
  return TRUE;
}

// The wrapper lives inside the try block, so it is destroyed, and the response thereby sent,
// before the status is returned. An exception from Handle also unwinds it first and is then
// swallowed, as a C++ exception must not cross into the server.
extern "C" DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  try {
    CGIWrap cgi(ecb);
    Handle(cgi);
  } catch (...) {
    // Nothing more can be told to the client.
  }
  return HSE_STATUS_SUCCESS;
}

extern "C" BOOL TerminateExtension(DWORD) { return TRUE; }
