// qelsamplebase: builds the sample site's native base from the Chinese
// fortune files (Debian's fortunes-zh): one record per entry with its title
// (the first non-blank line), its body (the lines after it) and its source
// file, and a full-text index over title and body.
//
//   qelsamplebase [-f] FOLDER [FORTUNE_FOLDER]
//
// The base is FOLDER/fortunes.qef; when it exists nothing is done unless -f
// is given. It is built in FOLDER.part and moved into place only when
// complete, so an interrupted run leaves no half-built base behind.
// The texts lose their colour sequences (ESC [ ... m) and every character
// GBK cannot hold, and are stored in GBK.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "dbman/manager/clientdb.h"
#include "platform/textconv.h"

namespace {

const char* const kSources[] = {"chinese", "song100", "tang300"};
const char kBaseName[] = "fortunes.qef";

struct CEntry {
  std::string title, body, source;
};

// The text without its colour sequences: ESC '[' up to and including 'm'.
std::string WithoutColours(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';')) ++end;
      if (end < text.size() && text[end] == 'm') {
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// UTF-8 text in GBK; characters GBK lacks and bytes that form no character
// are dropped. `dropped` counts what was dropped.
std::string ToGbk(const std::string& utf8, size_t& dropped) {
  std::string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, len = 4;
    } else {
      ++dropped, ++i;
      continue;
    }
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (!ok) {
      ++dropped, ++i;
      continue;
    }
    i += len;
    // GBK holds characters of the basic plane only.
    if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      ++dropped;
      continue;
    }
    const WCHAR unit = WCHAR(cp);
    char bytes[4];
    BOOL usedDefault = FALSE;
    const int got = WideCharToMultiByte(CP_GBK, 0, &unit, 1, bytes, sizeof bytes, nullptr, &usedDefault);
    if (got <= 0 || usedDefault) {
      ++dropped;
      continue;
    }
    out.append(bytes, size_t(got));
  }
  return out;
}

bool IsBlank(const std::string& line) {
  for (size_t i = 0; i < line.size();) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') ++i;
    else if (line.compare(i, 2, "\xA1\xA1") == 0) i += 2;  // the full-width blank
    else return false;
  }
  return true;
}

std::string Trimmed(const std::string& line) {
  size_t b = 0, e = line.size();
  for (;;) {
    if (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    else if (e - b >= 2 && line.compare(b, 2, "\xA1\xA1") == 0) b += 2;
    else break;
  }
  // Trailing ASCII blanks only: a byte pair at the end may be a trail byte's.
  while (b < e && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\r')) --e;
  return line.substr(b, e - b);
}

// The entries of one fortune file (GBK text): separated by lines of "%".
void SplitEntries(const std::string& text, const std::string& source, std::vector<CEntry>& entries) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  auto finish = [&]() {
    size_t first = 0;
    while (first < lines.size() && IsBlank(lines[first])) ++first;
    if (first < lines.size()) {
      CEntry entry;
      entry.title = Trimmed(lines[first]);
      size_t b = first + 1, e = lines.size();
      while (b < e && IsBlank(lines[b])) ++b;
      while (e > b && IsBlank(lines[e - 1])) --e;
      for (size_t k = b; k < e; ++k) {
        std::string l = lines[k];
        if (!l.empty() && l.back() == '\r') l.pop_back();
        entry.body += l;
        if (k + 1 < e) entry.body += '\n';
      }
      entry.source = source;
      entries.push_back(std::move(entry));
    }
    lines.clear();
  };
  while (std::getline(in, line)) {
    if (line == "%" || line == "%\r") finish();
    else lines.push_back(line);
  }
  finish();
}

bool ReadFile(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

int Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "qelsamplebase: %s: %s\n", what, detail.c_str());
  return 1;
}

DBERROR Build(const std::string& path, const std::vector<CEntry>& entries, CClientDB& h) {
  DBERROR e = h.Create(path.c_str());
  if (e != DBERROR_NULL) return e;
  h.AddField("title", 'C', 0, 0, 1);
  h.AddField("body", 'C', 0, 0, 1);
  h.AddField("source", 'C', 20, 0, 1);
  if ((e = h.Save()) != DBERROR_NULL) return e;
  CRecBase record;
  h->InitRecord(record);
  for (const CEntry& entry : entries) {
    std::string title = entry.title, body = entry.body, source = entry.source;
    record.ModifyFieldStringByOrder(1, title.data(), DWORD(title.size()));
    record.ModifyFieldStringByOrder(2, body.data(), DWORD(body.size()));
    record.ModifyFieldStringByOrder(3, source.data(), DWORD(source.size()));
    if ((e = h.AddRecordByOrder(0, &record, 0)) != DBERROR_NULL) return e;
  }
  if ((e = h.Flush()) != DBERROR_NULL) return e;
  // One index over both texts, built once after the records are in.
  WORD fields[] = {1, 2};
  if ((e = h.CreateFullTextIndexByNo(fields, 2, 0, nullptr)) != DBERROR_NULL) return e;
  return h.Close();
}

}  // namespace

int main(int argc, char** argv) {
  bool force = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "-f") == 0) force = true, ++arg;
  if (argc - arg < 1 || argc - arg > 2) {
    std::fprintf(stderr, "usage: %s [-f] FOLDER [FORTUNE_FOLDER]\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path folder = fs::absolute(argv[arg]);
  const fs::path sources = argc - arg == 2 ? fs::path(argv[arg + 1]) : fs::path("/usr/share/games/fortunes");
  std::error_code ec;
  if (!force && fs::exists(folder / kBaseName, ec)) {
    std::printf("qelsamplebase: %s exists, kept\n", (folder / kBaseName).c_str());
    return 0;
  }

  std::vector<CEntry> entries;
  size_t dropped = 0;
  for (const char* name : kSources) {
    std::string text;
    if (!ReadFile(sources / name, text))
      return Fail("cannot read", (sources / name).string() + " (is fortunes-zh installed?)");
    SplitEntries(ToGbk(WithoutColours(text), dropped), name, entries);
  }

  fs::path part = folder;
  part += ".part";
  fs::remove_all(part, ec);
  if (!fs::create_directories(part, ec) && ec) return Fail("cannot create", part.string());
  {
    CClientDB h;
    const DBERROR e = Build((part / kBaseName).string(), entries, h);
    if (e != DBERROR_NULL) return Fail("cannot build the base", std::to_string(int(e)) + " " + h.GetError());
  }
  // The finished files replace those of an earlier base one by one; the
  // folder may hold other files.
  fs::create_directories(folder, ec);
  for (const fs::directory_entry& file : fs::directory_iterator(part, ec)) {
    fs::rename(file.path(), folder / file.path().filename(), ec);
    if (ec) return Fail("cannot move the base into place", folder.string() + ": " + ec.message());
  }
  fs::remove_all(part, ec);
  std::printf("qelsamplebase: %zu records in %s (%zu characters GBK lacks dropped)\n", entries.size(),
              (folder / kBaseName).c_str(), dropped);
  return 0;
}
