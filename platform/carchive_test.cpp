// The archive byte format, byte for byte, and its refusals of bad input.
#include "platform/carchive.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/cfile.h"
#include "platform/collections.h"
#include "platform/ctime.h"
#include "platform/testsupport.h"
#include "platform/testvecfile.h"

using qeltest::Append;
using qeltest::AppendText;
using qeltest::Bytes;
using qeltest::CVecFile;
using qeltest::Load;
using qeltest::Store;

namespace {
// Both constructors below raise this and the destructor lowers it. A test notes the value, loads,
// deletes what it was given and compares: a higher count means a leaked object, a lower one an
// object destroyed twice.
int g_live = 0;  // CArTestItem objects alive
}

// Serialises a LONG and then a CString. ItemBody builds the same bytes by hand, so the two must
// change together.
class CArTestItem : public CObject {
  DECLARE_SERIAL(CArTestItem)
 public:
  CArTestItem() { ++g_live; }
  CArTestItem(LONG value, const char* text) : m_value(value), m_text(text) { ++g_live; }
  ~CArTestItem() override { --g_live; }
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar << m_value << m_text;
    } else {
      // Asked once per load and kept, because the archive answers (UINT)-1 to a second call for
      // the same object.
      m_loadedSchema = ar.GetObjectSchema();
      ar >> m_value >> m_text;
    }
  }
  LONG m_value = 0;
  CString m_text;
  UINT m_loadedSchema = 0;
};
// The schema number goes into the class tag, so it must match the number the tests pass to
// NewClassTag for this class.
IMPLEMENT_SERIAL(CArTestItem, CObject, 1)

class CArTestChild : public CArTestItem {
  DECLARE_SERIAL(CArTestChild)
 public:
  CArTestChild() = default;
  CArTestChild(LONG value, const char* text) : CArTestItem(value, text) {}
};
// Serialize is inherited, so the body has the base's layout. The schema differs from the base's 1
// so that a test can tell whose schema the loaded object was given.
IMPLEMENT_SERIAL(CArTestChild, CArTestItem, 2)

class CArTestEmpty : public CObject {
  // Has no Serialize of its own, so the many objects of the index test add only their class tags
  // to the stream.
  DECLARE_SERIAL(CArTestEmpty)
};
IMPLEMENT_SERIAL(CArTestEmpty, CObject, 3)

class CArTestDynamic : public CObject {
  // Runtime class information without serialisation: an archive must refuse to store such an
  // object with badClass.
  DECLARE_DYNAMIC(CArTestDynamic)
};
IMPLEMENT_DYNAMIC(CArTestDynamic, CObject)

namespace {

// Turns the outcome of `body` into a number: the cause of a CArchiveException, or -1 when nothing
// was thrown. Other exception types pass through to the test framework.
int CauseOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const CArchiveException& e) {
    return e.m_cause;
  }
  return -1;
}

// The low `width` bytes of v, lowest first: Le(0x1234, 2) gives 34 12. Width may be at most 8, as
// a shift by 64 bits or more is undefined.
std::vector<BYTE> Le(ULONGLONG v, int width) {
  std::vector<BYTE> out;
  for (int i = 0; i < width; ++i) out.push_back((BYTE)(v >> (8 * i)));
  return out;
}

// The tag for a class the archive has not met yet. NewClassTag(1, "CArTestItem") gives FF FF, 01
// 00, 0B 00 and then the 11 letters of the name.
std::vector<BYTE> NewClassTag(WORD schema, const char* name) {
  std::vector<BYTE> out = Bytes({0xFF, 0xFF});
  Append(out, Le(schema, 2));
  Append(out, Le(strlen(name), 2));
  AppendText(out, name);
  return out;
}

// Body of a CArTestItem: LONG value, then the text (short form).
std::vector<BYTE> ItemBody(LONG value, const char* text) {
  std::vector<BYTE> out = Le((DWORD)value, 4);
  // One length byte holds only for texts under 255 bytes; longer ones would need the 0xFF escape,
  // which this helper does not build.
  out.push_back((BYTE)strlen(text));
  AppendText(out, text);
  return out;
}

}  // namespace

