// The script functions of the search keys and the synonym table.
#include "JysPlugin/QelTrans/synscript.h"

#include "JysPlugin/QelTrans/synexpr.h"
#include "JysPlugin/QelTrans/syntable.h"
#include "JysPlugin/common/variantargs.h"

using plugin::IsInteger;
using plugin::IsString;

namespace {

// (text String, field name String, field number Integer), all required.
bool KeyArguments(int32_t count, ScriptVariant** args) {
  // Each test after the first runs only once three arguments are known to exist, so the callers
  // may read args[0] to args[2] as soon as this returns true.
  return count >= 3 && IsString(count, args, 0) && IsString(count, args, 1) && IsInteger(count, args, 2);
}

}  // namespace

int32_t GetFldKey(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  // The comma expression stores Integer 0 as the script's result and then returns 0. The good path
  // returns 0 as well, so the two differ only in the result.
  if (!KeyArguments(count, args)) return plugin::SetInteger(result, 0), 0;
  plugin::SetStringBlock(result, GetFldSearchKeyValue(args[0]->u.s, args[1]->u.s, args[2]->u.i));
  return 0;
}

int32_t GetSynFldKey(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  if (!KeyArguments(count, args)) return plugin::SetInteger(result, 0), 0;
  plugin::SetStringBlock(result, GetFldKeyValueWithSyn(args[0]->u.s, args[1]->u.s, args[2]->u.i));
  return 0;
}

int32_t CreateSynTable(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  if (!IsString(count, args, 0)) return plugin::SetInteger(result, 0), 0;
  // The field number may be left out; field 0, the lowest number CreateSynHashTable accepts, then
  // stands in.
  const int32_t field = plugin::IntegerOr(count, args, 1, 0);
  // A script can't tell a failed build from a wrong first argument, since both give 0.
  plugin::SetInteger(result, CreateSynHashTable(args[0]->u.s, field) ? 1 : 0);
  return 0;
}

int32_t TransExprSyn(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  if (!IsString(count, args, 0)) return plugin::SetInteger(result, 0), 0;
  plugin::SetStringBlock(result, TransExprValueWithSyn(args[0]->u.s));
  return 0;
}
