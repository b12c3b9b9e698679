// CCommaList: splits a comma-separated definition line into items; double
// quotes keep commas and blanks, blanks outside quotes are dropped.
#pragma once

#include <string>
#include <vector>

class CCommaList {
 public:
  CCommaList();
  virtual ~CCommaList();

  // Replaces the items by those of the text: their number, or -1 (and no
  // items) when a double quote is left open. An empty last item is not kept.
  int Split(const char* text);
  // A copy of the item (0-based); empty text out of range.
  std::string GetItem(int index) const;

 private:
  std::vector<std::string> m_items;
};
