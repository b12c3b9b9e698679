// CRegex, one compiled PCRE2 pattern, and CRegexMatch, the groups of one
// match anchored at the subject's start.
#pragma once

#include <cstdint>
#include <string>

class CRegexMatch;

class CRegex {
 public:
  // A pattern that does not compile leaves the object empty; an empty
  // object matches nothing.
  CRegex(const char* pattern, uint32_t options);
  ~CRegex();
  CRegex(const CRegex&) = delete;
  CRegex& operator=(const CRegex&) = delete;

  bool IsEmpty() const { return m_pCode == nullptr; }
  // A new match (reference count 1), or null when the subject does not
  // match from its first byte.
  CRegexMatch* Match(const std::string& subject) const;

 private:
  void* m_pCode;  // pcre2_code_8
};

class CRegexMatch {
 public:
  // The group's bytes; "" for an index out of range or a group that did not
  // take part.
  std::string Group(int index) const;
  int GroupCount() const { return m_groups; }
  void AddRef() { ++m_refs; }
  // Drops one reference and frees the match at 0.
  void Release();

 private:
  friend class CRegex;
  static const int MAX_GROUPS = 128;
  CRegexMatch() = default;
  ~CRegexMatch() = default;

  int m_refs = 1;
  int m_groups = 0;
  long m_start[MAX_GROUPS];
  long m_length[MAX_GROUPS];
  std::string m_subject;
};
