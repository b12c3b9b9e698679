// Module JYGlobal: modules, nested page runs, files and templates into the
// response, attribute texts, text encryption and HTTP downloads.
#include "script/lib/jyglobal.h"

#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <mutex>

#include "script/engine/engineconfig.h"
#include "script/engine/modules.h"
#include "script/engine/pagecache.h"
#include "script/engine/pageread.h"
#include "script/engine/pagerun.h"
#include "script/engine/preprocessor.h"
#include "script/lib/libmodules.h"
#include "tools/cgi/cgiwrap.h"
#include "tools/crypt/crypt.h"
#include "tools/misc/strutil.h"

namespace {

#define NEEDS(n) \
  if (args.Count() < (n)) return ScriptValue();

ScriptValue Boolean(bool b) { return ScriptValue(static_cast<int32_t>(b ? 1 : 0)); }

// An optional argument: absent or Null is missing.
const ScriptValue* Optional(ArgumentList& args, int i) {
  const ScriptValue* v = args.Get(i);
  return v && !v->IsNull() ? v : nullptr;
}

thread_local int t_nestedRuns = 0;

// One level of nested runs; beyond the include limit nothing more is run,
// so a page that runs itself ends instead of exhausting the stack.
class NestedRun {
 public:
  // The thread's count is found once (a call in a shared library).
  explicit NestedRun(ScriptEnvironment* env)
      : m_depth(t_nestedRuns), m_entered(m_depth < PagePreprocessor::MAX_INCLUDE_DEPTH) {
    if (m_entered)
      ++m_depth;
    else
      ReportRunError("包含指令", "包含文件嵌套过深", env);
  }
  ~NestedRun() {
    if (m_entered) --m_depth;
  }
  NestedRun(const NestedRun&) = delete;
  NestedRun& operator=(const NestedRun&) = delete;
  bool Entered() const { return m_entered; }