TEST(ArchiveTest, NumbersHaveTheirWidthsLittleEndian) {
  // The casts choose the operator<< overload and with it the width written, so they are part of
  // what is tested.
  std::vector<BYTE> bytes = Store([](CArchive& ar) {
    ar << (BYTE)0xAB << (WORD)0x1234 << (LONG)-2 << (DWORD)0x89ABCDEF << 1.5f << 1.5 << (LONGLONG)-2
       << (ULONGLONG)0x0102030405060708ULL << 'A' << (signed char)-1 << (short)-2 << true << false;
  });
  // 45 bytes with no padding between values. A LONG of -2 is FE FF FF FF, 1.5f is 0x3FC00000 and
  // the double 1.5 is 0x3FF8000000000000, each with its low byte first.
  std::vector<BYTE> want = Bytes({0xAB, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0xEF, 0xCD, 0xAB, 0x89,
                                  0x00, 0x00, 0xC0, 0x3F, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F,
                                  0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  8, 7, 6, 5, 4, 3, 2, 1, 0x41, 0xFF, 0xFE, 0xFF, 1, 0});
  EXPECT_EQ(bytes, want);

  Load(bytes, [](CArchive& ar) {
    BYTE b; WORD w; LONG l; DWORD d; float f; double g; LONGLONG ll; ULONGLONG ull;
    char c; signed char sc; short s; bool t, u;
    ar >> b >> w >> l >> d >> f >> g >> ll >> ull >> c >> sc >> s >> t >> u;
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(l, -2);
    EXPECT_EQ(d, 0x89ABCDEFu);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(g, 1.5);
    EXPECT_EQ(ll, -2);
    EXPECT_EQ(ull, 0x0102030405060708ULL);
    EXPECT_EQ(c, 'A');
    EXPECT_EQ(sc, -1);
    EXPECT_EQ(s, -2);
    EXPECT_TRUE(t);
    EXPECT_FALSE(u);
  });
}

TEST(ArchiveTest, StringLengthPrefixByLength) {
  // Lengths on both sides of each change of form. 254 is the last to fit one byte and 65533
  // (0xFFFD) the last to fit the WORD: 0xFFFE there would read as the UTF-16 marker, so 65534
  // already takes the DWORD. 70000 is 0x00011170, stored as 70 11 01 00.
  struct Case {
    int length;
    std::vector<BYTE> prefix;
  } cases[] = {
      {0, Bytes({0x00})},
      {254, Bytes({0xFE})},
      {255, Bytes({0xFF, 0xFF, 0x00})},
      {65533, Bytes({0xFF, 0xFD, 0xFF})},
      {65534, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
      {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text;
    for (int i = 0; i < c.length; ++i) text += (char)(i * 7);  // zeros and high bytes too
    // The length is passed explicitly because the text begins with a zero byte, where a C string
    // would end.
    CString s(text.data(), c.length);
    std::vector<BYTE> bytes = Store([&](CArchive& ar) { ar << s; });
    // Must hold before the next two checks, which take the prefix and then the text from `bytes`
    // by position.
    ASSERT_EQ(bytes.size(), c.prefix.size() + (size_t)c.length);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + (std::ptrdiff_t)c.prefix.size()), c.prefix);
    EXPECT_EQ(0, memcmp(bytes.data() + c.prefix.size(), text.data(), text.size()));
    // At 3 bytes a read even the 7-byte prefix of the longest form arrives in pieces, so the
    // loader has to join partial reads for lengths as well as for text.
    for (UINT maxRead : {0u, 3u}) {  // whole reads and a trickle, as from a socket
      Load(bytes, [&](CArchive& ar) {
        CString back;
        ar >> back;
        EXPECT_EQ(back.GetLength(), c.length);
        EXPECT_TRUE(back == s);
      }, maxRead);
    }
  }
}

// An untyped pointer has no archive form: it must not compile (it would
// silently become a bool).
template <class T>
concept Storable = requires(CArchive& a, T v) { a << v; };
// CArTestItem* is accepted because the conversion to a base class pointer ranks above the one to
// const void*, whose overload is deleted.
static_assert(Storable<LONG> && Storable<CArTestItem*> && Storable<const char*>);
// For these pointers const void* is a better match than bool, so overload resolution picks the
// deleted function and the expression is invalid.
static_assert(!Storable<void*> && !Storable<int*> && !Storable<const CString*>);

