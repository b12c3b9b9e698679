// Password text encryption: the text, 1 to 8 zero bytes and a fixed marker,
// enciphered as one stream from a zero feedback block, in the 6-bit text form.
#include <cctype>
#include <cstring>
#include <memory>

#include "tools/crypt/crypt.h"
#include "tools/misc/strutil.h"

namespace {

// Frozen: stored texts carry it.
const char TEXT_MARKER[8] = {'Q', 'E', 'L', 'C', 'R', 'Y', 'P', 'T'};

std::string Upper(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::unique_ptr<CCrypt> MakeCipher(const std::string& password, const std::string& algorithm,
                                   const std::string& modeName) {
  std::string m = Upper(modeName);
  CCrypt::MODE mode = m == "CBC" ? CCrypt::CBC : m == "CFB" ? CCrypt::CFB : m == "OFB" ? CCrypt::OFB : CCrypt::ECB;
  std::string a = Upper(algorithm);
  // The password ends at its first zero byte, as a C text does.
  const char* key = password.c_str();
  if (a == "DES") return std::make_unique<CDES>(key, mode);
  if (a == "TEA") return std::make_unique<CTEA>(key, mode);
  return std::make_unique<CIDEA>(key, mode);
}

}  // namespace

bool StrEncrypt(const std::string& plain, const std::string& password, std::string& output,
                const std::string& algorithm, const std::string& mode) {
  std::unique_ptr<CCrypt> cipher = MakeCipher(password, algorithm, mode);
  if (!cipher) return false;
  size_t n = plain.size();
  size_t length = 8 * ((n + 8) / 8 + 1);
  if (length > static_cast<size_t>(INT32_MAX)) return false;
  std::string block(length, '\0');
  std::memcpy(block.data(), plain.data(), n);
  std::memcpy(block.data() + length - 8, TEXT_MARKER, 8);
  BYTE* bytes = reinterpret_cast<BYTE*>(block.data());
  cipher->Encrypt(bytes, bytes, static_cast<int32_t>(length));
  StrEncode(block, output);
  return true;
}

bool StrDecrypt(const std::string& cipherText, const std::string& password, std::string& output,
                const std::string& algorithm, const std::string& mode) {
  std::unique_ptr<CCrypt> cipher = MakeCipher(password, algorithm, mode);
  if (!cipher) return false;
  StrDecode(cipherText, output);
  size_t u = output.size() / 8 * 8;
  // A single block leaves no room for the zero byte before the marker.
  if (u < 16 || u > static_cast<size_t>(INT32_MAX)) return false;
  output.resize(u);
  BYTE* bytes = reinterpret_cast<BYTE*>(output.data());
  cipher->Decrypt(bytes, bytes, static_cast<int32_t>(u));
  if (std::memcmp(output.data() + u - 8, TEXT_MARKER, 8) != 0) return false;
  output.resize(u - 9);
  return true;
}