 private:
  int& m_depth;
  bool m_entered;
};

// Share and parameters of Interpret and Execute.
ScriptEnvironment* RunEnvironment(ArgumentList& args, ScriptEnvironment* env) {
  const ScriptValue* share = Optional(args, 1);
  return share && share->ToInteger() != 0 ? env : nullptr;
}

std::string RunParameters(ArgumentList& args) {
  const ScriptValue* parameters = Optional(args, 2);
  return parameters ? parameters->ToString() : std::string();
}

ScriptValue AddModuleFunction(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(1)
  return Boolean(AddModule(args[0].ToString(), env));
}

ScriptValue Interpret(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(1)
  ScriptEnvironment* target = RunEnvironment(args, env);
  std::string parameters = RunParameters(args);
  std::string path = ResolvePath(args[0].ToString(), env);
  NestedRun nested(env);
  if (!nested.Entered()) return Boolean(false);
  std::string text;
  bool enciphered = false;
  if (!ReadPage(path, text, &enciphered)) return Boolean(false);
  size_t slash = path.find_last_of("/\\");
  std::string base = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::shared_ptr<const CompiledPage> page = GetCachedPage(path, text, base, enciphered);
  RunCompiledPage(*page, GetCgiWrap(env), target, parameters);
  return Boolean(true);
}

// Runs a compiled code text for Execute (env not null), held for the run:
// in env itself when it is the target and there are no parameters, as
// RunCompiledPage would run it there, only one call shorter (code run again
// and again, as in a recursion, nests these runs deeply).
inline __attribute__((always_inline)) void RunCodePage(const CompiledPage* page, ScriptEnvironment* env,
                                                      ScriptEnvironment* target, const std::string& parameters) {
  HeldCode held(env, page);
  if (target == env && parameters.empty() && page->program)
    page->program->Execute(env);
  else
    RunCompiledPage(*page, GetCgiWrap(env), target, parameters);
}

// A text run in the page's own table without parameters (as in a
// recursion): what Execute does for it, with nothing to define or copy;
// false when nested runs are too deep.
bool RunSharedCode(const std::string& code, ScriptEnvironment* env) {
  NestedRun nested(env);
  if (!nested.Entered()) return false;
  RunCodePage(GetCachedCodeInPlace(code, env), env, env, std::string());
  return true;
}

ScriptValue Execute(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(1)
  ScriptEnvironment* target = RunEnvironment(args, env);
  if (env && target == env && args[0].Kind() == VK_STRING && !Optional(args, 2))
    return Boolean(RunSharedCode(args[0].Text(), env));
  std::string parameters = RunParameters(args);
  std::string scratch;
  const std::string& code = args[0].TextForm(scratch);
  NestedRun nested(env);
  if (!nested.Entered()) return Boolean(false);
  std::string baseScratch;
  const std::string& base = BasePathText(env, baseScratch);
  if (!env) {
    std::shared_ptr<const CompiledPage> page = GetCachedCode(code, base);
    RunCompiledPage(*page, nullptr, target, parameters);
    return Boolean(true);
  }
  RunCodePage(GetCachedCode(code, base, env), env, target, parameters);
  return Boolean(true);
}

// Both read their arguments before they run anything.
struct ArgumentReadersSetUp {
  ArgumentReadersSetUp() {
    DefineArgumentReader("Interpret", Interpret);
    DefineArgumentReader("Execute", Execute);
    DefineCodeRunner(Execute, RunSharedCode, [] { return &t_nestedRuns; });
  }
} g_argumentReadersSetUp;

ScriptValue DisplayFile(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(1)
  std::string path = ResolvePath(args[0].ToString(), env);
  if (path.find('\0') != std::string::npos) return Boolean(false);
  FILE* file = fopen(path.c_str(), "rbe");
  if (!file) return Boolean(false);
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  fclose(file);
  CGIWrap* cgi = GetCgiWrap(env);
  if (!cgi || !cgi->m_pResponse) return Boolean(false);
  cgi->m_pResponse->Write(text);
  return Boolean(true);
}

ScriptValue DisplayTemplate(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(2)
  CGIWrap* cgi = GetCgiWrap(env);
  if (!cgi || !cgi->m_pResponse) return Boolean(false);
  MsgTemplateFile page(ResolvePath(args[0].ToString(), env), args[1].ToString(), cgi);
  return Boolean(page.Scan('[', ']'));
}

// The pairs are read as CMsg reads its text form: the first pair of a name
// counts, and a '%' before two bytes that are not hexadecimal digits stays.
ScriptValue GetAttribute(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  CMsg pairs;
  pairs.Deserialize(args[0].ToString());
  std::string value;
  if (!pairs.GetValue(args[1].ToString(), value)) return ScriptValue();
  return ScriptValue(std::move(value));
}

// Text, key, cipher (IDEA by default) and mode (ECB by default).
void CipherArguments(ArgumentList& args, std::string& cipher, std::string& mode) {
  const ScriptValue* c = Optional(args, 2);
  const ScriptValue* m = Optional(args, 3);
  cipher = c ? c->ToString() : "IDEA";
  mode = m ? m->ToString() : "ECB";
}

ScriptValue StrEncryptFunction(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string cipher, mode, out;
  CipherArguments(args, cipher, mode);
  if (!StrEncrypt(args[0].ToString(), args[1].ToString(), out, cipher, mode)) out.clear();
  return ScriptValue(std::move(out));
}

// The library keeps the block's zero padding; a page gets its text back.
ScriptValue StrDecryptFunction(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string cipher, mode, out;
  CipherArguments(args, cipher, mode);
  if (!StrDecrypt(args[0].ToString(), args[1].ToString(), out, cipher, mode)) out.clear();
  size_t end = out.find_last_not_of('\0');
  out.resize(end == std::string::npos ? 0 : end + 1);
  return ScriptValue(std::move(out));
}

ScriptValue DownloadURL(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  std::string body;
  if (!DownloadHttp(args[0].ToString(), DownloadTimeoutSetting(), body)) return ScriptValue();
  return ScriptValue(std::move(body));
}

size_t AppendBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace

MsgTemplateFile::MsgTemplateFile(const std::string& path, const std::string& message, CGIWrap* pCGIWrap)
    : TemplateFile(path, pCGIWrap) {
  m_msg.Deserialize(message);
}

MsgTemplateFile::~MsgTemplateFile() = default;

bool MsgTemplateFile::OnMacroGeneral(const std::string& name, const std::string&) {
  std::string value;
  if (!m_msg.GetValue(Trim(name, " \t\r\n="), value)) return false;
  if (m_pCGIWrap && m_pCGIWrap->m_pResponse) *m_pCGIWrap->m_pResponse << value;
  return true;
}

long DownloadTimeoutSetting() {
  long seconds = atol(ReadEngineSetting("Download", "Timeout", "30").c_str());
  return seconds > 0 ? seconds : 30;
}

bool DownloadHttp(const std::string& url, long timeoutSeconds, std::string& body) {
  // Only plain http: https, ftp, file and the rest are not fetched.
  if (url.size() < 7 || strncasecmp(url.c_str(), "http://", 7) != 0 || url.find('\0') != std::string::npos)
    return false;
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!started) return false;
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  std::string received;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "JYScript");
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
  // A server silent for the whole time-out ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  long status = 0;
  bool ok = curl_easy_perform(curl) == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
            status == 200;
  curl_easy_cleanup(curl);
  if (ok) body.swap(received);
  return ok;
}

int NestedRunDepth() { return t_nestedRuns; }

void RegisterJYGlobal(ScriptEnvironment* env) {
  DefineFunction("AddModule", AddModuleFunction, env, false);
  DefineFunction("Interpret", Interpret, env, false);
  DefineFunction("Execute", Execute, env, false);
  DefineFunction("DisplayFile", DisplayFile, env, false);
  DefineFunction("DisplayTemplate", DisplayTemplate, env, false);
  DefineFunction("GetAttribute", GetAttribute, env, false);
  DefineFunction("StrEncrypt", StrEncryptFunction, env, false);
  DefineFunction("StrDecrypt", StrDecryptFunction, env, false);
  DefineFunction("DownloadURL", DownloadURL, env, false);
}
