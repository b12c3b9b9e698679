// The component stand-in: identifiers, BSTRs, and object creation through
// the class entries of the registry stand-in.
#include "platform/com.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/module.h"
#include "platform/registry.h"
#include "platform/textconv.h"

// Turns class identifiers into registry paths and registry entries into new objects, and manages
// length-prefixed UTF-16 strings. CoCreateInstance ties the first half together: it prints the
// identifier, reads a library path and factory name under that key, takes the module from a cache
// shared by all threads and calls the exported function. The string half rests on one block
// layout: a 4-byte byte count, the units, then a zero unit. Callers hold a pointer to the units,
// so SysStringLen and SysFreeString step back 4 bytes to reach the count and the start of the
// block.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

namespace {

// The -1 for any other character, the terminating zero included, is what makes ReadHex fail.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos].
bool ReadHex(const char* text, size_t pos, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexDigit(text[pos + i]);
    if (d < 0) return false;
    // Digits shift in from the right: "59E5" goes 0x5, 0x59, 0x59E, 0x59E5. Eight digits exactly
    // fill the 32 bits.
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

std::string ReadString(HKEY key, const char* name) {
  char buffer[1024];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != 0) return {};
  if (type != REG_SZ || size == 0) return {};
  // The length is bounded by `size` as well as by a zero, since registry text can be stored
  // without its terminator.
  return std::string(buffer, strnlen(buffer, size));
}

std::mutex g_librariesLock;
std::map<std::string, HMODULE> g_libraries;  // loaded once, kept until the process ends

HMODULE LoadClassLibrary(const std::string& path) {
  // Held across LoadLibrary too, so that of two threads asking for one path the second finds the
  // entry the first made.
  std::lock_guard<std::mutex> hold(g_librariesLock);
  auto it = g_libraries.find(path);
  if (it != g_libraries.end()) return it->second;
  HMODULE module = LoadLibrary(path.c_str());
  // A failed load is not remembered, so a later call for the same path tries again.
  if (module) g_libraries[path] = module;
  return module;
}

}  // namespace

bool GuidFromString(const char* text, GUID* guid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text == nullptr || std::strlen(text) != 38 || text[0] != '{' || text[37] != '}') return false;
  if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return false;
  // Parts gather in a local, so a bad digit late in the text leaves *guid as it was.
  GUID g;
  uint32_t v;
  if (!ReadHex(text, 1, 8, &g.Data1)) return false;
  if (!ReadHex(text, 10, 4, &v)) return false;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(text, 15, 4, &v)) return false;
  g.Data3 = static_cast<uint16_t>(v);
  // Data4 covers the last two groups; the step from 22 to 25 skips the dash at 24.
  const size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, bytePos[i], 2, &v)) return false;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *guid = g;
  return true;
}

std::string GuidToString(const GUID& g) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buffer;
}

BSTR SysAllocStringLen(LPCWSTR text, UINT length) {
  // Keeps the count, the units and the zero unit together within 32 bits, so length * 2 below
  // cannot wrap.
  if (length > (UINT32_MAX - 6) / 2) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(4 + size_t(length) * 2 + 2));
  if (block == nullptr) return nullptr;
  uint32_t bytes = length * 2;
  std::memcpy(block, &bytes, 4);
  auto* units = reinterpret_cast<WCHAR*>(block + 4);
  if (text)
    std::memcpy(units, text, size_t(length) * 2);
  else
    std::memset(units, 0, size_t(length) * 2);
  // This unit is not in the byte count: 3 units store a count of 6 in a block of 12 bytes.
  units[length] = 0;
  return units;
}

BSTR SysAllocString(LPCWSTR text) {
  if (text == nullptr) return nullptr;
  UINT length = 0;
  while (text[length]) ++length;
  return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - 4);
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - 4, 4);
  return bytes / 2;
}

BSTR AnsiToBstr(const std::string& text) {
  std::u16string wide = GbkToUtf16(text);
  // Passing the length keeps zero units inside the text, and empty text gives an allocated string
  // of length 0 rather than null.
  return SysAllocStringLen(reinterpret_cast<LPCWSTR>(wide.data()), static_cast<UINT>(wide.size()));
}

std::string BstrToAnsi(BSTR text) {
  if (text == nullptr) return {};
  return Utf16ToGbk(std::u16string_view(reinterpret_cast<const char16_t*>(text), SysStringLen(text)));
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  std::string keyName = "CLSID\\" + GuidToString(clsid) + "\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, &key) != 0) return REGDB_E_CLASSNOTREG;
  std::string library = ReadString(key, "");
  std::string factory = ReadString(key, "Factory");
  RegCloseKey(key);
  // A key without a readable library path counts as an unregistered class.
  if (library.empty()) return REGDB_E_CLASSNOTREG;
  if (factory.empty()) factory = "DllCreateObject";
  HMODULE module = LoadClassLibrary(library);
  if (module == nullptr) return CO_E_DLLNOTFOUND;
  FARPROC entry = GetProcAddress(module, factory.c_str());
  if (entry == nullptr) return CO_E_ERRORINDLL;
  auto create = reinterpret_cast<PFN_CREATEOBJECT>(reinterpret_cast<void (*)()>(entry));
  HRESULT hr = create(clsid, iid, object);
  // Keeps *object null on failure, whatever the factory stored there.
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }
