// The one-shot functions: which the library exports, the whole-number rates
// of Access, a server that is down, and many threads at once.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/net/checkedmsg.h"
#include "clients/zor/zorclient.h"
#include "clients/zor/zortest.h"
#include "platform/debugout.h"

namespace {

// Maps a function name to its number of overloads, so that comparing two maps also catches a lost
// or added overload.
typedef std::map<std::string, int> NAME_COUNTS;

// The one-shot functions, as the calls' families list them; a name given
// twice has two overloads. Keys and properties have only nine.
const char* const ONE_SHOTS[] = {
    // logins and sessions
    "Login, Logout, Update, Call, Called, Expired, CountLogin, CountLoginID, GetLoginID, KillLogin, ListLogonUser, "
    "GetLoginAttribute, SetLoginAttribute, GetServerTime, CheckLoginID",
    // users and groups
    "CountUser, CountGroupUser, CountAllUser, AddUser, DeleteUser, ListUser, ListGroup, GetUserProperty, "
    "ListLogicGroup, SetUserPassword, SetUserGroup, AddGroup, DeleteGroup, GetAccountType, SynchronizeUser, "
    "SetSynchronizationInterval, GetDefaultUserByIP, CountAllUserByPattern, GetUsersByPattern, ExistUser, "
    "ExistUserGroup",
    // attributes and dictionaries
    "GetUserAttribute, GetUserAttributeByUserID, GetGroupAttribute, GetResourceAttribute, GetOperateAttribute, "
    "GetServerAttribute, GetUserExtAttribute, SetUserExtAttribute, SetUserAttribute, SetUserAttributeByUserID, "
    "SetGroupAttribute, SetResourceAttribute, ListAttribute, ListStandardAttribute, ListExtendedAttribute, GetDict, "
    "SetDict, AddDict, DeleteDict",
    // resources
    "CountResourceID, CountResourceID, GetResourceID, GetResourceID, GetRootResourceID, GetChildResourceID, "
    "GetParentResourceID, GetParentResourceName, AddResource, SetResourceGroup, GetResourceGroup, DeleteResource, "
    "GetTopResource, ExistResource",
    // rights and authentication
    "Authenticate, Authenticate, AuthenticateByUser, GetRightAttribute, SetRightAttribute, ListResourceUser, "
    "ListUserResource, GetResourceRight, AddResourceRight, DeleteResourceRight, DeleteResourceRightForcibly, "
    "SetResourceRight, ModifyResourceRight, ListResourceRight, ExistResourceRight",
    // keys and properties
    "OpenKey, OpenRelativeKey, CloseKey, ListKeys, AddKey, DeleteRelativeKey, DeleteKey, RenameKey, ListProperties",
    // statistics
    "GetUserStat, GetUserStatByUserID, GetResourceStat, GetUserResourceStat, GetUserResourceStatByUserID, "
    "GetUserStatByDateRange, GetResourceStatByDateRange, GetUserResourceStatByDateRange, GetStatDateRange, "
    "BeginStat, EndStat, GetStatResults, ExistUserStat, ExistResourceStat, ExistUserResourceStat, DeleteUserStat, "
    "DeleteResourceStat, DeleteUserResourceStat, GetUserStatAttribute, SetUserStatAttribute, "
    "GetResourceStatAttribute, SetResourceStatAttribute, GetUserResourceStatAttribute, SetUserResourceStatAttribute",
    // charging and logs
    "Access, AccessEx, Charge, GetUserResourceCharge, GetUserResourceChargeByUser, AddLog, GetLogAttribute, "
    "GetLogDateRange",
    // searches and schedules
    "CountSchedule, ListSchedule, GetSchedule, InsertSchedule, DeleteSchedule, StartSchedule, StopSchedule, "
    "BeginSearch, EndSearch, SearchFirst, SearchLast, SearchPrev, SearchNext, RefreshSearch, GetSearchResults",
};

// Splits the lists at commas and strips the leading blanks. The string pieces of a family are
// joined by the compiler, so each piece but the last must end in ", " or two names fuse into one.
// The last must not: a name of blanks alone would make substr throw.
NAME_COUNTS ExpectedOneShots() {
  NAME_COUNTS names;
  for (const char* list : ONE_SHOTS) {
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) names[name.substr(name.find_first_not_of(' '))]++;
  }
  return names;
}

