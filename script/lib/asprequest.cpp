// Module ASPRequest: what the client sent, through the run's Request object.
#include <cstdio>
#include <memory>

#include "script/lib/libmodules.h"
#include "script/lib/webcommon.h"

using namespace webobjects;

namespace {

#define REQUEST_FUNCTION(name, needs)                                   \
  ScriptValue name(ArgumentList& args, ScriptEnvironment* env) {        \
    CGIWrap* cgi = Wrap(env);                                           \
    if (!cgi || args.Count() < (needs)) return ScriptValue();           \
    Request& request = *cgi->m_pRequest;                                \
    (void)request;

REQUEST_FUNCTION(CountServerVar, 1)
  return ScriptValue(static_cast<int32_t>(request.CountServerVar(Text(args, 0))));
}
REQUEST_FUNCTION(GetServerVar, 1)
  return ScriptValue(request.GetServerVar(Text(args, 0)));
}
REQUEST_FUNCTION(CountCookieVar, 1)
  return ScriptValue(static_cast<int32_t>(request.CountCookieVar(Text(args, 0))));
}
REQUEST_FUNCTION(GetCookieVar, 1)
  return ScriptValue(request.GetCookieVar(Text(args, 0), Index(args, 1)));
}
REQUEST_FUNCTION(CountClientVar, 1)
  return ScriptValue(static_cast<int32_t>(request.CountClientVar(Text(args, 0))));
}
REQUEST_FUNCTION(GetClientVar, 1)
  return ScriptValue(request.GetClientVar(Text(args, 0), Index(args, 1)));
}
REQUEST_FUNCTION(IsFile, 1)
  return Boolean(request.IsFile(Text(args, 0), Index(args, 1)));
}
REQUEST_FUNCTION(GetFileName, 1)
  return ScriptValue(request.GetFileName(Text(args, 0), Index(args, 1)));
}
REQUEST_FUNCTION(GetFileLength, 1)
  return ScriptValue(static_cast<int32_t>(request.GetFileLength(Text(args, 0), Index(args, 1))));
}
REQUEST_FUNCTION(GetVirtualRoot, 0)
  return ScriptValue(request.m_VirtualRoot);
}
REQUEST_FUNCTION(GetVirtualPath, 0)
  std::string folder;
  if (!PageFolder(cgi, folder)) return ScriptValue();
  return ScriptValue(folder);
}
REQUEST_FUNCTION(GetPhisicalPath, 0)
  std::string folder;
  if (!PageFolder(cgi, folder)) return ScriptValue();
  return ScriptValue(cgi->m_pServer->MapPath(folder));
}
REQUEST_FUNCTION(GetCommand, 0)
  return ScriptValue(request.m_Command);
}
REQUEST_FUNCTION(SaveAsFile, 2)
  const std::string* value = request.GetClientVarPtr(Text(args, 1), Index(args, 2));
  if (!value) return Boolean(false);
  std::string path = ResolvePath(Text(args, 0), env);
  for (char& ch : path)
    if (ch == '\\') ch = '/';
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return Boolean(false);
  if (!value->empty()) std::fwrite(value->data(), 1, value->size(), file);
  std::fclose(file);
  return Boolean(true);
}
REQUEST_FUNCTION(GetClientData, 0)
  return ScriptValue(request.m_ClientData);
}

#undef REQUEST_FUNCTION

}  // namespace

void RegisterASPRequest(ScriptEnvironment* env) {
  DefineFunction("Request.CountServerVar", CountServerVar, env, false);
  DefineFunction("Request.GetServerVar", GetServerVar, env, false);
  DefineFunction("Request.CountCookieVar", CountCookieVar, env, false);
  DefineFunction("Request.GetCookieVar", GetCookieVar, env, false);
  DefineFunction("Request.CountClientVar", CountClientVar, env, false);
  DefineFunction("Request.GetClientVar", GetClientVar, env, false);
  DefineFunction("Request.IsFile", IsFile, env, false);
  DefineFunction("Request.GetFileName", GetFileName, env, false);
  DefineFunction("Request.GetFileLength", GetFileLength, env, false);
  DefineFunction("Request.GetVirtualRoot", GetVirtualRoot, env, false);
  DefineFunction("Request.GetVirtualPath", GetVirtualPath, env, false);
  DefineFunction("Request.GetPhisicalPath", GetPhisicalPath, env, false);
  DefineFunction("Request.GetCommand", GetCommand, env, false);
  DefineFunction("Request.SaveAsFile", SaveAsFile, env, false);
  DefineFunction("Request.GetClientData", GetClientData, env, false);
}
