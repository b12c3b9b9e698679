// Function values: what a function symbol holds, a built-in library function
// of the engine or a native function of a plug-in library, and the call of
// each through the native calling form.
#pragma once

#include "script/engine/environment.h"
#include "script/engine/nativecall.h"

class FunctionValue : public ScriptItem {
 public:
  enum Kind : int32_t { KIND_NONE = 0, KIND_BUILTIN = 1, KIND_NATIVE = 2 };

  explicit FunctionValue(BuiltinFunction function) : m_kind(KIND_BUILTIN), m_builtin(function) {}
  explicit FunctionValue(NativeFunction function) : m_kind(KIND_NATIVE), m_native(function) {}
  void Detach() override { m_kind = KIND_NONE; }
  void Release() override { m_kind = KIND_NONE; }

  int32_t GetKind() const { return m_kind; }
  // Calls the function. A native function runs only inside a request (Null
  // otherwise); its argument and result variants live for the call only.
  ScriptValue Call(ArgumentList& args, ScriptEnvironment* env) const {
    if (m_kind == KIND_BUILTIN) return m_builtin ? m_builtin(args, env) : ScriptValue();
    return CallNative(args, env);
  }

 private:
  // Call of a native function (or of no function).
  ScriptValue CallNative(ArgumentList& args, ScriptEnvironment* env) const;

  int32_t m_kind;
  BuiltinFunction m_builtin = nullptr;
  NativeFunction m_native = nullptr;
};
