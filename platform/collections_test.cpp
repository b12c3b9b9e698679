// Lists, arrays and maps against std:: models, their walk orders and their
// archive forms.
#include "platform/collections.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/testvecfile.h"

using qeltest::Append;
using qeltest::AppendText;
using qeltest::Bytes;
using qeltest::Load;
using qeltest::Store;

namespace {
// Checks lists, arrays and maps in two ways. Random operations run on a collection and on a std::
// container side by side, with the two compared after each step. Archive tests compare the stored
// bytes with a hand-written sequence or load them back into fresh collections. CColTestItem is the
// object that the pointer collections hold, and its constructors and destructor keep this counter,
// so a test can see whether an object was deleted or left behind.
int g_colLive = 0;
}

class CColTestItem : public CObject {
  DECLARE_SERIAL(CColTestItem)
 public:
  // Loading creates the object through this constructor before Serialize fills in m_id, so it has
  // to count as well.
  CColTestItem() { ++g_colLive; }
  explicit CColTestItem(WORD id) : m_id(id) { ++g_colLive; }
  ~CColTestItem() override { --g_colLive; }
  // The item adds just two bytes to an archive, low byte first: an id of 0x11 is stored as 11 00.
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) ar << m_id; else ar >> m_id;
  }
  WORD m_id = 0;
};
// Schema 1 and the 12 letters of the class name both show up in the expected bytes below, as 01 00
// and 0C 00.
IMPLEMENT_SERIAL(CColTestItem, CObject, 1)

namespace {

// A fresh seed each run, or QEL_SEED to replay one.
unsigned Seed() {
  const char* fixed = std::getenv("QEL_SEED");
  // Text that is no number makes strtoul return 0, which then serves as the seed.
  unsigned seed = fixed != nullptr ? (unsigned)std::strtoul(fixed, nullptr, 10) : std::random_device{}();
  std::printf("seed %u (replay with QEL_SEED=%u)\n", seed, seed);
  return seed;
}

template <class LIST>
std::vector<int> Forward(const LIST& list) {
  std::vector<int> out;
  // GetNext hands back the current element and moves p on, to null after the tail, so the loop
  // needs no step of its own.
  for (POSITION p = list.GetHeadPosition(); p != nullptr;) out.push_back(list.GetNext(p));
  return out;
}

// Follows the backward links, so together with Forward it checks both pointers of the nodes.
template <class LIST>
std::vector<int> Backward(const LIST& list) {
  std::vector<int> out;
  for (POSITION p = list.GetTailPosition(); p != nullptr;) out.push_back(list.GetPrev(p));
  return out;
}

}  // namespace

TEST(ListTest, RandomOperationsMatchStdList) {
  unsigned seed = Seed();
  std::mt19937 rng(seed);
  CList<int, int> list;
  std::list<int> model;
  for (int step = 0; step < 4000; ++step) {
    int size = (int)model.size();
    // An empty list gives 0, as a remainder by size would divide by zero.
    int at = size > 0 ? (int)(rng() % size) : 0;
    // Only 50 different values, so duplicates are common and Find has something to choose between.
    int value = (int)(rng() % 50);
    auto it = model.begin();
    std::advance(it, at);
    switch (rng() % 9) {
      case 0: list.AddHead(value); model.push_front(value); break;
      case 1: list.AddTail(value); model.push_back(value); break;
      case 2:
        // On an empty list the null position makes InsertBefore add at the head.
        list.InsertBefore(size ? list.FindIndex(at) : nullptr, value);
        model.insert(size ? it : model.begin(), value);
        break;
      case 3:
        list.InsertAfter(size ? list.FindIndex(at) : nullptr, value);
        // std::list inserts in front of an iterator, so inserting after an element means passing
        // the one that follows it.
        model.insert(size ? std::next(it) : model.end(), value);
        break;
      case 4:
        if (size) { list.RemoveAt(list.FindIndex(at)); model.erase(it); }
        break;
      case 5:
        // RemoveHead and RemoveTail assert on an empty list, so both are skipped then.
        if (size) { EXPECT_EQ(list.RemoveHead(), model.front()); model.pop_front(); }
        break;
      case 6:
        if (size) { EXPECT_EQ(list.RemoveTail(), model.back()); model.pop_back(); }
        break;
      case 7:
        if (size) { list.SetAt(list.FindIndex(at), value); *it = value; }
        break;
      case 8: {
        // Find after a start position gives the next equal element.
        POSITION start = size ? list.FindIndex(at) : nullptr;
        // The start element itself is not considered: in 7, 3, 7 a search for 7 from index 0 gives
        // index 2. A null start searches from the head.
        POSITION found = list.Find(value, start);
        auto from = size ? std::next(it) : model.begin();
        auto want = std::find(from, model.end(), value);
        if (want == model.end()) {
          EXPECT_EQ(found, nullptr);
        } else {
          ASSERT_NE(found, nullptr);
          // Compares positions rather than values, so stopping at the wrong duplicate is noticed.
          EXPECT_EQ(found, list.FindIndex((int)std::distance(model.begin(), want)));
        }
        break;
      }
    }
    ASSERT_EQ(list.GetCount(), (INT_PTR)model.size()) << "seed " << seed << " step " << step;
    // The full comparison walks the whole list twice, so it runs on every 97th step, and also
    // whenever fewer than three elements are left, where head and tail meet or become null.
    if (step % 97 == 0 || model.size() < 3) {
      std::vector<int> fwd(model.begin(), model.end()), bwd(model.rbegin(), model.rend());
      ASSERT_EQ(Forward(list), fwd) << "seed " << seed << " step " << step;
      ASSERT_EQ(Backward(list), bwd) << "seed " << seed << " step " << step;
      if (!model.empty()) {
        EXPECT_EQ(list.GetHead(), model.front());
        EXPECT_EQ(list.GetTail(), model.back());
      }
    }
  }
  EXPECT_EQ(list.FindIndex(-1), nullptr);
  EXPECT_EQ(list.FindIndex(list.GetCount()), nullptr);
  list.RemoveAll();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
}

