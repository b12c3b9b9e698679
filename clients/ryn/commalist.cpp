// The quote-aware comma splitter.
#include "clients/ryn/commalist.h"

CCommaList::CCommaList() = default;
CCommaList::~CCommaList() = default;

int CCommaList::Split(const char* text) {
  m_items.clear();
  std::string pending;
  bool quoted = false;
  // Byte by byte: GBK trail bytes are never '"', ',' or ' '.
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p == '"') {
      // The quote itself is dropped and may open in the middle of an item: "1 2"3 gives 1 23.
      quoted = !quoted;
    } else if (*p == ',' && !quoted) {
      m_items.push_back(pending);
      pending.clear();
    } else if (*p != ' ' || quoted) {
      pending.push_back(*p);
    }
  }
  // An open quote has swallowed later commas, so the items already split off are thrown away too.
  if (quoted) {
    m_items.clear();
    return -1;
  }
  // Only the last item is dropped when empty: "a,,b" gives three items, "a,b," gives two.
  if (!pending.empty()) m_items.push_back(pending);
  return (int)m_items.size();
}

std::string CCommaList::GetItem(int index) const {
  if (index < 0 || (size_t)index >= m_items.size()) return std::string();
  return m_items[(size_t)index];
}
