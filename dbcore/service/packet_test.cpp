// File-service packets: the wire form, every builder's body, listings split
// across a series, and readers over truncated and hostile bodies.
#include "dbcore/service/packet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/testvecfile.h"

namespace {

using qeltest::Bytes;

std::vector<BYTE> BodyOf(const CPacket& p) { return std::vector<BYTE>(p.GetBody(), p.GetBody() + p.GetLength()); }

// The packet cannot be const here: the same Serialize both stores and loads, and the direction
// comes from the archive it is given.
std::vector<BYTE> Wire(CPacket& p) {
  return qeltest::Store([&](CArchive& ar) { p.Serialize(ar); });
}

// Name "a", alias "b", type 1, size 2, attributes 0x80, time low 3 / high 4.
CDirItem SmallItem() {
  CDirItem item;
  item.m_strName = "a";
  item.m_strAlias = "b";
  item.m_dwItemType = 1;
  item.m_nSize = 2;
  item.m_nAttributes = 0x80;
  item.m_time = {3, 4};
  return item;
}

// Its 32 body bytes.
std::vector<BYTE> SmallItemBytes() {
  // Layout by offset: name and alias with their zeros at 0 to 3, type at 4, the 64-bit size at 8,
  // the attributes from 16, the two time halves at 24 and 28. The cuts at 4 and 12 bytes in the
  // reader test below rely on these offsets.
  return Bytes({0x61, 0, 0x62, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                0x80, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0});
}

// Puts an expected body together in wire order, so that cases with an item in them can reuse the
// 32 bytes instead of spelling them out.
std::vector<BYTE> Join(std::initializer_list<std::vector<BYTE>> parts) {
  std::vector<BYTE> out;
  for (const auto& p : parts) qeltest::Append(out, p);
  return out;
}

}  // namespace

TEST(PacketTest, ThreeByteBodyIsThirteenWireBytesAndBack) {
  CPacket p;
  p.Init(PACKET_FILEGET, -2, 0, PACKET_MORE);
  // Bytes written straight into the buffer are not part of the body until AddBufLength counts
  // them.
  BYTE* at = p.GetBufReadStart();
  at[0] = 0xAA, at[1] = 0xBB, at[2] = 0xCC;
  ASSERT_EQ(p.AddBufLength(3), 1);
  // Size() is not the wire length: it gives 17 for a packet that takes 13 bytes in the archive.
  EXPECT_EQ(p.Size(), 17);
  const std::vector<BYTE> wire = Wire(p);
  // The head is ten bytes, low byte first: kind 13, length 3 and flag 0 in 16 bits each, then the
  // id in 32 bits, where -2 becomes FE FF FF FF. The body follows without padding.
  EXPECT_EQ(wire, Bytes({0x0D, 0, 3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB, 0xCC}));

  CPacket back;
  qeltest::Load(wire, [&](CArchive& ar) { back.Serialize(ar); });
  EXPECT_EQ(back.GetName(), PACKET_FILEGET);
  EXPECT_EQ(back.GetLength(), 3);
  EXPECT_EQ(back.GetFlag(), PACKET_MORE);
  EXPECT_EQ(back.GetID(), -2);
  EXPECT_EQ(BodyOf(back), Bytes({0xAA, 0xBB, 0xCC}));
}

TEST(PacketTest, WireKeepsTheLowerSixteenBitsAndPacketsFollowEachOther) {
  CPacket a, b;
  // Both values have bits above the lower sixteen: 0x10017 is stored as 0x17 and 0x20001 as 1,
  // which read back as PACKET_PROGRESS and PACKET_LAST.
  a.Init(static_cast<PACKET_NAME>(0x10017), 1, 0, static_cast<PACKET_FLAG>(0x20001));
  b.MakeProgressPacket(50);
  std::vector<BYTE> wire = Wire(a);
  qeltest::Append(wire, Wire(b));
  EXPECT_EQ(wire, Bytes({0x17, 0, 0, 0, 1, 0, 1, 0, 0, 0,  // kind 23, flag 1: upper bits gone
                         0x17, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0x32, 0}));
  CPacket first, second;
  // Nothing separates packets in the archive. The second one is found only if loading the first
  // takes exactly its ten head bytes and, with length 0, no body byte.
  qeltest::Load(wire, [&](CArchive& ar) {
    first.Serialize(ar);
    second.Serialize(ar);
  });
  EXPECT_EQ(first.GetName(), PACKET_PROGRESS);
  EXPECT_EQ(first.GetFlag(), PACKET_LAST);
  EXPECT_EQ(first.GetLength(), 0);
  EXPECT_EQ(BodyOf(second), Bytes({0x32, 0}));
}

