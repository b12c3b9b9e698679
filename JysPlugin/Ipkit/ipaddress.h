// Ipkit's address tools: dotted IPv4 texts tested against this machine's
// interfaces and against lists of addresses, "*" parts and ranges, and the
// machine's interface and adapter addresses as text.
//
// The address under test (the client's) is read strictly: four decimal
// parts of one to three digits, each 0..255, nothing else, at most 199
// bytes; any other text is outside every subnet and list. "*" parts and
// ranges belong to the list side only. List entries are read leniently
// (each part as far as its digits go, "*" allowed in the last two parts).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One list entry or interface: the parts of the lower (or only) address, of
// the upper address (equal to low for one address) and of a netmask (local
// interfaces only, else 0). -1 stands for "*".
struct IP_RANGE {
  int32_t low[4];
  int32_t high[4];
  int32_t mask[4];
};

extern "C" {

// 1 when the address lies in the subnet of an active local interface, or is
// "127.0.0.1"; else 0.
int CheckIPZoneRestrict(const char* address);
// 1 when the address is a local interface's own address, or "127.0.0.1".
int CheckVersionRestrict(const char* address);
// 1 when the address equals an entry of the comma-separated list, a "*" part
// of the entry matching any part; a range "a-b" counts as its address a.
int CheckIPAddrInList(const char* list, const char* address);
// 1 when the address falls into an entry of the comma-separated list: a
// single entry part by part ("*" matches any part), a range "a-b" as 32-bit
// numbers from a to b, its "*" parts counting 0 in a and 255 in b.
int CheckIPAddrInListEx(const char* list, const char* address);
// Reads "a" or "a-b" into the low and high parts (high = low without "-");
// false when a side cannot be read (the parts read stay written, the others
// keep their values) or the text is longer than 199 bytes.
bool GetIPSectionEx(const char* text, int* l0, int* l1, int* l2, int* l3, int* h0, int* h1, int* h2, int* h3);
// Replaces the process-wide range list with the readable entries of the list.
void GetIPListEx(const char* list);
// Fills the record in argument order.
void SetIPAddrValueEx(IP_RANGE* range, int l0, int l1, int l2, int l3, int h0, int h1, int h2, int h3, int m0,
                      int m1, int m2, int m3);
// Whether the address (its low parts) falls into the entry, by the rule of
// CheckIPAddrInListEx. A "*" part of the address matches in an entry of one
// address; an address with a part outside 0..255 falls into no range.
bool CmpIPAddrFuzzyEx(IP_RANGE entry, IP_RANGE address);
// This machine's active interface addresses, "a,b,..." in the system's order
// (at most 10), built once it is not empty. The text belongs to the library
// and never changes once not empty; callers copy it.
const char* GetLocalIPList();
// This machine's adapter (hardware) addresses "XX-XX-XX-XX-XX-XX,..." (each
// once, at most 11), built once it is not empty; as GetLocalIPList.
const char* GetLocalMacAddr();

}  // extern "C"

// Where the machine's addresses come from; the system (getifaddrs) unless
// replaced. Tests replace them and reset the library's caches.
struct IP_INTERFACE {
  std::string address;  // dotted text
  std::string netmask;  // dotted text
  bool up;
};
using IpInterfaceSource = std::function<bool(std::vector<IP_INTERFACE>&)>;
using IpAdapterSource = std::function<bool(std::vector<std::array<uint8_t, 6>>&)>;
// Null restores the system's. Each also empties the cache it feeds.
void SetIpInterfaceSource(IpInterfaceSource source);
void SetIpAdapterSource(IpAdapterSource source);

// The system's sources: AF_INET entries in order (IFF_UP gives `up`), and
// the hardware addresses of the AF_PACKET entries.
bool SystemIpInterfaces(std::vector<IP_INTERFACE>& out);
bool SystemIpAdapters(std::vector<std::array<uint8_t, 6>>& out);
