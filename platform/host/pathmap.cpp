// CPathMap: URL paths to files under the document root and virtual roots.
#include "platform/host/pathmap.h"

#include <filesystem>

namespace {

// Turns the path of a URL into a file path in steps that the caller joins. DecodePath makes a
// checked path out of the raw text, Map picks the longest matching root and swaps its prefix for a
// folder, and Contains asks the disk whether the file really lies in that folder. Map works on
// text alone and calls neither of the others, so its input must already be decoded and free of dot
// segments. RemoveDotSegments resolves the dots that DecodePath would refuse. The root list is
// filled by the constructor and only read afterwards.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PrefixNoCase(const std::string& path, const std::string& prefix) {
  if (path.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = path[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

CPathMap::CPathMap(const std::string& documentRoot,
                   const std::vector<std::pair<std::string, std::string>>& virtualRoots) {
  // Map starts from the front entry, so "/" must come first; a configured "/" is skipped and
  // cannot replace the document root.
  m_roots.emplace_back("/", documentRoot);
  for (const auto& root : virtualRoots)
    if (root.first != "/") m_roots.push_back(root);
}

bool CPathMap::DecodePath(const std::string& raw, std::string& path) {
  path.clear();
  if (raw.empty() || raw[0] != '/') return false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Both digits must exist: in "/a%2" the '%' is at 2 and the size is 4, so 2 + 2 >= 4 refuses
      // it.
      if (i + 2 >= raw.size() || Hex(raw[i + 1]) < 0 || Hex(raw[i + 2]) < 0) return false;
      c = static_cast<char>(Hex(raw[i + 1]) * 16 + Hex(raw[i + 2]));
      i += 2;
    }
    if (c == '\0') return false;
    path += c;
  }
  // Segments are checked after decoding, so "/%2e%2e/x" is caught as ".." and a decoded "%2F"
  // counts as a separator.
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find('/', pos + 1);
    std::string segment = path.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    if (segment == "." || segment == "..") return false;
    if (next == std::string::npos) break;
    pos = next;
  }
  return true;
}

std::string CPathMap::RemoveDotSegments(const std::string& path) {
  std::vector<std::string> kept;
  size_t pos = 0;
  bool trailing = false;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string segment = path.substr(pos, next - pos);
    // Reset for each segment, so only a final "." or ".." leaves a closing slash: "/a/b/.." gives
    // "/a/".
    trailing = false;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      trailing = true;
    } else if (segment == ".") {
      trailing = true;
    } else if (!segment.empty()) {
      kept.push_back(segment);
    }
    pos = next + 1;
  }
  std::string out;
  for (const std::string& s : kept) out += "/" + s;
  if (out.empty() || trailing || (!path.empty() && path.back() == '/')) out += "/";
  return out;
}

std::string CPathMap::Map(const std::string& path, std::string* rootFolder) const {
  const std::pair<std::string, std::string>* best = &m_roots.front();
  for (const auto& root : m_roots) {
    // Of two roots of equal length the earlier one stays.
    if (root.first.size() <= best->first.size() || !PrefixNoCase(path, root.first)) continue;
    if (path.size() > root.first.size() && path[root.first.size()] != '/') continue;  // "/books" is no root of "/bookshelf"
    best = &root;
  }
  if (rootFolder) *rootFolder = best->second;
  std::string rest = best->first == "/" ? path : path.substr(best->first.size());
  std::string folder = best->second;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + (rest.empty() ? "/" : rest);
}

bool CPathMap::Contains(const std::string& folder, const std::string& file) {
  std::error_code ec;
  std::filesystem::path f = std::filesystem::canonical(file, ec);
  if (ec) return false;
  std::filesystem::path d = std::filesystem::canonical(folder, ec);
  if (ec) return false;
  // Compares whole path components, so /srv/www does not contain /srv/www2/a.
  auto mismatch = std::mismatch(d.begin(), d.end(), f.begin(), f.end());
  return mismatch.first == d.end();
}