TEST(ArchiveTest, CStringFormForCStrings) {
  // A writable array, so that char* is also shown to reach the const char* overload and not the
  // deleted one.
  char buffer[] = "cd";
  EXPECT_EQ(Store([&](CArchive& ar) { ar << "ab" << buffer; }), Bytes({0x02, 'a', 'b', 0x02, 'c', 'd'}));
}

TEST(ArchiveTest, TimeIsItsSecondsAsDword) {
  // 0xFFFFFFF0 is above the signed 32-bit range: read back through a signed type it would become
  // -16 instead of 4294967280.
  std::vector<BYTE> bytes = Store([](CArchive& ar) { ar << CTime((time_t)0x5F5E1000) << CTime((time_t)0xFFFFFFF0); });
  std::vector<BYTE> want = Bytes({0x00, 0x10, 0x5E, 0x5F, 0xF0, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(bytes, want);
  Load(bytes, [](CArchive& ar) {
    CTime a, b;
    ar >> a >> b;
    EXPECT_EQ(a.GetTime(), (time_t)0x5F5E1000);
    EXPECT_EQ(b.GetTime(), (time_t)0xFFFFFFF0);  // seconds are unsigned
  });
}

TEST(ArchiveTest, CountsEscapeAtFFFF) {
  // 0xFFFE is the last count stored as a plain WORD. 0xFFFF would look like the escape itself, so
  // it is already written as the escape and a DWORD.
  struct Case {
    DWORD count;
    std::vector<BYTE> bytes;
  } cases[] = {
      {0, Bytes({0x00, 0x00})},
      {0xFFFE, Bytes({0xFE, 0xFF})},
      {0xFFFF, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})},
      {70000, Bytes({0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<BYTE> bytes = Store([&](CArchive& ar) { ar.WriteCount(c.count); });
    EXPECT_EQ(bytes, c.bytes);
    Load(bytes, [&](CArchive& ar) { EXPECT_EQ(ar.ReadCount(), c.count); });
  }
}

// a, b (same class), a again, null, c (derived class), c again, b again.
static std::vector<BYTE> ObjectStream() {
  std::vector<BYTE> want = NewClassTag(1, "CArTestItem");  // class index 1
  Append(want, ItemBody(7, "x"));                          // a: index 2
  // Index 1 with 0x8000 set is 0x8001, stored as 01 80. A back reference takes no index of its
  // own, so b gets 3.
  Append(want, Bytes({0x01, 0x80}));                       // class back reference 1
  Append(want, ItemBody(8, "y"));                          // b: index 3
  Append(want, Bytes({0x02, 0x00}));                       // a
  // Null takes no index either, which is why the next new class is number 4.
  Append(want, Bytes({0x00, 0x00}));                       // null
  // A derived class gets its own full tag although its base is already known; the base is not
  // named again.
  Append(want, NewClassTag(2, "CArTestChild"));            // class index 4
  Append(want, ItemBody(9, "z"));                          // c: index 5
  Append(want, Bytes({0x05, 0x00, 0x03, 0x00}));           // c, b
  return want;
}

TEST(ArchiveTest, ObjectTagsNewClassBackReferencesAndNull) {
  CArTestItem a(7, "x"), b(8, "y");
  CArTestChild c(9, "z");
  std::vector<BYTE> bytes = Store([&](CArchive& ar) {
    // The cast is needed because a bare nullptr would fit several pointer overloads equally well.
    ar << &a << &b << &a << (CObject*)nullptr << &c;
    // WriteObject shares the index table with operator<<, so c and b go out as plain references 5
    // and 3.
    ar.WriteObject(&c);
    ar.WriteObject(&b);
  });
  EXPECT_EQ(bytes, ObjectStream());

  int before = g_live;
  Load(bytes, [&](CArchive& ar) {
    CObject* got[7];
    // Asking for CArTestItem also admits the derived CArTestChild, but the object created must
    // have the stored class, as the checks on got[4] show.
    for (CObject*& p : got) p = ar.ReadObject(RUNTIME_CLASS(CArTestItem));
    ASSERT_NE(got[0], nullptr);
    ASSERT_NE(got[1], nullptr);
    ASSERT_NE(got[4], nullptr);
    EXPECT_EQ(got[0]->GetRuntimeClass(), RUNTIME_CLASS(CArTestItem));
    EXPECT_EQ(got[4]->GetRuntimeClass(), RUNTIME_CLASS(CArTestChild));
    EXPECT_EQ(got[2], got[0]);
    EXPECT_EQ(got[3], nullptr);
    EXPECT_EQ(got[5], got[4]);
    EXPECT_EQ(got[6], got[1]);
    auto* ia = static_cast<CArTestItem*>(got[0]);
    auto* ic = static_cast<CArTestItem*>(got[4]);
    EXPECT_EQ(ia->m_value, 7);
    EXPECT_TRUE(ia->m_text == "x");
    EXPECT_EQ(ia->m_loadedSchema, 1u);
    EXPECT_EQ(static_cast<CArTestItem*>(got[1])->m_value, 8);
    EXPECT_EQ(ic->m_value, 9);
    EXPECT_EQ(ic->m_loadedSchema, 2u);
    // The loaded objects belong to the caller. Only the three first appearances are deleted,
    // because got[2], got[5] and got[6] repeat their pointers.
    delete got[0];
    delete got[1];
    delete got[4];
  });
  EXPECT_EQ(g_live, before);
}

TEST(ArchiveTest, IndexesFrom7FFFUseTheDwordEscape) {
  // The class takes index 1, hence i + 2. With n = 0x8004 the last object has index 0x8005, beyond
  // the 0x7FFE that a WORD can carry.
  const int n = 0x7FFF + 5;  // object i gets index i + 2
  std::vector<CArTestEmpty> objects(n);
  CArTestItem late1(1, "p"), late2(2, "q");
  std::vector<BYTE> bytes = Store([&](CArchive& ar) {
    for (const CArTestEmpty& o : objects) ar << &o;
    ar << &objects[0] << &objects[n - 1] << &late1 << &late2;
  });
  // Only the end of the stream is compared, where the large indexes are. The first reference still
  // uses a WORD, so the escape depends on the index and not on how many items the archive holds.
  std::vector<BYTE> tail = Bytes({0x02, 0x00});                                   // objects[0]
  Append(tail, Bytes({0xFF, 0x7F, 0x05, 0x80, 0x00, 0x00}));                      // index 0x8005
  Append(tail, NewClassTag(1, "CArTestItem"));                                    // class 0x8006
  Append(tail, ItemBody(1, "p"));                                                 // late1 0x8007
  // The class flag moves to the top bit of the DWORD: 0x8006 with 0x80000000 set is 0x80008006,
  // stored as 06 80 00 80.
  Append(tail, Bytes({0xFF, 0x7F, 0x06, 0x80, 0x00, 0x80}));                      // class ref 0x8006
  Append(tail, ItemBody(2, "q"));
  ASSERT_GT(bytes.size(), tail.size());
  EXPECT_EQ(std::vector<BYTE>(bytes.end() - (std::ptrdiff_t)tail.size(), bytes.end()), tail);

  Load(bytes, [&](CArchive& ar) {
    std::vector<CObject*> got;
    for (int i = 0; i < n + 4; ++i) got.push_back(ar.ReadObject(nullptr));
    EXPECT_EQ(got[n], got[0]);
    EXPECT_EQ(got[n + 1], got[n - 1]);
    EXPECT_EQ(got[n + 3]->GetRuntimeClass(), RUNTIME_CLASS(CArTestItem));
    EXPECT_EQ(static_cast<CArTestItem*>(got[n + 3])->m_value, 2);
    // n + 4 reads give n + 2 objects, as two of them were back references. The set also makes sure
    // that each object is deleted once.
    std::set<CObject*> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), (size_t)n + 2);
    for (CObject* p : distinct) delete p;
  });
}

TEST(ArchiveTest, EveryShortReadRaisesEndOfFileAndLeaksNothing) {
  std::vector<BYTE> full = ObjectStream();
  int before = g_live;
  // Stops before the full length, since only proper prefixes must fail: the seven reads together
  // need every byte.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<BYTE> part(full.begin(), full.begin() + (std::ptrdiff_t)cut);
    // Declared outside the load so that objects returned before the exception can still be
    // deleted. Repeated pointers collapse into one entry, and deleting null does nothing.
    std::set<CObject*> got;
    int cause = CauseOf([&] {
      Load(part, [&](CArchive& ar) {
        for (int i = 0; i < 7; ++i) got.insert(ar.ReadObject(RUNTIME_CLASS(CArTestItem)));
      });
    });
    EXPECT_EQ(cause, CArchiveException::endOfFile);
    for (CObject* p : got) delete p;
    // When ReadObject throws, the caller gets no pointer to the half-loaded object, so this holds
    // only if the archive has destroyed it itself.
    EXPECT_EQ(g_live, before);
  }
  // The same for plain values.
  std::vector<BYTE> values = Store([](CArchive& ar) { ar << (DWORD)1 << CString(CString('s', 300)) << 2.0; });
  // 315 bytes in all: 4 for the number, 3 of length prefix, 300 of text and 8 for the double. The
  // cuts therefore fall inside each part, the prefix included.
  for (size_t cut = 0; cut < values.size(); ++cut) {
    std::vector<BYTE> part(values.begin(), values.begin() + (std::ptrdiff_t)cut);
    EXPECT_EQ(CauseOf([&] {
                Load(part, [](CArchive& ar) {
                  DWORD d; CString s; double g;
                  ar >> d >> s >> g;
                });
              }),
              CArchiveException::endOfFile)
        << cut;
  }
}

