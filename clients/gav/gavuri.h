// CUri: splits a connection text (a file-transfer server, FTP or local URI)
// into scheme, user, password, host, port and path, by three patterns: the
// opaque form, the hierarchical form and its authority. One object, one parse.
#pragma once

#include <cstdint>
#include <string>

class CRegex;

class CUri {
 public:
  CUri();
  ~CUri();
  CUri(const CUri&) = delete;
  CUri& operator=(const CUri&) = delete;

  // True when the text has one of the two forms and its authority parses.
  bool Parse(const std::string& text);

  std::string GetScheme() const { return m_scheme; }
  std::string GetOpaque() const { return m_opaque; }
  std::string GetUser() const { return m_user; }
  std::string GetPassword() const { return m_password; }
  std::string GetHost() const { return m_host; }
  std::string GetPath() const { return m_path; }
  std::string GetQuery() const { return m_query; }
  std::string GetFragment() const { return m_fragment; }
  uint32_t GetForm() const { return m_form; }  // bit 0 opaque, bit 1 hierarchical

  // The port of a scheme (case ignored) from the well-known list; 0 otherwise.
  static int32_t DefaultPortOf(const std::string& scheme);

  int32_t m_port;

 private:
  uint32_t m_form;
  std::string m_scheme;
  std::string m_opaque;
  std::string m_user;
  std::string m_password;
  std::string m_host;
  std::string m_path;
  std::string m_query;
  std::string m_fragment;
  CRegex* m_pOpaque;
  CRegex* m_pHierarchical;
  CRegex* m_pAuthority;
};
