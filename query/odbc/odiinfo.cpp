// The information block (tag 9) of an ".ODI" file. The password is kept in
// the core's cipher under the core key, hex-encoded behind a marker no
// typed password starts with; a block holding a plain password still reads.
#include <cstring>
#include <string>

#include "dbcore/field/corekey.h"
#include "dbcore/field/des.h"
#include "dbcore/storage/blockfile.h"
#include "dbcore/util/memory.h"
#include "platform/cfile.h"
#include "query/odbc/odbccatalog.h"

namespace {

constexpr BYTE ODI_INFO_TAG = 9;
// The literal is split because a hex escape takes in every hex digit after it: joined up, the D
// and E of "DES:" would become part of the escape.
const char PROTECTED_MARK[] = "\x01" "DES:";

// An empty password stays empty and gets no marker. An empty result for a password that was not
// empty means the cipher failed, which Save checks. Hex digits keep zero bytes out of the text,
// which is handled as a C string here and in Unprotect.
CString Protect(const CString& plain) {
  if (plain.IsEmpty()) return plain;
  DWORD length = static_cast<DWORD>(plain.GetLength());
  BYTE* framed = DeEnCrypt(GetCoreKey(), reinterpret_cast<const BYTE*>(static_cast<const char*>(plain)), length, 1);
  if (framed == nullptr) return CString();
  static const char digits[] = "0123456789abcdef";
  std::string text = PROTECTED_MARK;
  for (DWORD i = 0; i < length; ++i) {
    text += digits[framed[i] >> 4];
    text += digits[framed[i] & 15];
  }
  Mem_Free(framed);
  return CString(text.c_str());
}

// Accepts lower case only, the form Protect writes; other characters give -1 and make Unprotect
// refuse the text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 0 when the stored text claims the protected form but is not one.
int Unprotect(const CString& stored, CString& plain) {
  // Leaves out the terminating zero: the array has 6 bytes, the marker 5.
  const size_t mark = sizeof PROTECTED_MARK - 1;
  if (strncmp(stored, PROTECTED_MARK, mark) != 0) {
    plain = stored;  // a block written with the password in clear
    return 1;
  }
  const char* hex = static_cast<const char*>(stored) + mark;
  const size_t digits = strlen(hex);
  if (digits % 2 != 0) return 0;
  std::string bytes(digits / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return 0;
    // "3f" becomes 3 * 16 + 15 = 63.
    bytes[i] = static_cast<char>(hi * 16 + lo);
  }
  DWORD length = static_cast<DWORD>(bytes.size());
  BYTE* clear = DeEnCrypt(GetCoreKey(), reinterpret_cast<const BYTE*>(bytes.data()), length, 0);
  if (clear == nullptr) return 0;
  plain = CString(reinterpret_cast<const char*>(clear), static_cast<int>(length));
  Mem_Free(clear);
  return 1;
}

}  // namespace

// Encrypts the password in a copy, so the object in memory keeps it plain. `position` and `length`
// go in as the old block's place and come out as the new one's, changed only on success.
int CODIInfo::Save(CBlockFile* file, unsigned long& position, unsigned long& length) {
  CODIInfo copy;
  copy.CopyFrom(*this);
  copy.m_dsn.m_strPassword = Protect(m_dsn.m_strPassword);
  // Refuses to write a block in which the password would silently be missing.
  if (!m_dsn.m_strPassword.IsEmpty() && copy.m_dsn.m_strPassword.IsEmpty()) return 0;
  CMemFile memory(1024);
  try {
    {
      CArchive ar(&memory, CArchive::store);
      copy.Serialize(ar);
      ar.Close();
    }
    const DWORD size = static_cast<DWORD>(memory.GetLength());
    if (size == 0) return 0;
    // Detach hands the memory over to this method, so it must be freed on both paths, the throwing
    // one included.
    BYTE* data = memory.Detach();
    DWORD at = 0;
    try {
      at = file->RewriteBlock(ODI_INFO_TAG, data, size, static_cast<DWORD>(position), static_cast<DWORD>(length));
    } catch (...) {
      free(data);
      throw;
    }
    free(data);
    if (at == 0) return 0;
    position = at;
    length = size;
  } catch (const CException&) {
    return 0;
  }
  return 1;
}

// The file must already stand at the start of the block. The length is checked before it sizes the
// buffer: zero and anything above 16777216 bytes are refused.
int CODIInfo::ReadFromFile(CBlockFile* file, unsigned long length) {
  if (length == 0 || length > 0x1000000) return 0;
  std::string buffer(length, '\0');
  try {
    if (!file->ReadBlock(ODI_INFO_TAG, buffer.data(), static_cast<DWORD>(length))) return 0;
    // The memory file reads straight from `buffer`, which therefore has to outlive it.
    CMemFile memory(reinterpret_cast<BYTE*>(buffer.data()), static_cast<UINT>(length));
    // Everything is read into a separate object and copied over last, so a failed read leaves this
    // one unchanged.
    CODIInfo loaded;
    {
      CArchive ar(&memory, CArchive::load);
      loaded.Serialize(ar);
    }
    CString plain;
    if (!Unprotect(loaded.m_dsn.m_strPassword, plain)) return 0;
    loaded.m_dsn.m_strPassword = plain;
    CopyFrom(loaded);
  } catch (const CException&) {
    return 0;
  }
  return 1;
}
