// The fields of the native bases the benchmark programs build.
#pragma once

#include "dbcore/base/base.h"

// Adds a field of `type` and `width` to a new base, with the index kinds
// `index` (0: none).
inline void AddBenchField(CBase& base, const char* name, char type, DWORD width, WORD index) {
  CField field;
  field.SetName(name);
  field.SetWidth(width);
  base.SetFieldType(&field, type);
  if (index) {
    field.SetFlags(field.GetFlags() | FIELD_FLAG_INDEX);
    field.IndexType() = index;
  }
  base.AddFieldByOrder(&field, 0, 0);
}
