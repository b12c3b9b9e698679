// The Big5 and GB2312 tables, generated at first use from the system's iconv
// (BIG5 and EUC-CN) and OpenCC's character folding (s2t, t2s), with the cells
// and codes neither gives laid over them from the short lists below.
#include "JysPlugin/QelTrans/codeconv.h"

#include <iconv.h>
#include <opencc/opencc.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr int BIG5_ROWS = 89;  // lead bytes A1..F9
constexpr int BIG5_COLUMNS = 157;
constexpr int GB_ROWS = 81;  // A1..A9, B0..F7
constexpr int GB_COLUMNS = 94;
constexpr uint16_t BIG5_BOX = 0xA1BC;  // U+25A1 in Big5
constexpr uint16_t GB_BOX = 0xA1F5;    // U+25A1 in GB2312
constexpr uint16_t REPLACEMENT = 0xFFFD;

// Cells iconv's BIG5 maps but this code page leaves empty.
constexpr uint16_t BIG5_EMPTY_CELLS[] = {0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE};

struct Fold {
  uint16_t unit;
  uint16_t code;
};
// Simplified characters written in their traditional form, and codes that
// differ from iconv's choice.
constexpr Fold BIG5_FOLDS[] = {
    {0x4E1A, 0xB77E},  // 业 -> 業
    {0x56FD, 0xB0EA},  // 国 -> 國
    {0x4E07, 0xB855},  // 万 -> 萬
    {0x00A8, 0xA14C},  // ¨
};
// Traditional characters written in their simplified form.
constexpr Fold GB_FOLDS[] = {
    {0x696D, 0xD2B5},  // 業 -> 业
    {0x570B, 0xB9FA},  // 國 -> 国
    {0x5F8C, 0xBAF3},  // 後 -> 后
    {0x039B, 0xA1C4},  // Λ -> ∧
};

struct CodeTables {
  std::array<uint16_t, 65536> ucsToBig5;
  std::array<uint16_t, BIG5_ROWS * BIG5_COLUMNS> big5ToUcs;
  std::array<uint16_t, 65536> ucsToGb;
  std::array<uint16_t, GB_ROWS * GB_COLUMNS> gbToUcs;
  int big5Encodable = 0;
  int gbEncodable = 0;
};

// One conversion of `in` through `cd`; the output bytes, or none on failure.
bool Convert(iconv_t cd, const char* in, size_t inLength, char* out, size_t* outLength) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  char* dst = out;
  size_t dstLeft = *outLength;
  if (iconv(cd, &src, &inLength, &dst, &dstLeft) == static_cast<size_t>(-1) || inLength != 0) return false;
  *outLength = *outLength - dstLeft;
  return true;
}

uint16_t DecodeCell(iconv_t toUcs, uint8_t lead, uint8_t trail) {
  const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  char out[8];
  size_t outLength = sizeof out;
  if (!Convert(toUcs, pair, 2, out, &outLength) || outLength != 2) return REPLACEMENT;
  return static_cast<uint16_t>(static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8);
}

int Big5Index(uint8_t lead, uint8_t trail) {
  if (lead < 0xA1 || lead > 0xF9) return -1;
  int column;
  if (trail >= 0x40 && trail <= 0x7E)
    column = trail - 0x40;
  else if (trail >= 0xA1 && trail <= 0xFE)
    column = trail - 0xA1 + 63;
  else
    return -1;
  return (lead - 0xA1) * BIG5_COLUMNS + column;
}

int GbIndex(uint8_t lead, uint8_t trail) {
  if (trail < 0xA1 || trail > 0xFE) return -1;
  int row;
  if (lead >= 0xA1 && lead <= 0xA9)
    row = lead - 0xA1;
  else if (lead >= 0xB0 && lead <= 0xF7)
    row = lead - 0xB0 + 9;
  else
    return -1;
  return row * GB_COLUMNS + (trail - 0xA1);
}

void PutUtf8(uint32_t u, std::string& out) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | u >> 6);
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | u >> 12);
    out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The one BMP character of a UTF-8 line, or 0 when it holds another count.
uint32_t SingleUnit(std::string_view line) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(line[i]); };
  if (line.size() == 3 && (b(0) & 0xF0) == 0xE0)
    return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  if (line.size() == 2 && (b(0) & 0xE0) == 0xC0) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  return 0;
}