// The free functions that the loaded library file defines and exports with
// a one-shot head (address text, port), read from its dynamic symbol table.
NAME_COUNTS ExportedOneShots() {
  // Each early return gives an empty map, which cannot equal the expected one, so an unreadable
  // library fails the test instead of passing unnoticed.
  NAME_COUNTS names;
  Dl_info info;
  // The address of ZorPool serves to find the file it was loaded from; the functions are then read
  // from that file, not from the headers.
  if (dladdr(reinterpret_cast<void*>(&ZorPool), &info) == 0 || info.dli_fname == nullptr) return names;
  std::ifstream file(info.dli_fname, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The size is tested first because the header fields are read straight from the image. The
  // 64-bit class matters since the Elf64 structures below fit no other layout.
  if (image.size() < sizeof(Elf64_Ehdr) || image.compare(0, 4, ELFMAG) != 0 || image[EI_CLASS] != ELFCLASS64)
    return names;
  const char* base = image.data();
  const Elf64_Ehdr* header = reinterpret_cast<const Elf64_Ehdr*>(base);
  // The section table must lie wholly inside the image before it is indexed.
  if (header->e_shoff + (size_t)header->e_shnum * sizeof(Elf64_Shdr) > image.size()) return names;
  const Elf64_Shdr* sections = reinterpret_cast<const Elf64_Shdr*>(base + header->e_shoff);
  // The parameter list as the demangler spells it for a const std::string& followed by an unsigned
  // short. It has no closing bracket, so functions with further parameters match as well.
  const std::string head = "(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, "
                           "unsigned short";
  for (int s = 0; s < header->e_shnum; ++s) {
    // For a dynamic symbol table, sh_link is the index of the section that holds its names.
    if (sections[s].sh_type != SHT_DYNSYM || sections[s].sh_link >= header->e_shnum) continue;
    const Elf64_Shdr& strings = sections[sections[s].sh_link];
    const Elf64_Sym* symbols = reinterpret_cast<const Elf64_Sym*>(base + sections[s].sh_offset);
    size_t count = sections[s].sh_size / sizeof(Elf64_Sym);
    for (size_t i = 0; i < count; ++i) {
      const Elf64_Sym& symbol = symbols[i];
      int bind = ELF64_ST_BIND(symbol.st_info);
      // Keeps functions that the library defines and others can link to. An undefined section
      // index marks an import, and local symbols are not exported.
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF ||
          (bind != STB_GLOBAL && bind != STB_WEAK))
        continue;
      int status = 0;
      // The demangler allocates the text with malloc, so it is copied and released with free. It
      // returns null for a name that is not a mangled C++ one, such as a plain C function.
      char* demangled = abi::__cxa_demangle(base + strings.sh_offset + symbol.st_name, nullptr, nullptr, &status);
      if (demangled == nullptr) continue;
      std::string text = demangled;
      free(demangled);
      size_t open = text.find('(');
      if (open == std::string::npos || text.compare(open, head.size(), head) != 0) continue;
      std::string name = text.substr(0, open);
      // Leaves out members, names in a namespace and templates. A constructor taking an address
      // and a port has the same parameter head, but its name contains "::".
      if (name.find_first_of(": <") == std::string::npos) names[name]++;
    }
  }
  return names;
}

TEST_F(ZorTest, OneShotsExportedAreTheListedOnes) {
  NAME_COUNTS expected = ExpectedOneShots();
  int total = 0;
  for (const auto& n : expected) total += n.second;
  // Checks the list itself before it is used as the reference. The three names with two overloads,
  // CountResourceID, GetResourceID and Authenticate, account for the difference between 140 and
  // 137.
  ASSERT_EQ(total, 140);
  ASSERT_EQ(expected.size(), 137u);
  // Equality works both ways: an exported function that is not listed fails, and so does a listed
  // one that is not exported.
  EXPECT_EQ(ExportedOneShots(), expected);
}

