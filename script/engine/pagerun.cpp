// The page run pipeline and the parameter text.
#include "script/engine/pagerun.h"

#include <memory>

#include "script/engine/cgiaccess.h"
#include "script/engine/modules.h"
#include "script/engine/pagecache.h"
#include "script/engine/parser.h"
#include "script/engine/preprocessor.h"

// Runs a compiled page in a script environment and sends a syntax error, if there is one, to the
// request wrapper. RunScript compiles its text and passes the result to RunCompiledPage, which
// makes and fills an environment when the caller gives none, defines the parameters and then
// executes the tree.
const char* const ENGINE_HELP_ADDRESS = "http://127.0.0.1:8080/";

namespace {

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

// A single pass collects name and value bytes and defines a variable at each separating '&'. The
// last pair has no '&' after it and counts only if an '=' was seen: "flag&x=1" defines flag as
// empty text, while "x=1&flag" leaves flag undefined.
void DefineParameters(ScriptEnvironment* env, const std::string& parameters) {
  std::string name, value;
  bool inValue = false;
  size_t i = 0;
  const size_t n = parameters.size();
  while (i < n) {
    char ch = parameters[i];
    bool literal = false;  // a decoded byte never separates
    if (ch == '%') {
      if (i + 2 >= n) break;  // a cut escape ends the text
      int hi = HexDigit(parameters[i + 1]), lo = HexDigit(parameters[i + 2]);
      // Non-hexadecimal digits read as 0, so "%zz" is a NUL byte.
      ch = static_cast<char>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
      i += 3;
      literal = true;
    } else {
      ++i;
      if (ch == '+') {
        ch = ' ';
        literal = true;
      }
    }
    if (!literal && ch == '&') {
      DefineVariable(name, ScriptValue(value), env, true);
      name.clear();
      value.clear();
      inValue = false;
      continue;
    }
    if (!literal && ch == '=') {
      inValue = true;  // a further '=' in the value is dropped
      continue;
    }
    if (inValue) {
      value += ch;
    } else {
      // Lower-casing comes after decoding, so "A%41" names the variable aa; bytes outside A to Z
      // stay as they are.
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      name += ch;
    }
  }
  if (inValue) DefineVariable(name, ScriptValue(value), env, true);
}

void WriteErrorPage(CGIWrap* cgi, const std::string& message) {
  if (!cgi) return;
  std::string page = "<html><head><meta http-equiv=Content-Type content=text/html;charset=gb2312></head><body><br>";
  page += message;
  page += "<br><br><hr><br>For more help, please visit <a href=\"";
  page += ENGINE_HELP_ADDRESS;
  page += "\">";
  page += ENGINE_HELP_ADDRESS;
  page += "</a><br>\n";
  page += "<br></body></html>";
  CgiWriteResponse(cgi, page);
}

void RunScript(const std::string& pageText, const std::string& baseDirectory, CGIWrap* cgi,
               ScriptEnvironment* env, const std::string& parameters) {
  // The local pointer owns the tree until the run is over; this path does not use the page cache.
  std::shared_ptr<const CompiledPage> page = CompilePage(pageText, baseDirectory);
  RunCompiledPage(*page, cgi, env, parameters);
}

void RunCompiledPage(const CompiledPage& page, CGIWrap* cgi, ScriptEnvironment* env, const std::string& parameters) {
  std::unique_ptr<ScriptEnvironment> own;
  if (!env) {
    own = std::make_unique<ScriptEnvironment>();
    env = own.get();
    env->SetRunCgiWrap(cgi);
    DefineVariable(JY_BASE_PATH, ScriptValue(page.baseDirectory), env, false);
    // Scripts see 1 with a request and 0 without; the engine itself finds
    // the wrapper through the run state, never through this variable.
    DefineVariable(JY_CGI, ScriptValue(static_cast<int32_t>(cgi ? 1 : 0)), env, false);
    RegisterAllModules(env);
  }
  // This follows the registration of the modules, so a parameter named write replaces the library
  // function of that name.
  if (!parameters.empty()) DefineParameters(env, parameters);

  if (page.program) {
    page.program->Execute(env);
  } else if (cgi) {
    CgiWriteResponse(cgi, "<html><body><h2>语法错误</h2><pre>" + CgiHtmlEncode(page.diagnostics) +
                              "</pre></body></html>");
  }
  // Does nothing when the caller gave the environment; that one outlives the run with its
  // variables changed.
  own.reset();
}
