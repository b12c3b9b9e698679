// The decoders a Request fills its maps with: the Cookie header, URL-encoded
// query and form text, and multipart/form-data bodies with uploaded files.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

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

// Finds the multipart delimiter in linear time. The boundary is the
// client's choice: a plain substring search with a long boundary of
// repeated bytes ("-----...") over a body of the same bytes costs the body's
// length times the boundary's.
class CDelimiterSearch {
 public:
  explicit CDelimiterSearch(std::string pattern) : m_pattern(std::move(pattern)), m_fallback(m_pattern.size(), 0) {
    // m_fallback[k]: length of the longest proper prefix of the first k+1
    // pattern bytes that is also their suffix.
    for (size_t k = 1, matched = 0; k < m_pattern.size(); ++k) {
      while (matched > 0 && m_pattern[k] != m_pattern[matched]) matched = m_fallback[matched - 1];
      if (m_pattern[k] == m_pattern[matched]) ++matched;
      m_fallback[k] = matched;
    }
  }

  size_t Size() const { return m_pattern.size(); }

  // First position at or after `from` where the pattern starts (and, with
  // `crlf`, is followed by CR LF); npos when there is none.
  size_t Find(const std::string& data, size_t from, bool crlf) const {
    const size_t m = m_pattern.size();
    for (size_t i = from, matched = 0; i < data.size(); ++i) {
      while (matched > 0 && data[i] != m_pattern[matched]) matched = m_fallback[matched - 1];
      if (data[i] == m_pattern[matched]) ++matched;
      if (matched == m) {
        size_t at = i + 1 - m;
        if (!crlf || data.compare(i + 1, 2, "\r\n") == 0) return at;
        matched = m_fallback[m - 1];
      }
    }
    return std::string::npos;
  }

 private:
  std::string m_pattern;
  std::vector<size_t> m_fallback;
};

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
  const CDelimiterSearch delimiter("--" + boundary);
  size_t first = delimiter.Find(data, start, true);
  if (first == std::string::npos) return;
  size_t partBegin = first + delimiter.Size() + 2;
  for (;;) {
    size_t next = delimiter.Find(data, partBegin, false);
    if (next == std::string::npos) return;  // a truncated body loses its last part
    ConstructOneFormData(data, partBegin, next);
    size_t after = next + delimiter.Size();
    if (data.compare(after, 2, "--") == 0) return;
    partBegin = after + 2;
  }
}

void Request::ConstructOneFormData(const std::string& data, size_t begin, size_t end) {
  std::string name, fileName;
  bool isFile = false;
  size_t position = begin;
  // A part's headers may run on past its delimiter into the following text,
  // but a value can only start before the delimiter: once the scan leaves
  // the part it is dropped whatever it reads. So the scan stops at the part's
  // end instead of reading the rest of the body for every part, which made a
  // body of many headerless parts cost its length squared.
  const std::string_view part(data.data(), std::min(end, data.size()));
  for (;;) {
    size_t crlf = part.find("\r\n", position);
    if (crlf == std::string_view::npos) return;
    std::string line(part.substr(position, crlf - position));
    position = crlf + 2;
    if (line.empty()) break;
    HeaderField field;
    field.Parse(line, ';');
    if (field.m_Name == "content-disposition") {
      name = LCase(field.GetParam("name"));
      isFile = field.ExistParam("filename");
      fileName = field.GetParam("filename");
    }
  }
  if (name.empty() || position + 2 > end) return;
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
