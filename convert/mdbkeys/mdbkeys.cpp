// Mdbkeys: the primary key of a table in an Access database file, asked by
// the ODBC base when its driver has no primary-key catalog. There is no
// Access file reader on this platform, so the answer is always empty.
#include <cstring>

extern "C" __attribute__((visibility("default"))) int GetAccessPrimaryKeys(const char* /*table*/,
                                                                          const char* /*path*/, char* out,
                                                                          int size) {
  if (out != nullptr && size > 0) memset(out, 0, static_cast<size_t>(size));
  return 0;
}
