// Writes QelTrans's Big5 and GB2312 tables (codetables.inc) from public
// mappings: Tcl's encoding files big5.enc and euc-cn.enc for the two code
// pages, OpenCC's character lists (STCharacters, TSCharacters, as text) for
// the simplified/traditional folding, and overrides.txt laid over last.
//   makecodetables big5.enc euc-cn.enc st.txt ts.txt overrides.txt out.inc
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int BIG5_ROWS = 89;  // lead bytes A1..F9
constexpr int BIG5_COLUMNS = 157;
constexpr int GB_ROWS = 81;  // A1..A9, B0..F7
constexpr int GB_COLUMNS = 94;
constexpr uint16_t REPLACEMENT = 0xFFFD;
constexpr uint16_t BIG5_BOX = 0xA1BC;
constexpr uint16_t GB_BOX = 0xA1F5;
constexpr uint16_t BOX_UNIT = 0x25A1;
// Big5's less used characters start here; a simplified character that Big5
// holds only there is written as its common traditional form (万 -> 萬).
constexpr uint16_t BIG5_SECOND_LEVEL = 0xC940;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "makecodetables: %s\n", what.c_str());
  std::exit(1);
}

// A Tcl multi-byte encoding file: code -> unit, unmapped codes left out.
std::map<uint16_t, uint16_t> ReadEncoding(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("cannot open " + path);
  std::string line;
  while (std::getline(in, line) && line.rfind('#', 0) == 0) {
  }
  if (line != "M") Fail(path + ": not a multi-byte encoding");
  int fallback, symbol, pages;
  if (!std::getline(in, line) || std::sscanf(line.c_str(), "%x %d %d", &fallback, &symbol, &pages) != 3)
    Fail(path + ": bad header");
  std::map<uint16_t, uint16_t> cells;
  for (int p = 0; p < pages; ++p) {
    unsigned page;
    if (!std::getline(in, line) || std::sscanf(line.c_str(), "%x", &page) != 1 || page > 0xFF)
      Fail(path + ": bad page");
    for (int row = 0; row < 16; ++row) {
      if (!std::getline(in, line) || line.size() < 64) Fail(path + ": short page");
      for (int k = 0; k < 16; ++k) {
        const uint16_t unit = static_cast<uint16_t>(std::stoul(line.substr(k * 4, 4), nullptr, 16));
        const uint16_t code = static_cast<uint16_t>(page << 8 | (row * 16 + k));
        if (unit != 0 && page != 0) cells[code] = unit;
      }
    }
  }
  return cells;
}

// The BMP characters of a UTF-8 text, or none when it holds another.
std::vector<uint32_t> Units(const std::string& text) {
  std::vector<uint32_t> units;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    uint32_t u;
    size_t n;
    if (b < 0x80) {
      u = b, n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      u = b & 0x1F, n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      u = b & 0x0F, n = 3;
    } else {
      return {};  // beyond the BMP: no UCS-2 unit
    }
    if (i + n > text.size()) return {};
    for (size_t k = 1; k < n; ++k) u = u << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    units.push_back(u);
    i += n;
  }
  return units;
}

// OpenCC's text form: "key<TAB>value value ..."; single characters only.
std::vector<std::pair<uint32_t, std::vector<uint32_t>>> ReadFolding(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("cannot open " + path);
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> entries;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::vector<uint32_t> key = Units(line.substr(0, tab));
    if (key.size() != 1) continue;
    std::vector<uint32_t> values;
    std::istringstream words(line.substr(tab + 1));
    for (std::string word; words >> word;) {
      const std::vector<uint32_t> value = Units(word);
      if (value.size() == 1) values.push_back(value[0]);
    }
    if (!values.empty()) entries.emplace_back(key[0], values);
  }
  return entries;
}

int Big5Index(uint16_t code) {
  const int lead = code >> 8, trail = code & 0xFF;
  if (lead < 0xA1 || lead > 0xF9) return -1;
  if (trail >= 0x40 && trail <= 0x7E) return (lead - 0xA1) * BIG5_COLUMNS + trail - 0x40;
  if (trail >= 0xA1 && trail <= 0xFE) return (lead - 0xA1) * BIG5_COLUMNS + trail - 0xA1 + 63;
  return -1;
}

int GbIndex(uint16_t code) {
  const int lead = code >> 8, trail = code & 0xFF;
  if (trail < 0xA1 || trail > 0xFE) return -1;
  if (lead >= 0xA1 && lead <= 0xA9) return (lead - 0xA1) * GB_COLUMNS + trail - 0xA1;
  if (lead >= 0xB0 && lead <= 0xF7) return (lead - 0xB0 + 9) * GB_COLUMNS + trail - 0xA1;
  return -1;
}

struct CodePage {
  std::vector<uint16_t> decode;      // cell -> unit
  std::map<uint16_t, uint16_t> own;  // unit -> its lowest code of the page
  std::map<uint16_t, uint16_t> encode;
};

