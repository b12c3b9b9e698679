// What the file-transfer and message-server modules share: listings (file
// find objects), the finddata records copied out of them and the attribute
// constants. Both modules register the same functions under the finddata
// names, so whichever registers first defines them.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "script/bind/clientholders.h"

// A listing as a new owned object; Null for none.
ScriptValue FileFindResult(CPLYFileFind* find);

// (find) -> the number of entries.
ScriptValue FileFindCount(ArgumentList& list, ScriptEnvironment* env);
// (find, index, [record]) -> a new finddata record, or 1 with the record
// given overwritten; Null out of range or for a target that is no record.
ScriptValue FileFindGet(ArgumentList& list, ScriptEnvironment* env);

// The accessors of a finddata record.
const GvFindEntry* FindDataArg(ArgumentList& list, ScriptEnvironment* env);
ScriptValue FindDataAttrib(ArgumentList& list, ScriptEnvironment* env);
ScriptValue FindDataSize(ArgumentList& list, ScriptEnvironment* env);
ScriptValue FindDataName(ArgumentList& list, ScriptEnvironment* env);

template <int32_t GvFindEntry::*TIME>
ScriptValue FindDataTime(ArgumentList& list, ScriptEnvironment* env) {
  const GvFindEntry* entry = FindDataArg(list, env);
  return entry ? ScriptValue::FromDate(entry->*TIME) : ScriptValue();
}