// Ideographs the table cannot encode get the code of their other form
// (`config`: OpenCC's "s2t.json" or "t2s.json"). One character a line keeps
// the phrase rules from joining neighbours.
void FoldIdeographs(std::array<uint16_t, 65536>& table, uint16_t box, const char* config) {
  opencc_t od = opencc_open(config);
  if (od == reinterpret_cast<opencc_t>(-1)) return;
  std::vector<uint32_t> units;
  std::string text;
  for (uint32_t u = 0x3400; u <= 0xFAFF; ++u) {
    if (u == 0xA000) u = 0xF900;
    if (table[u] != box) continue;
    units.push_back(u);
    PutUtf8(u, text);
    text += '\n';
  }
  if (char* folded = opencc_convert_utf8(od, text.data(), text.size()); folded != nullptr) {
    std::string_view rest(folded);
    for (uint32_t u : units) {
      const size_t end = rest.find('\n');
      if (end == std::string_view::npos) break;
      const uint32_t other = SingleUnit(rest.substr(0, end));
      rest.remove_prefix(end + 1);
      if (other != 0 && other != u && table[other] != box) table[u] = table[other];
    }
    opencc_convert_utf8_free(folded);
  }
  opencc_close(od);
}

// The encoding table of one code page: iconv's code for each unit, unless
// that code decodes to nothing here, then the folds.
template <typename IndexOf, typename Decoded>
int FillEncoding(std::array<uint16_t, 65536>& table, const char* charset, uint16_t box, IndexOf indexOf,
                 Decoded decoded, const char* foldConfig, const Fold* folds, size_t foldCount) {
  table.fill(box);
  iconv_t cd = iconv_open(charset, "UTF-16LE");
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
      if ((u >= 0xD800 && u <= 0xDFFF) || u == REPLACEMENT) continue;
      const char unit[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
      char out[8];
      size_t outLength = sizeof out;
      if (!Convert(cd, unit, 2, out, &outLength) || outLength != 2) continue;
      const int index = indexOf(static_cast<uint8_t>(out[0]), static_cast<uint8_t>(out[1]));
      if (index < 0 || decoded(index) == REPLACEMENT) continue;
      table[u] = static_cast<uint16_t>(static_cast<uint8_t>(out[0]) << 8 | static_cast<uint8_t>(out[1]));
    }
    iconv_close(cd);
  }
  FoldIdeographs(table, box, foldConfig);
  for (size_t i = 0; i < foldCount; ++i) table[folds[i].unit] = folds[i].code;
  int encodable = 0;
  for (uint32_t u = 0x80; u <= 0xFFFF; ++u)
    if (table[u] != box || u == 0x25A1) ++encodable;
  return encodable;
}

CodeTables* BuildTables() {
  auto* t = new CodeTables;
  t->big5ToUcs.fill(REPLACEMENT);
  t->gbToUcs.fill(REPLACEMENT);
  if (iconv_t cd = iconv_open("UTF-16LE", "BIG5"); cd != reinterpret_cast<iconv_t>(-1)) {
    for (int lead = 0xA1; lead <= 0xF9; ++lead)
      for (int trail = 0x40; trail <= 0xFE; ++trail)
        if (const int index = Big5Index(lead, trail); index >= 0) t->big5ToUcs[index] = DecodeCell(cd, lead, trail);
    iconv_close(cd);
  }
  for (uint16_t cell : BIG5_EMPTY_CELLS) t->big5ToUcs[Big5Index(cell >> 8, cell & 0xFF)] = REPLACEMENT;
  if (iconv_t cd = iconv_open("UTF-16LE", "EUC-CN"); cd != reinterpret_cast<iconv_t>(-1)) {
    for (int lead = 0xA1; lead <= 0xF7; ++lead)
      for (int trail = 0xA1; trail <= 0xFE; ++trail)
        if (const int index = GbIndex(lead, trail); index >= 0) t->gbToUcs[index] = DecodeCell(cd, lead, trail);
    iconv_close(cd);
  }
  t->big5Encodable = FillEncoding(
      t->ucsToBig5, "BIG5", BIG5_BOX, Big5Index, [t](int i) { return t->big5ToUcs[i]; }, "s2t.json", BIG5_FOLDS,
      std::size(BIG5_FOLDS));
  t->gbEncodable = FillEncoding(
      t->ucsToGb, "EUC-CN", GB_BOX, GbIndex, [t](int i) { return t->gbToUcs[i]; }, "t2s.json", GB_FOLDS, std::size(GB_FOLDS));
  return t;
}

// Built once and kept for the life of the process (read-only afterwards).
const CodeTables& Tables() {
  static const CodeTables* tables = BuildTables();
  return *tables;
}

