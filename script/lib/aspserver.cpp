// Module ASPServer: path mapping of the running page and the text encoders.
#include "script/lib/libmodules.h"
#include "script/lib/webcommon.h"

using namespace webobjects;

namespace {

// A path with a leading slash or backslash goes to the server object as given. Other text, the
// empty string included, first gets the page's folder in front, so "a.txt" is looked up beside the
// page; if PageFolder reports none, it goes on unchanged.
ScriptValue MapPath(ArgumentList& args, ScriptEnvironment* env) {
  CGIWrap* cgi = Wrap(env);
  if (!cgi || args.Count() < 1) return ScriptValue();
  std::string path = args[0].ToString();
  if (path.empty() || (path[0] != '/' && path[0] != '\\')) {
    std::string folder;
    if (PageFolder(cgi, folder)) path = folder + path;
  }
  return ScriptValue(cgi->m_pServer->MapPath(path));
}

// The encoder is static and uses no server object, yet without a wrapped request the result is
// still Null.
ScriptValue HTMLEncode(ArgumentList& args, ScriptEnvironment* env) {
  if (!Wrap(env) || args.Count() < 1) return ScriptValue();
  std::string scratch;
  return ScriptValue(Server::HTMLEncode(args[0].TextForm(scratch)));
}

ScriptValue URLEncode(ArgumentList& args, ScriptEnvironment* env) {
  if (!Wrap(env) || args.Count() < 1) return ScriptValue();
  std::string scratch;
  return ScriptValue(Server::URLEncode(args[0].TextForm(scratch)));
}

ScriptValue URLDecode(ArgumentList& args, ScriptEnvironment* env) {
  if (!Wrap(env) || args.Count() < 1) return ScriptValue();
  // Declared here so that it lives until URLDecode has used the text.
  std::string scratch;
  return ScriptValue(Server::URLDecode(args[0].TextForm(scratch)));
}

}  // namespace

void RegisterASPServer(ScriptEnvironment* env) {
  DefineFunction("Server.MapPath", MapPath, env, false);
  DefineFunction("Server.HTMLEncode", HTMLEncode, env, false);
  DefineFunction("Server.URLEncode", URLEncode, env, false);
  DefineFunction("Server.URLDecode", URLDecode, env, false);
}
