// Key objects: the order of each key kind, ties on values, tolerances, and
// the wildcard form of the byte comparison.
#include "dbcore/storage/compareitem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "dbcore/storage/btree_testutil.h"
#include "dbcore/storage/byteorder.h"

using storagetest::Entry;

namespace {

// Checks key objects directly on pairs of entries, without building a tree. One table runs each
// pair through Compare twice, first on keys alone and then with values breaking ties, so a row
// shows both the key order and the tie rule. The second test covers CompareEx, where byte keys act
// as patterns and another kind falls back to values. The helper stores a double in the
// little-endian form that the comparison loads.
void PutDouble(BYTE* key, double d) {
  ULONGLONG bits;
  memcpy(&bits, &d, 8);
  StoreLE64(key, bits);
}

// One row: `make` builds the key object over the search item, `search` and `entry` fill the two
// keys, and the last two fields are the results expected with withValue 0 and 1.
struct Case {
  const char* what;
  std::function<std::unique_ptr<CCompareItem>(CNodeItem*)> make;
  int keySize;
  std::function<void(Entry&)> search, entry;
  DWORD searchValue, entryValue;
  int withoutValue, withValue;
};

TEST(CompareItemTest, EachKindOrdersItsKey) {
  auto ulong = [](CNodeItem* i) { return std::make_unique<CCompareULong>(i); };
  auto slong = [](CNodeItem* i) { return std::make_unique<CCompareLong>(i); };
  auto flt = [](CNodeItem* i) { return std::make_unique<CCompareFloat>(i, 1e-3); };
  auto dbl = [](CNodeItem* i) { return std::make_unique<CCompareDouble>(i, 1e-5); };
  auto bytes = [](CNodeItem* i) { return std::make_unique<CCompareBytes>(i); };
  auto value = [](CNodeItem* i) { return std::make_unique<CCompareItem>(i); };
  auto u32 = [](DWORD v) { return [v](Entry& e) { e.SetKeyULong(v); }; };
  auto f32 = [](float v) { return [v](Entry& e) { StoreKeyFloat(e.Item(), v); }; };
  auto f64 = [](double v) { return [v](Entry& e) { PutDouble(e.Key(), v); }; };
  auto text = [](const char* t) { return [t](Entry& e) { memcpy(e.Key(), t, strlen(t)); }; };
  // Rows with equal keys give 0 first and the value order second: 1.0 and 1.0005 differ by less
  // than 1e-3, so values 5 and 4 give 1. Where the keys differ, both results agree and the values
  // play no part. "values only" ignores its keys and gives 1 twice, as 8 is above 3.
  const Case cases[] = {
      {"unsigned", ulong, 4, u32(0x80000000u), u32(1), 0, 0, 1, 1},
      {"signed", slong, 4, u32(0x80000000u), u32(1), 0, 0, -1, -1},
      {"equal keys, values decide", ulong, 4, u32(7), u32(7), 2, 9, 0, -1},
      {"float within tolerance", flt, 4, f32(1.0f), f32(1.0005f), 5, 4, 0, 1},
      {"float beyond tolerance", flt, 4, f32(1.0f), f32(1.01f), 5, 4, -1, -1},
      {"double within tolerance", dbl, 8, f64(2.0), f64(2.000001), 1, 1, 0, 0},
      {"double beyond tolerance", dbl, 8, f64(2.0), f64(1.9), 1, 1, 1, 1},
      {"bytes unsigned", bytes, 4, text("a\xB0"), text("ab"), 0, 0, 1, 1},
      {"bytes only K of them", bytes, 2, text("abX"), text("abY"), 3, 4, 0, -1},
      {"values only", value, 4, u32(1), u32(2), 8, 3, 1, 1},
      {"a 4-byte kind over a 2-byte key", ulong, 2, u32(0x00010002u), u32(0x00020002u), 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry search(c.keySize), entry(c.keySize);
    c.search(search);
    c.entry(entry);
    search->SetValue(c.searchValue);
    entry->SetValue(c.entryValue);
    // The key object keeps a pointer to the search item, so `search` has to outlive it.
    std::unique_ptr<CCompareItem> key = c.make(search.Item());
    EXPECT_EQ(key->Compare(entry.Item(), c.keySize, 0), c.withoutValue);
    EXPECT_EQ(key->Compare(entry.Item(), c.keySize, 1), c.withValue);
  }
}

// A match gives 0, otherwise the sign tells the order: "ab" ends before "abc" and gives -1. "AB*"
// gives -1 against "abcdef" with flag 1, as 'A' is below 'a', but matches with flag 0.
TEST(CompareItemTest, CompareExOfBytesMatchesTheSearchKeyAsAPattern) {
  struct {
    const char* pattern;
    const char* text;
    int flag;
    int sign;
  } cases[] = {
      {"ab*", "abcdef", 1, 0},
      {"abd", "abc", 1, 1},
      {"ab", "abc", 1, -1},
      {"a?c", "abc", 1, 0},
      {"AB*", "abcdef", 1, -1},
      {"AB*", "abcdef", 0, 0},
      {"*ef", "abcdef", 1, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    Entry search(8), entry(8);
    memcpy(search.Key(), c.pattern, strlen(c.pattern));
    memcpy(entry.Key(), c.text, strlen(c.text));
    CCompareBytes key(search.Item());
    EXPECT_EQ(key.CompareEx(entry.Item(), 8, 0, c.flag), c.sign);
  }
  // A pattern that fills the whole key has no terminator in the entry.
  Entry search(3), entry(3);
  memcpy(search.Key(), "abc", 3);
  memcpy(entry.Key(), "abc", 3);
  CCompareBytes key(search.Item());
  EXPECT_EQ(key.CompareEx(entry.Item(), 3, 0, 1), 0);
  // The keys are still the same "abc" here, so the 1 expected below can come only from value 3
  // against 2.
  CCompareULong values(search.Item());  // other kinds: the values
  search->SetValue(3);
  entry->SetValue(2);
  EXPECT_EQ(values.CompareEx(entry.Item(), 3, 0, 0), 1);
}

}  // namespace
