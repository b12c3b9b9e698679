// Little-endian field access for the full-text engine's stored records: every
// number in the index files is read and written through these, one field at a
// time, never by copying a struct's memory. The byte order itself is the
// core's, in one place.
#pragma once

#include <cstdint>

#include "dbcore/storage/byteorder.h"

namespace ftle {

inline void PutU16(uint8_t* p, uint16_t v) { StoreLE16(p, v); }
inline void PutU32(uint8_t* p, uint32_t v) { StoreLE32(p, v); }
inline void PutU64(uint8_t* p, uint64_t v) { StoreLE64(p, v); }
inline uint16_t GetU16(const uint8_t* p) { return LoadLE16(p); }
inline uint32_t GetU32(const uint8_t* p) { return LoadLE32(p); }
inline uint64_t GetU64(const uint8_t* p) { return LoadLE64(p); }

}  // namespace ftle
