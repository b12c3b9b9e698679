// Regular expressions over PCRE2 (see gavregex.h).
#define PCRE2_CODE_UNIT_WIDTH 8
#include "clients/gav/gavregex.h"

#include <pcre2.h>

CRegex::CRegex(const char* pattern, uint32_t options) : m_pCode(nullptr) {
  if (pattern == nullptr) return;
  int error = 0;
  PCRE2_SIZE offset = 0;
  m_pCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &error, &offset,
                          nullptr);
}

CRegex::~CRegex() { pcre2_code_free(static_cast<pcre2_code*>(m_pCode)); }

CRegexMatch* CRegex::Match(const std::string& subject) const {
  if (m_pCode == nullptr) return nullptr;
  pcre2_code* code = static_cast<pcre2_code*>(m_pCode);
  pcre2_match_data* data = pcre2_match_data_create(CRegexMatch::MAX_GROUPS, nullptr);
  if (data == nullptr) return nullptr;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data, nullptr);
  CRegexMatch* match = nullptr;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  if (rc >= 0 && ov[0] == 0) {
    match = new CRegexMatch;
    match->m_groups = rc == 0 ? CRegexMatch::MAX_GROUPS : rc;
    for (int i = 0; i < match->m_groups; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) {
        match->m_start[i] = -1;
        match->m_length[i] = 0;
      } else {
        match->m_start[i] = static_cast<long>(ov[2 * i]);
        match->m_length[i] = static_cast<long>(ov[2 * i + 1] - ov[2 * i]);
      }
    }
    match->m_subject = subject;
  }
  pcre2_match_data_free(data);
  return match;
}

std::string CRegexMatch::Group(int index) const {
  if (index < 0 || index >= m_groups || m_start[index] < 0 || m_length[index] < 0) return std::string();
  return m_subject.substr(static_cast<size_t>(m_start[index]), static_cast<size_t>(m_length[index]));
}

void CRegexMatch::Release() {
  if (--m_refs <= 0) delete this;
}
