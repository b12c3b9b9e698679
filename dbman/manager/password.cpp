// Hashed passwords (see password.h). OpenSSL gives the salt, the digest and
// the constant-time comparison.
#include "dbman/manager/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

namespace {

// Turns passwords into a salted text form and checks given passwords against that form or against
// a plain value. MakePasswordHash fills one 12-byte buffer, salt first and digest after it, and
// Encode turns that into text behind the mark. CheckPassword goes the other way: Decode gives back
// the salt, and the given text is digested again with it. Both sides pass through Upper, so letter
// case does not count.
const char MARK[] = "$Q$";
constexpr int MARK_LENGTH = 3;
constexpr int SALT_BYTES = 4;
constexpr int DIGEST_BYTES = 8;
// The byte sum must stay a multiple of 3, because Encode reads three bytes at a time and writes no
// padding.
constexpr int CODED_LENGTH = (SALT_BYTES + DIGEST_BYTES) / 3 * 4;  // 16
const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

CString Upper(const char* text) {
  CString upper(text ? text : "");
  upper.MakeUpper();
  return upper;
}

// Neither the round count nor the digest length is stored in the text, so changing either makes
// existing hashes stop matching.
bool Digest(const CString& upper, const unsigned char* salt, unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(upper, upper.GetLength(), salt, SALT_BYTES, PASSWORD_ROUNDS, EVP_sha256(), DIGEST_BYTES,
                           out) == 1;
}

// 12 bytes as 16 characters (whole groups of three, so no padding).
CString Encode(const unsigned char* bytes) {
  CString text;
  for (int i = 0; i < SALT_BYTES + DIGEST_BYTES; i += 3) {
    const unsigned v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
    // Bytes 0, 0, 1 give v = 1 and come out as "AAAB".
    for (int shift = 18; shift >= 0; shift -= 6) text += BASE64[(v >> shift) & 63];
  }
  return text;
}

bool Decode(const char* text, unsigned char* bytes) {
  for (int i = 0, out = 0; i < CODED_LENGTH; i += 4, out += 3) {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      // The zero test is needed because strchr also finds the terminating null of BASE64, which
      // would count as digit 64.
      const char* at = text[i + k] ? strchr(BASE64, text[i + k]) : nullptr;
      if (!at) return false;
      v = (v << 6) | unsigned(at - BASE64);
    }
    bytes[out] = static_cast<unsigned char>(v >> 16);
    bytes[out + 1] = static_cast<unsigned char>(v >> 8);
    bytes[out + 2] = static_cast<unsigned char>(v);
  }
  return true;
}

}  // namespace

CString MakePasswordHash(const char* password) {
  unsigned char bytes[SALT_BYTES + DIGEST_BYTES];
  if (RAND_bytes(bytes, SALT_BYTES) != 1) return CString();
  if (!Digest(Upper(password), bytes, bytes + SALT_BYTES)) return CString();
  return CString(MARK) + Encode(bytes);
}

int IsPasswordHash(const char* stored) {
  unsigned char bytes[SALT_BYTES + DIGEST_BYTES];
  // The length is tested before Decode, which reads 16 characters without looking for the end.
  return stored && strlen(stored) == size_t(MARK_LENGTH + CODED_LENGTH) && strncmp(stored, MARK, MARK_LENGTH) == 0 &&
         Decode(stored + MARK_LENGTH, bytes);
}

int CheckPassword(const char* stored, const char* given) {
  const CString upper = Upper(given);
  unsigned char bytes[SALT_BYTES + DIGEST_BYTES];
  // IsPasswordHash decodes into a buffer of its own, so the bytes are decoded again here.
  if (IsPasswordHash(stored) && Decode(stored + MARK_LENGTH, bytes)) {
    unsigned char digest[DIGEST_BYTES];
    if (!Digest(upper, bytes, digest)) return 0;
    return CRYPTO_memcmp(digest, bytes + SALT_BYTES, DIGEST_BYTES) == 0;
  }
  // A plain value: compare digests of both texts, so neither the position
  // of the first difference nor the lengths show in the time taken.
  const CString plain = Upper(stored);
  unsigned char a[EVP_MAX_MD_SIZE], b[EVP_MAX_MD_SIZE];
  unsigned int na = 0, nb = 0;
  if (EVP_Digest(plain, plain.GetLength(), a, &na, EVP_sha256(), nullptr) != 1) return 0;
  if (EVP_Digest(upper, upper.GetLength(), b, &nb, EVP_sha256(), nullptr) != 1) return 0;
  return na == nb && CRYPTO_memcmp(a, b, na) == 0;
}
