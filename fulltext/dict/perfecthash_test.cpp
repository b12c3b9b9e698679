// Perfect hash: the table-size rule, every key on its own position, the
// position-only and per-class weight tries, refusal of equal keys, and the
// same function from the same keys.
#include "fulltext/dict/perfecthash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fulltext/testutil/dicttest_util.h"

namespace {

std::vector<const void*> Pointers(const std::vector<std::string>& words) {
  std::vector<const void*> p;
  for (const std::string& w : words) p.push_back(w.c_str());
  return p;
}

// Checks the function's invariants over the keys it was built for.
void ExpectPerfect(const CHashFunction& fn, const std::vector<std::string>& keys) {
  ASSERT_TRUE(fn.IsConsistent());
  ASSERT_EQ(fn.m_keyCount, (LONG)keys.size());
  for (LONG w : fn.m_weights) {
    ASSERT_GE(w, 0);
    ASSERT_LT(w, fn.m_tableSize);
  }
  // Classes are the distinct bytes in ascending order.
  std::set<BYTE> bytes;
  size_t longest = 0;
  for (const std::string& k : keys) {
    bytes.insert(k.begin(), k.end());
    longest = std::max(longest, k.size());
  }
  EXPECT_EQ(fn.m_classCount, (LONG)bytes.size());
  EXPECT_EQ(fn.m_maxKeyLen, (LONG)longest);
  int cls = 0;
  for (BYTE b : bytes) EXPECT_EQ(fn.m_classMap[b], cls++);
  for (size_t i = 0; i < keys.size(); i++) {
    const BYTE* k = reinterpret_cast<const BYTE*>(keys[i].data());
    DWORD v[3];
    fn.Vertices(k, (int)keys[i].size(), v);
    ASSERT_TRUE(v[0] != v[1] && v[1] != v[2] && v[0] != v[2]) << "key " << i;
    ASSERT_TRUE(v[0] < (DWORD)fn.m_tableSize && v[1] < (DWORD)fn.m_tableSize && v[2] < (DWORD)fn.m_tableSize);
    ASSERT_EQ(fn.Evaluate(k, (int)keys[i].size()), (DWORD)i) << "key " << i;
  }
}

TEST(PerfectHash, EveryKeyLandsOnItsOwnPosition) {
  struct Case {
    size_t n;
    LONG m;
  } cases[] = {{1, 150}, {10, 150}, {200, 251}, {100000, 125001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<std::string> keys = dicttest::GbkWords(c.n, 12 + (unsigned)c.n);
    std::sort(keys.begin(), keys.end());
    std::vector<const void*> p = Pointers(keys);
    CPerfectHash builder;
    std::unique_ptr<CHashFunction> fn;
    int tries = builder.Build((LONG)keys.size(), p.data(), false, fn);
    ASSERT_GE(tries, 1);
    ASSERT_LE(tries, PERFECTHASH_MAXTRIES);
    ASSERT_TRUE(fn);
    EXPECT_EQ(fn->m_tableSize, c.m);
    EXPECT_EQ(CHashFunction::TableSizeFor((LONG)c.n), c.m);
    ExpectPerfect(*fn, keys);
  }
}

TEST(PerfectHash, SingleKeyValuesXorToZero) {
  std::vector<std::string> keys = {"\xB0\xA1\xB0\xA2"};
  std::vector<const void*> p = Pointers(keys);
  CPerfectHash builder;
  std::unique_ptr<CHashFunction> fn;
  ASSERT_EQ(builder.Build(1, p.data(), false, fn), 1);
  DWORD v[3];
  fn->Vertices(reinterpret_cast<const BYTE*>(keys[0].data()), 4, v);
  EXPECT_EQ(fn->m_g[v[0]] ^ fn->m_g[v[1]] ^ fn->m_g[v[2]], 0);
  // Vertices no key uses stay -1.
  EXPECT_EQ(std::count(fn->m_g.begin(), fn->m_g.end(), -1), 150 - 3);
}

TEST(PerfectHash, EmptyKeyTakesTheFirstThreeVertices) {
  CHashFunction fn;
  fn.m_tableSize = 150;
  DWORD v[3];
  fn.Vertices(nullptr, 0, v);
  EXPECT_EQ(v[0], 0u);
  EXPECT_EQ(v[1], 1u);
  EXPECT_EQ(v[2], 2u);
}

TEST(PerfectHash, KeysAlikeUnderPositionWeightsNeedClassWeights) {
  // With m = 150 the bytes 0x01 and 0x97 (151) weigh the same under any
  // weight shared by all classes, so the first 499 tries see two equal
  // edges; per-class weights tell them apart.
  std::vector<std::string> keys = {"\x01", "\x97"};
  std::vector<const void*> p = Pointers(keys);
  CPerfectHash builder;
  std::unique_ptr<CHashFunction> fn;
  int tries = builder.Build(2, p.data(), false, fn);
  EXPECT_GT(tries, PERFECTHASH_SHAREDTRIES);
  ASSERT_TRUE(fn);
  ExpectPerfect(*fn, keys);
}

TEST(PerfectHash, EqualKeysGiveNoFunction) {
  std::vector<std::string> keys = {"ab", "cd", "ab"};
  std::vector<const void*> p = Pointers(keys);
  CPerfectHash builder;
  std::unique_ptr<CHashFunction> fn = std::make_unique<CHashFunction>();
  EXPECT_EQ(builder.Build(3, p.data(), false, fn), 0);
  EXPECT_FALSE(fn);
}

TEST(PerfectHash, SameKeysGiveTheSameFunction) {
  std::vector<std::string> keys = dicttest::GbkWords(5000, 7);
  std::sort(keys.begin(), keys.end());
  std::vector<const void*> p = Pointers(keys);
  std::unique_ptr<CHashFunction> a, b;
  CPerfectHash first, second;
  int triesA = first.Build((LONG)keys.size(), p.data(), false, a);
  int triesB = second.Build((LONG)keys.size(), p.data(), false, b);
  ASSERT_GT(triesA, 0);
  EXPECT_EQ(triesA, triesB);
  EXPECT_EQ(a->m_weights, b->m_weights);
  EXPECT_EQ(a->m_g, b->m_g);
}

TEST(PerfectHash, WideKeysAreHashedAsTheirBytes) {
  std::vector<std::u16string> words = {u"a", u"\u4E2D\u6587", u"\u4E2D", u"\u00FF\u0100"};
  std::vector<const void*> p;
  std::vector<std::string> asBytes;
  for (const std::u16string& w : words) {
    p.push_back(w.c_str());
    asBytes.emplace_back(reinterpret_cast<const char*>(w.data()), w.size() * 2);
  }
  CPerfectHash builder;
  std::unique_ptr<CHashFunction> fn;
  ASSERT_GT(builder.Build((LONG)words.size(), p.data(), true, fn), 0);
  // The zero high byte of 'a' is a byte class like any other.
  ExpectPerfect(*fn, asBytes);
  EXPECT_EQ(fn->m_maxKeyLen, 4);
}

}  // namespace
