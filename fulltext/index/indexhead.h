// The 64-byte head that opens the ".in2" and ".fdx" files of a full-text
// index. Owns its stored form (little-endian, unpadded):
//   off width  field
//     0  u32   version, 5
//     4  u64   ".in2": position of the stop-word list (68 + 64 x field count);
//              ".fdx": 64
//    12  u64   ".in2": position of the segment count and table, which is also
//              where the next segment's term entries begin; ".fdx": 64
//    20  u64   ".in2": position of the field table, 64 (0: no field table);
//              ".fdx": 64
//    28  u64   end of the used part of the file
//    36  28    reserved; written as read, 0 in a new file
#pragma once

#include "platform/types.h"

#define TEXT_FILE_HEAD_SIZE 64
#define TEXT_FILE_HEAD_RESERVED 28
#define TEXT_FILE_VERSION 5

struct TEXT_FILE_HEAD {
  DWORD version = TEXT_FILE_VERSION;
  ULONGLONG stopListPos = TEXT_FILE_HEAD_SIZE;
  ULONGLONG segmentPos = TEXT_FILE_HEAD_SIZE;
  ULONGLONG fieldTablePos = TEXT_FILE_HEAD_SIZE;
  ULONGLONG endPos = TEXT_FILE_HEAD_SIZE;
  BYTE reserved[TEXT_FILE_HEAD_RESERVED] = {};

  void Store(BYTE out[TEXT_FILE_HEAD_SIZE]) const;
  void Load(const BYTE in[TEXT_FILE_HEAD_SIZE]);
};
