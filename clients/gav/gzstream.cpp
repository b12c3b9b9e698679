// The gzip stream (see gzstream.h).
#include "clients/gav/gzstream.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Reads and writes gzip data over another stream, leaving only the raw deflate part to zlib and
// handling member headers and trailers itself. When reading, Ensure fills buffer from the inner
// stream and inflate writes into the caller's memory; when writing, deflate fills the same buffer
// and FlushOut passes it on. GzStreamOpen fixes the direction for the life of the state. The
// running crc and count are compared with each trailer on reading, and written as the trailer by
// GzStreamClose.
const uint32_t GZ_BUFFER = 16384;
const unsigned char GZ_HEADER[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0x0B};
// Header flag bits.
const int FLAG_HCRC = 0x02, FLAG_EXTRA = 0x04, FLAG_NAME = 0x08, FLAG_COMMENT = 0x10, FLAG_RESERVED = 0xE0;

}  // namespace

struct GzStream {
  char mode = 0;
  z_stream z = {};
  unsigned char buffer[GZ_BUFFER];
  IDataStream* inner = nullptr;
  uLong crc = 0;         // of the current member's uncompressed bytes
  uint64_t count = 0;    // uncompressed bytes of the current member
  int error = Z_OK;
  bool endOfInput = false;
  bool passThrough = false;
  bool done = false;     // the last member ended
  std::string name = "test.gz";

  // At least n (<= GZ_BUFFER) input bytes buffered, unless the input ends.
  bool Ensure(uint32_t n) {
    // Unread bytes move to the front so the refill has room behind them: with 1 byte left at the
    // end of buffer and n = 2, that byte goes to offset 0 and the read lands at offset 1. A short
    // read just loops again; only 0 marks the end.
    while (z.avail_in < n && !endOfInput) {
      if (z.avail_in > 0 && z.next_in != buffer) memmove(buffer, z.next_in, z.avail_in);
      z.next_in = buffer;
      const int got = inner->Read(buffer + z.avail_in, GZ_BUFFER - z.avail_in);
      if (got < 0) {
        error = Z_ERRNO;
        return false;
      }
      if (got == 0) endOfInput = true;
      z.avail_in += static_cast<uInt>(got);
    }
    return z.avail_in >= n;
  }
  int NextByte() {
    if (!Ensure(1)) return -1;
    --z.avail_in;
    return *z.next_in++;
  }
  // Parses one member header; false (error set) when it is not one.
  bool ReadHeader() {
    if (NextByte() != 0x1F || NextByte() != 0x8B || NextByte() != 8) return false;
    const int flags = NextByte();
    if (flags < 0 || (flags & FLAG_RESERVED)) return false;
    for (int i = 0; i < 6; ++i)
      if (NextByte() < 0) return false;
    if (flags & FLAG_EXTRA) {
      const int lo = NextByte(), hi = NextByte();
      if (lo < 0 || hi < 0) return false;
      // The length is little-endian: bytes 0x02 then 0x01 give 0x0102, so 258 bytes are skipped.
      for (int n = lo | (hi << 8); n > 0; --n)
        if (NextByte() < 0) return false;
    }
    // Both fields end with a zero byte, and the name precedes the comment in the header, so this
    // order matters. NextByte's -1 also stops the inner loop and is told apart afterwards.
    for (int bit : {FLAG_NAME, FLAG_COMMENT})
      if (flags & bit) {
        int c;
        while ((c = NextByte()) > 0) {
        }
        if (c < 0) return false;
      }
    if ((flags & FLAG_HCRC) && (NextByte() < 0 || NextByte() < 0)) return false;
    return true;
  }
  bool FlushOut(uint32_t n) {
    if (n == 0) return true;
    if (inner->Write(buffer, n) != static_cast<int>(n)) {
      error = Z_ERRNO;
      return false;
    }
    return true;
  }
};