TEST(ListTest, NamedListsAddListsAndLeaveObjectsAlone) {
  CStringList names;
  names.AddTail("b");
  names.AddHead("a");
  // The elements are copied out before the first is added; a walk over the live list would keep
  // meeting the nodes it had just appended. The count goes from 2 to 4 here and to 8 on the next
  // line.
  names.AddTail(&names);  // itself: doubled
  names.AddHead(&names);
  ASSERT_EQ(names.GetCount(), 8);
  POSITION p = names.GetHeadPosition();
  EXPECT_TRUE(names.GetNext(p) == "a");
  EXPECT_TRUE(names.GetNext(p) == "b");
  EXPECT_TRUE(names.GetAt(names.Find("b", names.FindIndex(1))) == "b");
  // Index 1 already holds "b" and is skipped, so the next match in a, b, a, b is index 3.
  EXPECT_EQ(names.Find("b", names.FindIndex(1)), names.FindIndex(3));
  EXPECT_EQ(names.Find("zz"), nullptr);

  int before = g_colLive;
  CColTestItem* one = new CColTestItem(1);
  CColTestItem* two = new CColTestItem(2);
  {
    CObList objects;
    objects.AddTail(one);
    objects.AddTail(two);
    CObList more;
    // A CObList is itself a CObject, so its address fits both AddTail overloads; CList is the
    // nearer base and wins.
    more.AddTail(&objects);  // the elements, not the list
    EXPECT_EQ(more.GetCount(), 2);
    EXPECT_EQ(more.GetHead(), one);
    EXPECT_EQ(more.Find(two), more.GetTailPosition());
    CPtrList raw;
    raw.AddTail(one);
    EXPECT_EQ(raw.GetHead(), (void*)one);
  }
  EXPECT_EQ(g_colLive, before + 2);  // deleting the lists deleted no object
  delete one;
  delete two;
}

