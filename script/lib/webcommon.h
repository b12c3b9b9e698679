// Helpers shared by the web object modules: the run's request objects and
// the argument conventions (positional, Null index counts 0).
#pragma once

#include <string>

#include "script/engine/environment.h"
#include "tools/cgi/cgiwrap.h"

namespace webobjects {

// The run's wrapper when it has all four objects, else null.
inline CGIWrap* Wrap(ScriptEnvironment* env) {
  CGIWrap* cgi = GetCgiWrap(env);
  if (!cgi || !cgi->m_pRequest || !cgi->m_pResponse || !cgi->m_pServer || !cgi->m_pSession) return nullptr;
  return cgi;
}

inline std::string Text(ArgumentList& args, int i) {
  ScriptValue* v = args.Get(i);
  return v ? v->ToString() : std::string();
}

// An index argument: absent or Null counts 0.
inline DWORD Index(ArgumentList& args, int i) {
  ScriptValue* v = args.Get(i);
  return v ? static_cast<DWORD>(v->ToInteger()) : 0;
}

inline ScriptValue Boolean(bool b) { return ScriptValue(static_cast<int32_t>(b ? 1 : 0)); }

// The URL folder of the running page: SCRIPT_NAME up to and including its
// last '/'. False when SCRIPT_NAME has no '/'.
inline bool PageFolder(CGIWrap* cgi, std::string& folder) {
  std::string script = cgi->m_pRequest->GetServerVar("SCRIPT_NAME");
  size_t slash = script.rfind('/');
  if (slash == std::string::npos) return false;
  folder = script.substr(0, slash + 1);
  return true;
}

}  // namespace webobjects
