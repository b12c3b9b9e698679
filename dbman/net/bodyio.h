// Pieces that several database-protocol bodies share: the caps a reader
// holds a peer to, whole fixed blocks, record-range lists, string lists,
// field-number lists and record batches. Each is written and read in the
// protocol's archive form (little-endian; see dbbody.h).
#pragma once

#include <vector>

#include "dbcore/record/recno.h"
#include "dbman/net/dbbody.h"
#include "platform/carchive.h"
#include "platform/collections.h"
#include "platform/types.h"

class CMoreRecord;

// Bytes one body may take from the stream; every body reader sets this cap
// (CArchiveLoadLimit) unless a body around it already did. The file-transfer
// body streams to a file and caps only its header.
constexpr ULONGLONG DBBODY_MAX_BYTES = 64ull << 20;
constexpr DWORD DBBODY_MAX_RECORDS = 100000;  // records of one batch
constexpr DWORD DBBODY_MAX_FIELDLIST = 255;   // entries of one field-number list

// Throws CArchiveException(endOfFile) unless all `count` bytes arrive.
void DBReadWhole(CArchive& ar, void* buffer, UINT count);

// `count` ranges (DWORD start, DWORD end) after a count written or read
// elsewhere. Reading replaces the list; a count above DBBODY_MAX_RANGES
// fails before anything is allocated.
void DBSerializeRanges(CArchive& ar, std::vector<CRange>& ranges, DWORD count);

// A WORD count (from 65535 on: WORD 65535 and a DWORD), then the strings.
// Reading replaces the list; at most DBBODY_MAX_ITEMS strings.
void DBSerializeStringList(CArchive& ar, CStringList& list);

// `count` WORDs after a count written or read elsewhere. Reading replaces
// the array; a count above `cap` fails before anything is allocated.
void DBSerializeWords(CArchive& ar, CWordArray& words, DWORD count, DWORD cap);

// A record batch in the core's form (DWORD count, each record with all its
// holders). Reading refuses more than DBBODY_MAX_RECORDS records before it
// reads any, and changes the batch only once every record has arrived.
void DBSerializeBatch(CArchive& ar, CMoreRecord& batch);