TEST(ListTest, ArchiveFormOfObjectAndStringLists) {
  CColTestItem a(0x11), b(0x22);
  CObList list;
  list.AddTail(&a);
  list.AddTail(&b);
  // A bare nullptr would fit the element overload and the list overload equally well, so the cast
  // is needed to compile.
  list.AddTail((CObject*)nullptr);
  list.AddTail(&a);
  CStringList strings;
  strings.AddTail("xy");
  strings.AddTail("");
  std::vector<BYTE> bytes = Store([&](CArchive& ar) {
    list.Serialize(ar);
    strings.Serialize(ar);
  });
  // Count 4, then the first object: FF FF announces a new class, followed by schema 1, name length
  // 12 and the name.
  std::vector<BYTE> want = Bytes({0x04, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x0C, 0x00});
  AppendText(want, "CColTestItem");
  // 11 00 is the first id. 01 80 refers back to class number 1 for the second object, whose id is
  // 22 00. 00 00 is the null pointer. The class took number 1 and the first object number 2, so
  // its second appearance is just 02 00.
  Append(want, Bytes({0x11, 0x00, 0x01, 0x80, 0x22, 0x00, 0x00, 0x00, 0x02, 0x00}));
  Append(want, Bytes({0x02, 0x00, 0x02, 'x', 'y', 0x00}));
  EXPECT_EQ(bytes, want);

  int before = g_colLive;
  Load(bytes, [&](CArchive& ar) {
    CObList back;
    CStringList backStrings;
    back.Serialize(ar);
    backStrings.Serialize(ar);
    ASSERT_EQ(back.GetCount(), 4);
    CObject* first = back.GetHead();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<CColTestItem*>(first)->m_id, 0x11);
    EXPECT_EQ(back.GetAt(back.FindIndex(2)), nullptr);
    // The back reference yields the same pointer, not a second copy.
    EXPECT_EQ(back.GetTail(), first);
    ASSERT_EQ(backStrings.GetCount(), 2);
    EXPECT_TRUE(backStrings.GetHead() == "xy");
    // The list frees only its nodes, so each distinct object is deleted here, once. The tail is
    // the same object as the head and must not be deleted again.
    delete first;
    delete back.GetAt(back.FindIndex(1));
  });
  EXPECT_EQ(g_colLive, before);
}

TEST(ArrayTest, RandomOperationsMatchStdVector) {
  unsigned seed = Seed();
  std::mt19937 rng(seed);
  CArray<int, int> array;
  std::vector<int> model;
  for (int step = 0; step < 3000; ++step) {
    int size = (int)model.size();
    // Reaches up to two places past the end: with 5 elements, at runs from 0 to 7. That exercises
    // the gaps SetAtGrow and InsertAt fill with zeros.
    int at = (int)(rng() % (size + 3));
    int value = (int)(rng() % 1000);
    switch (rng() % 6) {
      case 0: EXPECT_EQ(array.Add(value), size); model.push_back(value); break;
      case 1:
        array.SetAtGrow(at, value);
        if (at >= size) model.resize(at + 1, 0);
        model[at] = value;
        break;
      case 2: {
        int count = (int)(rng() % 3);
        array.InsertAt(at, value, count);
        // With a count of 0 InsertAt leaves the array as it is, even when at lies past the end, so
        // the model must not grow either.
        if (count > 0) {
          if (at > size) model.resize(at, 0);
          model.insert(model.begin() + at, count, value);
        }
        break;
      }
      case 3:
        if (size) {
          int from = at % size, count = (int)(rng() % 4);
          array.RemoveAt(from, count);
          // RemoveAt clamps at the end: from 4 with count 3 in an array of 5 removes one element.
          model.erase(model.begin() + from, model.begin() + std::min(size, from + count));
        }
        break;
      case 4: {
        int newSize = (int)(rng() % 40);
        array.SetSize(newSize);
        model.resize(newSize, 0);
        break;
      }
      case 5:
        if (size) { array[at % size] = value; model[at % size] = value; }
        break;
    }
    ASSERT_EQ(array.GetSize(), (INT_PTR)model.size()) << "seed " << seed << " step " << step;
    // GetData is null for an empty array; the model's own pointer then stands in for an empty
    // range. The size check above ensures that the array has as many elements as are read here.
    ASSERT_TRUE(std::equal(model.begin(), model.end(), array.GetData() ? array.GetData() : model.data()))
        << "seed " << seed << " step " << step;
  }
  EXPECT_EQ(array.GetUpperBound(), array.GetSize() - 1);
  CArray<int, int> copy;
  copy.Copy(array);
  // Append returns the index of the first added element, which is the old size.
  EXPECT_EQ(copy.Append(array), array.GetSize());
  EXPECT_EQ(copy.GetSize(), 2 * array.GetSize());
  // Inserting an array into itself works because its elements are copied first; the size doubles
  // again.
  copy.InsertAt(0, &copy);
  EXPECT_EQ(copy.GetSize(), 4 * array.GetSize());
  copy.RemoveAll();
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(copy.GetData(), nullptr);
}