TEST(ArchiveTest, MalformedObjectStreamsAreRefused) {
  std::vector<BYTE> item = NewClassTag(1, "CArTestItem");
  Append(item, ItemBody(7, "x"));
  // Puts a valid item in front, so that index 1 is a known class and index 2 a known object. The
  // references that follow can then be wrong in kind and not merely unknown.
  auto with = [&](std::vector<BYTE> more) {
    std::vector<BYTE> out = item;
    Append(out, more);
    return out;
  };
  // The name length 2C 01 is 0x012C, 300. All 300 letters are present, so the refusal must come
  // from the length and not from running out of data.
  std::vector<BYTE> longName = Bytes({0xFF, 0xFF, 0x01, 0x00, 0x2C, 0x01});
  longName.resize(longName.size() + 300, 'A');
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    int reads;  // objects read; the last one must fail
    const CRuntimeClass* requested;  // for the last read
    int cause;
  } cases[] = {
      {"unknown class name", NewClassTag(1, "CNoSuchClass"), 1, nullptr, CArchiveException::badClass},
      {"class not derived from the requested one", item, 1, RUNTIME_CLASS(CArTestChild), CArchiveException::badClass},
      {"back reference of the wrong class", with(Bytes({0x02, 0x00})), 2, RUNTIME_CLASS(CArTestChild), CArchiveException::badClass},
      {"other schema", NewClassTag(5, "CArTestItem"), 1, nullptr, CArchiveException::badSchema},
      {"class that cannot be created", NewClassTag(0xFFFF, "CException"), 1, nullptr, CArchiveException::badClass},
      {"class name too long", longName, 1, nullptr, CArchiveException::badClass},
      {"object never seen", Bytes({0x05, 0x00}), 1, nullptr, CArchiveException::badIndex},
      {"class never seen", Bytes({0x01, 0x80}), 1, nullptr, CArchiveException::badIndex},
      {"class reference to an object", with(Bytes({0x02, 0x80})), 2, nullptr, CArchiveException::badIndex},
      {"object reference to a class", with(Bytes({0x01, 0x00})), 2, nullptr, CArchiveException::badIndex},
      {"big object index never seen", Bytes({0xFF, 0x7F, 0x34, 0x12, 0x00, 0x00}), 1, nullptr, CArchiveException::badIndex},
  };
  int before = g_live;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<CObject*> got;
    int cause = CauseOf([&] {
      Load(c.bytes, [&](CArchive& ar) {
        // Earlier reads take anything and only set the scene; just the last one asks for the class
        // under test.
        for (int i = 0; i < c.reads; ++i) got.insert(ar.ReadObject(i == c.reads - 1 ? c.requested : nullptr));
      });
    });
    EXPECT_EQ(cause, c.cause);
    for (CObject* p : got) delete p;
    // In the back reference case the object was already handed out by the first read. The failing
    // second read must leave it alone, or the delete above would be its second.
    EXPECT_EQ(g_live, before);
  }
}

