// Function values and the native call: arguments become ScriptVariants on
// the shared C heap, the plug-in fills the result, the engine converts it
// back and frees what the calling form says it frees.
#include "script/engine/function.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "script/engine/engineconfig.h"

namespace {

// The argument variants of one call; their texts and the variants are freed
// when the call ends, also when the plug-in throws.
struct NativeArguments {
  std::vector<ScriptVariant*> array;
  ~NativeArguments() {
    for (ScriptVariant* v : array) {
      if (!v) continue;
      v->Free();
      delete v;
    }
  }
};

ScriptValue NativeCall(NativeFunction entry, ArgumentList& args, ScriptEnvironment* env) {
  if (!entry || !env) return ScriptValue();
  CGIWrap* cgi = GetCgiWrap(env);
  if (!cgi) return ScriptValue();  // plug-ins run only inside a request

  int count = args.Count();
  NativeArguments arguments;
  arguments.array.assign(static_cast<size_t>(count) + 1, nullptr);  // ended by a null entry
  for (int i = 0; i < count; ++i) arguments.array[static_cast<size_t>(i)] = args[i].ToVariant();
  auto result = std::make_unique<ScriptVariant>();
  result->Clear();
  result->u.s = nullptr;

  entry(count, arguments.array.data(), result.get(), cgi);

  ScriptValue value(*result);
  if (VariantClearSetting() > 0) result->Free();
  return value;
}

}  // namespace

ScriptValue FunctionValue::CallNative(ArgumentList& args, ScriptEnvironment* env) const {
  if (m_kind == KIND_NATIVE) return NativeCall(m_native, args, env);
  return ScriptValue();
}

namespace {

struct NumberForms {
  std::mutex lock;
  std::map<std::pair<std::string, int32_t>, NumberFunction> forms;  // nodes stay where they are
};

NumberForms& Forms() {
  static NumberForms forms;
  return forms;
}

}  // namespace

void DefineNumberForm(const std::string& name, BuiltinFunction function, int32_t argumentCount, NumberForm form) {
  NumberForms& forms = Forms();
  std::lock_guard<std::mutex> hold(forms.lock);
  forms.forms[{LowerName(name), argumentCount}] = NumberFunction{function, argumentCount, form};
}

const NumberFunction* FindNumberForm(const std::string& key, size_t argumentCount) {
  NumberForms& forms = Forms();
  std::lock_guard<std::mutex> hold(forms.lock);
  auto found = forms.forms.find({key, static_cast<int32_t>(argumentCount)});
  return found == forms.forms.end() ? nullptr : &found->second;
}

namespace {

struct ArgumentReaders {
  std::mutex lock;
  std::map<std::string, BuiltinFunction> functions;
};

ArgumentReaders& Readers() {
  static ArgumentReaders readers;
  return readers;
}

}  // namespace

void DefineArgumentReader(const std::string& name, BuiltinFunction function) {
  ArgumentReaders& readers = Readers();
  std::lock_guard<std::mutex> hold(readers.lock);
  readers.functions[LowerName(name)] = function;
}

BuiltinFunction FindArgumentReader(const std::string& key) {
  ArgumentReaders& readers = Readers();
  std::lock_guard<std::mutex> hold(readers.lock);
  auto found = readers.functions.find(key);
  return found == readers.functions.end() ? nullptr : found->second;
}

namespace {

struct ValueForms {
  std::mutex lock;
  std::map<std::string, std::pair<BuiltinFunction, ValueForm>> forms;
};

ValueForms& DirectForms() {
  static ValueForms forms;
  return forms;
}

}  // namespace

void DefineValueForm(const std::string& name, BuiltinFunction function, ValueForm form) {
  ValueForms& forms = DirectForms();
  std::lock_guard<std::mutex> hold(forms.lock);
  forms.forms[LowerName(name)] = {function, form};
}

ValueForm FindValueForm(const std::string& key, BuiltinFunction function) {
  ValueForms& forms = DirectForms();
  std::lock_guard<std::mutex> hold(forms.lock);
  auto found = forms.forms.find(key);
  return found == forms.forms.end() || found->second.first != function ? nullptr : found->second.second;
}

CodeRunner g_codeRunner;

void DefineCodeRunner(BuiltinFunction reader, bool (*run)(const std::string& code, ScriptEnvironment* env),
                      int* (*depth)()) {
  g_codeRunner.reader = reader;
  g_codeRunner.run = run;
  g_codeRunner.depth = depth;
}