template <typename IndexOf>
CodePage Build(const std::map<uint16_t, uint16_t>& cells, size_t size, IndexOf indexOf) {
  CodePage page;
  page.decode.assign(size, REPLACEMENT);
  for (const auto& [code, unit] : cells) {
    const int index = indexOf(code);
    if (index < 0) continue;
    page.decode[index] = unit;
    if (unit != REPLACEMENT && unit >= 0x80) page.own.emplace(unit, code);  // the lowest code of a twin
  }
  page.encode = page.own;
  return page;
}

void ReadOverrides(const std::string& path, CodePage& big5, CodePage& gb) {
  std::ifstream in(path);
  if (!in) Fail("cannot open " + path);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string table, unit, code;
    if (!(fields >> table)) continue;
    if (!(fields >> unit >> code) || unit.rfind("U+", 0) != 0 || (table != "big5" && table != "gb"))
      Fail(path + ": bad line: " + line);
    (table == "big5" ? big5 : gb).encode[static_cast<uint16_t>(std::stoul(unit.substr(2), nullptr, 16))] =
        static_cast<uint16_t>(std::stoul(code, nullptr, 16));
  }
}

void WriteArray(std::ostream& out, const char* name, const std::vector<uint16_t>& values) {
  out << "constexpr uint16_t " << name << "[" << values.size() << "] = {\n";
  char hex[8];
  for (size_t i = 0; i < values.size(); ++i) {
    std::snprintf(hex, sizeof hex, "0x%04X,", values[i]);
    out << hex << ((i % 12 == 11 || i + 1 == values.size()) ? "\n" : "");
  }
  out << "};\n";
}

void WritePairs(std::ostream& out, const char* name, const std::map<uint16_t, uint16_t>& encode) {
  out << "constexpr uint16_t " << name << "[" << encode.size() << "][2] = {\n";
  char pair[24];
  size_t i = 0;
  for (const auto& [unit, code] : encode) {
    std::snprintf(pair, sizeof pair, "{0x%04X,0x%04X},", unit, code);
    out << pair << ((i % 6 == 5 || i + 1 == encode.size()) ? "\n" : "");
    ++i;
  }
  out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) Fail("usage: makecodetables big5.enc euc-cn.enc st.txt ts.txt overrides.txt out.inc");
  CodePage big5 = Build(ReadEncoding(argv[1]), BIG5_ROWS * BIG5_COLUMNS, Big5Index);
  CodePage gb = Build(ReadEncoding(argv[2]), GB_ROWS * GB_COLUMNS, GbIndex);

  // Simplified characters take the Big5 code of their first traditional
  // form that Big5 holds; one Big5 holds only among its less used
  // characters, the code of a common traditional form.
  for (const auto& [simplified, forms] : ReadFolding(argv[3])) {
    if (simplified > 0xFFFF) continue;
    const auto own = big5.own.find(static_cast<uint16_t>(simplified));
    if (own == big5.own.end()) {
      for (uint32_t form : forms)
        if (const auto other = big5.own.find(static_cast<uint16_t>(form)); form <= 0xFFFF && other != big5.own.end()) {
          big5.encode[static_cast<uint16_t>(simplified)] = other->second;
          break;
        }
    } else if (own->second >= BIG5_SECOND_LEVEL && forms[0] != simplified && forms[0] <= 0xFFFF) {
      const auto other = big5.own.find(static_cast<uint16_t>(forms[0]));
      if (other != big5.own.end() && other->second < BIG5_SECOND_LEVEL) big5.encode[own->first] = other->second;
    }
  }
  // Traditional characters take the GB2312 code of their first simplified
  // form that GB2312 holds, also those GB2312 holds itself (後 -> 后).
  for (const auto& [traditional, forms] : ReadFolding(argv[4])) {
    if (traditional > 0xFFFF) continue;
    const bool own = gb.own.count(static_cast<uint16_t>(traditional)) != 0;
    for (uint32_t form : forms) {
      if (form == traditional) {
        if (own) break;
        continue;
      }
      if (const auto other = gb.own.find(static_cast<uint16_t>(form)); form <= 0xFFFF && other != gb.own.end()) {
        gb.encode[static_cast<uint16_t>(traditional)] = other->second;
        break;
      }
    }
  }
  ReadOverrides(argv[5], big5, gb);
  big5.encode[BOX_UNIT] = BIG5_BOX;
  gb.encode[BOX_UNIT] = GB_BOX;

  std::ofstream out(argv[6]);
  out << "// Generated by codetables/make-codetables.sh from Tcl's big5.enc and euc-cn.enc,\n"
         "// OpenCC's STCharacters and TSCharacters and codetables/overrides.txt. Do not edit.\n"
         "// Decoding: one unit per cell (U+FFFD where the code page has none).\n"
         "// Encoding: (unit, code) pairs in unit order; other units have no code.\n";
  WriteArray(out, "BIG5_TO_UCS", big5.decode);
  WriteArray(out, "GB_TO_UCS", gb.decode);
  WritePairs(out, "UCS_TO_BIG5", big5.encode);
  WritePairs(out, "UCS_TO_GB", gb.encode);
  if (!out.flush()) Fail(std::string("cannot write ") + argv[6]);
  std::printf("Big5: %zu cells, %zu codes; GB2312: %zu cells, %zu codes\n", big5.own.size(), big5.encode.size(),
              gb.own.size(), gb.encode.size());
  return 0;
}