TEST_F(ZorTest, OneShotAccessSendsWholeRates) {
  // The rates go in as whole numbers and are sent as doubles with six decimals, so 2 arrives as
  // "2.000000", while the counts beside them stay integers such as "-8".
  Answer("access", "", "1.25");
  EXPECT_EQ(::Access("", Port(), "l1", "r2", 7, 2, -8, 3, 9, 4, 0.5), 1.25);
  std::vector<CCheckedMsg> requests = m_peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::map<std::string, std::string> expected = {
      {"command", "access"},   {"object", ""},          {"login_id", "l1"},     {"rid", "r2"},
      {"browse", "7"},         {"browse_k", "2.000000"}, {"download", "-8"},    {"download_k", "3.000000"},
      {"upload", "9"},         {"upload_k", "4.000000"}, {"discount", "0.500000"}};
  EXPECT_EQ(requests[0].Pairs(), expected);
  EXPECT_EQ(::Access("127.0.0.1", FreePort(), "l1", "r2", 7, 2, -8, 3, 9, 4, 0.5), 0.0);
}

// Guards the lines because the sink may be called from a thread other than the test's.
std::mutex g_debugLock;
std::vector<std::string> g_debugLines;
void CatchDebugLine(void*, const char* text) {
  std::lock_guard<std::mutex> hold(g_debugLock);
  g_debugLines.push_back(text);
}

// A one-shot call has no client to ask afterwards: its failure shows only
// in its result, and nothing about it goes to the debug output either.
TEST_F(ZorTest, OneShotToADownServerGivesOnlyItsFailureValue) {
  unsigned short port = FreePort();
  // The earlier sink is kept and put back before the lines are examined. The checks in between are
  // EXPECTs, which do not leave the test, so a failed one cannot skip that step.
  DEBUG_OUTPUT_SINK before = SetDebugOutputSink(CatchDebugLine, nullptr);
  EXPECT_EQ(::Login("", port, "u", "p", "i"), "");
  EXPECT_FALSE(::Logout("", port, "l"));
  // The failure value belongs to the function: this count gives -1, while CountAllUser gives 0.
  EXPECT_EQ(::CountAllUserByPattern("", port, "l", "g", "u"), -1);
  EXPECT_EQ(::CountAllUser("", port, "l"), 0);
  EXPECT_EQ(::Charge("", port, "l", "u", 1.5), 0.0);
  EXPECT_EQ(::GetDict("", port, "l", "c", "t", "k"), "");
  SetDebugOutputSink(before, nullptr);
  std::lock_guard<std::mutex> hold(g_debugLock);
  // Other debug lines are allowed; what must not appear is the text of the connection error.
  for (const std::string& line : g_debugLines)
    EXPECT_EQ(line.find(GBK_NO_CONNECTION), std::string::npos) << line;
}

TEST_F(ZorTest, HundredThreadsOfOneShotsEachGetTheirOwnAnswer) {
  const int THREADS = 100;
  const int CALLS = 20;
  m_peer.SetHandler("get", "login_id", [](const CCheckedMsg& request, CCheckedMsg& reply) {
    reply.SetValue("result", request.GetValue("uid") + "/" + request.GetValue("login_id"));
  });
  std::atomic<int> wrong{0};
  // Holds every thread until the hundredth has arrived, so that the calls really overlap.
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  unsigned short port = Port();
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      std::string uid = "t" + std::to_string(t);
      start.arrive_and_wait();
      for (int i = 0; i < CALLS; ++i)
        if (::GetLoginID(t % 2 == 0 ? "" : "127.0.0.1", port, std::to_string(i), uid) != uid + "/" + std::to_string(i))
          wrong.fetch_add(1);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // 100 threads with 20 calls each make 2000 requests: none lost and none sent twice.
  EXPECT_EQ(m_peer.Requests().size(), (size_t)(THREADS * CALLS));
  // Every connection was accepted before its first reply: the count is final.
  EXPECT_LE(m_peer.Accepts(), THREADS);
  EXPECT_GE(m_peer.Accepts(), 1);
}

}  // namespace
