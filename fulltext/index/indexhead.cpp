// Stored form of the ".in2"/".fdx" head, field by field.
#include "fulltext/index/indexhead.h"

#include <cstring>

#include "fulltext/text/lebytes.h"

using namespace ftle;

// Writes and reads each head field at the fixed offset listed in indexhead.h, so struct padding
// never reaches the file; Store and Load must change together, and the version is loaded without
// being checked.
void TEXT_FILE_HEAD::Store(BYTE out[TEXT_FILE_HEAD_SIZE]) const {
  PutU32(out + 0, version);
  PutU64(out + 4, stopListPos);
  PutU64(out + 12, segmentPos);
  PutU64(out + 20, fieldTablePos);
  PutU64(out + 28, endPos);
  memcpy(out + 36, reserved, TEXT_FILE_HEAD_RESERVED);
}

void TEXT_FILE_HEAD::Load(const BYTE in[TEXT_FILE_HEAD_SIZE]) {
  version = GetU32(in + 0);
  stopListPos = GetU64(in + 4);
  segmentPos = GetU64(in + 12);
  fieldTablePos = GetU64(in + 20);
  endPos = GetU64(in + 28);
  memcpy(reserved, in + 36, TEXT_FILE_HEAD_RESERVED);
}
