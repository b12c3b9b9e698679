// CMultiFieldReader: name=value pairs joined by "&", with %XX escapes.
#include "clients/zor/zorclient.h"

namespace {

// The digit rule of the texts this reads: up to '9' its code minus '0',
// any other byte its code minus 55 (so 'A' to 'F' are 10 to 15).
int Digit(unsigned char c) { return c <= '9' ? c - '0' : c - 55; }

}  // namespace

CMultiFieldReader::CMultiFieldReader(const std::string& text) {
  std::string name;
  std::string value;
  bool inValue = false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = (unsigned char)text[i];
    if (c == '&') {
      m_fields.emplace(name, value);  // the first pair of a name wins
      name.clear();
      value.clear();
      inValue = false;
      continue;
    }
    if (c == '=') {
      inValue = true;
      continue;
    }
    if (c == '%') {
      if (text.size() - i - 1 < 2) break;
      c = (unsigned char)(16 * Digit((unsigned char)text[i + 1]) + Digit((unsigned char)text[i + 2]));
      i += 2;
    }
    (inValue ? value : name).push_back((char)c);
  }
  if (inValue) m_fields.emplace(name, value);
}

CMultiFieldReader::~CMultiFieldReader() = default;

std::string CMultiFieldReader::Get(const std::string& name) const {
  auto it = m_fields.find(name);
  return it != m_fields.end() ? it->second : std::string();
}
