// Header line parsing and formatting, and the header block reader.
#include "tools/mail/headerfield.h"

#include "tools/misc/strstream.h"
#include "tools/misc/strutil.h"

// Splits header lines into a lower-cased name, a main value and a map of parameters, writes a
// field back as one line, and reads a block of such lines from a stream. Parsing clears the field,
// cuts at the first colon and, given a separator, walks the value once, storing a segment at each
// unprotected separator and at the end. The block reader holds a line back until the next one
// shows that it is not continued, then parses it and hands it on.
void CHeaderField::Reset() {
  m_name.clear();
  m_value.clear();
  m_params.clear();
}

void CHeaderField::Parse(const std::string& line, char separator) {
  Reset();
  size_t colon = line.find(':');
  if (colon == std::string::npos) {
    m_name = LCase(line);
    return;
  }
  m_name = LCase(line.substr(0, colon));
  size_t i = colon + 1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  m_value = line.substr(i);
  if (separator != 0) SplitParams(separator);
}

void CHeaderField::SplitParams(char separator) {
  const std::string value = m_value;
  std::string key, word, main;
  bool inValue = false;
  // The character that ends the protected span, or 0 outside one. Spans do not nest: within quotes
  // a '(' is plain text.
  char closing = 0;
  auto closeSegment = [&]() {
    if (inValue) {
      std::string name = LCase(key);
      if (m_params.find(name) == m_params.end()) m_params[name] = Trim(word, '"');
    } else {
      main = key;
    }
    key.clear();
    word.clear();
    inValue = false;
  };
  // Only the first '=' of a segment switches from key to word, so "n=v=w" gives n the value "v=w".
  auto append = [&](char c) { (inValue ? word : key) += c; };
  size_t i = 0;
  while (i < value.size()) {
    char c = value[i];
    if (closing != 0) {
      if (c == closing) {
        closing = 0;
      } else if (c == '\\') {
        if (i + 1 >= value.size()) break;
        // Inside a span a backslash takes the next character as it is, so \" does not end the
        // quotes.
        append(value[++i]);
      } else {
        append(c);
      }
      ++i;
      continue;
    }
    if (c == separator) {
      closeSegment();
      ++i;
      while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
      continue;
    }
    if (c == '"') closing = '"';
    else if (c == '[') closing = ']';
    else if (c == '(') closing = ')';
    else if (c == '=' && !inValue) inValue = true;
    else append(c);
    ++i;
  }
  // The last segment has no separator after it and would be lost without this call.
  closeSegment();
  m_value = main;
}

std::string CHeaderField::Format(char separator) const {
  std::string line = m_name + ": " + m_value;
  if (separator != 0) {
    for (const auto& [name, value] : m_params) {
      line += separator;
      line += ' ';
      line += name;
      line += '=';
      line += value;
    }
  }
  return line;
}

bool CHeaderField::SetParam(const std::string& name, const std::string& value) {
  auto [it, added] = m_params.insert_or_assign(LCase(name), value);
  (void)it;
  return added;
}

bool CHeaderField::HasParam(const std::string& name) const { return m_params.count(LCase(name)) != 0; }

std::string CHeaderField::GetParam(const std::string& name) const {
  auto it = m_params.find(LCase(name));
  return it == m_params.end() ? std::string() : it->second;
}

void ReadHeaderBlock(CIStrStream& stream, char separator,
                     const std::function<bool(const CHeaderField&)>& consumer) {
  std::string pending;
  for (;;) {
    std::string line = stream.GetLine();
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      pending += line;
      continue;
    }
    // Comes before the test for the empty line, so that the last field of the block is still
    // handed out.
    if (!pending.empty()) {
      CHeaderField field;
      field.Parse(pending, separator);
      if (!consumer(field)) return;
    }
    if (line.empty()) return;
    pending.swap(line);
  }
}
