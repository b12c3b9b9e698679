// TemplateFile: the macro scanner over a template file and over a table body.
#include "tools/cgi/template.h"

#include <strings.h>

#include "tools/cgi/cgiwrap.h"

namespace {

// strcasecmp stops at a zero byte, so the find rejects a name that matches only up to one.
bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0 && a.find('\0') == std::string::npos; }

}  // namespace

TemplateFile::TemplateFile(const std::string& path, CGIWrap* pCGIWrap) : m_pFile(nullptr), m_pCGIWrap(pCGIWrap) {
  Open(path);
}

TemplateFile::~TemplateFile() { Close(); }

bool TemplateFile::Open(const std::string& path) {
  Close();
  // A path holding a zero byte is not opened, since fopen would see only the part before it.
  if (path.find('\0') == std::string::npos) m_pFile = fopen(path.c_str(), "rbe");
  return IsOpen();
}

void TemplateFile::Close() {
  if (m_pFile == nullptr) return;
  fclose(m_pFile);
  m_pFile = nullptr;
}

void TemplateFile::Write(const std::string& text) {
  if (text.empty() || m_pCGIWrap == nullptr || m_pCGIWrap->m_pResponse == nullptr) return;
  *m_pCGIWrap->m_pResponse << text;
}

void TemplateFile::ParseMacro(const std::string& macro, std::string& name, std::string& arguments) {
  // The first '(' and the last ')' keep nested parentheses together: "F(a(b))" has them at 1 and
  // 6, giving the four characters "a(b)".
  size_t open = macro.find('('), close = macro.rfind(')');
  if (open != std::string::npos && close != std::string::npos && open < close) {
    name = macro.substr(0, open);
    arguments = macro.substr(open + 1, close - open - 1);
  } else {
    name = macro;
    arguments.clear();
  }
}

// Reads and normalises the rest of the file first, then walks it with two flags, inMacro and
// tableMode. The stream is left at its end, so a second call writes nothing unless the file is
// reopened.
bool TemplateFile::Scan(char open, char close) {
  if (m_pFile == nullptr) return true;
  // The rest of the file as the text-mode reader would give it.
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), m_pFile)) > 0) text.append(buffer, n);
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\0') {
      // A zero byte ends what is read of its line, as a line reader would.
      size_t end = text.find('\n', i);
      if (end == std::string::npos) break;
      // Landing on the LF lets the loop's ++i step over it, so the line break goes too: "a", zero,
      // "skipped", LF, "b" becomes "ab".
      i = end;
      continue;
    }
    s += text[i];
  }

  std::string pending, macro, tableBody, tableArguments, name, arguments;
  bool inMacro = false, tableMode = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // The second half of a pair depends on the state: '%' after the opener outside a macro, the
    // closer after '%' inside one. Either character alone stays ordinary text.
    const bool pairNext = i + 1 < s.size() && s[i + 1] == (inMacro ? close : '%');
    if (!inMacro) {
      if (c == open && pairNext) {
        ++i;
        if (tableMode)
          tableBody += pending;
        else
          Write(pending);
        pending.clear();
        inMacro = true;
      } else {
        pending += c;
      }
      continue;
    }
    if (c != '%' || !pairNext) {
      macro += c;
      continue;
    }
    ++i;
    inMacro = false;
    ParseMacro(macro, name, arguments);
    if (!tableMode) {
      if (SameName(name, "BeginTableBody")) {
        tableMode = true;
        // Kept apart because each macro parsed inside the table, EndTableBody included, overwrites
        // arguments.
        tableArguments = arguments;
      } else {
        OnMacroGeneral(name, arguments);
      }
    } else if (SameName(name, "EndTableBody")) {
      tableMode = false;
      OnMacroTableBody(tableArguments, tableBody);
      tableBody.clear();
    } else {
      // Macros inside the body are put back with their delimiters, so OnMacroTableBody gets them
      // unexpanded and can pass the body to ScanTableBody.
      tableBody += open;
      tableBody += '%';
      tableBody += macro;
      tableBody += '%';
      tableBody += close;
    }
    macro.clear();
  }
  if (!inMacro && !tableMode) Write(pending);
  return true;
}

bool TemplateFile::ScanTableBody(const std::string& body, unsigned long& position, std::string& name,
                                 std::string& arguments, char open, char close) {
  if (position >= body.size()) return true;
  std::string pending, macro;
  bool inMacro = false;
  while (position < body.size()) {
    const char c = body[position++];
    // position is already past the zero, so another call would go on with the text behind it.
    if (c == '\0') break;
    const bool pairNext = position < body.size() && body[position] == (inMacro ? close : '%');
    if (!inMacro) {
      if (c == open && pairNext) {
        Write(pending);
        pending.clear();
        ++position;
        inMacro = true;
      } else {
        pending += c;
      }
    } else if (c == '%' && pairNext) {
      ++position;
      inMacro = false;
      ParseMacro(macro, name, arguments);
      // The text before the macro is already written, so a call resuming at position repeats
      // nothing. In "<td>[%A(1)%]</td>" a false answer stops at position 12.
      if (!OnMacroGeneral(name, arguments)) return false;
      macro.clear();
    } else {
      macro += c;
    }
  }
  if (!inMacro) Write(pending);
  return true;
}

// Scan ignores this false and carries on, while ScanTableBody stops at the first macro unless a
// derived class overrides the handler.
bool TemplateFile::OnMacroGeneral(const std::string&, const std::string&) { return false; }

bool TemplateFile::OnMacroTableBody(const std::string&, const std::string&) { return false; }
