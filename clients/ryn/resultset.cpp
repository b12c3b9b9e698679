// Result entries, their sub-values and the result list.
#include "clients/ryn/resultset.h"

#include "commlib/src/text.h"

CRYResultItem::CRYResultItem() = default;
CRYResultItem::~CRYResultItem() = default;

// The record must be copied first, because RetrieveSubValues reads the content from m_result.
void CRYResultItem::Init(const tagSearchResult& result) {
  m_result = result;
  RetrieveSubValues();
}

std::string CRYResultItem::GetSubValue(int n) const {
  if (n < 1 || (size_t)n > m_subValues.size()) return std::string();
  return m_subValues[(size_t)n - 1];
}

void CRYResultItem::RetrieveSubValues() {
  const std::string content = m_result.Content;
  size_t i = 0;
  while (i < content.size()) {
    while (i < content.size() && (content[i] == ' ' || content[i] == '\n')) ++i;
    size_t start = i;
    while (i < content.size() && content[i] != ' ' && content[i] != '\n') ++i;
    // Nothing was left after the separators, so the content ended in blanks or line feeds.
    if (i == start) break;
    std::string piece = content.substr(start, i - start);
    // White space goes first, then the entity's bytes. White space that only the second trim lays
    // bare stays: "&nbsp;", a tab and "x" give a tab and "x".
    _Trim(piece);
    _Trim(piece, "&nbsp;");  // each of its bytes, not the entity as a unit
    if (!piece.empty()) m_subValues.push_back(piece);
  }
}

CRYResultSet::CRYResultSet() = default;
CRYResultSet::~CRYResultSet() = default;

void CRYResultSet::AppendResults(const int& count, const tagSearchResult* results) {
  if (results == nullptr) return;
  for (int i = 0; i < count; ++i) m_results.push_back(results[i]);
}

// The item holds its own copy of the entry, so it stays valid when the list grows.
CRYResultItem CRYResultSet::GetResultItem(long n) const {
  CRYResultItem item;
  if (n >= 1 && (size_t)n <= m_results.size()) item.Init(m_results[(size_t)n - 1]);
  return item;
}