TEST(ArrayTest, ArchiveFormsOfNamedArrays) {
  CDWordArray dwords;
  dwords.Add(0x01020304);
  dwords.Add(5);
  CWordArray words;
  words.Add(0xABCD);
  CByteArray bytesArray;
  bytesArray.Add(7);
  bytesArray.Add(8);
  CStringArray strings;
  strings.Add("q");
  CColTestItem item(3);
  CObArray objects;
  objects.Add(&item);
  objects.Add(&item);
  std::vector<BYTE> bytes = Store([&](CArchive& ar) {
    dwords.Serialize(ar);
    words.Serialize(ar);
    bytesArray.Serialize(ar);
    strings.Serialize(ar);
    objects.Serialize(ar);
  });
  // Each array starts with a two-byte count. Elements follow in their own width, low byte first,
  // so 0x01020304 becomes 04 03 02 01, while a string has a length byte in front.
  std::vector<BYTE> want = Bytes({0x02, 0x00, 0x04, 0x03, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00,
                                  0x01, 0x00, 0xCD, 0xAB,
                                  0x02, 0x00, 0x07, 0x08,
                                  0x01, 0x00, 0x01, 'q',
                                  0x02, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x0C, 0x00});
  AppendText(want, "CColTestItem");
  // The id 3, then object number 2 for the repeated pointer, as the class took number 1.
  Append(want, Bytes({0x03, 0x00, 0x02, 0x00}));
  EXPECT_EQ(bytes, want);

  int before = g_colLive;
  Load(bytes, [&](CArchive& ar) {
    CDWordArray d;
    CWordArray w;
    CByteArray b;
    CStringArray s;
    CObArray o;
    d.Serialize(ar);
    w.Serialize(ar);
    b.Serialize(ar);
    s.Serialize(ar);
    o.Serialize(ar);
    ASSERT_EQ(d.GetSize(), 2);
    EXPECT_EQ(d[0], 0x01020304u);
    EXPECT_EQ(w[0], 0xABCD);
    EXPECT_EQ(b[1], 8);
    EXPECT_TRUE(s[0] == "q");
    ASSERT_EQ(o.GetSize(), 2);
    EXPECT_EQ(o[0], o[1]);
    // Both slots hold the same pointer, so one delete releases everything that was loaded.
    delete o[0];
  });
  EXPECT_EQ(g_colLive, before);

  // A count far beyond the data ends in endOfFile, not in a huge array.
  std::vector<BYTE> corrupt = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0});
  int cause = -1;
  try {
    // FF FF says that a 32-bit count follows, here 0xFFFFFFFF. The four bytes left make one
    // element, so reading the second throws while the array has grown to its first piece of 4096
    // elements only.
    Load(corrupt, [](CArchive& ar) { CDWordArray d; d.Serialize(ar); });
  } catch (const CArchiveException& e) {
    cause = e.m_cause;
  }
  EXPECT_EQ(cause, CArchiveException::endOfFile);
}

TEST(MapTest, RandomOperationsMatchStdMap) {
  unsigned seed = Seed();
  std::mt19937 rng(seed);
  CMapStringToString map;
  std::map<std::string, std::string> model;
  for (int step = 0; step < 3000; ++step) {
    // 200 possible keys over 3000 steps make overwriting, removal and lookup of existing keys
    // frequent.
    std::string key = "k" + std::to_string(rng() % 200);
    std::string value = std::to_string(rng());
    switch (rng() % 5) {
      case 0: map.SetAt(key.c_str(), value.c_str()); model[key] = value; break;
      case 1: map[key.c_str()] = value.c_str(); model[key] = value; break;
      // RemoveKey reports whether the key was there, and so does the model's erase, as a count of
      // 0 or 1.
      case 2: EXPECT_EQ(map.RemoveKey(key.c_str()) != 0, model.erase(key) == 1); break;
      case 3: {
        CString got;
        bool there = map.Lookup(key.c_str(), got);
        EXPECT_EQ(there, model.count(key) == 1);
        if (there) {
          EXPECT_EQ(got.ToStd(), model[key]);
        }
        break;
      }
      case 4:
        if (step % 500 == 0) map.InitHashTable(101);  // re-spreads what is there
        break;
    }
    ASSERT_EQ(map.GetCount(), (INT_PTR)model.size()) << "seed " << seed << " step " << step;
  }
  std::map<std::string, std::string> walked;
  for (POSITION p = map.GetStartPosition(); p != nullptr;) {
    CString k, v;
    map.GetNextAssoc(p, k, v);
    // emplace reports false for a key already present, which would mean that the walk returned an
    // entry twice.
    EXPECT_TRUE(walked.emplace(k.ToStd(), v.ToStd()).second) << "visited twice: " << k.ToStd();
  }
  EXPECT_EQ(walked, model) << "seed " << seed;
  // Removing the entry just visited during a walk is allowed.
  for (POSITION p = map.GetStartPosition(); p != nullptr;) {
    CString k, v;
    map.GetNextAssoc(p, k, v);
    // By now p has moved to the next entry, so deleting the one just returned does not affect it.
    map.RemoveKey(k);
  }
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_EQ(map.GetStartPosition(), nullptr);
}

