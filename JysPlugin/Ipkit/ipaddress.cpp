// Ipkit's address checks: strict reading of the address under test, lenient
// reading of list entries, the cached interface list and address texts.
#include "JysPlugin/Ipkit/ipaddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "JysPlugin/common/debuglog.h"

namespace {

// Address and range texts are read in a working copy of this size.
constexpr size_t WORK_SIZE = 200;
// Tied to the size of g_ipText: an eleventh address could need 175 characters.
constexpr size_t MAX_INTERFACES = 10;
// Tied to the size of g_macText: a twelfth address would need 215 characters.
constexpr size_t MAX_ADAPTERS = 11;
constexpr long LOG_LIMIT = 0x80000;

CPluginDebugLog g_log;

std::mutex g_interfaceLock;  // the interface list, its text and its source
std::vector<IP_RANGE> g_interfaces;
// Empty means not built yet; GetLocalIPList() hands out this buffer itself.
char g_ipText[160];
IpInterfaceSource g_interfaceSource;

std::mutex g_adapterLock;  // the adapter text and its source
char g_macText[WORK_SIZE];
IpAdapterSource g_adapterSource;

std::mutex g_rangeLock;  // the range list of the last list read
std::vector<IP_RANGE> g_ranges;

// A list entry: four parts split at ".", each read like atoi; the last two
// may be exactly "*" (-1). False for fewer than four parts or a text longer
// than the working copy; parts read before that stay written.
bool ParseIPAddr(const char* text, int* parts) {
  size_t length = std::strlen(text);
  if (length >= WORK_SIZE) return false;
  char work[WORK_SIZE];
  std::memcpy(work, text, length + 1);
  char* dot1 = std::strchr(work, '.');
  if (!dot1) return false;
  *dot1 = '\0';
  // atoi takes what it can: "12x" gives 12, "x" or "*" gives 0, and "300" stays 300, as no range
  // is checked here.
  parts[0] = std::atoi(work);
  char* second = dot1 + 1;
  char* dot2 = std::strchr(second, '.');
  if (!dot2) return false;
  *dot2 = '\0';
  parts[1] = std::atoi(second);
  char* third = dot2 + 1;
  char* dot3 = std::strchr(third, '.');
  if (!dot3) return false;
  *dot3 = '\0';
  parts[2] = std::strcmp(third, "*") == 0 ? -1 : std::atoi(third);
  const char* rest = dot3 + 1;
  // The rest is not split again, so "1.2.3.4.5" is read as 1.2.3.4. A star followed by a blank is
  // not "*" and gives 0.
  parts[3] = std::strcmp(rest, "*") == 0 ? -1 : std::atoi(rest);
  return true;
}

// The address under test: exactly four parts of 1..3 digits, each 0..255.
bool ParseStrictAddress(const char* text, int* parts) {
  if (text == nullptr || std::strlen(text) >= WORK_SIZE) return false;
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    int value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      // Counting digits rather than checking the value refuses "0001" as well, and keeps `value`
      // from overflowing on a long run of digits.
      if (++digits > 3) return false;
      value = value * 10 + (*p++ - '0');
    }
    if (digits == 0 || value > 255) return false;
    parts[i] = value;
    if (i < 3 && *p++ != '.') return false;
  }
  return *p == '\0';
}

IP_RANGE Range(const int* low, const int* high, const int* mask) {
  IP_RANGE r;
  for (int i = 0; i < 4; ++i) {
    r.low[i] = low[i];
    r.high[i] = high[i];
    r.mask[i] = mask ? mask[i] : 0;
  }
  return r;
}

// Fills the interface list once it can; the caller holds g_interfaceLock.
void LoadLocalInterfacesLocked() {
  // An empty list counts as not loaded, so a failed or empty reading is tried again on the next
  // call. A filled list stays until SetIpInterfaceSource() clears it; address changes in between
  // are not seen.
  if (!g_interfaces.empty()) return;
  std::vector<IP_INTERFACE> found;
  bool ok = g_interfaceSource ? g_interfaceSource(found) : SystemIpInterfaces(found);
  if (!ok) return;
  for (const IP_INTERFACE& face : found) {
    if (g_interfaces.size() >= MAX_INTERFACES) break;
    int address[4];
    int mask[4];
    // Interfaces that are down take none of the ten places.
    if (!face.up) continue;
    if (ParseStrictAddress(face.address.c_str(), address) && ParseStrictAddress(face.netmask.c_str(), mask))
      g_interfaces.push_back(Range(address, address, mask));
  }
}

