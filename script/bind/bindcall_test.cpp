// The shared layer of the object modules: class tags, parts and their
// owners' generations, kept-alive holders and the wrapping of numbers.
#include "script/bind/bindcall.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int g_deleted = 0;
struct Counted {
  ~Counted() { ++g_deleted; }
  int value = 0;
};

typedef CBindHolderOf<Counted, BIND_RDFIELD> COwnerHolder;
typedef CBindHolderOf<Counted, BIND_RDVALUE> CPartHolder;

TEST(BindCallTest, TagsPickTheirOwnClassOnly) {
  g_deleted = 0;
  {
    ScriptValue owner = ObjectResult(new COwnerHolder(new Counted, true));
    EXPECT_NE(HeldBy<COwnerHolder>(owner), nullptr);
    EXPECT_EQ(HeldBy<CPartHolder>(owner), nullptr);
    EXPECT_EQ(HeldBy<COwnerHolder>(ScriptValue("x")), nullptr);
    EXPECT_EQ(HeldBy<COwnerHolder>(ScriptValue()), nullptr);
    owner.GetHolder()->Release();  // emptied: reads as nothing
    EXPECT_EQ(HeldBy<COwnerHolder>(owner), nullptr);
    EXPECT_EQ(g_deleted, 1);
  }
  EXPECT_EQ(g_deleted, 1);
}

TEST(BindCallTest, APartKeepsItsOwnerAndNoticesANewGeneration) {
  g_deleted = 0;
  Counted* inner = new Counted;
  ScriptValue owner = ObjectResult(new COwnerHolder(inner, true));
  Counted element;  // a part that lives inside the owner's object
  auto makePart = [&] {
    CPartHolder* part = new CPartHolder(&element, false);
    part->SetOwner(owner);
    return ObjectResult(part);
  };
  ScriptValue first = makePart(), grand;
  {
    CPartHolder* g = new CPartHolder(&element, false);
    g->SetOwner(first);  // a part of a part
    grand = ObjectResult(g);
  }
  owner = ScriptValue();  // the parts hold the owner
  EXPECT_EQ(g_deleted, 0);
  ASSERT_NE(HeldBy<CPartHolder>(first), nullptr);
  EXPECT_NE(HeldBy<CPartHolder>(grand), nullptr);
  // The owner frees its parts in place: the old ones read as nothing, a new
  // one is current.
  CBindHolder* ownerHolder = HeldBy<CPartHolder>(first)->Owner();
  ASSERT_NE(ownerHolder, nullptr);
  ScriptValue keepOwner(static_cast<ObjectHolder*>(ownerHolder));
  ownerHolder->NewGeneration();
  EXPECT_EQ(HeldBy<CPartHolder>(first), nullptr);
  EXPECT_EQ(HeldBy<CPartHolder>(grand), nullptr);
  owner = keepOwner;
  ScriptValue second = makePart();
  EXPECT_NE(HeldBy<CPartHolder>(second), nullptr);
  // The owner goes with the last of its parts, never before; parts owned
  // by the owner are never deleted by their holders.
  keepOwner = owner = first = grand = ScriptValue();
  EXPECT_EQ(g_deleted, 0);
  second = ScriptValue();
  EXPECT_EQ(g_deleted, 1);
}

TEST(BindCallTest, KeepAliveRefusesACycle) {
  g_deleted = 0;
  {
    ScriptValue a = ObjectResult(new COwnerHolder(new Counted, true));
    ScriptValue b = ObjectResult(new COwnerHolder(new Counted, true));
    ScriptValue c = ObjectResult(new COwnerHolder(new Counted, true));
    auto* ha = HeldBy<COwnerHolder>(a);
    auto* hb = HeldBy<COwnerHolder>(b);
    auto* hc = HeldBy<COwnerHolder>(c);
    EXPECT_TRUE(hb->KeepAlive(a));
    EXPECT_TRUE(hc->KeepAlive(b));
    EXPECT_FALSE(ha->KeepAlive(c));
    EXPECT_FALSE(ha->KeepAlive(a));
    a = b = ScriptValue();
    EXPECT_EQ(g_deleted, 0);  // c holds b holds a
  }
  EXPECT_EQ(g_deleted, 3);
}

TEST(BindCallTest, NumbersAndTextsWrapAsTheRulesSay) {
  EXPECT_EQ(IntResult(uint32_t(0x80000000u)).ToInteger(), -2147483647 - 1);
  EXPECT_EQ(IntResult(uint32_t(0xFFFFFFFFu)).ToInteger(), -1);
  EXPECT_EQ(IntResult(uint16_t(0xFFFF)).ToInteger(), 65535);
  EXPECT_EQ(IntResult(int32_t(-5)).Kind(), VK_INTEGER);
  EXPECT_TRUE(TextResult(nullptr).IsNull());
  EXPECT_EQ(TextResult("").Kind(), VK_STRING);
  EXPECT_EQ(TextOrNull(""), nullptr);
}

TEST(BindCallTest, OptionalArgumentsTakeTheirDefaults) {
  ScriptValue values[] = {ScriptValue(), ScriptValue(int32_t(4)), ScriptValue("7")};
  std::vector<ScriptValue*> pointers = {&values[0], &values[1], &values[2]};
  ArgumentList list(pointers);
  CBindArgs args(list, nullptr);
  EXPECT_TRUE(args.Has(3));
  EXPECT_FALSE(args.Has(4));
  EXPECT_EQ(args.Int(0, 9), 9);  // Null: the default
  EXPECT_EQ(args.Int(5, 9), 9);  // absent: the default
  EXPECT_EQ(args.Int(2), 7);
  EXPECT_EQ(args.Text(0), "");
  EXPECT_EQ(args.Text(1), "4");
  EXPECT_FALSE(args.IsObject(1));
}

}  // namespace
