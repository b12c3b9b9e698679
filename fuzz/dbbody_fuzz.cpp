// Fuzz target: every database-protocol body reader. The first byte picks the
// body (its case in dbman/net/bodycases.h), the rest is the stream it reads.
// A reader may only succeed or raise an archive error; what it accepted must
// write back, and read and write again to the same bytes. No single
// allocation may pass the per-body cap (the sanitizer's allocation limit
// below), so a lying length or count shows even when the input is small.
// The file-transfer body is left out: it writes the file its stream names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dbman/net/bodycases.h"
#include "platform/carchive.h"
#include "platform/cfile.h"

extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=64:allocator_may_return_null=0"; }

namespace {

using Bytes = std::vector<BYTE>;

const std::vector<dbbodycases::CCase>& Cases() {
  static const std::vector<dbbodycases::CCase> cases = dbbodycases::Cases();
  return cases;
}

// TRUE when the body read the bytes; FALSE on an archive error.
bool ReadBody(const dbbodycases::CCase& c, const Bytes& bytes, Bytes* written) {
  dbbodycases::CSample sample;
  c.receiver(sample);
  Bytes copy = bytes;
  CMemFile in(copy.empty() ? nullptr : copy.data(), (UINT)copy.size());
  try {
    CArchive ar(&in, CArchive::load);
    sample.body->Serialize(ar);
  } catch (const CArchiveException&) {
    return false;
  }
  if (written == nullptr) return true;
  CMemFile out;
  {
    CArchive ar(&out, CArchive::store);
    sample.body->Serialize(ar);  // what a reader accepted, its writer sends
  }
  written->assign(out.GetData(), out.GetData() + out.GetLength());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const dbbodycases::CCase& c = Cases()[data[0] % Cases().size()];
  const Bytes stream(data + 1, data + size);
  Bytes first, second;
  if (!ReadBody(c, stream, &first)) return 0;
  // Written back, the body reads again and writes the same bytes.
  if (!ReadBody(c, first, &second) || first != second) abort();
  return 0;
}
