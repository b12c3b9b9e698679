// CNewsMessage: the value list of one news item.
#include "tools/news/newsmessage.h"

// Holds an item's values as a list that grows on demand, so that reading past its end gives empty
// text and writing there extends it.
CNewsMessage& CNewsMessage::operator=(const CNewsMessage& other) {
  if (this != &other) m_values = other.m_values;
  return *this;
}

void CNewsMessage::Reset() {
  m_values.clear();
  m_offset = 0;
  m_length = 0;
}

std::string CNewsMessage::GetValue(LONG index) const {
  if (index < 0 || index >= CountValue()) return std::string();
  return m_values[static_cast<size_t>(index)];
}

void CNewsMessage::SetValue(LONG index, const std::string& value) {
  if (index < 0) {
    m_values.push_back(value);
    return;
  }
  // Setting index 5 on two values resizes to 6, leaving 2 to 4 empty.
  if (index >= CountValue()) m_values.resize(static_cast<size_t>(index) + 1);
  m_values[static_cast<size_t>(index)] = value;
}