void PutCode(uint16_t code, char* out, int* byteCount) {
  out[0] = static_cast<char>(code >> 8);
  out[1] = static_cast<char>(code & 0xFF);
  *byteCount = 2;
}

// Steps 1 to 5 of decoding, shared by both code pages: 1 when the caller is
// to look the pair up, otherwise the answer.
int DecodeStart(const char* bytes, int* length, uint16_t* unit) {
  if (*length < 0) *length = static_cast<int>(std::char_traits<char>::length(bytes));
  if (*length < 1) return -1;
  const auto first = static_cast<uint8_t>(bytes[0]);
  if (first == 0) {
    *unit = 0;
    *length = 0;
    return 0;
  }
  if (first < 0x80) {
    *unit = first;
    *length = 1;
    return 0;
  }
  if (*length < 2) {
    *length = 0;
    return -1;
  }
  *length = 2;
  return 1;
}

}  // namespace

int CodeConverter::EncodeString(const uint16_t* text, int* count, char* out, int* capacity) const {
  const int limit = *count;
  int consumed = 0;
  int produced = 0;
  while (text[consumed] != 0 && (limit < 0 || consumed < limit)) {
    char bytes[2];
    int n = 0;
    EncodeChar(text[consumed], bytes, &n);
    ++consumed;
    if (out != nullptr) {
      if (produced + n > *capacity) break;
      for (int i = 0; i < n; ++i) out[produced + i] = bytes[i];
    }
    produced += n;
  }
  if (out != nullptr && produced < *capacity) out[produced] = 0;
  *count = consumed;
  *capacity = produced;
  return 0;
}

int CodeConverter::DecodeString(const char* bytes, int* count, uint16_t* out, int* capacity) const {
  const int limit = *count < 0 ? static_cast<int>(std::char_traits<char>::length(bytes)) : *count;
  int consumed = 0;
  int produced = 0;
  while (consumed < limit && bytes[consumed] != 0) {
    int length = limit - consumed;
    uint16_t unit = 0;
    if (DecodeChar(bytes + consumed, &length, &unit) != 0 || length == 0) break;
    consumed += length;
    if (out != nullptr) {
      if (produced >= *capacity) break;
      out[produced] = unit;
    }
    ++produced;
  }
  if (out != nullptr && produced < *capacity) out[produced] = 0;
  *count = consumed;
  *capacity = produced;
  return 0;
}

int Big5Converter::EncodeChar(uint16_t unit, char* out, int* byteCount) const {
  if (unit < 0x80) {
    out[0] = static_cast<char>(unit);
    *byteCount = 1;
  } else {
    PutCode(Tables().ucsToBig5[unit], out, byteCount);
  }
  return 0;
}

int Big5Converter::DecodeChar(const char* bytes, int* length, uint16_t* unit) const {
  const int start = DecodeStart(bytes, length, unit);
  if (start != 1) return start;
  const int index = Big5Index(static_cast<uint8_t>(bytes[0]), static_cast<uint8_t>(bytes[1]));
  *unit = index < 0 ? 0xF5A1 : Tables().big5ToUcs[index];
  return 0;
}

int Gb2312Converter::EncodeChar(uint16_t unit, char* out, int* byteCount) const {
  if (unit < 0x80) {
    out[0] = static_cast<char>(unit);
    *byteCount = 1;
  } else {
    PutCode(Tables().ucsToGb[unit], out, byteCount);
  }
  return 0;
}

int Gb2312Converter::DecodeChar(const char* bytes, int* length, uint16_t* unit) const {
  const int start = DecodeStart(bytes, length, unit);
  if (start != 1) return start;
  const int index = GbIndex(static_cast<uint8_t>(bytes[0]), static_cast<uint8_t>(bytes[1]));
  *unit = index < 0 ? 0xA1BC : Tables().gbToUcs[index];
  return 0;
}

std::string ConvertCodePage(std::string_view text, const CodeConverter& source, const CodeConverter& target) {
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x80) {
      result += text[i++];
      continue;
    }
    int length = static_cast<int>(text.size() - i);
    uint16_t unit = 0;
    if (source.DecodeChar(text.data() + i, &length, &unit) != 0 || length != 2) {
      // A lead byte without its second byte: the end of the text.
      result.append(text.substr(i));
      break;
    }
    char bytes[2];
    int n = 0;
    target.EncodeChar(unit, bytes, &n);
    result.append(bytes, n);
    i += 2;
  }
  return result;
}

int CountBig5Encodable() { return Tables().big5Encodable; }
int CountGb2312Encodable() { return Tables().gbEncodable; }
