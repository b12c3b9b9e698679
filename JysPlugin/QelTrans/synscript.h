// QelTrans's script functions over the search keys and the synonym table:
//   GetFldKey(text, field name, field number)        String, keys of the field
//   GetSynFldKey(text, field name, field number)     String, widened by synonyms
//   CreateSynTable(table path [, field number])      Integer 1 built, 0 not
//   TransExprSyn(expression)                          String, rewritten
// Wrong or missing arguments give Integer 0.
#pragma once

#include <cstdint>

#include "script/engine/nativecall.h"

extern "C" {
int32_t GetFldKey(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t GetSynFldKey(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t CreateSynTable(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t TransExprSyn(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
}
