// Module OQGlobal: write (the function that prints page text and output
// expressions) and registerCFunction (binds a plug-in function by library
// and export name).
#include <cstdio>

#include "script/engine/cgiaccess.h"
#include "script/engine/function.h"
#include "script/engine/modules.h"
#include "script/engine/plugins.h"

namespace {

ScriptValue Write(ArgumentList& args, ScriptEnvironment* env) {
  if (args.Count() < 1) return ScriptValue();
  std::string text = args[0].ToString();
  if (CGIWrap* cgi = GetCgiWrap(env))
    CgiWriteResponse(cgi, text);
  else
    std::fputs(text.c_str(), stdout);
  return ScriptValue();
}

ScriptValue RegisterCFunction(ArgumentList& args, ScriptEnvironment* env) {
  if (args.Count() < 3 || !env) return ScriptValue();
  NativeFunction entry = BindPluginFunction(args[1].ToString(), args[2].ToString(), env);
  if (entry)
    env->Add(new ScriptSymbol(ScriptSymbol::KIND_FUNCTION, args[0].ToString(), new FunctionValue(entry)));
  return ScriptValue();
}

}  // namespace

void RegisterOQGlobal(ScriptEnvironment* env) {
  DefineFunction("write", Write, env, false);
  DefineFunction("registerCFunction", RegisterCFunction, env, false);
}
