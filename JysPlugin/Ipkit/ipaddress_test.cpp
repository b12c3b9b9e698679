// Ipkit's address checks with an injected interface 192.168.1.10/24: the
// client address read strictly, the list side with "*" parts and ranges,
// and the cached interface and adapter texts.
#include "JysPlugin/Ipkit/ipaddress.h"

#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/module.h"

namespace {

class IpAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetIpInterfaceSource([this](std::vector<IP_INTERFACE>& out) {
      ++m_asked;
      out = m_faces;
      return true;
    });
  }
  void TearDown() override {
    SetIpInterfaceSource(nullptr);
    SetIpAdapterSource(nullptr);
  }
  std::vector<IP_INTERFACE> m_faces{{"192.168.1.10", "255.255.255.0", true}};
  int m_asked = 0;
};

// Rows marked "changed" differ from reading the client's text leniently:
// "*" parts, parts above 255 and missing parts on the client side pass nothing.
TEST_F(IpAddressTest, MachineAndListChecks) {
  const std::string huge(300, '1');
  struct Row {
    const char* what;  // zone, local, list, listex
    const char* list;
    const char* address;
    int expected;
  } rows[] = {
      {"zone", "", "192.168.1.200", 1},
      {"zone", "", "192.168.1.*", 0},  // changed
      {"zone", "", "192.168.2.1", 0},
      {"zone", "", "192.168.*.1", 0},
      {"zone", "", "127.0.0.1", 1},
      {"zone", "", "127.0.0.2", 0},
      {"zone", "", " 192.168.1.1", 0},  // changed: blanks are not skipped
      {"local", "", "192.168.1.10", 1},
      {"local", "", "192.168.1.11", 0},
      {"local", "", "192.168.1.266", 0},  // changed
      {"local", "", "192.168.1.010", 1},
      {"local", "", "192.168.1.0010", 0},
      {"local", "", "127.0.0.1", 1},
      {"zone", "", "*.*.1.1", 0},
      {"zone", "", "10.0.1", 0},
      {"zone", "", "999.1.1.1", 0},
      {"zone", "", "192.168.1.10.", 0},
      {"zone", "", huge.c_str(), 0},
      {"list", "10.0.0.1,10.0.1.*", "10.0.1.77", 1},
      {"list", "10.0.0.1,10.0.1.*", "10.0.2.77", 0},
      {"list", "10.0.0.1-10.0.0.9", "10.0.0.5", 0},  // a range is read as its first address
      {"list", "10.0.0.1-10.0.0.9", "10.0.0.1", 1},
      {"list", "10.0.0.1", "10.0.*.1", 0},  // changed: "*" only on the list side
      {"list", "", "10.0.0.1", 0},
      {"listex", "10.0.0.1-10.0.0.9", "10.0.0.5", 1},
      {"listex", "10.0.0.1-10.0.0.9", "10.0.0.10", 0},
      {"listex", "10.0.*.*", "10.0.3.4", 1},
      {"listex", "10.0.*.*", "10.1.3.4", 0},
      {"listex", "10.0.*.5", "10.0.7.5", 1},
      {"listex", "10.0.*.5", "10.0.7.6", 0},
      {"listex", "192.168.1.*-192.168.1.9", "192.168.1.5", 1},
      {"listex", "192.168.1.*-192.168.1.9", "192.168.1.0", 1},
      {"listex", "192.168.1.*-192.168.1.9", "192.168.1.200", 0},  // changed: .0 to .9
      {"listex", "10.0.0.5-10.0.1.3", "10.0.0.200", 1},            // changed: one 32-bit range
      {"listex", "10.0.0.5-10.0.1.3", "10.0.1.4", 0},
      {"listex", "10.0.0.5-10.0.1.3", "10.0.0.4", 0},
      {"listex", "10.0.0.1-10.0.0.*", "10.0.0.255", 1},
      {"listex", "10.0.0.1-", "10.0.0.1", 0},  // an unreadable piece is skipped
      {"listex", "junk,,10.0.0.1", "10.0.0.1", 1},
      {"listex", "10.0.0.1", "10.0.0.*", 0},  // changed
      {"listex", "10.0.0.300-10.0.0.1", "10.0.0.1", 0},
  };
  for (const Row& r : rows) {
    std::string what = r.what;
    int got = what == "zone"    ? CheckIPZoneRestrict(r.address)
              : what == "local" ? CheckVersionRestrict(r.address)
              : what == "list"  ? CheckIPAddrInList(r.list, r.address)
                                : CheckIPAddrInListEx(r.list, r.address);
    EXPECT_EQ(got, r.expected) << what << " [" << r.list << "] " << std::string(r.address).substr(0, 40);
  }
  EXPECT_EQ(m_asked, 1);  // the interface list is read once
}

