// The gzip stream over an IDataStream (one or more gzip members, raw
// deflate inside, header and CRC/length trailer written and checked here),
// and CGzipStream, the IDataStream that forwards to one.
#pragma once

#include <cstdint>

#include "clients/gav/datastream.h"

struct GzStream;

const int GZ_READ = 1;
const int GZ_WRITE = 2;

// mode GZ_READ or GZ_WRITE; null when the mode is neither, zlib cannot start, or the
// writer's header cannot be written. A reader whose input does not begin
// with the gzip magic passes the input through unchanged.
GzStream* GzStreamOpen(IDataStream* inner, int mode);
// Uncompressed bytes: the count produced (0 at the end of the data), or -1
// for corrupt input (a bad header, a CRC or length that does not match, a
// member cut short) and from then on; -2 when not open for reading.
int GzStreamRead(GzStream* gz, void* buffer, uint32_t size);
// size, or -1 when the inner stream did not take a whole buffer; -2 when
// not open for writing.
int GzStreamWrite(GzStream* gz, const void* data, uint32_t size);
// A writer finishes its member first; 0, or -1 when that failed. Frees the state.
int GzStreamClose(GzStream* gz);

class CGzipStream final : public IDataStream {
 public:
  explicit CGzipStream(GzStream* gz) : m_pGz(gz) {}  // not owned
  // What GzStreamRead gives, -1 for any failure.
  int Read(void* buffer, uint32_t size) override;
  // size when all of it was taken, else -1.
  int Write(const void* data, uint32_t size) override;

 private:
  GzStream* m_pGz;
};
