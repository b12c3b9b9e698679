// Ini functions of Misckit over files and in-memory text. The file writer
// replaces the file through a temporary file in the same folder and rename,
// so a reader never sees half a file and a failed write loses nothing.
#include "tools/misc/inifile.h"

#include <cstdio>
#include <random>
#include <vector>

#include "tools/misc/strstream.h"
#include "tools/misc/strutil.h"

namespace {

bool SameName(const std::string& a, const std::string& b) { return LCase(a) == LCase(b); }

// The length check makes the two brackets separate characters: "[" alone is no header, while "[]"
// is one with an empty name.
bool IsHeader(const std::string& line) { return line.size() >= 2 && line.front() == '[' && line.back() == ']'; }
std::string HeaderName(const std::string& line) { return line.substr(1, line.size() - 2); }

// Splits an entry line at its first '='; false when it has none.
bool SplitEntry(const std::string& line, std::string& name, std::string& value) {
  // Later '=' signs stay in the value: "url=a=b" gives the name "url" and the value "a=b".
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  name = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return true;
}

// Lines of a file, LF-ended with trailing CRs removed, each trimmed. A file
// that cannot be opened reads as no lines.
std::vector<std::string> ReadFileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return lines;
  std::string all;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) all.append(buffer, got);
  std::fclose(f);
  // The loop relies on GetLine moving pos past the line it returns.
  LONG pos = 0;
  while (pos < static_cast<LONG>(all.size())) lines.push_back(Trim(GetLine(all, pos)));
  return lines;
}

// Unlike ReadFileLines, this adds no Trim of its own to what the stream returns.
std::vector<std::string> MemLines(const std::string& text) {
  std::vector<std::string> lines;
  CIStrStream stream(text);
  while (!stream.IsEOS()) lines.push_back(stream.GetLine());
  return lines;
}

// With separator 0 the first matching entry wins. Otherwise the values of all matching entries in
// the section are joined: "k=a" and "k=b" with ',' give "a,b". The default is for a missing key
// only; "k=" yields an empty value.
std::string Lookup(const std::vector<std::string>& lines, const std::string& sectionArg, const std::string& keyArg,
                   const std::string& defaultValue, char separator) {
  const std::string section = Trim(sectionArg);
  const std::string key = Trim(keyArg);
  bool inSection = false;
  bool found = false;
  std::string result;
  for (const std::string& line : lines) {
    if (line.size() <= 1) continue;
    if (!inSection) {
      if (IsHeader(line) && SameName(HeaderName(line), section)) inSection = true;
      continue;
    }
    // The next header ends the search, so a later section of the same name is not read.
    if (IsHeader(line)) break;
    std::string name, value;
    if (!SplitEntry(line, name, value) || !SameName(name, key)) continue;
    if (separator == 0) return value;
    // Tests found rather than an empty result, so that "k=" followed by "k=b" keeps its separator
    // and gives ",b".
    if (found) result += separator;
    result += value;
    found = true;
  }
  return found ? result : defaultValue;
}

// Copies the lines in order, ending each with CR LF, and puts the entry in exactly once: over the
// first match, else before the next header, else at the end. Later duplicates of the key stay as
// they are.
std::string Rewrite(const std::vector<std::string>& lines, const std::string& sectionArg, const std::string& keyArg,
                    const std::string& value) {
  const std::string section = Trim(sectionArg);
  const std::string key = Trim(keyArg);
  const std::string entry = key + "=" + Trim(value);
  std::string out;
  bool inSection = false;
  bool placed = false;
  for (const std::string& line : lines) {
    if (line.size() <= 1) {
      out += "\r\n";
      continue;
    }
    if (!placed) {
      if (!inSection) {
        if (IsHeader(line) && SameName(HeaderName(line), section)) inSection = true;
      } else if (IsHeader(line)) {
        // The section ends here without the key, so the entry goes in first; the header itself is
        // then written by the common line below. Writing j=2 to [a] in "[a]", "k=1", "[b]" gives
        // "[a]", "k=1", "j=2", "[b]".
        out += entry + "\r\n";
        placed = true;
      } else {
        std::string name, old;
        if (SplitEntry(line, name, old) && SameName(name, key)) {
          out += entry + "\r\n";
          placed = true;
          // Skips the common line below, which would write the old entry as well.
          continue;
        }
      }
    }
    out += line + "\r\n";
  }
  if (!placed) {
    // The section header is added only if the section was never met; when it was the last one, the
    // entry simply continues it.
    if (!inSection) out += "[" + section + "]\r\n";
    out += entry + "\r\n";
  }
  return out;
}

// Writes `text` to a fresh file beside `path` and renames it over `path`.
void ReplaceFile(const std::string& path, const std::string& text) {
  std::random_device rd;
  std::string temp = path + ".tmp" + std::to_string(rd()) + std::to_string(rd());
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The call stands before "&& ok" so that it runs even after a failed write; in the next line
  // this is what gets the file closed.
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  // The rename is tried only after a complete write. On any failure the temporary file is removed,
  // `path` keeps its old content and the caller is not told.
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) std::remove(temp.c_str());
}

}  // namespace

std::string GetIniString(const std::string& path, const std::string& section, const std::string& key,
                         const std::string& defaultValue, char separator) {
  return Lookup(ReadFileLines(path), section, key, defaultValue, separator);
}

void WriteIniString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
  // A missing file reads as no lines, so the first write creates it with just the section header
  // and the entry.
  ReplaceFile(path, Rewrite(ReadFileLines(path), section, key, value));
}

std::string GetMemIniString(const std::string& text, const std::string& section, const std::string& key,
                            const std::string& defaultValue, char separator) {
  return Lookup(MemLines(text), section, key, defaultValue, separator);
}

std::string WriteMemIniString(const std::string& text, const std::string& section, const std::string& key,
                              const std::string& value) {
  // The changed text is the return value; the caller has to store it.
  return Rewrite(MemLines(text), section, key, value);
}
