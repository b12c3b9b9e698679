// CHostConfig: parsing of qelhost's ini file.
#include "platform/host/hostconfig.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Trims both ends. An all-blank string returns early, because the substr below needs a real start
// position.
std::string Strip(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Changes ASCII letters only, whatever the locale, so bytes of multi-byte text pass through
// untouched.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// An absolute path ignores the base. Normalising works on the text alone, so a missing folder
// passes: "../www" against "/etc/host" gives "/etc/www".
std::string Resolve(const std::string& base, const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::path(base) / p;
  return std::filesystem::absolute(p).lexically_normal().string();
}

// Digits only, so a sign or blank fails. The 19-digit cap keeps stoull from throwing, since
// 9999999999999999999 still fits in 64 bits. `out` may be written even when the range check fails.
bool Number(const std::string& text, uint64_t low, uint64_t high, uint64_t& out) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoull(text);
  return out >= low && out <= high;
}

}  // namespace

// Settings are stored as each line is read, so a failure leaves the earlier ones applied. A
// repeated [Server] key overwrites the last value, while roots and extensions are appended.
bool CHostConfig::Parse(const std::string& text, const std::string& baseFolder, std::string& error) {
  std::istringstream in(text);
  std::string line, section;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // Also drops the '\r' that getline leaves on CRLF files.
    line = Strip(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      // An unknown section name passes here and fails only at its first setting.
      section = Lower(Strip(line.substr(1, line.size() - 2)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      error = "line " + std::to_string(lineNo) + ": expected key=value";
      return false;
    }
    // Splits at the first '=', so a value may itself contain '='.
    std::string key = Strip(line.substr(0, eq)), value = line.substr(eq + 1);
    // A ';' after a blank starts a comment at the end of the line.
    for (size_t i = 1; i < value.size(); ++i)
      if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
        // "a;b" stays whole, while "80 ; note" is cut to "80 " and then stripped.
        value.erase(i);
        break;
      }
    value = Strip(value);
    std::string k = Lower(key);
    auto bad = [&] {
      error = "line " + std::to_string(lineNo) + ": bad value for " + key;
      return false;
    };
    uint64_t n = 0;
    if (section == "server") {
      if (k == "address") address = value;
      else if (k == "port") { if (!Number(value, 0, 65535, n)) return bad(); port = static_cast<int>(n); }
      else if (k == "documentroot") documentRoot = Resolve(baseFolder, value);
      else if (k == "defaultdocument") defaultDocument = value;
      else if (k == "maxrequestbody") { if (!Number(value, 0, 0xFFFFFFFEull, n)) return bad(); maxRequestBody = n; }
      else if (k == "firstblock") { if (!Number(value, 0, 0xFFFFFFFFull, n)) return bad(); firstBlock = static_cast<uint32_t>(n); }
      else if (k == "readblock") { if (!Number(value, 1, 0xFFFFFFFFull, n)) return bad(); readBlock = static_cast<uint32_t>(n); }
      else if (k == "maxheader") { if (!Number(value, 256, 16u << 20, n)) return bad(); maxHeader = static_cast<uint32_t>(n); }
      else if (k == "maxconnections") { if (!Number(value, 1, 100000, n)) return bad(); maxConnections = static_cast<int>(n); }
      else if (k == "maxsockets") { if (!Number(value, 1, 1000000, n)) return bad(); maxSockets = static_cast<int>(n); }
      else if (k == "keepalivetimeout") { if (!Number(value, 0, 3600, n)) return bad(); keepAliveTimeout = static_cast<int>(n); }
      else if (k == "requesttimeout") { if (!Number(value, 1, 3600, n)) return bad(); requestTimeout = static_cast<int>(n); }
      else if (k == "registry") registryFile = value.empty() ? value : Resolve(baseFolder, value);
      else { error = "line " + std::to_string(lineNo) + ": unknown setting " + key; return false; }
    } else if (section == "virtualroots") {
      // "/books/" is stored as "/books", but a lone "/" is kept. The prefix keeps its letter case.
      if (key.empty() || key[0] != '/' || value.empty()) return bad();
      while (key.size() > 1 && key.back() == '/') key.pop_back();
      virtualRoots.emplace_back(key, Resolve(baseFolder, value));
    } else if (section == "extensions") {
      if (key.size() < 2 || key[0] != '.' || value.empty()) return bad();
      // Lower case is needed because the server lowers a request's suffix before looking it up.
      extensions.emplace_back(Lower(key), Resolve(baseFolder, value));
    } else {
      error = "line " + std::to_string(lineNo) + ": setting outside a known section";
      return false;
    }
  }
  // Resolve returns absolute paths, so "." here means the default was never replaced.
  if (documentRoot == ".") documentRoot = Resolve(baseFolder, ".");
  return true;
}

bool CHostConfig::Load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Made absolute first, since a bare file name has no parent folder to resolve against.
  std::string folder = std::filesystem::absolute(path).parent_path().string();
  return Parse(text.str(), folder, error);
}