// Returns a copy, so callers compare without holding the lock.
std::vector<IP_RANGE> LocalInterfaces() {
  std::lock_guard<std::mutex> hold(g_interfaceLock);
  LoadLocalInterfacesLocked();
  return g_interfaces;
}

bool SameParts(const int32_t* a, const int32_t* b) { return std::memcmp(a, b, 4 * sizeof(int32_t)) == 0; }

// The 32-bit number of an entry's side, "*" parts as `star`; false for a part
// outside 0..255.
bool EntryNumber(const int32_t* parts, uint32_t star, uint32_t* number) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    int32_t p = parts[i];
    if (p == -1) {
      n = n << 8 | star;
    } else if (p >= 0 && p <= 255) {
      n = n << 8 | static_cast<uint32_t>(p);
    } else {
      return false;
    }
  }
  *number = n;
  return true;
}

// Replaces the range list; the caller holds g_rangeLock.
void FillRangeListLocked(const char* list) {
  g_ranges.clear();
  g_log.EmptyIfLarger(LOG_LIMIT);
  g_log.Write("iplist: %s\n", list);
  std::string copy = list;
  size_t pos = 0;
  // With "<=" the piece after the last comma is read too, even an empty one, which is dropped for
  // having no dot. The loop ends as `pos` then becomes size + 1.
  while (pos <= copy.size()) {
    size_t comma = copy.find(',', pos);
    if (comma == std::string::npos) comma = copy.size();
    std::string piece = copy.substr(pos, comma - pos);
    // Set anew for each piece, since GetIPSectionEx() starts from the values it is given.
    int l[4] = {0, 0, 0, 0}, h[4] = {0, 0, 0, 0};
    if (GetIPSectionEx(piece.c_str(), &l[0], &l[1], &l[2], &l[3], &h[0], &h[1], &h[2], &h[3])) {
      g_ranges.push_back(Range(l, h, nullptr));
      g_log.Write("one Ipaddress :%d.%d.%d.%d-%d.%d.%d.%d\n", l[0], l[1], l[2], l[3], h[0], h[1], h[2], h[3]);
    }
    pos = comma + 1;
  }
}

}  // namespace