// Lists nested in lists cost a few bytes per level: a deep stream once ran
// the loader out of stack instead of being refused.
TEST(ArchiveTest, ObjectsNestedTooDeepAreRefused) {
  // Builds `depth` lists, each holding the next, with the last one empty. The vector gets its full
  // size at once, so the element addresses stay valid.
  auto chain = [](UINT depth) {
    std::vector<CObList> lists(depth);
    // The cast nests the list as an object: MFC's AddTail given a CObList* would append that
    // list's elements instead.
    for (UINT i = 0; i + 1 < depth; ++i) lists[i].AddTail(static_cast<CObject*>(&lists[i + 1]));
    return Store([&](CArchive& ar) { ar.WriteObject(&lists[0]); });
  };
  auto load = [](const std::vector<BYTE>& bytes) {
    return CauseOf([&] {
      Load(bytes, [&](CArchive& ar) {
        CObject* outer = ar.ReadObject(RUNTIME_CLASS(CObList));
        while (outer != nullptr) {
          CObList* list = static_cast<CObList*>(outer);
          // The inner list is fetched before its holder is deleted. Walking inwards in a loop
          // frees the chain without recursion.
          outer = list->IsEmpty() ? nullptr : list->GetHead();
          delete list;
        }
      });
    });
  };
  // The outermost list counts as level 1, so a chain of exactly 256 loads and one of 257 does not.
  EXPECT_EQ(load(chain(CArchive::MAX_LOAD_DEPTH)), -1);
  EXPECT_EQ(load(chain(CArchive::MAX_LOAD_DEPTH + 1)), CArchiveException::generic);
  // A hostile stream: a list of one, then 100000 levels of (class reference, count 1).
  std::vector<BYTE> hostile = NewClassTag(0, "CObList");
  // Each round adds a count of 1 (01 00) and a reference to class 1 (01 80), four bytes a level.
  // The expected cause is generic, so the depth check has to stop the load long before the data
  // ends.
  for (int i = 0; i < 100000; ++i) Append(hostile, Bytes({0x01, 0x00, 0x01, 0x80}));
  EXPECT_EQ(load(hostile), CArchiveException::generic);
}

