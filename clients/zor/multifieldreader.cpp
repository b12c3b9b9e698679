// CMultiFieldReader: name=value pairs joined by "&", with %XX escapes.
#include "clients/zor/zorclient.h"

#include "clients/net/checkedmsg.h"

// The pairs read exactly as a checked message's text form.
CMultiFieldReader::CMultiFieldReader(const std::string& text) {
  CCheckedMsg message;
  message.Deserialize(text);
  m_fields = message.Pairs();
}

CMultiFieldReader::~CMultiFieldReader() = default;

std::string CMultiFieldReader::Get(const std::string& name) const {
  auto it = m_fields.find(name);
  return it != m_fields.end() ? it->second : std::string();
}
