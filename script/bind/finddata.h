// What the file-transfer and message-server modules share: listings (file
// find objects), the finddata records copied out of them and the attribute
// constants. Both modules register the same functions under the finddata
// names, so whichever registers first defines them.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "script/bind/clientholders.h"
#include "script/bind/heldcalls.h"

// A listing as a new owned object; Null for none.
ScriptValue FileFindResult(CPLYFileFind* find);

// (client, [pattern = "*.*"]) -> the listing of the client that holder H
// holds.
template <class H>
ScriptValue HeldList(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  auto* client = HeldArg<H>(args, 1);
  if (!client) return ScriptValue();
  return FileFindResult(client->List(args.Given(1) ? args.Value(1)->ToString() : std::string("*.*")));
}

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

// The finddata rows of a module's function table (both listing modules
// register them).
#define FINDDATA_FUNCTION_ROWS                                          \
  {"finddata.GetAttrib", FindDataAttrib, 1},                            \
  {"finddata.GetCreateTime", FindDataTime<&GvFindEntry::time_create>, 1}, \
  {"finddata.GetAccessTime", FindDataTime<&GvFindEntry::time_access>, 1}, \
  {"finddata.GetWriteTime", FindDataTime<&GvFindEntry::time_write>, 1},   \
  {"finddata.GetSize", FindDataSize, 1},                                \
  {"finddata.GetName", FindDataName, 1}