TEST(ArchiveTest, MalformedStringsAreRefusedWithoutHugeAllocations) {
  // A UTF-16 string marker, which this system never writes.
  EXPECT_EQ(CauseOf([] { Load(Bytes({0xFF, 0xFE, 0xFF, 0x02, 'a', 0, 'b', 0}), [](CArchive& ar) { CString s; ar >> s; }); }),
            CArchiveException::generic);
  // A length of nearly 2 GB over ten bytes of data.
  std::vector<BYTE> claim = Bytes({0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0x7F});
  // The DWORD F0 FF FF 7F is 0x7FFFFFF0, or 2147483632. Such a length is not refused by itself, so
  // the loader must find out by reading that only ten bytes follow.
  claim.resize(claim.size() + 10, 'x');
  EXPECT_EQ(CauseOf([&] { Load(claim, [](CArchive& ar) { CString s; ar >> s; }); }), CArchiveException::endOfFile);
  // Longer than a CString can be.
  EXPECT_EQ(CauseOf([] { Load(Bytes({0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80}), [](CArchive& ar) { CString s; ar >> s; }); }),
            CArchiveException::generic);
}

// A load limit lets exactly its bytes through, whatever form takes them, and
// the outermost limit guard is the one that counts.
TEST(ArchiveTest, LoadLimitCountsEveryBinaryRead) {
  // A BYTE 1, a WORD 2, the string "abc" behind its length byte, and a last byte 9: 1 + 2 + 4 + 1
  // = 8 bytes, exactly the first limit.
  std::vector<BYTE> data = Bytes({0x01, 0x02, 0x00, 0x03, 'a', 'b', 'c', 0x09});
  Load(data, [](CArchive& ar) {
    ar.SetLoadLimit(8);
    BYTE b;
    WORD w;
    CString s;
    ar >> b >> w >> s;
    BYTE last;
    ar.Read(&last, 1);
    EXPECT_EQ(last, 0x09);
  });
  // One byte short: the string's bytes pass the limit and nothing is taken.
  EXPECT_EQ(CauseOf([&] {
              Load(data, [](CArchive& ar) {
                // The BYTE, the WORD and the length byte use 4 of the 6, which leaves 2 for a text
                // of 3 bytes.
                ar.SetLoadLimit(6);
                BYTE b;
                WORD w;
                CString s;
                ar >> b >> w >> s;
              });
            }),
            CArchiveException::generic);
  // A string claiming 2 GB over a stream that has them stops at the limit.
  std::vector<BYTE> claim = Bytes({0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x70});
  // More data than the cap of 200000 allows, so the cause tells the two ends apart: without the
  // cap the load would run on and finish with endOfFile.
  claim.resize(claim.size() + 300000, 'x');
  EXPECT_EQ(CauseOf([&] {
              Load(claim, [](CArchive& ar) {
                CArchiveLoadLimit cap(ar, 200000);
                CString s;
                ar >> s;
              });
            }),
            CArchiveException::generic);
  Load(data, [](CArchive& ar) {
    {
      CArchiveLoadLimit outer(ar, 3);
      // Finds a limit already set, so it neither replaces it nor clears it when it goes out of
      // scope.
      CArchiveLoadLimit inner(ar, 100);  // nested: the outer cap stays
      BYTE b;
      WORD w;
      ar >> b >> w;
      // The first two reads used up all 3 bytes. The refused one takes nothing, so the same byte
      // is still there for the read after the block.
      EXPECT_EQ(CauseOf([&] { ar >> b; }), CArchiveException::generic);
    }
    EXPECT_FALSE(ar.HasLoadLimit());
    BYTE b;
    ar >> b;  // the guard is gone: reading goes on
    // The fourth byte of the data, which is the string's length byte read here as a plain BYTE.
    EXPECT_EQ(b, 3);
  });
}

