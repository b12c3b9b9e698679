// Listings and finddata records of the file-transfer and message-server
// modules, and the attribute constants both register.
#include "script/bind/finddata.h"

#include <cstdlib>

const BindConstant FileAttribConstants[] = {
    {"_A_ARCH", 32}, {"_A_HIDDEN", 2}, {"_A_NORMAL", 0}, {"_A_RDONLY", 1}, {"_A_SUBDIR", 16}, {"_A_SYSTEM", 4},
};
const size_t FileAttribConstantCount = sizeof(FileAttribConstants) / sizeof(FileAttribConstants[0]);

ScriptValue FileFindResult(CPLYFileFind* find) {
  return find ? ObjectResult(new CFileFindHolder(find, true)) : ScriptValue();
}

ScriptValue FileFindCount(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPLYFileFind* find = args.Has(1) ? args.Object<CFileFindHolder>(0) : nullptr;
  return find ? IntResult(static_cast<int32_t>(find->CountFind())) : ScriptValue();
}

ScriptValue FileFindGet(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPLYFileFind* find = args.Has(2) ? args.Object<CFileFindHolder>(0) : nullptr;
  if (!find) return ScriptValue();
  const GvFindEntry* entry = find->GetFind(args.Value(1)->ToInteger());
  if (!entry) return ScriptValue();
  if (args.Has(3)) {
    GvFindEntry* target = args.Object<CFindDataHolder>(2);
    if (!target) return ScriptValue();
    if (target != entry) std::memcpy(target, entry, sizeof(GvFindEntry));
    return ScriptValue(int32_t(1));
  }
  auto* copy = static_cast<GvFindEntry*>(std::malloc(sizeof(GvFindEntry)));
  if (!copy) return ScriptValue();
  std::memcpy(copy, entry, sizeof(GvFindEntry));
  return ObjectResult(new CFindDataHolder(copy, true));
}

const GvFindEntry* FindDataArg(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  return args.Has(1) ? args.Object<CFindDataHolder>(0) : nullptr;
}

ScriptValue FindDataAttrib(ArgumentList& list, ScriptEnvironment* env) {
  const GvFindEntry* entry = FindDataArg(list, env);
  return entry ? IntResult(entry->attrib) : ScriptValue();
}

// The low 32 bits of the size: 2^31 and above read as negative.
ScriptValue FindDataSize(ArgumentList& list, ScriptEnvironment* env) {
  const GvFindEntry* entry = FindDataArg(list, env);
  return entry ? IntResult(static_cast<uint32_t>(static_cast<uint64_t>(entry->size))) : ScriptValue();
}

// The name up to its zero, never past the field.
ScriptValue FindDataName(ArgumentList& list, ScriptEnvironment* env) {
  const GvFindEntry* entry = FindDataArg(list, env);
  return entry ? ScriptValue(std::string(entry->name, strnlen(entry->name, sizeof entry->name))) : ScriptValue();
}
