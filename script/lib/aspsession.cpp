// Module ASPSession: the caller's session. Values are stored as session value
// blocks on the C heap, readable by every module of the process:
//   bytes 0-3   ValueKind code, signed 32-bit little-endian
//   bytes 4-7   unused
//   bytes 8-15  payload as in the native calling form (a String's pointer
//               points at byte 16 of the same block)
//   bytes 16..  String only: the text and one zero byte
#include <cstdlib>
#include <cstring>

#include "script/engine/nativecall.h"
#include "script/lib/libmodules.h"
#include "script/lib/webcommon.h"

using namespace webobjects;

namespace {

// Builds the block of a value; an Object is stored as Null, because its
// holder dies with the run that made it.
void* MakeSessionValue(const ScriptValue& value) {
  if (value.Kind() == VK_STRING) {
    const char* text = value.Text().c_str();
    size_t length = std::strlen(text);  // stored up to a zero byte
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(ScriptVariant) + length + 1));
    if (!block) return nullptr;
    auto* variant = reinterpret_cast<ScriptVariant*>(block);
    std::memset(variant, 0, sizeof *variant);
    variant->type = VK_STRING;
    char* stored = reinterpret_cast<char*>(block + sizeof(ScriptVariant));
    std::memcpy(stored, text, length + 1);
    variant->u.s = stored;
    return block;
  }
  auto* variant = static_cast<ScriptVariant*>(std::malloc(sizeof(ScriptVariant)));
  if (!variant) return nullptr;
  std::memset(variant, 0, sizeof *variant);
  if (value.IsObject()) return variant;  // Null
  value.FillVariant(*variant);
  return variant;
}

#define SESSION_FUNCTION(name, needs)                                   \
  ScriptValue name(ArgumentList& args, ScriptEnvironment* env) {        \
    CGIWrap* cgi = Wrap(env);                                           \
    if (!cgi || args.Count() < (needs)) return ScriptValue();           \
    Session& session = *cgi->m_pSession;

SESSION_FUNCTION(GetSessionID, 0)
  return ScriptValue(session.GetSessionID());
}
SESSION_FUNCTION(GetTimeout, 0)
  return ScriptValue(static_cast<int32_t>(session.GetTimeout()));
}
SESSION_FUNCTION(SetTimeout, 1)
  session.SetTimeout(args[0].ToInteger());
  return ScriptValue();
}
SESSION_FUNCTION(Abandon, 0)
  session.Abandon();
  return ScriptValue();
}
SESSION_FUNCTION(GetVar, 1)
  auto* block = static_cast<const ScriptVariant*>(session.Get(args[0].ToString()));
  if (!block || block->type == VK_OBJECT) return ScriptValue();
  return ScriptValue(*block);
}
SESSION_FUNCTION(SetVar, 2)
  void* block = MakeSessionValue(args[1]);
  if (!block) return ScriptValue();
  bool replaced = session.Insert(args[0].ToString(), block);
  if (args[1].IsObject()) return Boolean(false);
  return Boolean(replaced);
}
SESSION_FUNCTION(DeleteVar, 1)
  return Boolean(session.Delete(args[0].ToString()));
}
SESSION_FUNCTION(ExistVar, 1)
  return Boolean(session.Exist(args[0].ToString()));
}

#undef SESSION_FUNCTION

}  // namespace

void RegisterASPSession(ScriptEnvironment* env) {
  DefineFunction("Session.GetSessionID", GetSessionID, env, false);
  DefineFunction("Session.GetTimeout", GetTimeout, env, false);
  DefineFunction("Session.SetTimeout", SetTimeout, env, false);
  DefineFunction("Session.Abandon", Abandon, env, false);
  DefineFunction("Session.GetVar", GetVar, env, false);
  DefineFunction("Session.SetVar", SetVar, env, false);
  DefineFunction("Session.DeleteVar", DeleteVar, env, false);
  DefineFunction("Session.ExistVar", ExistVar, env, false);
}
