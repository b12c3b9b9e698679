// The typed property calls: one GetProperty or text SetProperty call each,
// with the list flag false, and the conversion between the value and its
// text.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "clients/net/checkedmsg.h"
#include "clients/zor/zorclient.h"

namespace {

// "%f" of a large magnitude runs to hundreds of digits: the text is sized to
// the value.
std::string Fixed(double value) {
  std::string text;
  int length = snprintf(nullptr, 0, "%f", value);
  if (length > 0) {
    text.resize((size_t)length + 1);
    snprintf(text.data(), text.size(), "%f", value);
    text.resize((size_t)length);
  }
  return text;
}

}  // namespace

long CZORClient::GetPropertyAsInt(const std::string& loginId, long key, const std::string& name) {
  return ReadDecimal32(GetProperty(loginId, key, name, false));
}

long long CZORClient::GetPropertyAsInt64(const std::string& loginId, long key, const std::string& name) {
  return ReadDecimal64(GetProperty(loginId, key, name, false));
}

bool CZORClient::GetPropertyAsBool(const std::string& loginId, long key, const std::string& name) {
  return ReadDecimal32(GetProperty(loginId, key, name, false)) != 0;
}

double CZORClient::GetPropertyAsDouble(const std::string& loginId, long key, const std::string& name) {
  return atof(GetProperty(loginId, key, name, false).c_str());
}

// Making the value's text can fail (out of memory): that is a failed call.

long CZORClient::SetProperty(const std::string& loginId, long key, const std::string& name, long value) {
  try {
    return SetProperty(loginId, key, name, std::to_string(value), false);
  } catch (const std::exception&) {
    return 0;
  }
}

long CZORClient::SetProperty(const std::string& loginId, long key, const std::string& name, long long value) {
  try {
    return SetProperty(loginId, key, name, std::to_string(value), false);
  } catch (const std::exception&) {
    return 0;
  }
}

long CZORClient::SetProperty(const std::string& loginId, long key, const std::string& name, bool value) {
  try {
    return SetProperty(loginId, key, name, std::string(value ? "1" : "0"), false);
  } catch (const std::exception&) {
    return 0;
  }
}

long CZORClient::SetProperty(const std::string& loginId, long key, const std::string& name, double value) {
  try {
    return SetProperty(loginId, key, name, Fixed(value), false);
  } catch (const std::exception&) {
    return 0;
  }
}
