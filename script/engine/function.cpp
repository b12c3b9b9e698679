// Function values and the native call: arguments become ScriptVariants on
// the shared C heap, the plug-in fills the result, the engine converts it
// back and frees what the calling form says it frees.
#include "script/engine/function.h"

#include <memory>
#include <vector>

#include "script/engine/engineconfig.h"

namespace {

ScriptValue CallNative(NativeFunction entry, ArgumentList& args, ScriptEnvironment* env) {
  if (!entry || !env) return ScriptValue();
  CGIWrap* cgi = GetCgiWrap(env);
  if (!cgi) return ScriptValue();  // plug-ins run only inside a request

  int count = args.Count();
  std::vector<ScriptVariant*> array(static_cast<size_t>(count) + 1, nullptr);
  for (int i = 0; i < count; ++i) array[static_cast<size_t>(i)] = args[i].ToVariant();
  auto result = std::make_unique<ScriptVariant>();
  result->Clear();
  result->u.s = nullptr;

  entry(count, array.data(), result.get(), cgi);

  ScriptValue value(*result);
  for (int i = 0; i < count; ++i) {
    array[static_cast<size_t>(i)]->Free();
    delete array[static_cast<size_t>(i)];
  }
  if (VariantClearSetting() > 0) result->Free();
  return value;
}

}  // namespace

ScriptValue FunctionValue::Call(ArgumentList& args, ScriptEnvironment* env) const {
  if (m_kind == KIND_BUILTIN) return m_builtin ? m_builtin(args, env) : ScriptValue();
  if (m_kind == KIND_NATIVE) return CallNative(m_native, args, env);
  return ScriptValue();
}
