// Fetching a web page over HTTP into a file of the process's fetch folder,
// optionally stripped to text. One redirect (301, 302, 303) is followed;
// only a 2xx answer is saved. Error lines go to the standard error stream.
//
// Files: a folder made once per process in TMPDIR (or /tmp), mode 0700;
// each file "www<tick><counter>.txt" made exclusively with mode 0600, never
// through a link, with "_1", "_2", ... before ".txt" when the name is taken.
#pragma once

#include <string>
#include <vector>

// What a restricted fetch (the web-server extension's) may reach: hosts
// named in the list (compared without case), over http only; an address
// that is loopback, link-local or private is refused unless it is itself in
// the list. Both checks are made again for the redirect's target, and the
// address is checked on the socket actually opened.
struct FETCH_POLICY {
  std::vector<std::string> hosts;
};

// Fetches `url` into a new file, stripped to text when `strip`: 0 with the
// file's path in `path`; -1 when no file can be made, 1 for a URL that is no
// http URL, 2 for every other failure (connection, status, redirect, a
// refused host or address, a failed conversion), leaving no file. Without a
// policy any http URL is fetched.
int FetchPage(const std::string& url, bool strip, const FETCH_POLICY* policy, std::string& path);

// The path of the fetched file, or empty on failure.
std::string FetchPageToFile(const std::string& url, bool strip, const FETCH_POLICY* policy = nullptr);

// The fetch folder of the process ("/" at its end); empty when it cannot be
// made.
const std::string& FetchFolder();

// For tests: host:port:address entries the fetcher's resolver answers with
// (curl's resolve list); empty for the system's resolver. Unmangled, so a
// test can reach it in a loaded copy of the library.
extern "C" void SetFetchResolveOverrides(const std::vector<std::string>& entries);