TEST(ArchiveTest, WrongDirectionAndUnserialisableClassesAreRefused) {
  // The cause describes the archive and not the attempt: reading from a storing archive gives
  // writeOnly, writing to a loading one readOnly.
  EXPECT_EQ(CauseOf([] { Store([](CArchive& ar) { BYTE b; ar >> b; }); }), CArchiveException::writeOnly);
  EXPECT_EQ(CauseOf([] { Load(Bytes({1}), [](CArchive& ar) { ar << (BYTE)1; }); }), CArchiveException::readOnly);
  CArTestDynamic dynamicOnly;
  EXPECT_EQ(CauseOf([&] { Store([&](CArchive& ar) { ar << &dynamicOnly; }); }), CArchiveException::badClass);
}

TEST(ArchiveTest, BufferingLargeWritesAndDestructorFlush) {
  std::string big(10000, 'b');
  CVecFile file;
  {
    CArchive ar(&file, CArchive::store, 256);
    ar << (WORD)0x0102;
    ar.Write(big.data(), (UINT)big.size());  // larger than the buffer
    ar << (BYTE)9;
    // The WORD must reach the file ahead of the large block, or the order of the bytes would
    // change. The count is 10002 here and 10003 once the destructor has flushed.
    EXPECT_EQ(file.m_data.size(), 2u + big.size());  // the last byte is still buffered
  }
  ASSERT_EQ(file.m_data.size(), 3u + big.size());
  EXPECT_EQ(file.m_data.back(), 9);

  CVecFile lost;
  {
    // The mode is a set of bits, so the flag is combined with store. The four buffered bytes are
    // dropped when the archive is destroyed.
    CArchive ar(&lost, CArchive::store | CArchive::bNoFlushOnDelete);
    ar << (DWORD)1;
  }
  EXPECT_TRUE(lost.m_data.empty());

  // Read with a trickling file: the large read still comes back whole.
  file.m_pos = 0;
  file.m_maxRead = 7;
  CArchive in(&file, CArchive::load, 256);
  WORD w;
  in >> w;
  std::string back(big.size(), '\0');
  EXPECT_EQ(in.Read(back.data(), (UINT)back.size()), big.size());
  EXPECT_EQ(back, big);
  BYTE last;
  in >> last;
  EXPECT_EQ(last, 9);
  char more;
  // At the end of the file Read reports 0 bytes instead of throwing, unlike the operators, which
  // raise endOfFile.
  EXPECT_EQ(in.Read(&more, 1), 0u);
}

