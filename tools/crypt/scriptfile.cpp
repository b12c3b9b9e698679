// The enciphered script file format and the script file key setting.
#include <algorithm>
#include <cstring>

#include "tools/crypt/crypt.h"

// Turns script text into an enciphered file image and back, and reads the key setting as eight
// words. The image is the marker, the plain length in four bytes with the low byte first, and a
// CBC body filled up with zeros to whole 8-byte blocks. Deciphering checks the marker and the
// stored length before it runs the cipher, then cuts the padding off by that length.
const char SCRIPT_MARKER[10] = {'J', 'Y', 'S', 'E', 'N', 'C', 'R', 'Y', 'P', 'T'};
const char DEFAULT_SCRIPT_KEY[] = "0a52 0013 002d 0008 0035 0047 0058 0263";

// Words are collected in a local array and copied at the end, so key stays untouched unless
// exactly eight were read.
bool ParseScriptKey(const std::string& text, WORD key[8]) {
  WORD words[8];
  int count = 0;
  size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
    if (i == text.size()) break;
    unsigned value = 0;
    int digits = 0;
    for (; i < text.size(); ++i, ++digits) {
      char c = text[i];
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) break;
      value = value << 4 | static_cast<unsigned>(v);
      // A fifth digit fails even when the value would fit: "0a52" passes, "00a52" does not.
      if (digits >= 4) return false;
    }
    if (digits == 0 || count == 8) return false;
    if (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != ',') return false;
    words[count++] = static_cast<WORD>(value);
  }
  if (count != 8) return false;
  std::memcpy(key, words, sizeof words);
  return true;
}

bool IsEncipheredScript(const std::string& bytes) {
  return bytes.size() >= SCRIPT_HEADER && std::memcmp(bytes.data(), SCRIPT_MARKER, sizeof SCRIPT_MARKER) == 0;
}

std::string EncipherScript(const std::string& plain, const WORD key[8]) {
  size_t n = plain.size();
  // 9 bytes give 16 / 8 * 8 = 16, while 0 and 8 stay as they are. A text of whole blocks gets no
  // extra block, so only the stored length tells text from padding.
  size_t padded = (n + 7) / 8 * 8;
  std::string out(SCRIPT_HEADER + padded, '\0');
  std::memcpy(out.data(), SCRIPT_MARKER, sizeof SCRIPT_MARKER);
  for (int i = 0; i < 4; ++i) out[10 + i] = static_cast<char>(static_cast<uint32_t>(n) >> (8 * i));
  std::memcpy(out.data() + SCRIPT_HEADER, plain.data(), n);
  CIDEA cipher(key, CCrypt::CBC);
  BYTE* body = reinterpret_cast<BYTE*>(out.data() + SCRIPT_HEADER);
  // Whole blocks in one stream; files beyond 2 GiB go through in pieces.
  for (size_t at = 0; at < padded; at += 0x40000000)
    cipher.Encrypt(body + at, body + at, static_cast<int32_t>(std::min<size_t>(padded - at, 0x40000000)));
  return out;
}

bool DecipherScript(std::string& bytes, const WORD key[8]) {
  if (!IsEncipheredScript(bytes)) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  uint32_t n = p[10] | p[11] << 8 | p[12] << 16 | static_cast<uint32_t>(p[13]) << 24;
  size_t body = (bytes.size() - SCRIPT_HEADER) / 8 * 8;
  if (n > body) return false;  // damaged: the plain bytes are not all there
  std::string plain(bytes, SCRIPT_HEADER, body);
  CIDEA cipher(key, CCrypt::CBC);
  BYTE* data = reinterpret_cast<BYTE*>(plain.data());
  for (size_t at = 0; at < body; at += 0x40000000)
    cipher.Decrypt(data + at, data + at, static_cast<int32_t>(std::min<size_t>(body - at, 0x40000000)));
  plain.resize(n);
  // The caller's bytes change only here, after every check has passed.
  bytes.swap(plain);
  return true;
}
