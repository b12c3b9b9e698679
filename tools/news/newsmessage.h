// CNewsMessage: one news item in memory, its field values by field index
// (0 the title, 1 the body, 2 and up the profile's further fields) and where
// it came from in the text or file it was parsed from.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

class CNewsMessage {
 public:
  CNewsMessage() = default;
  CNewsMessage(const CNewsMessage& other) = default;
  // Replaces the values only; offset and length stay.
  CNewsMessage& operator=(const CNewsMessage& other);
  virtual ~CNewsMessage() = default;

  // No values, offset and length 0.
  void Reset();
  LONG CountValue() const { return static_cast<LONG>(m_values.size()); }
  // Empty text when the index is negative or past the values.
  std::string GetValue(LONG index) const;
  // Below CountValue() replaces; a larger index pads with empty values up to
  // it; a negative index appends.
  void SetValue(LONG index, const std::string& value);
  void AppendValue(const std::string& value) { m_values.push_back(value); }

  LONG m_offset = 0;  // where the item began in its source
  LONG m_length = 0;  // bytes of the source it took

 private:
  std::vector<std::string> m_values;
};