TEST(PacketTest, LoadingRefusesAnOverlongOrShortBodyAndKeepsThePacket) {
  CPacket p;
  // Gives the packet a known kind and a three-byte body, so that a refused load which had already
  // overwritten something would show.
  p.MakeExecuteFilePacket("/r");
  const std::vector<BYTE> before = BodyOf(p);
  // Only the 10 head bytes are there: reaching for the body would end in the
  // archive's endOfFile, so the file exception proves no body byte was read.
  bool thrown = false;
  try {
    // The length bytes 01 04 make 0x0401 = 1025, one more than a body may hold.
    qeltest::Load(Bytes({5, 0, 0x01, 0x04, 1, 0, 0, 0, 0, 0}), [&](CArchive& ar) { p.Serialize(ar); });
  } catch (const CFileException& e) {
    thrown = true;
    EXPECT_EQ(e.m_cause, CFileException::generic);
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(p.GetName(), PACKET_EXECUTEFILE);
  EXPECT_EQ(BodyOf(p), before);

  thrown = false;
  try {
    // The head announces four body bytes but three follow. The length is allowed, so this time the
    // read itself fails, and with an archive exception instead of a file exception.
    qeltest::Load(Bytes({5, 0, 4, 0, 1, 0, 0, 0, 0, 0, 1, 2, 3}), [&](CArchive& ar) { p.Serialize(ar); });
  } catch (const CArchiveException& e) {
    thrown = true;
    EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
  }
  EXPECT_TRUE(thrown);
  // Three bytes did arrive before the failure, yet the old body must stand: a load may replace it
  // only once the new one is complete.
  EXPECT_EQ(BodyOf(p), before);

  // 1024 is the largest body.
  std::vector<BYTE> full = Bytes({5, 0, 0x00, 0x04, 1, 0, 0, 0, 0, 0});
  full.resize(10 + 1024, 0x41);
  // The same object that refused two loads must still take a good one; 00 04 is 1024.
  qeltest::Load(full, [&](CArchive& ar) { p.Serialize(ar); });
  EXPECT_EQ(p.GetLength(), 1024);
}

TEST(PacketTest, EveryBuilderBody) {
  const CDirItem d = SmallItem();
  const std::vector<BYTE> D = SmallItemBytes();
  struct Case {
    const char* what;
    std::function<int(CPacket&)> build;
    // Kinds and flags are written as plain numbers, not enumerators, so renumbering an enumerator,
    // which would change the wire form, fails here.
    DWORD kind, flag;
    LONG id;
    // Strings end in a zero byte, which even an empty string has, and numbers go low byte first.
    // The order need not be that of the arguments: "ask dir" takes its number first but stores it
    // after the path. The acknowledgements with code 0 and a message drop both, "verify ack 0"
    // keeping just the user; a non-zero code with a null message still writes the message's single
    // zero.
    std::vector<BYTE> body;
  } cases[] = {
      {"ask drive", [](CPacket& p) { return p.MakeAskDrivePacket(0x01020304, "x"); }, 0, 1, 0,
       Bytes({4, 3, 2, 1, 0x78, 0})},
      {"ask dir", [](CPacket& p) { return p.MakeAskDirPacket(0x0A0B0C0D, "/d", "p", ""); }, 1, 1, 0,
       Bytes({0x2F, 0x64, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0x70, 0, 0})},
      {"drive list", [](CPacket& p) { return p.MakeDrivePacketInit(5, "t", 3); }, 4, 0, 3,
       Bytes({0x74, 0, 5, 0, 0, 0})},
      {"dir list", [](CPacket& p) { return p.MakeDirPacketInit(6, 2); }, 5, 0, 2, Bytes({6, 0, 0, 0})},
      {"change dir failed", [](CPacket& p) { return p.MakeChangeDirFailedPacket("/x", 1); }, 6, 1, 0,
       Bytes({0x2F, 0x78, 0, 1, 0, 0, 0})},
      {"dir name", [](CPacket& p) { return p.MakeDirNamePacket(2, "a", "b", "", "c"); }, 7, 1, 0,
       Bytes({2, 0, 0, 0, 0x61, 0, 0x62, 0, 0, 0x63, 0})},
      {"dir name ack 0", [](CPacket& p) { return p.MakeDirNameAckPacket(0, "m"); }, 8, 1, 0, {}},
      {"dir name ack no message", [](CPacket& p) { return p.MakeDirNameAckPacket(2, nullptr); }, 8, 1, 0,
       Bytes({2, 0, 0, 0, 0})},
      {"dir name ack", [](CPacket& p) { return p.MakeDirNameAckPacket(2, "m"); }, 8, 1, 0,
       Bytes({2, 0, 0, 0, 0x6D, 0})},
      {"ask file state", [&](CPacket& p) { return p.MakeAskFileStatePacket(d, "t", -1); }, 9, 1, 0,
       Join({D, Bytes({0x74, 0, 0xFF, 0xFF, 0xFF, 0xFF})})},
      {"file state", [&](CPacket& p) { return p.MakeFileStatePacketInit(d); }, 10, 1, 0, D},
      {"mkdir", [&](CPacket& p) { return p.MakeMkDirPacket(d, 1, 2); }, 11, 1, 0,
       Join({D, Bytes({1, 0, 0, 0, 2, 0, 0, 0})})},
      {"mkdir ack text", [](CPacket& p) { return p.MakeMkDirAckPacket(2, "e"); }, 12, 1, 0,
       Bytes({2, 0, 0, 0, 0x65, 0})},
      {"mkdir ack item", [&](CPacket& p) { return p.MakeMkDirAckPacket(0, d, 7); }, 12, 1, 0,
       Join({Bytes({0, 0, 0, 0}), D, Bytes({7, 0, 0, 0})})},
      {"file get", [](CPacket& p) { return p.MakeFileGetPacketInit(9); }, 13, 0, 9, {}},
      {"file get ack 0", [](CPacket& p) { return p.MakeFileGetAckPacket(0, "m"); }, 14, 1, 0, {}},
      {"file get ack no message", [](CPacket& p) { return p.MakeFileGetAckPacket(6, nullptr); }, 14, 1, 0,
       Bytes({6, 0, 0, 0, 0})},
      {"cancel", [](CPacket& p) { return p.MakeCancelPacket(1); }, 15, 1, 0, Bytes({1, 0, 0, 0})},
      {"ask detail", [](CPacket& p) { return p.MakeRequestFileDetailPacket("a", "bc"); }, 17, 1, 0,
       Bytes({0x61, 0, 0x62, 0x63, 0})},
      {"detail", [](CPacket& p) { return p.MakeFileDetailPacketInit("d", 4); }, 18, 1, 4, Bytes({0x64, 0})},
      {"request file", [&](CPacket& p) { return p.MakeRequestFilePacket(d, "s"); }, 19, 1, 0,
       Join({D, Bytes({0x73, 0})})},
      {"file error 0", [](CPacket& p) { return p.MakeFileErrorPacket(0, "w"); }, 21, 1, 0, {}},
      {"file error no message", [](CPacket& p) { return p.MakeFileErrorPacket(11, nullptr); }, 21, 1, 0,
       Bytes({0x0B, 0, 0, 0, 0})},
      {"file error", [](CPacket& p) { return p.MakeFileErrorPacket(11, "w"); }, 21, 1, 0,
       Bytes({0x0B, 0, 0, 0, 0x77, 0})},
      {"file range", [&](CPacket& p) { return p.MakeFileRangePacket(d, 0x0102, 0x03040506); }, 22, 1, 0,
       Join({D, Bytes({2, 1, 6, 5, 4, 3})})},
      {"progress", [](CPacket& p) { return p.MakeProgressPacket(50); }, 23, 1, 0, Bytes({0x32, 0})},
      {"delete", [](CPacket& p) { return p.MakeDeleteFilePacket("/f", 8); }, 24, 1, 0,
       Bytes({0x2F, 0x66, 0, 8, 0, 0, 0})},
      {"rename", [](CPacket& p) { return p.MakeRenameFilePacket("a", "b", "c"); }, 25, 1, 0,
       Bytes({0x61, 0, 0x62, 0, 0x63, 0})},
      {"execute", [](CPacket& p) { return p.MakeExecuteFilePacket("/r"); }, 26, 1, 0, Bytes({0x2F, 0x72, 0})},
      {"verify user", [](CPacket& p) { return p.MakeVerifyUserPacket("u", "p"); }, 27, 1, 0,
       Bytes({0x75, 0, 0x70, 0})},
      {"verify ack 0", [](CPacket& p) { return p.MakeVerifyUserAckPacket("u", 0, "m"); }, 28, 1, 0,
       Bytes({0x75, 0})},
      {"verify ack no message", [](CPacket& p) { return p.MakeVerifyUserAckPacket("u", 4, nullptr); }, 28, 1,
       0, Bytes({0x75, 0, 4, 0, 0, 0, 0})},
      {"verify ack", [](CPacket& p) { return p.MakeVerifyUserAckPacket("u", 4, "no"); }, 28, 1, 0,
       Bytes({0x75, 0, 4, 0, 0, 0, 0x6E, 0x6F, 0})},
  };
  CPacket p;  // one packet for all: each builder must start a fresh body
  for (const Case& c : cases) {
    // Leaves an odd id, the flag PACKET_MORE and 600 counted bytes behind, so a builder that fails
    // to set one of them, or appends to the old body, is caught by the checks below.
    p.Init(PACKET_FILEGET, 77, 0, PACKET_MORE);
    p.AddBufLength(600);
    EXPECT_EQ(c.build(p), 1) << c.what;
    EXPECT_EQ(p.GetName(), c.kind) << c.what;
    EXPECT_EQ(p.GetFlag(), c.flag) << c.what;
    EXPECT_EQ(p.GetID(), c.id) << c.what;
    EXPECT_EQ(BodyOf(p), c.body) << c.what;
  }
}

TEST(PacketTest, AddersRefuseWhatDoesNotFit) {
  CPacket p;
  p.Init(PACKET_FILEDETAIL, 0, 0, PACKET_LAST);
  // Adders work whole or not at all: a refused string leaves the length at 0 and is not cut to
  // fit.
  EXPECT_EQ(p.AddString(std::string(1024, 'x').c_str()), 0);  // 1025 with its zero
  EXPECT_EQ(p.GetLength(), 0);
  EXPECT_EQ(p.AddString(std::string(1023, 'x').c_str()), 1);
  EXPECT_EQ(p.GetLength(), 1024);
  EXPECT_EQ(p.GetBufLeft(), 0);
  // Even an empty string needs one byte for its zero, and the body is full.
  EXPECT_EQ(p.AddString(""), 0);
  EXPECT_EQ(p.AddLong(1), 0);
  EXPECT_EQ(p.AddBufLength(1), 0);
  EXPECT_EQ(p.GetLength(), 1024);

  // The third argument of Init is the length the body starts with. From 1021 the first word ends
  // at 1023; the second would end at 1025 and is refused.
  p.Init(PACKET_FILEDETAIL, 0, 1021, PACKET_LAST);
  EXPECT_EQ(p.AddWord(7), 1);
  EXPECT_EQ(p.AddWord(7), 0);

  // Linux paths reach 4096 bytes: a builder reports the path that cannot go.
  const std::string longPath = "/" + std::string(2000, 'p');
  // The path takes 2002 bytes with its zero, so it could not go even into an empty body.
  EXPECT_EQ(p.MakeExecuteFilePacket(longPath.c_str()), 0);
  // The number after the path would fit by itself; the builder must still report 0, or a delete
  // request without its path could be sent.
  EXPECT_EQ(p.MakeDeleteFilePacket(longPath.c_str(), 1), 0);
  CDirItem big;
  big.m_strName = longPath.c_str();
  EXPECT_EQ(p.MakeFileStatePacketInit(big), 0);
  EXPECT_EQ(p.GetLength(), 0);  // the descriptor went in not at all
}

TEST(PacketTest, DriveItemsFitAsThePartSays) {
  CDriveItem drive;
  drive.m_cLetter = 'C';
  drive.m_dwItemType = 10;
  drive.m_strName = "数据";  // GBK CA FD BE DD
  CPacket p;
  ASSERT_EQ(p.MakeDrivePacketInit(1, "", 0), 1);
  ASSERT_EQ(p.AddDriveItem(drive), 1);
  // The leading zero is the empty string given to MakeDrivePacketInit, followed by its number 1.
  // The item itself is one letter byte, a 32-bit type and the name, so its fixed part is five
  // bytes.
  EXPECT_EQ(BodyOf(p), Bytes({0, 1, 0, 0, 0, 0x43, 10, 0, 0, 0, 0xCA, 0xFD, 0xBE, 0xDD, 0}));

  // At 1019 bytes the fixed part would reach 1024: refused even with no name.
  CDriveItem bare;
  p.Init(PACKET_DRIVE, 0, 1019, PACKET_MORE);
  EXPECT_EQ(p.AddDriveItem(bare), 0);
  p.Init(PACKET_DRIVE, 0, 1018, PACKET_MORE);
  EXPECT_EQ(p.AddDriveItem(bare), 1);  // 5 + 1: exactly 1024
  p.Init(PACKET_DRIVE, 0, 1015, PACKET_MORE);
  EXPECT_EQ(p.AddDriveItem(drive), 0);  // 5 + 5 bytes would end at 1025
  // The five fixed bytes would have fitted, to 1020. The length shows that none of them stay
  // behind when the name is refused.
  EXPECT_EQ(p.GetLength(), 1015);
  p.Init(PACKET_DRIVE, 0, 1014, PACKET_MORE);
  // 1014 + 5 fixed bytes + 4 name bytes + 1 zero = 1024. The room is reckoned in GBK bytes, not in
  // characters.
  EXPECT_EQ(p.AddDriveItem(drive), 1);
  EXPECT_EQ(p.GetLength(), 1024);
}

TEST(PacketTest, ListingSplitsExactlyWhereAddDirItemRefuses) {
  // Items of 38 bytes after a 4-byte handle: 26 fit (992 bytes), the 27th
  // would reach 1030.
  CPacket p;
  p.MakeDirPacketInit(9, 0);
  CDirItem item = SmallItem();
  // Name and alias take five bytes each with their zeros, and the rest of an item is 28 bytes: 5 +
  // 5 + 28 = 38.
  item.m_strName = "n000";
  item.m_strAlias = "n000";
  for (int i = 0; i < 26; ++i) ASSERT_EQ(p.AddDirItem(item), 1) << i;
  EXPECT_EQ(p.GetLength(), 992);
  EXPECT_EQ(p.AddDirItem(item), 0);
  EXPECT_EQ(p.GetLength(), 992);
  CDirItem exact = SmallItem();  // 32 bytes: would make exactly 1024
  // Directory items follow a stricter rule than strings and drive items: the body must stay below
  // 1024. A sender that reckons the room itself instead of asking AddDirItem would split the
  // listing elsewhere.
  EXPECT_EQ(p.AddDirItem(exact), 0);
  exact.m_strAlias = "";  // 31 bytes: 1023
  EXPECT_EQ(p.AddDirItem(exact), 1);
  EXPECT_EQ(p.GetLength(), 1023);

  // The series, built the file service's way, and read back.
  std::vector<CDirItem> items(60);
  for (int i = 0; i < 60; ++i) {
    char name[16];
    snprintf(name, sizeof name, "n%03d", i);
    items[i] = SmallItem();
    items[i].m_strName = name;
    items[i].m_strAlias = name;
    // Sizes from item 1 on lie above 32 bits (1 << 33 is 8589934592), so losing the upper half of
    // the size would show.
    items[i].m_nSize = static_cast<ULONGLONG>(i) << 33;
  }
  std::vector<BYTE> wire;
  LONG next = 0;
  // Numbers the packets from 0; because of the increment, `next` is also the count of packets
  // begun.
  p.MakeDirPacketInit(9, next++);
  for (const CDirItem& it : items) {
    // A refusal means the packet is full and unchanged. It goes out still flagged PACKET_MORE, and
    // the refused item must be added again to the next packet or it would be missing from the
    // listing.
    if (!p.AddDirItem(it)) {
      qeltest::Append(wire, Wire(p));
      p.MakeDirPacketInit(9, next++);
      ASSERT_EQ(p.AddDirItem(it), 1);
    }
  }
  // Turns the flag of the open packet into PACKET_LAST, by which a receiver knows the series is
  // over; it has to come before the packet is stored.
  p.EndPacket();
  qeltest::Append(wire, Wire(p));
  ASSERT_EQ(next, 3);  // 26 + 26 + 8

  std::vector<CDirItem> back;
  qeltest::Load(wire, [&](CArchive& ar) {
    for (LONG id = 0; id < next; ++id) {
      CPacket in;
      in.Serialize(ar);
      EXPECT_EQ(in.GetName(), PACKET_DIR);
      EXPECT_EQ(in.GetID(), id);
      EXPECT_EQ(in.GetFlag(), id == next - 1 ? PACKET_LAST : PACKET_MORE);
      in.InitIterator();
      LONG handle = 0;
      // The handle occupies the first four bytes, so it must be read before the items. An ASSERT
      // in here leaves just the lambda; the count check after it still runs.
      ASSERT_EQ(in.GetLong(handle), 1);
      EXPECT_EQ(handle, 9);
      for (CDirItem got; in.GetDirItem(got);) back.push_back(got);
    }
  });
  // Must stop the test on a mismatch, since the loop below indexes `back` by the positions of
  // `items`.
  ASSERT_EQ(back.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(back[i].m_strName, items[i].m_strName);
    EXPECT_EQ(back[i].m_nSize, items[i].m_nSize);
    EXPECT_EQ(back[i].m_time.dwHighDateTime, 4u);
  }
}

TEST(PacketTest, ReadersStopAtTheEndOfTheBody) {
  CPacket p;
  p.Init(PACKET_FILESTATE, 0, 0, PACKET_LAST);
  // Fills the buffer with a whole item. Init does not clear those bytes, so calling it again with
  // a smaller start length gives a body cut at that point.
  p.AddDirItem(SmallItem());
  // Cut after the alias: name and alias only.
  p.Init(PACKET_FILESTATE, 0, 4, PACKET_LAST);
  CDirItem got;
  // Marker values: a field the body does not reach must keep what the caller had in it.
  got.m_dwItemType = 99;
  got.m_nSize = 5;
  // A partly read item still counts as read; 0 comes only when nothing is left at the start of the
  // call.
  EXPECT_EQ(p.GetDirItem(got), 1);
  EXPECT_EQ(got.m_strName, "a");
  EXPECT_EQ(got.m_strAlias, "b");
  EXPECT_EQ(got.m_dwItemType, 99u);
  EXPECT_EQ(got.m_nSize, 5u);
  EXPECT_EQ(p.GetDirItem(got), 0);

  // Cut inside the size: the type is taken, the straddling size is not.
  p.Init(PACKET_FILESTATE, 0, 12, PACKET_LAST);
  got = CDirItem();
  got.m_nSize = 5;
  EXPECT_EQ(p.GetDirItem(got), 1);
  EXPECT_EQ(got.m_dwItemType, 1u);
  EXPECT_EQ(got.m_nSize, 5u);
  // The four bytes of the cut size are used up although no value came from them. Otherwise the
  // next call would take them for the start of another item.
  EXPECT_EQ(p.GetUnDealedSize(), 0);
  EXPECT_EQ(p.GetDirItem(got), 0);

  // A string the sender did not end stops with the body; so does a 16-bit
  // value with one byte left.
  p.Init(PACKET_FILEDETAIL, 0, 0, PACKET_LAST);
  BYTE* at = p.GetBufReadStart();
  // The 'x' lies just behind the two counted bytes: a reader that went by a terminating zero and
  // not by the length would return more than "hi".
  at[0] = 'h', at[1] = 'i', at[2] = 'x';
  p.AddBufLength(2);
  EXPECT_STREQ(p.GetString(), "hi");
  EXPECT_EQ(p.GetString(), nullptr);
  p.InitIterator();
  WORD w = 3;
  LONG l = 4;
  // Two bytes cannot make a 32-bit value, so the caller's 4 stays.
  EXPECT_EQ(p.GetLong(l), 0);
  EXPECT_EQ(l, 4);
  // The refused read has used up the rest of the body, so the position must go back to the start
  // before the word can be read.
  p.InitIterator();
  EXPECT_EQ(p.GetWord(w), 1);
  // 'h' is 0x68 and comes first, so it is the low byte.
  EXPECT_EQ(w, 0x6968);
  EXPECT_EQ(p.GetWord(w), 0);

  CDriveItem drive;
  p.Init(PACKET_DRIVE, 0, 0, PACKET_MORE);
  drive.m_cLetter = 'E';
  drive.m_dwItemType = 11;
  drive.m_strName = "cd";
  p.AddDriveItem(drive);
  p.Init(PACKET_DRIVE, 0, 3, PACKET_MORE);  // letter and half the type
  CDriveItem back;
  EXPECT_EQ(p.GetDriveItem(back), 1);
  EXPECT_EQ(back.m_cLetter, 'E');
  // Two of the four type bytes are there and would already spell 11; the type must stay 0 because
  // it is taken whole or not at all.
  EXPECT_EQ(back.m_dwItemType, 0u);
  EXPECT_EQ(back.m_strName, "");
  EXPECT_EQ(p.GetDriveItem(back), 0);
}

TEST(PacketTest, HostileBodiesThroughEveryReaderStayInside) {
  // Random head and body bytes, every cut of them, every reader until it
  // reports the end; AddressSanitizer watches the body's edges.
  const unsigned seed = std::random_device{}();
  // The seed differs on each run. To repeat a failure, put the printed number in place of the
  // random one.
  std::printf("packet hostile-body seed %u\n", seed);
  std::mt19937 random(seed);
  for (int round = 0; round < 200; ++round) {
    // Gives 0 to 1024, so both the empty and the full body can occur.
    const int length = static_cast<int>(random() % 1025);
    std::vector<BYTE> wire = Bytes({5, 0, static_cast<BYTE>(length), static_cast<BYTE>(length >> 8), 0, 0, 0,
                                    0, 0, 0});
    // At least a quarter of the bytes are zero, so strings end often and the readers get past the
    // names to the numbers behind them.
    for (int i = 0; i < length; ++i) wire.push_back(static_cast<BYTE>(random() % 4 == 0 ? 0 : random()));
    CPacket p;
    qeltest::Load(wire, [&](CArchive& ar) { p.Serialize(ar); });
    ASSERT_EQ(p.GetLength(), length) << "seed " << seed;
    for (int reader = 0; reader < 5; ++reader) {
      p.InitIterator();
      CDirItem item;
      CDriveItem drive;
      CString text;
      LONG l;
      WORD w;
      // Each successful read has to use at least one byte, so 1024 reads exhaust the largest body
      // and one more reports the end. The bound turns a reader that stands still into a failed
      // check below instead of an endless loop.
      for (int steps = 0; steps <= 1024; ++steps) {
        int more = 0;
        switch (reader) {
          case 0: more = p.GetDirItem(item); break;
          case 1: more = p.GetDriveItem(drive); break;
          case 2: more = p.GetString(text); break;
          case 3: more = p.GetLong(l); break;
          default: more = p.GetWord(w); break;
        }
        ASSERT_LE(p.GetUnDealedSize(), length);
        ASSERT_GE(p.GetUnDealedSize(), 0) << "seed " << seed;
        if (!more) break;
      }
      // The end must leave nothing over, even when the last bytes are too few for a value: with
      // five bytes GetLong succeeds once, then refuses and uses up the fifth.
      EXPECT_EQ(p.GetUnDealedSize(), 0) << "seed " << seed;
    }
  }
}

TEST(PacketTest, MsgLoopWithoutAnEventLoopAnswersZero) { EXPECT_EQ(MsgLoop(), 0); }
