// Module VBSGlobal: the kind codes and the kind tests.
#include "script/engine/environment.h"
#include "script/lib/libmodules.h"

namespace {

// Tells scripts what kind of value they hold: whether it is empty, the kind's name, or its number.
// The name table and the vb constants both rely on kind codes running from VK_NULL to VK_OBJECT in
// the same order. Without an argument the functions give Null.
ScriptValue IsEmptyFunction(ArgumentList& args, ScriptEnvironment*) {
  if (args.Count() < 1) return ScriptValue();
  return ScriptValue(static_cast<int32_t>(args[0].IsEmpty() ? 1 : 0));
}

ScriptValue TypeNameFunction(ArgumentList& args, ScriptEnvironment*) {
  static const char* const names[] = {"Null", "Char", "Integer", "Float", "Date", "String", "Object"};
  if (args.Count() < 1) return ScriptValue();
  int32_t kind = args[0].Kind();
  // The range test keeps the index inside the table; VarType answers -1 where this gives "Error".
  return ScriptValue(kind >= VK_NULL && kind <= VK_OBJECT ? names[kind] : "Error");
}

ScriptValue VarTypeFunction(ArgumentList& args, ScriptEnvironment*) {
  if (args.Count() < 1) return ScriptValue();
  int32_t kind = args[0].Kind();
  return ScriptValue(static_cast<int32_t>(kind >= VK_NULL && kind <= VK_OBJECT ? kind : -1));
}

}  // namespace

void RegisterVBSGlobal(ScriptEnvironment* env) {
  static const char* const constants[] = {"vbNull",  "vbChar",   "vbInteger", "vbFloat",
                                          "vbDate",  "vbString", "vbObject"};
  // The position is the value, so vbDate is 4.
  for (int32_t i = 0; i < 7; ++i) DefineVariable(constants[i], ScriptValue(i), env, false);
  DefineFunction("IsEmpty", IsEmptyFunction, env, false);
  DefineFunction("TypeName", TypeNameFunction, env, false);
  DefineFunction("VarType", VarTypeFunction, env, false);
}
