// Lookups in an index's field-item array (TEXT_FIELD_ITEM): by field number,
// by narrow name and by wide name. Each answers the 0-based index of the first
// matching item or -1.
#pragma once

#include "fulltext/index/indexrecords.h"
#include "platform/types.h"

int FindFieldByNo(int count, const TEXT_FIELD_ITEM* items, DWORD number);
// Names compare ignoring the case of ASCII letters; the trail byte of a GBK
// double-byte character is compared as it is.
int FindFieldByName(int count, const TEXT_FIELD_ITEM* items, const char* name);
// The item's name bytes read as UCS-2 (little-endian units), compared unit by
// unit with `name`, exactly.
int FindFieldByWideName(int count, const TEXT_FIELD_ITEM* items, const WCHAR* name);