TEST_F(IpAddressTest, NoInterfaceLeavesOnlyTheLoopbackText) {
  m_faces = {{"10.1.1.1", "255.0.0.0", false}};  // down: skipped
  EXPECT_EQ(CheckIPZoneRestrict("10.1.1.2"), 0);
  EXPECT_EQ(CheckIPZoneRestrict("127.0.0.1"), 1);
  EXPECT_EQ(CheckVersionRestrict("127.0.0.1"), 1);
  EXPECT_STREQ(GetLocalIPList(), "");
  EXPECT_EQ(m_asked, 2);  // an empty list is asked for again ("127.0.0.1" asks nothing)
  m_faces.push_back({"10.2.2.2", "255.255.0.0", true});
  EXPECT_EQ(CheckIPZoneRestrict("10.2.9.9"), 1);
}

TEST_F(IpAddressTest, SectionsAndRecords) {
  int l[4] = {7, 7, 7, 7}, h[4] = {7, 7, 7, 7};
  EXPECT_TRUE(GetIPSectionEx("1.2.3.4", &l[0], &l[1], &l[2], &l[3], &h[0], &h[1], &h[2], &h[3]));
  EXPECT_EQ(std::vector<int>(l, l + 4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<int>(h, h + 4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(GetIPSectionEx("1.2.3.4-", &l[0], &l[1], &l[2], &l[3], &h[0], &h[1], &h[2], &h[3]));
  EXPECT_TRUE(GetIPSectionEx("1.2.*.*-5.6.7.*", &l[0], &l[1], &l[2], &l[3], &h[0], &h[1], &h[2], &h[3]));
  EXPECT_EQ(std::vector<int>(l, l + 4), (std::vector<int>{1, 2, -1, -1}));
  EXPECT_EQ(std::vector<int>(h, h + 4), (std::vector<int>{5, 6, 7, -1}));
  const std::string huge = "1.2.3." + std::string(250, '4');
  EXPECT_FALSE(GetIPSectionEx(huge.c_str(), &l[0], &l[1], &l[2], &l[3], &h[0], &h[1], &h[2], &h[3]));
  IP_RANGE r;
  SetIPAddrValueEx(&r, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
  EXPECT_EQ(r.low[0], 1);
  EXPECT_EQ(r.high[3], 8);
  EXPECT_EQ(r.mask[3], 12);
  IP_RANGE entry, address;
  SetIPAddrValueEx(&entry, 10, 0, -1, 5, 10, 0, -1, 5, 0, 0, 0, 0);
  SetIPAddrValueEx(&address, 10, 0, 3, -1, 10, 0, 3, -1, 0, 0, 0, 0);
  EXPECT_TRUE(CmpIPAddrFuzzyEx(entry, address));  // one address: "*" on either side matches
  SetIPAddrValueEx(&entry, 10, 0, 0, 0, 10, 0, 0, 9, 0, 0, 0, 0);
  EXPECT_FALSE(CmpIPAddrFuzzyEx(entry, address));  // a range takes no "*" address
}

TEST_F(IpAddressTest, InterfaceTextBuiltOnce) {
  m_faces = {{"192.168.1.10", "255.255.255.0", true}, {"10.0.0.1", "255.0.0.0", true}};
  EXPECT_STREQ(GetLocalIPList(), "192.168.1.10,10.0.0.1");
  const char* first = GetLocalIPList();
  m_faces.clear();
  EXPECT_STREQ(GetLocalIPList(), "192.168.1.10,10.0.0.1");
  EXPECT_EQ(GetLocalIPList(), first);
  EXPECT_EQ(m_asked, 1);
  // Eleven interfaces: the first ten count.
  m_faces.clear();
  for (int i = 0; i < 11; ++i) m_faces.push_back({"100.100.100." + std::to_string(100 + i), "255.255.255.255", true});
  SetIpInterfaceSource([this](std::vector<IP_INTERFACE>& out) {
    out = m_faces;
    return true;
  });
  std::string text = GetLocalIPList();
  EXPECT_EQ(text.size(), 159u);
  EXPECT_EQ(text.substr(text.size() - 15), "100.100.100.109");
  EXPECT_EQ(CheckVersionRestrict("100.100.100.110"), 0);
}

TEST_F(IpAddressTest, AdapterTextListsEachAddressOnce) {
  int asked = 0;
  std::vector<std::array<uint8_t, 6>> adapters = {
      {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, {}, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, {0xFF, 0, 0, 0, 0, 1}};
  SetIpAdapterSource([&](std::vector<std::array<uint8_t, 6>>& out) {
    ++asked;
    out = adapters;
    return true;
  });
  EXPECT_STREQ(GetLocalMacAddr(), "00-1A-2B-3C-4D-5E,FF-00-00-00-00-01");
  EXPECT_STREQ(GetLocalMacAddr(), "00-1A-2B-3C-4D-5E,FF-00-00-00-00-01");
  EXPECT_EQ(asked, 1);
  // Twenty adapters: eleven fit the text.
  adapters.clear();
  for (uint8_t i = 1; i <= 20; ++i) adapters.push_back({2, 0, 0, 0, 0, i});
  SetIpAdapterSource([&](std::vector<std::array<uint8_t, 6>>& out) {
    out = adapters;
    return true;
  });
  std::string text = GetLocalMacAddr();
  EXPECT_EQ(text.size(), 11u * 17 + 10);
  EXPECT_EQ(text.substr(text.size() - 17), "02-00-00-00-00-0B");
  SetIpAdapterSource([](std::vector<std::array<uint8_t, 6>>&) { return false; });
  EXPECT_STREQ(GetLocalMacAddr(), "");
}

// The range list is process-wide: calls with different lists on many
// threads each test the list they were given.
TEST_F(IpAddressTest, ListChecksOnManyThreadsKeepTheirOwnList) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &wrong] {
      std::string list = "10.0." + std::to_string(t) + ".1-10.0." + std::to_string(t) + ".9";
      std::string inside = "10.0." + std::to_string(t) + ".5";
      std::string other = "10.0." + std::to_string((t + 1) % 8) + ".5";
      for (int i = 0; i < 300; ++i) {
        if (CheckIPAddrInListEx(list.c_str(), inside.c_str()) != 1) ++wrong;
        if (CheckIPAddrInListEx(list.c_str(), other.c_str()) != 0) ++wrong;
        if (CheckIPAddrInList(list.c_str(), inside.c_str()) != 0) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The system's own sources: loopback is an active interface of every machine.
TEST(IpSystemTest, LoopbackIsAnActiveInterface) {
  std::vector<IP_INTERFACE> faces;
  ASSERT_TRUE(SystemIpInterfaces(faces));
  bool loopback = false;
  for (const IP_INTERFACE& f : faces) loopback |= f.address == "127.0.0.1" && f.netmask == "255.0.0.0" && f.up;
  EXPECT_TRUE(loopback);
  EXPECT_EQ(CheckVersionRestrict("127.0.0.1"), 1);
  std::vector<std::array<uint8_t, 6>> adapters;
  EXPECT_TRUE(SystemIpAdapters(adapters));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The range-list log goes to libIpkit.dbg beside the library while it exists.
TEST(IpDebugLogTest, RangeListLinesWhileTheFileExists) {
  HMODULE lib = GetModuleHandle("libIpkit.so");
  ASSERT_NE(lib, nullptr);
  char path[4096];
  DWORD n = GetModuleFileName(lib, path, sizeof path);
  ASSERT_GT(n, 3u);
  std::string log = std::string(path, n - 3) + ".dbg";  // libIpkit.so -> libIpkit.dbg
  std::ofstream(log).close();
  EXPECT_EQ(CheckIPAddrInListEx("10.0.0.1-10.0.0.9,bad", "10.0.0.5"), 1);
  std::string text = ReadAll(log);
  unlink(log.c_str());
  // Other processes checking addresses meanwhile write into the same log,
  // so this call's lines are looked for in order, not side by side.
  auto inOrder = [&text](std::initializer_list<const char*> lines) {
    size_t at = 0;
    for (const char* line : lines) {
      at = text.find(line, at);
      if (at == std::string::npos) return false;
      at += strlen(line);
    }
    return true;
  };
  EXPECT_TRUE(inOrder({"iplist: 10.0.0.1-10.0.0.9,bad\n", "one Ipaddress :10.0.0.1-10.0.0.9\n"})) << text;
  EXPECT_TRUE(inOrder({"compare src :10.0.0.1-10.0.0.9\n", "compare dst :10.0.0.5-10.0.0.5\n"})) << text;
  EXPECT_EQ(CheckIPAddrInListEx("10.0.0.1", "10.0.0.1"), 1);
  EXPECT_NE(access(log.c_str(), F_OK), 0);  // no file, no log
}

}  // namespace