TEST(ArchiveTest, ClosingALoadingArchiveGivesReadAheadBack) {
  CVecFile file(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  CArchive ar(&file, CArchive::load);
  WORD w;
  ar >> w;
  // The default buffer of 4096 bytes is larger than the file, so reading one WORD already pulls in
  // all ten bytes.
  EXPECT_EQ(file.m_pos, 10u);  // the buffer read ahead
  ar.Close();
  // Close moves the file back over the 8 bytes nobody asked for, so the next user of the file
  // continues right after the WORD.
  EXPECT_EQ(file.m_pos, 2u);
  EXPECT_EQ(ar.GetFile(), nullptr);
}

TEST(ArchiveTest, ReadStringDropsLineEnds) {
  std::vector<BYTE> text;
  AppendText(text, "one\r\ntwo\n\nthree");
  Load(text, [](CArchive& ar) {
    CString line;
    // An empty line is a success with empty text, and a last line without a line feed still
    // counts. Only the return value marks the end.
    const char* want[] = {"one", "two", "", "three"};
    for (const char* w : want) {
      ASSERT_TRUE(ar.ReadString(line));
      EXPECT_TRUE(line == w);
    }
    EXPECT_FALSE(ar.ReadString(line));
  });
  Load(text, [](CArchive& ar) {
    char buf[4];
    // The size includes the terminator, so 3 characters fit and "three" comes in two parts. "one"
    // and "two" fill the buffer exactly, and their line ends must still be consumed, or an extra
    // empty line would follow each.
    const char* want[] = {"one", "two", "", "thr", "ee"};
    for (const char* w : want) {
      ASSERT_NE(ar.ReadString(buf, sizeof(buf)), nullptr);
      EXPECT_STREQ(buf, w);
    }
    EXPECT_EQ(ar.ReadString(buf, sizeof(buf)), nullptr);
  });
}

class ArchiveFileTest : public qeltest::TempDirTest {};

TEST_F(ArchiveFileTest, RoundTripOverMemoryAndDiskFiles) {
  CArTestItem item(5, "disk");
  // Every archive starts its own index table, so the class tag is written in full each time and
  // the three outputs can be compared byte for byte.
  auto write = [&](CArchive& ar) { ar << CString("head") << &item << (DWORD)77; };
  auto check = [&](CArchive& ar) {
    CString head;
    CObject* back = nullptr;
    DWORD tail = 0;
    ar >> head >> back >> tail;
    EXPECT_TRUE(head == "head");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(static_cast<CArTestItem*>(back)->m_value, 5);
    EXPECT_EQ(tail, 77u);
    delete back;
  };
  std::vector<BYTE> want = Store(write);

  CMemFile memory;
  {
    // The inner block ends the archive's life, and so flushes it, before the length and contents
    // of the memory file are examined.
    CArchive ar(&memory, CArchive::store);
    write(ar);
  }
  ASSERT_EQ(memory.GetLength(), want.size());
  EXPECT_EQ(0, memcmp(memory.GetData(), want.data(), want.size()));
  // Storing left the position at the end, where a loading archive would find nothing.
  memory.SeekToBegin();
  {
    CArchive ar(&memory, CArchive::load);
    check(ar);
  }

  std::string path = Path("objects.bin");
  {
    CFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    // Declared after the file so that it is destroyed first: its final flush needs the file still
    // open.
    CArchive ar(&file, CArchive::store);
    write(ar);
  }
  CFile file(path.c_str(), CFile::modeRead);
  ASSERT_EQ(file.GetLength(), want.size());
  CArchive ar(&file, CArchive::load);
  EXPECT_TRUE(ar.m_strFileName == path.c_str());  // exception texts name the file
  check(ar);
  ar.Close();
  EXPECT_EQ(file.GetPosition(), want.size());
}
