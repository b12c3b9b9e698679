// The synonym hash table: growth settings, chains, rebuilds, and a random
// model check against std::unordered_map.
#include "JysPlugin/QelTrans/synhash.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

namespace {

std::string Data(const SynonymHashTable& table, const std::string& key) {
  const uint8_t* data = nullptr;
  uint16_t length = 0;
  if (!table.Lookup(key.data(), uint32_t(key.size()), &data, &length)) return "(none)";
  return std::string(reinterpret_cast<const char*>(data), length);
}

bool Add(SynonymHashTable& table, const std::string& key, const std::string& data) {
  return table.Add(key.data(), uint32_t(key.size()), data.data(), uint32_t(data.size()));
}

// A key of the same hash: the fifth byte of the hash lands in the first
// byte's lane, so flipping one bit in both keeps it.
std::string CollidingKey(const std::string& key) {
  std::string other = key;
  other[0] = char(other[0] ^ 0x01);
  other[4] = char(other[4] ^ 0x01);
  return other;
}

uint32_t HashOf(const std::string& key) {
  return SynonymHashTable::Hash(reinterpret_cast<const uint8_t*>(key.data()), uint32_t(key.size()));
}

TEST(SynonymHashTable, GrowthSettingsShapeThePoolAndTheIndex) {
  SynonymHashTable table;
  EXPECT_EQ(table.PoolCapacity(), 8000u);
  EXPECT_EQ(table.Index(), nullptr);
  table.SetIndexMode(0);
  ASSERT_NE(table.Index(), nullptr);
  EXPECT_EQ(table.Index()->SlotCount(), 200u);
  EXPECT_TRUE(table.SetGrowth(10, 100000, 10, 200));
  EXPECT_EQ(table.PoolCapacity(), 100000u);
  EXPECT_EQ(table.Index()->SlotCount(), 200u);

  EXPECT_EQ(SynonymHashTable::Percent(1000, 10), 99u);
  EXPECT_EQ(SynonymHashTable::Percent(2000, 10), 199u);
  EXPECT_EQ(SynonymHashTable::Percent(1000, 100), 999u);

  // Percentages above 100 change nothing and say why.
  EXPECT_FALSE(table.SetGrowth(101, 1, 10, 1));
  EXPECT_STREQ(table.GetLastError(), "(wRTPercent>=0 && wRTPercent<=100) failed!!!");
  EXPECT_FALSE(table.SetGrowth(100, 1, 101, 1));
  EXPECT_STREQ(table.GetLastError(), "(wHTPercent>=0 && wHTPercent<=100) failed!!!");
  EXPECT_EQ(table.PoolPercent(), 10);
  EXPECT_EQ(table.MinPoolStep(), 100000u);
  EXPECT_EQ(table.IndexPercent(), 10);
  EXPECT_EQ(table.MinIndexStep(), 200u);
  EXPECT_EQ(table.PoolCapacity(), 100000u);
}

TEST(SynonymHashTable, AddsAndLookups) {
  SynonymHashTable bare;
  ASSERT_TRUE(Add(bare, "k", "1"));
  EXPECT_EQ(Data(bare, "k"), "(none)");
  EXPECT_STREQ(bare.GetLastError(), "hash table is null");

  SynonymHashTable table;
  table.SetIndexMode(0);
  EXPECT_FALSE(Add(table, "", "1"));
  EXPECT_FALSE(Add(table, "key", ""));
  EXPECT_FALSE(table.Add(nullptr, 3, "1", 1));
  EXPECT_EQ(table.RecordCount(), 0u);
  EXPECT_FALSE(Add(table, std::string(256, 'x'), "1"));
  EXPECT_FALSE(Add(table, "big", std::string(65535 - 8 - 2, 'd')));
  EXPECT_TRUE(Add(table, "big", std::string(65535 - 8 - 3, 'd')));

  const std::string a = "abcde";
  const std::string b = CollidingKey(a);
  ASSERT_EQ(HashOf(a), HashOf(b));
  ASSERT_TRUE(Add(table, a, "first"));
  ASSERT_TRUE(Add(table, b, "second"));
  ASSERT_TRUE(Add(table, a, "again"));
  EXPECT_EQ(Data(table, a), "first");
  EXPECT_EQ(Data(table, b), "second");

  // A trailing zero byte hashes and matches as if it were not there.
  const std::string zero("ab\0", 3);
  EXPECT_EQ(HashOf(zero), HashOf("ab"));
  ASSERT_TRUE(Add(table, zero, "z"));
  EXPECT_EQ(Data(table, "ab"), "z");

  // Eight bytes that repeat a four-byte run hash to nothing, so "xy" and
  // "xyabcdabcd" share a hash; the shorter key must not find the longer.
  ASSERT_EQ(HashOf("xy"), HashOf("xyabcdabcd"));
  ASSERT_TRUE(Add(table, "xyabcdabcd", "long"));
  EXPECT_EQ(Data(table, "xy"), "(none)");
  ASSERT_TRUE(Add(table, "xy", "short"));
  EXPECT_EQ(Data(table, "xy"), "short");
  EXPECT_EQ(Data(table, "xyabcdabcd"), "long");
}

TEST(SynonymHashTable, AFullIndexIsReplacedAndKeepsEveryKey) {
  SynonymHashTable table;
  table.SetIndexMode(0);
  table.SetGrowth(10, 100, 10, 5);
  const uint32_t firstSlots = table.Index()->SlotCount();
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(Add(table, "term" + std::to_string(i), std::to_string(i)));
  EXPECT_GT(table.Index()->SlotCount(), firstSlots);
  EXPECT_GE(table.Index()->SlotCount(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(Data(table, "term" + std::to_string(i)), std::to_string(i)) << i;
  // The free space after the pool's used part stays within the band.
  EXPECT_GE(table.PoolCapacity(), table.UsedSize());
}

TEST(SynonymHashTable, RandomAddsAndLookupsAgreeWithAMap) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  SynonymHashTable table;
  table.SetIndexMode(0);
  table.SetGrowth(10, 1000, 10, 50);
  std::unordered_map<std::string, std::string> model;
  // Short keys over few letters give many collisions and repeats.
  auto key = [&] {
    std::string k(1 + random() % 4, 'a');
    for (char& c : k) c = char('a' + random() % 3);
    if (random() % 10 == 0) k[random() % k.size()] = char(random() % 256);
    if (k.back() == 0) k.back() = 'q';
    return k;
  };
  for (int step = 0; step < 20000; ++step) {
    if (random() % 2) {
      const std::string k = key();
      const std::string d = std::to_string(step);
      ASSERT_TRUE(Add(table, k, d));
      model.emplace(k, d);  // the first record of a key answers
    } else {
      const std::string k = key();
      auto it = model.find(k);
      ASSERT_EQ(Data(table, k), it == model.end() ? "(none)" : it->second) << "step " << step;
    }
  }
}

TEST(HashChainIndex, ZeroSlotsTakeNothing) {
  SynonymHashTable owner;
  HashChainIndex index(0, &owner);
  EXPECT_STREQ(index.GetLastError(), "哈希链表的桶数为零");
  EXPECT_FALSE(index.Insert(1, 0));
  HashChainIndex::Walk walk;
  uint32_t offset;
  EXPECT_FALSE(index.FindNext(walk, 1, offset));
}

TEST(HashChainIndex, AnEndedWalkSaysSo) {
  SynonymHashTable owner;
  HashChainIndex index(4, &owner);
  ASSERT_TRUE(index.Insert(5, 10));
  ASSERT_TRUE(index.Insert(9, 20));  // same home slot, chained
  EXPECT_EQ(index.ProbeTotal(), 1u + 2u);  // home, then the free slot found
  HashChainIndex::Walk walk;
  uint32_t offset;
  ASSERT_TRUE(index.FindNext(walk, 9, offset));
  EXPECT_EQ(offset, 20u);
  EXPECT_FALSE(index.FindNext(walk, 9, offset));
  EXPECT_EQ(offset, HashChainIndex::NONE);
  EXPECT_FALSE(index.FindNext(walk, 9, offset));
  EXPECT_STREQ(index.GetLastError(), "哈希链表的搜索索引为-1");
}

}  // namespace
