// The decoders a Request fills its maps with: the Cookie header, URL-encoded
// query and form text, and multipart/form-data bodies with uploaded files.
#include <cstring>

#include "tools/cgi/headerfield.h"
#include "tools/cgi/request.h"
#include "tools/misc/strutil.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;  // not a hex digit: counts as 0, as in URLDecode
}

// The shared scan of cookie and URL-encoded text: `pair` separates pairs, '='
// starts the value (and is dropped), '+' is a blank, "%XX" one byte. A '%'
// with fewer than two bytes after it ends the text. `add` receives each pair.
template <typename Add>
void ScanPairs(const std::string& text, char pair, bool skipBlank, bool lowerName, Add add) {
  std::string name, value;
  bool inValue = false;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] != '\0') {
    char c = text[i];
    if (c == pair) {
      add(name, value);
      name.clear();
      value.clear();
      inValue = false;
      ++i;
      if (skipBlank && i < n && text[i] == ' ') ++i;
      continue;
    }
    if (c == '=') {
      inValue = true;
      ++i;
      continue;
    }
    if (c == '+') {
      c = ' ';
      ++i;
    } else if (c == '%') {
      if (i + 2 >= n) break;
      c = static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 3;
    } else {
      ++i;
    }
    if (inValue) {
      value += c;
    } else {
      if (lowerName && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      name += c;
    }
  }
  if (inValue) add(name, value);
}

}  // namespace

void Request::InitCookieVar() {
  ScanPairs(GetServerVar("HTTP_COOKIE"), ';', true, false,
            [this](const std::string& name, const std::string& value) { m_pCookieVars->emplace(LCase(name), value); });
}

void Request::ParseType_application_x_www_form_urlencoded(const std::string& text) {
  ScanPairs(text, '&', false, true, [this](const std::string& name, const std::string& value) {
    AddClientVariable(name, value, false, std::string());
  });
}

void Request::ParseType_multipart_form_data(const std::string& data, const std::string& boundary, size_t start) {
  const std::string delimiter = "--" + boundary;
  size_t first = data.find(delimiter + "\r\n", start);
  if (first == std::string::npos) return;
  size_t partBegin = first + delimiter.size() + 2;
  for (;;) {
    size_t next = data.find(delimiter, partBegin);
    if (next == std::string::npos) return;  // a truncated body loses its last part
    ConstructOneFormData(data, partBegin, next);
    size_t after = next + delimiter.size();
    if (data.compare(after, 2, "--") == 0) return;
    partBegin = after + 2;
  }
}

void Request::ConstructOneFormData(const std::string& data, size_t begin, size_t end) {
  std::string name, fileName;
  bool isFile = false;
  size_t position = begin;
  // Header lines are read from the whole body: a part without the empty line
  // after its headers reads on into what follows.
  for (;;) {
    std::string line = GetLine(data, position);
    if (line.empty() && position != std::string::npos) break;
    HeaderField field;
    field.Parse(line, ';');
    if (field.m_Name == "content-disposition") {
      name = LCase(field.GetParam("name"));
      isFile = field.ExistParam("filename");
      fileName = field.GetParam("filename");
    }
    if (position == std::string::npos) break;
  }
  if (name.empty() || position == std::string::npos || position + 2 > end) return;
  AddClientVariable(name, data.substr(position, end - 2 - position), isFile, fileName);
}

std::string Request::GetLine(const std::string& data, size_t& position) {
  if (position == std::string::npos || position > data.size()) {
    position = std::string::npos;
    return std::string();
  }
  size_t crlf = data.find("\r\n", position);
  std::string line;
  if (crlf == std::string::npos) {
    line = data.substr(position);
    position = std::string::npos;
  } else {
    line = data.substr(position, crlf - position);
    position = crlf + 2;
  }
  return line;
}
