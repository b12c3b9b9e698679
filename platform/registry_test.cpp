// The registry stand-in: typed values through its file, names without case,
// buffer sizes, access rights and another writer's changes.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/testsupport.h"

namespace {

// Tests the registry calls through their public functions, each test choosing its own backing: a
// file written and reloaded, memory only, or a file that someone else writes. Create and Query
// wrap the two-step calls, so the tests compare plain strings. The registry is one object for the
// whole process, so TearDown must detach the file or the next test would start with this one's
// keys.
class Registry : public qeltest::TempDirTest {
 protected:
  // Detaches first, while the base fixture has not yet been torn down.
  void TearDown() override {
    RegUseBackingFile(nullptr);
    qeltest::TempDirTest::TearDown();
  }
  HKEY Create(const char* path) {
    HKEY key = nullptr;
    DWORD how = 0;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &how),
              ERROR_SUCCESS);
    return key;
  }
  static std::string Query(HKEY key, const char* name, DWORD* type = nullptr) {
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "<none>";
    std::string data(size, '\0');
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<LPBYTE>(data.data()), &size), ERROR_SUCCESS);
    return data;
  }
};

TEST_F(Registry, TypedValuesSurviveTheFile) {
  ASSERT_TRUE(RegUseBackingFile(Path("reg.ini").c_str()));
  HKEY key = Create("SOFTWARE\\Qel\\Test");
  // Covers the escapes of text: blanks at both ends, '%', CR and LF, next to bytes that pass
  // unchanged, such as '=', '[' and those from 0x80 up.
  const std::string text = std::string(" a=b%[x]\r\n@ \xD6\xD0 ") + '\0';
  // Little-endian 0x8000002A, written as "dword:8000002a"; a wrong byte order would show in the
  // comparison.
  const BYTE dword[4] = {0x2A, 0, 0, 0x80};
  const std::string binary("\0\x01\xFF=", 4);
  // Without a final zero this REG_SZ can't use the text form and is stored as
  // "hex(1):6e6f207a65726f", so no zero is added on reload.
  const std::string unterminated = "no zero";
  ASSERT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size())), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Num", 0, REG_DWORD, dword, 4), ERROR_SUCCESS);
  // The name is written "%3Dodd %5Bname%5D", so its '=' doesn't end it early.
  ASSERT_EQ(RegSetValueExA(key, "=odd [name]", 0, REG_BINARY, reinterpret_cast<const BYTE*>(binary.data()), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated.data()), 7),
            ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_TRUE(RegUseBackingFile(Path("reg.ini").c_str()));  // reload from the file
  HKEY again = nullptr;
  // Opened in another case than it was created in, and with KEY_READ, which lacks the right to set
  // values; the last check relies on that.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\QEL\\test", 0, KEY_READ, &again), ERROR_SUCCESS);
  DWORD type = 0;
  EXPECT_EQ(Query(again, "TEXT", &type), text);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(Query(again, "num", &type), std::string(reinterpret_cast<const char*>(dword), 4));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(Query(again, "=ODD [NAME]", &type), binary);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(Query(again, ""), unterminated);
  EXPECT_EQ(Query(again, "missing"), "<none>");
  char name[8];
  DWORD size = sizeof name;
  EXPECT_EQ(RegEnumValueA(again, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, size), "Text");
  size = 3;
  EXPECT_EQ(RegEnumValueA(again, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);  // "Num" needs 4
  size = sizeof name;
  // Four values were stored, so index 3 is the last and 4 is past the end.
  EXPECT_EQ(RegEnumValueA(again, 4, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  BYTE small[2];
  DWORD smallSize = sizeof small;
  EXPECT_EQ(RegQueryValueExA(again, "Num", nullptr, nullptr, small, &smallSize), ERROR_MORE_DATA);
  EXPECT_EQ(smallSize, 4u);
  EXPECT_EQ(RegSetValueExA(again, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1), ERROR_ACCESS_DENIED);
  RegCloseKey(again);
}

TEST_F(Registry, KeysParentsAndDeletion) {
  RegUseBackingFile(nullptr);
  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  // Only the deepest key gets an entry; A and B exist because C lies below them.
  HKEY deep = Create("SOFTWARE\\A\\B\\C");
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\a", 0, KEY_READ, &parent), ERROR_SUCCESS);
  char name[32];
  DWORD size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(parent, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // The parent was opened as "a", yet the child's name comes back in the case it was created with.
  EXPECT_STREQ(name, "B");
  HKEY child = nullptr;
  EXPECT_EQ(RegOpenKeyExA(parent, "b\\c", 0, KEY_READ, &child), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B"), ERROR_KEY_HAS_CHILDREN);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B\\C"), ERROR_SUCCESS);
  // Deleting C takes away the last key below A, so A and B are gone too, without a call of their
  // own.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  // The handle is still open and valid, but its path no longer leads to a key, hence not found and
  // not an invalid handle.
  EXPECT_EQ(RegQueryValueExA(child, "v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(child), ERROR_INVALID_HANDLE);  // a closed handle is refused, not reused
  RegCloseKey(parent);
  RegCloseKey(deep);
}

TEST_F(Registry, SeesAnotherWritersFile) {
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // loaded. "%25" decodes to '%', which makes "/srv/b%" 7 bytes, or 8 with the zero.
  std::ofstream(Path("other.ini"), std::ios::binary)
      << "[HKEY_LOCAL_MACHINE\\SYSTEM\\Roots]\r\n/=sz:/srv\r\n/Books=sz:/srv/b%25\r\nbroken line\r\nn=dword:zz\r\n";
  ASSERT_TRUE(RegUseBackingFile(Path("other.ini").c_str()));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Roots", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "/books"), std::string("/srv/b%", 8));
  EXPECT_EQ(Query(key, "n"), "<none>");  // a value that does not parse is skipped
  // A later change of the file by someone else is picked up.
  std::ofstream(Path("other.ini"), std::ios::binary | std::ios::app) << "/Later=sz:x\r\nand more bytes\r\n";
  // The appended line falls into the last section of the file. The file has grown, so the reload
  // happens even if its time looks unchanged.
  EXPECT_EQ(Query(key, "/later"), std::string("x", 2));
  RegCloseKey(key);
}

}  // namespace
