// Arrays and maps through pages: the cases of each function, wrong holders,
// ranges, shared references, cycles freed with their run, and a chain long
// enough that freeing it recursively would exhaust the stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "platform/testsupport.h"
#include "script/lib/jycontainers.h"
#include "script/engine/extension.h"
#include "script/lib/libtest.h"
#include "tools/cgi/testecb.h"

using libtest::Row;
using libtest::Show;

TEST(ContainersTest, CaseTable) {
  const Row rows[] = {
      {"", "Array.CountValue(Array.New())", "Integer:0"},
      {"a = Array.New(3);", "Array.CountValue(a)", "Integer:3"},
      {"a = Array.New(3);", "Array.GetValue(a, 2)", "Null:"},
      {"a = Array.New(null);", "Array.CountValue(a)", "Integer:0"},
      {"a = Array.New(-4);", "Array.CountValue(a)", "Integer:0"},
      {"", "TypeName(Array.New())", "String:Object"},
      {"a = Array.New(); Array.PushFront(a, 1); Array.PushBack(a, 2);", "Array.GetValue(a, 0)", "Integer:1"},
      {"a = Array.New(); Array.PushFront(a, 1); Array.PushBack(a, 2); p = Array.PopBack(a);",
       "p + \",\" + Array.CountValue(a)", "String:2,1"},
      {"a = Array.New(); Array.PushBack(a, \"x\"); Array.PushBack(a, \"y\");", "Array.PopFront(a) + Array.CountValue(a)",
       "String:x1"},
      {"a = Array.New(5); Array.Resize(a, 0);", "Array.CountValue(a)", "Integer:0"},
      {"a = Array.New(1); Array.SetValue(a, 0, 7); Array.Resize(a, 3);",
       "Array.GetValue(a, 0) + \",\" + TypeName(Array.GetValue(a, 2)) + \",\" + Array.CountValue(a)",
       "String:7,Null,3"},
      {"a = Array.New(2); Array.Resize(a, -1);", "Array.CountValue(a)", "Integer:2"},
      {"a = Array.New(2); Array.SetValue(a, 1, \"v\");", "Array.GetValue(a, 1)", "String:v"},
      // Outside 0..size-1: Null, and nothing changes.
      {"a = Array.New(2);", "Array.GetValue(a, 2)", "Null:"},
      {"a = Array.New(2);", "Array.GetValue(a, -1)", "Null:"},
      {"a = Array.New(2); Array.SetValue(a, 2, 1); Array.SetValue(a, -1, 1);", "Array.CountValue(a)", "Integer:2"},
      {"a = Array.New();", "Array.PopBack(a)", "Null:"},
      {"a = Array.New();", "Array.PopFront(a)", "Null:"},
      {"a = Array.New(); Array.Reset(Array.New(2));", "Array.CountValue(a)", "Integer:0"},
      {"a = Array.New(4); Array.Reset(a);", "Array.CountValue(a)", "Integer:0"},
      // Too few arguments, no Object, the other container: Null.
      {"a = Array.New(2);", "Array.GetValue(a)", "Null:"},
      {"", "Array.CountValue(3)", "Null:"},
      {"", "Array.CountValue()", "Null:"},
      {"m = Map.New();", "Array.CountValue(m)", "Null:"},
      {"a = Array.New(1);", "Map.CountValue(a)", "Null:"},
      {"m = Map.New(); Array.PushBack(m, 1);", "Map.CountValue(m)", "Integer:0"},
      // Maps.
      {"m = Map.New();", "Map.CountValue(m)", "Integer:0"},
      {"m = Map.New(); Map.SetValue(m, \"Key\", 1);", "Map.ExistValue(m, \"key\")", "Integer:0"},
      {"m = Map.New(); Map.SetValue(m, \"Key\", 1);", "Map.ExistValue(m, \"Key\")", "Integer:1"},
      {"m = Map.New(); Map.SetValue(m, 12, \"n\");", "Map.GetValue(m, \"12\")", "String:n"},
      {"m = Map.New(); Map.SetValue(m, \"12\", \"a\"); Map.SetValue(m, 12, \"b\");",
       "Map.GetValue(m, 12) + Map.CountValue(m)", "String:b1"},
      {"m = Map.New();", "Map.GetValue(m, \"none\")", "Null:"},
      {"m = Map.New(); Map.SetValue(m, \"k\", 1);", "Map.DeleteValue(m, \"k\") + \",\" + Map.DeleteValue(m, \"k\")",
       "String:1,0"},
      {"m = Map.New(); Map.SetValue(m, \"a\", 1); Map.SetValue(m, \"b\", 2); Map.Reset(m);", "Map.CountValue(m)",
       "Integer:0"},
      {"m = Map.New(); Map.SetValue(m, \"\", \"empty\");", "Map.GetValue(m, \"\")", "String:empty"},
      {"m = Map.New();", "Map.SetValue(m, \"k\")", "Null:"},
      // An array kept in a map outlives its variable; both names reach one holder.
      {"m = Map.New(); a = Array.New(); Map.SetValue(m, \"a\", a); a = 0; Array.PushBack(Map.GetValue(m, \"a\"), 5);",
       "Array.GetValue(Map.GetValue(m, \"a\"), 0)", "Integer:5"},
      {"m = Map.New(); a = Array.New(); Map.SetValue(m, \"a\", a); Array.PushBack(Map.GetValue(m, \"a\"), 6);",
       "Array.PopBack(a)", "Integer:6"},
      // A String put in is a copy.
      {"s = \"abc\"; a = Array.New(); Array.PushBack(a, s); s = \"x\";", "Array.GetValue(a, 0)", "String:abc"},
  };
  for (const Row& row : rows) EXPECT_EQ(Show(row.setup, row.expression), row.expected) << row.setup << row.expression;
}

