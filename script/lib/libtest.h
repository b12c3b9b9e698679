// Test helper of the library modules: runs a page through RunScript without
// a request, in an environment holding every module and a write that
// collects the output.
#pragma once

#include <string>

#include <vector>

#include "script/engine/function.h"
#include "script/engine/modules.h"
#include "script/engine/pagerun.h"

namespace libtest {

// What write received on this thread (runs on several threads at once).
inline std::string& Captured() {
  thread_local std::string text;
  return text;
}

inline ScriptValue CaptureWrite(ArgumentList& args, ScriptEnvironment*) {
  if (args.Count() > 0) Captured() += args[0].ToString();
  return ScriptValue();
}

inline std::string Run(const std::string& page) {
  ScriptEnvironment env;
  DefineFunction("write", CaptureWrite, &env, true);
  RegisterAllModules(&env);
  Captured().clear();
  RunScript(page, "", nullptr, &env, "");
  return Captured();
}

// "Kind:text" of an expression evaluated after the setup statements.
inline std::string Show(const std::string& setup, const std::string& expression) {
  return Run("[% " + setup + " v = " + expression + "; write(TypeName(v)); write(\":\"); write(v); %]");
}

// "Kind:text" of a library function called directly (for names that are
// keywords of the language, which pages cannot call).
inline std::string Call(const std::string& name, std::vector<ScriptValue> values) {
  ScriptEnvironment env;
  RegisterAllModules(&env);
  ScriptSymbol* symbol = env.Find(name);
  if (!symbol || !symbol->IsFunction()) return "no function " + name;
  std::vector<ScriptValue*> pointers;
  for (ScriptValue& v : values) pointers.push_back(&v);
  ArgumentList args(pointers);
  ScriptValue result = symbol->GetFunction()->Call(args, &env);
  static const char* const kinds[] = {"Null", "Char", "Integer", "Float", "Date", "String", "Object"};
  return std::string(kinds[result.Kind()]) + ":" + result.ToString();
}

struct Row {
  const char* setup;
  const char* expression;
  const char* expected;  // "Kind:text"
};

}  // namespace libtest
