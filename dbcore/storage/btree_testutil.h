// Test helpers for the storage tests: file bytes, entry buffers, and a
// structure checker that reads node blocks straight from the file (not
// through the tree code) and checks every node of a tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dbcore/storage/blockfile.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/compareitem.h"
#include "platform/testsupport.h"

namespace storagetest {

inline std::vector<BYTE> FileBytes(CFile& file) {
  std::vector<BYTE> bytes((size_t)file.GetLength());
  if (!bytes.empty()) file.ReadAt(0, bytes.data(), (UINT)bytes.size());
  return bytes;
}

// An entry buffer for key size K.
class Entry {
 public:
  explicit Entry(int keySize) : m_bytes(NodeItemSize(keySize) + 4, 0), m_nKeySize(keySize) {}
  CNodeItem* Item() { return reinterpret_cast<CNodeItem*>(m_bytes.data()); }
  CNodeItem* operator->() { return Item(); }
  BYTE* Key() { return Item()->GetKey(); }
  DWORD KeyULong() { return LoadLE32(Key()); }
  void SetKeyULong(DWORD key) { StoreLE32(Key(), key); }
  ULONGLONG KeyBig() {  // an 8-byte key stored big-endian, so that memcmp order is numeric
    ULONGLONG v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | Key()[i];
    return v;
  }
  void SetKeyBig(ULONGLONG key) {
    for (int i = 7; i >= 0; i--, key >>= 8) Key()[i] = (BYTE)key;
  }
  void Clear() { std::fill(m_bytes.begin(), m_bytes.end(), 0); }

 private:
  std::vector<BYTE> m_bytes;
  int m_nKeySize;
};

// Checks the tree under `root`: tags, counts (16 to 32 below the root),
// child links all set or all 0, leaves at one depth, entries in order
// (`less` over two entries must be false for out-of-order pairs). Returns the
// number of entries; failures are reported through gtest.
class CTreeChecker {
 public:
  using Order = std::function<int(const CNodeItem*, const CNodeItem*)>;  // <0, 0, >0

  CTreeChecker(CFile& file, int keySize, Order order) : m_bytes(FileBytes(file)), m_nKeySize(keySize), m_order(order) {}

  DWORD Check(DWORD root) {
    m_nLeafDepth = -1;
    m_pPrev.clear();
    m_nNodes = 0;
    if (root == 0) return 0;
    return Walk(root, 0, true);
  }
  DWORD Nodes() const { return m_nNodes; }
  // Blocks on a free node list, each checked for tag 2.
  DWORD FreeListLength(DWORD head) {
    DWORD n = 0;
    while (head != 0 && n < 1000000) {
      EXPECT_LT((size_t)head + 6, m_bytes.size());
      if ((size_t)head + 6 >= m_bytes.size()) break;
      EXPECT_EQ(m_bytes[head], 2) << "free node at " << head;
      head = LoadLE32(&m_bytes[head + 2]);
      n++;
    }
    return n;
  }

 private:
  DWORD Walk(DWORD pos, int depth, bool isRoot) {
    const size_t itemSize = NodeItemSize(m_nKeySize);
    const size_t blockSize = 2 + 32 * (size_t)m_nKeySize + 389;
    if (depth > 8 || (size_t)pos + blockSize > m_bytes.size()) {
      ADD_FAILURE() << "node " << pos << " outside the file or too deep";
      return 0;
    }
    m_nNodes++;
    const BYTE* b = &m_bytes[pos];
    EXPECT_EQ(b[0], 2) << "node tag at " << pos;
    int count = b[2];
    EXPECT_LE(count, 32) << "count at " << pos;
    if (count > 32) return 0;
    if (!isRoot) {
      EXPECT_GE(count, 16) << "underfull node at " << pos;
    } else {
      EXPECT_GE(count, 1) << "empty root at " << pos;
    }
    DWORD left = LoadLE32(b + 3);
    const BYTE* items = b + 7;
    auto item = [&](int i) { return reinterpret_cast<const CNodeItem*>(items + i * itemSize); };
    DWORD total = 0;
    if (left == 0) {
      if (m_nLeafDepth < 0) m_nLeafDepth = depth;
      EXPECT_EQ(m_nLeafDepth, depth) << "leaf at another depth: " << pos;
      for (int i = 0; i < count; i++) {
        EXPECT_EQ(item(i)->GetChild(), 0u) << "link in a leaf at " << pos;
        Visit(item(i));
      }
      return count;
    }
    total += Walk(left, depth + 1, false);
    for (int i = 0; i < count; i++) {
      EXPECT_NE(item(i)->GetChild(), 0u) << "missing link in inner node " << pos;
      Visit(item(i));
      if (item(i)->GetChild()) total += Walk(item(i)->GetChild(), depth + 1, false);
    }
    return total + count;
  }
  void Visit(const CNodeItem* entry) {
    const size_t itemSize = NodeItemSize(m_nKeySize);
    if (!m_pPrev.empty()) {
      EXPECT_LE(m_order(reinterpret_cast<const CNodeItem*>(m_pPrev.data()), entry), 0) << "entries out of order";
    }
    m_pPrev.assign((const BYTE*)entry, (const BYTE*)entry + itemSize);
  }

  std::vector<BYTE> m_bytes;
  int m_nKeySize;
  Order m_order;
  int m_nLeafDepth = -1;
  std::vector<BYTE> m_pPrev;
  DWORD m_nNodes = 0;
};

// Orders by the K key bytes (memcmp) and then by value.
inline CTreeChecker::Order BytesThenValue(int keySize) {
  return [keySize](const CNodeItem* a, const CNodeItem* b) {
    int r = keySize ? memcmp(a->GetKey(), b->GetKey(), keySize) : 0;
    if (r) return r;
    return a->GetValue() < b->GetValue() ? -1 : (a->GetValue() > b->GetValue() ? 1 : 0);
  };
}

inline CTreeChecker::Order ULongKeys() {
  return [](const CNodeItem* a, const CNodeItem* b) {
    DWORD x = LoadLE32(a->GetKey()), y = LoadLE32(b->GetKey());
    return x < y ? -1 : (x > y ? 1 : 0);
  };
}

// A seed for randomised tests: QEL_SEED when set, else from the clock;
// printed so that a failure can be replayed.
inline uint32_t TestSeed() {
  const char* fixed = getenv("QEL_SEED");
  uint32_t seed = fixed ? (uint32_t)strtoul(fixed, nullptr, 10) : std::random_device{}();
  printf("seed %u (replay with QEL_SEED=%u)\n", seed, seed);
  return seed;
}

// A fixture with an open block file whose block 0 belongs to its owner (no
// node can live at position 0).
class CStorageFileTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    m_path = Path("index.qid");
    ASSERT_TRUE(m_file.Open(m_path.c_str(), CFile::modeCreate | CFile::modeReadWrite));
    ASSERT_EQ(m_file.NewBlock(BLOCK_TAG_BASEHEAD, 0, nullptr, 0), 0u);
  }
  std::string m_path;
  CBlockFile m_file;
};

}  // namespace storagetest