extern "C" {

int CheckIPZoneRestrict(const char* address) {
  if (address == nullptr) return 0;
  if (std::strcmp(address, "127.0.0.1") == 0) return 1;
  std::vector<IP_RANGE> faces = LocalInterfaces();
  int parts[4];
  if (!ParseStrictAddress(address, parts)) return 0;
  for (const IP_RANGE& face : faces) {
    bool inside = true;
    for (int i = 0; i < 4; ++i)
      if ((face.low[i] & face.mask[i]) != (face.mask[i] & parts[i])) inside = false;
    if (inside) return 1;
  }
  return 0;
}

// Unlike CheckIPZoneRestrict(), the address must equal an interface's own address; the mask plays
// no part.
int CheckVersionRestrict(const char* address) {
  if (address == nullptr) return 0;
  if (std::strcmp(address, "127.0.0.1") == 0) return 1;
  std::vector<IP_RANGE> faces = LocalInterfaces();
  int parts[4];
  if (!ParseStrictAddress(address, parts)) return 0;
  for (const IP_RANGE& face : faces)
    if (SameParts(face.low, parts)) return 1;
  return 0;
}

int CheckIPAddrInList(const char* list, const char* address) {
  if (list == nullptr || address == nullptr) return 0;
  std::lock_guard<std::mutex> hold(g_rangeLock);
  g_ranges.clear();
  std::string copy = list;
  size_t pos = 0;
  while (pos <= copy.size()) {
    size_t comma = copy.find(',', pos);
    if (comma == std::string::npos) comma = copy.size();
    int parts[4];
    if (ParseIPAddr(copy.substr(pos, comma - pos).c_str(), parts)) g_ranges.push_back(Range(parts, parts, nullptr));
    pos = comma + 1;
  }
  int parts[4];
  if (!ParseStrictAddress(address, parts)) return 0;
  for (const IP_RANGE& entry : g_ranges) {
    bool match = true;
    for (int i = 0; i < 4; ++i)
      if (entry.low[i] != parts[i] && entry.low[i] != -1) match = false;
    if (match) return 1;
  }
  return 0;
}

// Like CheckIPAddrInList(), but entries may be ranges. g_rangeLock stays held during the
// comparisons, so CmpIPAddrFuzzyEx() must not take it.
int CheckIPAddrInListEx(const char* list, const char* address) {
  if (list == nullptr || address == nullptr) return 0;
  std::lock_guard<std::mutex> hold(g_rangeLock);
  FillRangeListLocked(list);
  int parts[4];
  if (!ParseStrictAddress(address, parts)) return 0;
  IP_RANGE probe = Range(parts, parts, nullptr);
  for (const IP_RANGE& entry : g_ranges)
    if (CmpIPAddrFuzzyEx(entry, probe)) return 1;
  return 0;
}

// The eight numbers are read first and written back even when parsing fails, so a part that was
// not reached keeps the caller's value. Only a null or overlong text leaves them untouched.
bool GetIPSectionEx(const char* text, int* l0, int* l1, int* l2, int* l3, int* h0, int* h1, int* h2, int* h3) {
  if (text == nullptr || std::strlen(text) >= WORK_SIZE) return false;
  int low[4] = {*l0, *l1, *l2, *l3};
  int high[4] = {*h0, *h1, *h2, *h3};
  bool ok;
  const char* dash = std::strchr(text, '-');
  if (dash) {
    std::string before(text, dash);
    ok = ParseIPAddr(before.c_str(), low);
    // The call stands before "&& ok" so that the upper side is read even when the lower one
    // failed.
    ok = ParseIPAddr(dash + 1, high) && ok;
  } else {
    ok = ParseIPAddr(text, low);
    std::memcpy(high, low, sizeof low);
  }
  *l0 = low[0], *l1 = low[1], *l2 = low[2], *l3 = low[3];
  *h0 = high[0], *h1 = high[1], *h2 = high[2], *h3 = high[3];
  return ok;
}

// Only fills the shared list; the next list check replaces it.
void GetIPListEx(const char* list) {
  if (list == nullptr) return;
  std::lock_guard<std::mutex> hold(g_rangeLock);
  FillRangeListLocked(list);
}

void SetIPAddrValueEx(IP_RANGE* range, int l0, int l1, int l2, int l3, int h0, int h1, int h2, int h3, int m0,
                      int m1, int m2, int m3) {
  if (range == nullptr) return;
  const int low[4] = {l0, l1, l2, l3}, high[4] = {h0, h1, h2, h3}, mask[4] = {m0, m1, m2, m3};
  *range = Range(low, high, mask);
}

bool CmpIPAddrFuzzyEx(IP_RANGE entry, IP_RANGE address) {
  g_log.Write("compare src :%d.%d.%d.%d-%d.%d.%d.%d\n", entry.low[0], entry.low[1], entry.low[2], entry.low[3],
              entry.high[0], entry.high[1], entry.high[2], entry.high[3]);
  g_log.Write("compare dst :%d.%d.%d.%d-%d.%d.%d.%d\n", address.low[0], address.low[1], address.low[2],
              address.low[3], address.high[0], address.high[1], address.high[2], address.high[3]);
  // Equal ends mean a single entry, compared part by part with "*" matching any value, as in
  // 10.0.*.*. Only the low side of `address` is looked at.
  if (SameParts(entry.low, entry.high)) {
    for (int i = 0; i < 4; ++i) {
      int32_t e = entry.low[i], a = address.low[i];
      if (e != -1 && a != -1 && e != a) return false;
    }
    return true;
  }
  uint32_t from, to, at;
  if (!EntryNumber(entry.low, 0, &from) || !EntryNumber(entry.high, 255, &to)) return false;
  // Refuses "*" in the address, and ensures that EntryNumber() below succeeds and sets `at`.
  for (int i = 0; i < 4; ++i)
    if (address.low[i] < 0 || address.low[i] > 255) return false;
  EntryNumber(address.low, 0, &at);
  return from <= at && at <= to;
}

const char* GetLocalIPList() {
  std::lock_guard<std::mutex> hold(g_interfaceLock);
  if (g_ipText[0]) return g_ipText;
  // LocalInterfaces() would lock g_interfaceLock a second time on this thread, which std::mutex
  // does not allow.
  LoadLocalInterfacesLocked();
  std::string text;
  for (const IP_RANGE& face : g_interfaces) {
    char part[20];
    std::snprintf(part, sizeof part, "%d.%d.%d.%d", face.low[0], face.low[1], face.low[2], face.low[3]);
    if (!text.empty()) text += ',';
    text += part;
  }
  // Ten addresses of fifteen characters and nine commas: 159.
  std::snprintf(g_ipText, sizeof g_ipText, "%s", text.c_str());
  return g_ipText;
}

const char* GetLocalMacAddr() {
  std::lock_guard<std::mutex> hold(g_adapterLock);
  if (g_macText[0]) return g_macText;
  std::vector<std::array<uint8_t, 6>> found;
  bool ok = g_adapterSource ? g_adapterSource(found) : SystemIpAdapters(found);
  // The text is still empty here, so the next call asks the source again.
  if (!ok) return g_macText;
  std::string text;
  size_t count = 0;
  for (const auto& a : found) {
    if (a == std::array<uint8_t, 6>{}) continue;
    char one[20];
    std::snprintf(one, sizeof one, "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    // Each text is 17 characters with commas between, so a hit is always a whole address and never
    // parts of two. Repeats are skipped before the limit is checked and do not count towards it.
    if (text.find(one) != std::string::npos) continue;
    if (count == MAX_ADAPTERS) break;  // eleven fill 197 of the 199 characters
    if (!text.empty()) text += ',';
    text += one;
    ++count;
  }
  std::snprintf(g_macText, sizeof g_macText, "%s", text.c_str());
  return g_macText;
}

}  // extern "C"

// Clears the list and the text together, so both are read again from the new source; an empty
// function brings back the system's. The source is later called with g_interfaceLock held, so it
// must not call back into functions that take it.
void SetIpInterfaceSource(IpInterfaceSource source) {
  std::lock_guard<std::mutex> hold(g_interfaceLock);
  g_interfaceSource = std::move(source);
  g_interfaces.clear();
  g_ipText[0] = '\0';
}

void SetIpAdapterSource(IpAdapterSource source) {
  std::lock_guard<std::mutex> hold(g_adapterLock);
  g_adapterSource = std::move(source);
  g_macText[0] = '\0';
}

bool SystemIpInterfaces(std::vector<IP_INTERFACE>& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // getifaddrs() may give entries without an address, so the pointer is tested before the family
    // is read. Only IPv4 is kept.
    if (it->ifa_addr == nullptr || it->ifa_netmask == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    char address[INET_ADDRSTRLEN], mask[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, address, sizeof address) ||
        !inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_netmask)->sin_addr, mask, sizeof mask))
      continue;
    // Interfaces that are down are reported too; LoadLocalInterfacesLocked() leaves them out.
    out.push_back({address, mask, (it->ifa_flags & IFF_UP) != 0});
  }
  freeifaddrs(list);
  return true;
}

bool SystemIpAdapters(std::vector<std::array<uint8_t, 6>>& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // On Linux the AF_PACKET entries carry the hardware address.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    auto* link = reinterpret_cast<sockaddr_ll*>(it->ifa_addr);
    // Other lengths would not fit the six-byte form.
    if (link->sll_halen != 6) continue;
    std::array<uint8_t, 6> a;
    std::memcpy(a.data(), link->sll_addr, 6);
    out.push_back(a);
  }
  freeifaddrs(list);
  return true;
}