GzStream* GzStreamOpen(IDataStream* inner, int mode) {
  if (inner == nullptr || (mode != GZ_READ && mode != GZ_WRITE)) return nullptr;
  GzStream* gz = new GzStream;
  gz->mode = mode == GZ_READ ? 'r' : 'w';
  gz->inner = inner;
  gz->crc = crc32(0, nullptr, 0);
  if (gz->mode == 'w') {
    // Negative window bits select raw deflate, without a wrapper from zlib, because the header and
    // trailer are written here.
    if (deflateInit2(&gz->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      delete gz;
      return nullptr;
    }
    gz->z.next_out = gz->buffer;
    gz->z.avail_out = GZ_BUFFER;
    if (inner->Write(GZ_HEADER, sizeof GZ_HEADER) != static_cast<int>(sizeof GZ_HEADER)) {
      deflateEnd(&gz->z);
      delete gz;
      return nullptr;
    }
    return gz;
  }
  if (inflateInit2(&gz->z, -15) != Z_OK) {
    delete gz;
    return nullptr;
  }
  gz->z.next_in = gz->buffer;
  // Two bytes decide between gzip and plain input. They are looked at but not consumed, so
  // ReadHeader can parse them again and a pass-through read can still hand them out.
  gz->Ensure(2);
  if (gz->z.avail_in < 2 || gz->z.next_in[0] != 0x1F || gz->z.next_in[1] != 0x8B)
    gz->passThrough = true;
  else if (!gz->ReadHeader())
    gz->error = Z_DATA_ERROR;
  return gz;
}

int GzStreamRead(GzStream* gz, void* buffer, uint32_t size) {
  if (gz == nullptr || gz->mode != 'r') return -2;
  if (gz->error != Z_OK) return -1;
  if (size > INT_MAX) size = INT_MAX;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  if (gz->passThrough) {
    // Bytes buffered by the look-ahead at open must go out first; after that the inner stream is
    // read straight into the caller's memory.
    uint32_t n = std::min<uint32_t>(gz->z.avail_in, size);
    memcpy(out, gz->z.next_in, n);
    gz->z.next_in += n;
    gz->z.avail_in -= n;
    if (n < size && !gz->endOfInput) {
      const int more = gz->inner->Read(out + n, size - n);
      if (more < 0) return -1;
      n += static_cast<uint32_t>(more);
    }
    return static_cast<int>(n);
  }
  uint32_t produced = 0;
  while (produced < size && !gz->done) {
    if (gz->z.avail_in == 0 && !gz->Ensure(1)) {
      gz->error = Z_DATA_ERROR;  // the member ends before its deflate data does
      return -1;
    }
    gz->z.next_out = out + produced;
    gz->z.avail_out = size - produced;
    const int rc = inflate(&gz->z, Z_NO_FLUSH);
    // Room offered minus room left is what this inflate call produced. Adding just that to crc and
    // count keeps them right across calls of any size.
    const uint32_t n = (size - produced) - gz->z.avail_out;
    gz->crc = crc32(gz->crc, out + produced, n);
    gz->count += n;
    produced += n;
    if (rc == Z_STREAM_END) {
      uint32_t trailer[2] = {0, 0};
      for (int i = 0; i < 8; ++i) {
        const int c = gz->NextByte();
        if (c < 0) {
          gz->error = Z_DATA_ERROR;
          return -1;
        }
        // Rebuilds two little-endian words, the CRC from bytes 0 to 3 and the length from bytes 4
        // to 7: 0B 00 00 00 gives 11.
        trailer[i / 4] |= static_cast<uint32_t>(c) << (8 * (i % 4));
      }
      // The trailer keeps the length modulo 2^32, so count is cut to 32 bits too: a member of 2^32
      // + 5 bytes stores 5.
      if (trailer[0] != static_cast<uint32_t>(gz->crc) || trailer[1] != static_cast<uint32_t>(gz->count)) {
        gz->error = Z_DATA_ERROR;
        return -1;
      }
      // Another member, or the end.
      gz->Ensure(2);
      if (gz->z.avail_in >= 2 && gz->z.next_in[0] == 0x1F && gz->z.next_in[1] == 0x8B) {
        // inflateReset leaves next_in and avail_in alone, so input already buffered for the next
        // member is kept.
        if (!gz->ReadHeader() || inflateReset(&gz->z) != Z_OK) {
          gz->error = Z_DATA_ERROR;
          return -1;
        }
        gz->crc = crc32(0, nullptr, 0);
        gz->count = 0;
      } else {
        gz->done = true;
      }
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      gz->error = rc;
      return -1;
    }
  }
  return static_cast<int>(produced);
}

int GzStreamWrite(GzStream* gz, const void* data, uint32_t size) {
  if (gz == nullptr || gz->mode != 'w') return -2;
  if (gz->error != Z_OK) return -1;
  if (size > INT_MAX) return -1;
  gz->z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  gz->z.avail_in = size;
  while (gz->z.avail_in > 0) {
    // deflate needs output room to advance, so a full buffer goes out first. What is left in it
    // after the loop waits for a later write or the close; success here does not mean the inner
    // stream has the data.
    if (gz->z.avail_out == 0) {
      if (!gz->FlushOut(GZ_BUFFER)) return -1;
      gz->z.next_out = gz->buffer;
      gz->z.avail_out = GZ_BUFFER;
    }
    if (deflate(&gz->z, Z_NO_FLUSH) != Z_OK) {
      gz->error = Z_STREAM_ERROR;
      return -1;
    }
  }
  gz->crc = crc32(gz->crc, static_cast<const Bytef*>(data), size);
  gz->count += size;
  return static_cast<int>(size);
}

int GzStreamClose(GzStream* gz) {
  if (gz == nullptr) return -1;
  int result = 0;
  if (gz->mode == 'w') {
    bool ok = gz->error == Z_OK;
    while (ok) {
      if (gz->z.avail_out == 0) {
        ok = gz->FlushOut(GZ_BUFFER);
        gz->z.next_out = gz->buffer;
        gz->z.avail_out = GZ_BUFFER;
        if (!ok) break;
      }
      // Finishing can take several rounds: until Z_STREAM_END, a full buffer is flushed at the top
      // of the loop and deflate is called again.
      const int rc = deflate(&gz->z, Z_FINISH);
      if (rc == Z_STREAM_END) {
        ok = gz->FlushOut(GZ_BUFFER - gz->z.avail_out);
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) ok = false;
    }
    if (ok) {
      unsigned char tail[8];
      const uint32_t values[2] = {static_cast<uint32_t>(gz->crc), static_cast<uint32_t>(gz->count)};
      for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(values[i / 4] >> (8 * (i % 4)));
      ok = gz->inner->Write(tail, 4) == 4 && gz->inner->Write(tail + 4, 4) == 4;
    }
    result = ok ? 0 : -1;
    deflateEnd(&gz->z);
  } else {
    inflateEnd(&gz->z);
  }
  // Only the state goes; the inner stream stays with the caller.
  delete gz;
  return result;
}

int CGzipStream::Read(void* buffer, uint32_t size) {
  const int n = GzStreamRead(m_pGz, buffer, size);
  if (n < 0) return -1;
  m_readCount += static_cast<uint32_t>(n);
  return n;
}

int CGzipStream::Write(const void* data, uint32_t size) {
  const int n = GzStreamWrite(m_pGz, data, size);
  if (n != static_cast<int>(size)) return -1;
  m_writeCount += size;
  return n;
}
