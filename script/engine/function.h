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
  // The built-in function, null for a native one.
  BuiltinFunction GetBuiltin() const { return m_kind == KIND_BUILTIN ? m_builtin : nullptr; }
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

// An Integer or a Float: what the number programs of expressions compute
// with, without a ScriptValue per step.
// Trivial, so a program's stack of them costs nothing to set up.
struct ScriptNumber {
  bool isFloat;
  int32_t i;
  double f;
  static ScriptNumber Integer(int32_t n) {
    ScriptNumber r;
    r.isFloat = false;
    r.i = n;
    r.f = 0.0;
    return r;
  }
  static ScriptNumber Float(double x) {
    ScriptNumber r;
    r.isFloat = true;
    r.i = 0;
    r.f = x;
    return r;
  }
  // ToFloat and ToInteger of the value it stands for.
  double AsFloat() const { return isFloat ? f : static_cast<double>(i); }
  int32_t AsInteger() const { return isFloat ? TruncateToInt32(f) : i; }
};

// A built-in function's result for number arguments, exactly as the function
// gives it for the same Integers and Floats; false leaves the call to the
// function itself. out may be the first argument: read every argument first.
typedef bool (*NumberForm)(const ScriptNumber* args, ScriptNumber& out);

struct NumberFunction {
  BuiltinFunction function;  // what the name must still stand for at the call
  int32_t argumentCount;
  NumberForm form;
};

// Records the number form of a library function for calls of that name
// (any letter case) with exactly argumentCount arguments. Modules call it
// once, when the library is loaded; a call uses the form only while its name
// stands for that very function.
void DefineNumberForm(const std::string& name, BuiltinFunction function, int32_t argumentCount, NumberForm form);
// The form for a lower-cased name and argument count, or null.
const NumberFunction* FindNumberForm(const std::string& key, size_t argumentCount);

// Library functions that only read their arguments, and only before they do
// anything a page can see (run code, change a variable): a call of one whose
// arguments have no effects hands it the variables and constants themselves
// instead of copies. Recorded by name once, when the library is loaded; a
// call uses it only while its name stands for that very function.
void DefineArgumentReader(const std::string& name, BuiltinFunction function);
// The function recorded for a lower-cased name, or null.
BuiltinFunction FindArgumentReader(const std::string& key);

// The direct form of an argument reader: its work done on the argument
// variables and constants themselves, its value stored in out (null when it
// is not wanted; never one of the arguments), with no argument list and no
// value made in between. False leaves the call to the function itself, and
// then the form has done nothing. A call uses the form only while its name
// stands for the reader it was recorded with.
typedef bool (*ValueForm)(ScriptValue* const* args, int count, ScriptValue* out);
// Recorded by name once, when the library is loaded.
void DefineValueForm(const std::string& name, BuiltinFunction function, ValueForm form);
// The form recorded for a lower-cased name and that very function, or null.
ValueForm FindValueForm(const std::string& key, BuiltinFunction function);

// The argument reader that runs a code text (Execute) and the way it runs
// one in the caller's own table: what a call reader(code, share) does when
// code is a String, share is not Null and not 0, and no third argument is
// given. run gives false (having reported why) when the text did not run;
// the call's value is then 0, else 1. A call of the reader over names and
// constants in that shape runs the text this way directly.
struct CodeRunner {
  BuiltinFunction reader = nullptr;
  bool (*run)(const std::string& code, ScriptEnvironment* env) = nullptr;
  // The thread's count of nested runs: run counts one up while it runs a
  // text, and runs none at PagePreprocessor::MAX_INCLUDE_DEPTH (the flat
  // code of a program that runs its own text counts the same way).
  int* (*depth)() = nullptr;
};
// Recorded once, when the library is loaded.
void DefineCodeRunner(BuiltinFunction reader, bool (*run)(const std::string& code, ScriptEnvironment* env),
                      int* (*depth)());
extern CodeRunner g_codeRunner;
