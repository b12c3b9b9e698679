// CPathMap: where a URL path lives on disk for qelhost. The longest virtual
// root that prefixes the path (ASCII case ignored) names the folder, "/" the
// document root; nothing maps outside the folder of its root.
#pragma once

#include <string>
#include <utility>
#include <vector>

class CPathMap {
 public:
  CPathMap(const std::string& documentRoot, const std::vector<std::pair<std::string, std::string>>& virtualRoots);

  // Percent-decodes a raw URL path; false on a bad escape, a NUL, a path that
  // does not start with '/' or a "." or ".." segment.
  static bool DecodePath(const std::string& raw, std::string& path);
  // Resolves "." and ".." the way a browser does (never above "/").
  static std::string RemoveDotSegments(const std::string& path);

  // Physical path of a decoded URL path without dot segments. `rootFolder`
  // (may be null) receives the folder of the root that matched.
  std::string Map(const std::string& path, std::string* rootFolder = nullptr) const;

  // True when `file` exists inside `folder` once symbolic links are followed.
  static bool Contains(const std::string& folder, const std::string& file);

  // The configured roots with "/" first, for the registry.
  const std::vector<std::pair<std::string, std::string>>& Roots() const { return m_roots; }

 private:
  std::vector<std::pair<std::string, std::string>> m_roots;  // URL prefix -> folder
};
