// HeaderField: header line and parameter parsing for the request layer.
#include "tools/cgi/headerfield.h"

#include "tools/misc/strutil.h"

// Turns a header line into a lower-cased name, a value and a map of parameters. Parse and Set fill
// the value, ParseParams cuts it up, and the lookups lower-case their key to match. With separator
// 0, Parse leaves earlier parameters in place.
void HeaderField::Parse(const std::string& line, char separator) {
  size_t colon = line.find(':');
  if (colon == std::string::npos) {
    m_Name.clear();
    m_Value.clear();
  } else {
    m_Name = LCase(line.substr(0, colon));
    size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    m_Value = line.substr(v);
  }
  if (separator != 0) ParseParams(separator);
}

void HeaderField::Set(const std::string& name, const std::string& value, char separator) {
  m_Name = LCase(name);
  m_Value = value;
  ParseParams(separator);
}

void HeaderField::ParseParams(char separator) {
  m_Params.clear();
  // "multipart/form-data; boundary=abc" yields the key "multipart/form-data" with empty text and
  // "boundary" with "abc".
  std::string key, value;
  bool inValue = false;
  auto add = [&] { m_Params.emplace(LCase(key), Trim(value, '"')); };
  for (size_t i = 0; i < m_Value.size(); ++i) {
    char c = m_Value[i];
    if (c == separator) {
      add();
      key.clear();
      value.clear();
      inValue = false;
      while (i + 1 < m_Value.size() && m_Value[i + 1] == ' ') ++i;
    } else if (c == '=') {
      inValue = true;
    } else {
      (inValue ? value : key) += c;
    }
  }
  // The last piece has no separator after it, so it is added here; an empty value thus still gives
  // one entry with an empty key.
  add();
}

bool HeaderField::ExistParam(const std::string& key) const { return m_Params.count(LCase(key)) != 0; }

std::string HeaderField::GetParam(const std::string& key) const {
  auto it = m_Params.find(LCase(key));
  return it == m_Params.end() ? std::string() : it->second;
}
