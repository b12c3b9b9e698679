// The component stand-in: identifier texts, BSTR layout and conversion, and
// the refusals of object creation (a working class is made by the order
// signing plug-in's tests, which build a component library).
#include "platform/com.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/module.h"
#include "platform/registry.h"

namespace {

// Checks identifier texts, string layout and the refusals of object creation through the public
// functions. Identifiers are read and printed back, and strings are measured both by SysStringLen
// and by the raw count before their units. The creation test gets further into CoCreateInstance
// with each entry it registers: no key, a path that does not load, then a library without the
// named export. Its steps depend on their order, because each Register call writes to the same
// key.
const char SIGNER[] = "{51751BB8-59E5-4E78-B9F5-97E0EDF7A9CB}";

TEST(ComTest, IdentifierTexts) {
  GUID g;
  // Lower-case input compared with the upper-case SIGNER below shows that both cases are read and
  // one is printed.
  ASSERT_TRUE(GuidFromString("{51751bb8-59e5-4e78-b9f5-97e0edf7a9cb}", &g));
  EXPECT_EQ(g.Data1, 0x51751BB8u);
  EXPECT_EQ(g.Data2, 0x59E5u);
  EXPECT_EQ(g.Data3, 0x4E78u);
  const uint8_t tail[8] = {0xB9, 0xF5, 0x97, 0xE0, 0xED, 0xF7, 0xA9, 0xCB};
  EXPECT_EQ(std::memcmp(g.Data4, tail, 8), 0);
  EXPECT_EQ(GuidToString(g), SIGNER);
  EXPECT_EQ(GuidToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
  GUID untouched = IID_IUnknown;
  // In turn: no braces, one digit short, a non-hex last digit, a plus for a dash, one digit too
  // many, and empty. The 'G' fails only at the last byte, after the other parts were read, so it
  // tests best that the target stays untouched.
  for (const char* bad : {"51751BB8-59E5-4E78-B9F5-97E0EDF7A9CB", "{51751BB8-59E5-4E78-B9F5-97E0EDF7A9C}",
                          "{51751BB8-59E5-4E78-B9F5-97E0EDF7A9CG}", "{51751BB8+59E5-4E78-B9F5-97E0EDF7A9CB}",
                          "{51751BB8-59E5-4E78-B9F5-97E0EDF7A9CBB}", ""}) {
    EXPECT_FALSE(GuidFromString(bad, &untouched)) << bad;
    EXPECT_EQ(untouched, IID_IUnknown);
  }
}

TEST(ComTest, StringsCarryTheirLength) {
  const WCHAR units[] = {0x4E2D, 0, 'a'};
  BSTR s = SysAllocStringLen(units, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(s) - 4, 4);
  EXPECT_EQ(bytes, 6u);  // the byte count stands before the units
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[3], 0);  // and a zero unit after them
  SysFreeString(s);
  // The same array now ends at its embedded zero, giving 1 unit instead of 3.
  BSTR upToZero = SysAllocString(units);
  EXPECT_EQ(SysStringLen(upToZero), 1u);
  SysFreeString(upToZero);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // GBK "中a" crosses as U+4E2D 'a' and comes back unchanged.
  BSTR text = AnsiToBstr("\xD6\xD0" "a");
  // The two GBK bytes D6 D0 become one unit, so three bytes in give two units out.
  ASSERT_EQ(SysStringLen(text), 2u);
  EXPECT_EQ(text[0], 0x4E2D);
  EXPECT_EQ(text[1], 'a');
  EXPECT_EQ(BstrToAnsi(text), "\xD6\xD0" "a");
  SysFreeString(text);
  EXPECT_EQ(BstrToAnsi(nullptr), "");
}

// A null factory writes no Factory value, which leaves CoCreateInstance to its default name. A
// failed ASSERT here ends only this helper, not the calling test.
void Register(const char* clsid, const std::string& library, const char* factory) {
  HKEY key = nullptr;
  std::string name = std::string("CLSID\\") + clsid + "\\InprocServer32";
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0u);
  RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                 static_cast<DWORD>(library.size() + 1));
  if (factory)
    RegSetValueExA(key, "Factory", 0, REG_SZ, reinterpret_cast<const BYTE*>(factory),
                   static_cast<DWORD>(std::strlen(factory) + 1));
  RegCloseKey(key);
}

TEST(ComTest, CreationRefusals) {
  GUID clsid;
  ASSERT_TRUE(GuidFromString("{0B5E3C9A-1111-4222-8333-944455556666}", &clsid));
  // Starts non-null so that the null check below proves the call cleared it.
  void* object = reinterpret_cast<void*>(1);
  // Context 7 is 1 | 2 | 4, so it includes the in-process bit.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, 7, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  Register("{0B5E3C9A-1111-4222-8333-944455556666}", "/nonexistent/libnone.so", nullptr);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, 7, IID_IUnknown, &object), CO_E_DLLNOTFOUND);
  // A real library without the creation function.
  HMODULE self = nullptr;
  // Finds the module that holds SysAllocString, a library sure to be loadable. The unchanged
  // reference count means there is no handle to free.
  ASSERT_TRUE(GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCSTR>(&SysAllocString), &self));
  char path[4096];
  ASSERT_GT(GetModuleFileName(self, path, sizeof path), 0u);
  Register("{0B5E3C9A-1111-4222-8333-944455556666}", path, "NoSuchFactory");
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, 7, IID_IUnknown, &object), CO_E_ERRORINDLL);
  // The pointer 8 is never dereferenced: an outer object is refused before the registry is read.
  EXPECT_EQ(CoCreateInstance(clsid, reinterpret_cast<IUnknown*>(8), 7, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  // The class is registered by now, so this refusal comes from the context alone: 4 & 1 is 0.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
  RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{0B5E3C9A-1111-4222-8333-944455556666}\\InprocServer32");
}

}  // namespace
