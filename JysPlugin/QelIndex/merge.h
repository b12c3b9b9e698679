// QelIndex: merges one base into another. Native callers use MergeQEFImp,
// pages the script function MergeQEF (plug-in calling form):
//   MergeQEF(target, source [, flags])  "OK", an Integer error code,
//                                       "缺省参数" (fewer than two arguments)
//                                       or "参数类型错误" (an empty path)
// Flag bit 0 (of the low 8 bits) removes duplicates after the import.
#pragma once

#include <string>

#include "script/engine/nativecall.h"

extern "C" {
// Appends every record of the source to the target, with flag bit 0 removes
// the duplicates, optimises the target's full-text index and saves it. 0, or
// the first failing code of the opens, the import, the removal, the
// optimisation and the save. A failed import skips the removal; a failed open
// of the target leaves it untouched.
int MergeQEFImp(std::string target, std::string source, int flags);

int32_t MergeQEF(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
}
