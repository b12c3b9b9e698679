// Module handles and names, loading by absolute path only, symbol lookup,
// refusal of handles that name no module, and the per-thread last error.
#include "platform/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <string>
#include <thread>

namespace {

// Tests the module calls on modules the process already has: the test program, the platform
// library and the system's maths library. Expected values come from the system itself, through
// readlink, dlsym and dladdr, so the calls are not checked against their own answers. The last
// error is set to 0 before a call whose error is examined, because a value left by an earlier call
// could otherwise pass for the new one.
std::string ExecutablePath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, (size_t)n) : std::string();
}

// A failed call returns 0 and so yields an empty string, whatever the buffer holds.
std::string FileNameOf(HMODULE module) {
  char path[PATH_MAX];
  DWORD n = GetModuleFileName(module, path, sizeof(path));
  return std::string(path, n);
}

// The system's maths library, found through one of its functions.
std::string MathLibraryPath(void** cosine) {
  *cosine = dlsym(RTLD_DEFAULT, "cos");
  Dl_info info;
  // dladdr reports failure with 0. The empty string then stops the calling test at its first
  // assertion.
  if (*cosine == nullptr || dladdr(*cosine, &info) == 0 || info.dli_fname == nullptr) return std::string();
  return info.dli_fname;
}

}  // namespace

TEST(ModuleTest, TheExecutableIsTheNullModule) {
  std::string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(FileNameOf(nullptr), exe);
  HMODULE self = GetModuleHandle(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(FileNameOf(self), exe);

  char small[8];
  SetLastError(0);
  // With 8 bytes, 7 characters and the zero fit; the return value is the buffer size, 8, and not
  // the length of the full path.
  EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof(small)), sizeof(small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), exe.substr(0, sizeof(small) - 1));  // cut and zero-terminated
}

TEST(ModuleTest, ModuleOfAnAddressAndByName) {
  HMODULE platform = nullptr;
  // The unchanged-refcount flag means no reference is taken, so no FreeLibrary is owed.
  ASSERT_TRUE(GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCSTR>(&GetModuleFileName), &platform));
  std::string path = FileNameOf(platform);
  ASSERT_EQ(path.front(), '/');
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "libqelplatform.so");
  EXPECT_EQ(GetModuleHandle("LIBQELPLATFORM.SO"), platform);  // ASCII case ignored

  HMODULE exe = nullptr;
  ASSERT_TRUE(GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCSTR>(&ExecutablePath), &exe));
  EXPECT_EQ(exe, GetModuleHandle(nullptr));

  SetLastError(0);
  EXPECT_EQ(GetModuleHandle("no-such-module.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleTest, LoadsByAbsolutePathOnlyAndFindsFunctions) {
  void* cosine = nullptr;
  std::string path = MathLibraryPath(&cosine);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(path.front(), '/');
  std::string name = path.substr(path.rfind('/') + 1);

  SetLastError(0);
  EXPECT_EQ(LoadLibrary(name.c_str()), nullptr);  // found along the search path, but refused
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A slash inside the name is not enough: the first character must be '/'.
  EXPECT_EQ(LoadLibrary(("./" + name).c_str()), nullptr);
  EXPECT_EQ(LoadLibrary(nullptr), nullptr);
  SetLastError(0);
  EXPECT_EQ(LoadLibrary("/nonexistent/folder/libnothing.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // The library is in the process already, so this counts one more load, which the FreeLibrary at
  // the end gives back.
  HMODULE library = LoadLibraryEx(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(FileNameOf(library), path);
  HMODULE byAddress = nullptr;
  ASSERT_TRUE(GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                static_cast<LPCSTR>(cosine), &byAddress));
  // Equal because a handle is the load address, not the pointer dlopen returns.
  EXPECT_EQ(byAddress, library);

  FARPROC found = GetProcAddress(library, "cos");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(found), cosine);
  EXPECT_DOUBLE_EQ(reinterpret_cast<double (*)(double)>(reinterpret_cast<void (*)()>(found))(0.0), 1.0);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(library, "no_such_function_here"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // Values below 0x10000 are refused before anything reads them as text; following address 5 would
  // crash.
  EXPECT_EQ(GetProcAddress(library, reinterpret_cast<LPCSTR>(5)), nullptr);  // an ordinal
  EXPECT_TRUE(FreeLibrary(library));
}

TEST(ModuleTest, HandlesOfNoModuleAreRefused) {
  HMODULE platform = GetModuleHandle("libqelplatform.so");
  ASSERT_NE(platform, nullptr);
  // The loader does find a module for this address, but its base differs from the handle, so the
  // handle is refused. 0x10 fails earlier, as it lies in no module.
  HMODULE inside = reinterpret_cast<HMODULE>(static_cast<char*>(platform) + 16);  // not a module's start
  for (HMODULE bad : {reinterpret_cast<HMODULE>(0x10), inside}) {
    char path[64];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileName(bad, path, sizeof(path)), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(bad, "cos"), nullptr);
    EXPECT_FALSE(FreeLibrary(bad));
  }
  // Starts as non-null so that the check below proves the failed call wrote null.
  HMODULE none = reinterpret_cast<HMODULE>(1);
  EXPECT_FALSE(GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(0x10), &none));
  EXPECT_EQ(none, nullptr);
}

TEST(LastErrorTest, EachThreadHasItsOwn) {
  SetLastError(7);
  // The new thread must see 0 and not the 7 set here, and its 9 must not reach this thread. The
  // join comes before the last check, so the 9 has been set by then.
  std::thread other([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(9);
    EXPECT_EQ(GetLastError(), 9u);
  });
  other.join();
  EXPECT_EQ(GetLastError(), 7u);
}