TEST(ContainersTest, MapKeysInByteOrder) {
  // Keys with high bytes and prefixes: every key found again, none confused.
  std::string page = "[% m = Map.New(); ";
  const char* keys[] = {"a", "ab", "B", "b", "\xB0\xA1", "z", "\xB0", "A"};
  for (int i = 0; i < 8; ++i) page += "Map.SetValue(m, \"" + std::string(keys[i]) + "\", " + std::to_string(i) + "); ";
  for (int i = 0; i < 8; ++i) page += "write(Map.GetValue(m, \"" + std::string(keys[i]) + "\")); ";
  page += "write(Map.CountValue(m)); %]";
  EXPECT_EQ(libtest::Run(page), "012345678");
}

// The map's key order against std::string's: keys of every length around
// the eight-byte steps, sharing prefixes, with high bytes and NUL.
TEST(ContainersTest, KeyOrderIsTheOrderOfTexts) {
  const char* fixed = std::getenv("QEL_SEED");
  unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::printf("seed %u (replay with QEL_SEED=%u)\n", seed, seed);
  std::mt19937 rng(seed);
  const char bytes[] = {'a', 'b', '\0', '\x7f', '\x80', '\xff'};
  std::vector<std::string> keys;
  for (int i = 0; i < 400; ++i) {
    std::string key = i > 0 && rng() % 2 ? keys[rng() % keys.size()].substr(0, rng() % 20) : std::string();
    for (size_t n = rng() % 20; n > 0; --n) key += bytes[rng() % sizeof bytes];
    keys.push_back(key);
  }
  ScriptKeyLess less;
  for (const std::string& a : keys)
    for (const std::string& b : keys) ASSERT_EQ(less(a, b), a < b) << "seed " << seed;
}

TEST(ContainersTest, LongChainIsFreedWithoutDeepRecursion) {
  // 200,000 arrays each holding the next: dropping the head frees them all
  // one level at a time (recursion would overrun the test thread's stack).
  EXPECT_EQ(libtest::Run("[% head = Array.New(); a = head; for (i = 0; i < 200000; i++) { b = Array.New(); "
                         "Array.PushBack(a, b); a = b; } a = 0; b = 0; head = 0; write(\"ok\"); %]"),
            "ok");
  EXPECT_EQ(libtest::Run("[% head = Map.New(); a = head; for (i = 0; i < 200000; i++) { b = Map.New(); "
                         "Map.SetValue(a, \"n\", b); a = b; } write(\"kept\"); %]"),
            "kept");
}

class ContainerCycleTest : public qeltest::TempDirTest {};

TEST_F(ContainerCycleTest, CyclesAreFreedWithTheirRun) {
  // Arrays and maps holding each other and themselves, 1,000 requests; the
  // leak check at exit finds whatever a run left behind.
  std::string path = Path("cycle.jy");
  std::ofstream(path, std::ios::binary)
      << "[% a = Array.New(); m = Map.New(); Array.PushBack(a, m); Map.SetValue(m, \"a\", a); "
         "Array.PushBack(a, a); Map.SetValue(m, \"self\", m); b = Array.New(1); Array.SetValue(b, 0, b); "
         "Map.SetValue(m, \"text\", \"kept\"); %][%= Array.CountValue(a) %]";
  HSE_VERSION_INFO version{};
  ASSERT_TRUE(GetExtensionVersion(&version));
  for (int i = 0; i < 1000; ++i) {
    CTestEcb ecb;
    ecb.Set("GET", "", "", "");
    ecb.m_vars["PATH_TRANSLATED"] = path;
    ecb.m_vars["SCRIPT_NAME"] = "/cycle.jy";
    HttpExtensionProc(ecb.Block());
    ASSERT_NE(ecb.m_written.find('2'), std::string::npos) << ecb.m_written;
  }
  TerminateExtension(0);
}