TEST(MapTest, WalkOrderIsBucketThenNewestFirst) {
  // With 17 buckets: "a" 12, "r" 12, "b" 13, "c" 14, "q" 11, and the GBK
  // key 啊 (B0 A1) 3 (its bytes hash as signed chars).
  CMapStringToPtr map;
  // The last key must be compiled as the two GBK bytes that the expected list spells out; in
  // another encoding the comparison would fail.
  const char* keys[] = {"c", "a", "b", "q", "r", "啊"};
  for (const char* k : keys) map.SetAt(k, nullptr);
  std::vector<std::string> order;
  for (POSITION p = map.GetStartPosition(); p != nullptr;) {
    CString k;
    void* v;
    map.GetNextAssoc(p, k, v);
    order.push_back(k.ToStd());
  }
  // "r" (114) and "a" (97) both leave 12 when divided by 17, and "r" comes first because it was
  // added later. The GBK key hashes to -80 * 33 - 95 = -2735, which as an unsigned 32-bit value
  // leaves 3.
  std::vector<std::string> want = {"\xB0\xA1", "q", "r", "a", "b", "c"};
  EXPECT_EQ(order, want);
}

TEST(MapTest, ArchiveFormsOfSerialisableMaps) {
  CMapStringToString strings;
  // Added in the opposite order to the expected bytes, so the test shows that the hash decides the
  // order here, not the insertion.
  strings.SetAt("b", "2");
  strings.SetAt("a", "1");
  std::vector<BYTE> bytes = Store([&](CArchive& ar) { strings.Serialize(ar); });
  // Walk order: "a" (bucket 12) before "b" (13).
  EXPECT_EQ(bytes, Bytes({0x02, 0x00, 0x01, 'a', 0x01, '1', 0x01, 'b', 0x01, '2'}));
  Load(bytes, [](CArchive& ar) {
    CMapStringToString back;
    back.Serialize(ar);
    CString v;
    EXPECT_TRUE(back.Lookup("b", v) && v == "2");
    EXPECT_EQ(back.GetCount(), 2);
  });

  CColTestItem item(9);
  CMapWordToOb byWord;
  byWord.SetAt(7, &item);
  byWord.SetAt(8, &item);
  CMapStringToOb byName;
  byName.SetAt("x", &item);
  // Both maps share one archive, so the object is written in full once and the second map only
  // refers back to it.
  bytes = Store([&](CArchive& ar) {
    byWord.Serialize(ar);
    byName.Serialize(ar);
  });
  // Taken while item is alive, so it is part of the baseline.
  int before = g_colLive;
  Load(bytes, [](CArchive& ar) {
    CMapWordToOb w;
    CMapStringToOb n;
    w.Serialize(ar);
    n.Serialize(ar);
    CObject *seven = nullptr, *eight = nullptr, *x = nullptr;
    ASSERT_TRUE(w.Lookup(7, seven));
    ASSERT_TRUE(w.Lookup(8, eight));
    ASSERT_TRUE(n.Lookup("x", x));
    EXPECT_EQ(seven, eight);
    EXPECT_EQ(x, seven);  // one object, referenced three times
    EXPECT_EQ(static_cast<CColTestItem*>(x)->m_id, 9);
    // The maps do not own their values, and all three lookups gave this one object.
    delete x;
  });
  EXPECT_EQ(g_colLive, before);

  // A bare template instance has no class record of its own, but calling Serialize directly works
  // without one.
  CMap<int, int, CString, const CString&> generic;
  generic[5] = "five";
  bytes = Store([&](CArchive& ar) { generic.Serialize(ar); });
  // Count 1, the int key in four bytes, then the length and letters of the string.
  EXPECT_EQ(bytes, Bytes({0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x04, 'f', 'i', 'v', 'e'}));
}
