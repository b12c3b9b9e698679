// Cryptkit's block ciphers beside named peers on the same bytes, CBC over a
// zero feedback block: DES beside OpenSSL's DES-CBC (single DES lives in
// OpenSSL 3's legacy provider), IDEA and TEA beside Crypto++ (OpenSSL here
// has no IDEA). Every run checks the two outputs are the same bytes, then
// prints MB/s of each and the ratio ours/peer.
// Usage: cipher_bench [MiB per pass, default 32] [passes, default 5]
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <cryptopp/idea.h>
#include <cryptopp/modes.h>
#include <cryptopp/tea.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/benchclock.h"
#include "tools/crypt/crypt.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Our IDEA and TEA read their words least significant byte first, the peers
// most significant first: the peer works on the bytes swapped within each
// word, which CBC's byte-wise XOR leaves consistent.
Bytes SwapWords(const Bytes& in, size_t width) {
  Bytes out(in.size());
  for (size_t i = 0; i + width <= in.size(); i += width)
    for (size_t j = 0; j < width; ++j) out[i + j] = in[i + width - 1 - j];
  return out;
}

void Report(const char* name, const char* peer, size_t bytes, double ours, double theirs, bool same) {
  double mb = bytes / 1048576.0;
  std::printf("%-10s %10.1f %10.1f  %-22s %6.2f  %s\n", name, mb / ours, mb / theirs, peer, theirs / ours,
              same ? "same bytes" : "OUTPUT DIFFERS");
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 32;
  int passes = argc > 2 ? atoi(argv[2]) : 5;
  if (mib == 0 || passes <= 0) {
    std::fprintf(stderr, "usage: cipher_bench [MiB per pass] [passes]\n");
    return 2;
  }
  const size_t size = mib << 20;
  Bytes plain(size);
  unsigned seed = 12345;
  for (unsigned char& b : plain) b = (unsigned char)((seed = seed * 1103515245u + 12345u) >> 16);
  bool allSame = true;

  std::printf("%zu MiB per pass, best of %d, CBC; %s, Crypto++ %d\n", mib, passes, OpenSSL_version(OPENSSL_VERSION),
              CRYPTOPP_VERSION);
  std::printf("%-10s %10s %10s  %-22s %6s\n", "cipher", "ours MB/s", "peer MB/s", "peer", "ratio");

  {  // DES
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    Bytes ours(size), theirs(size);
    double tOurs = Best(passes, [&] {
      CDES des(key, CCrypt::CBC);
      des.Encrypt(plain.data(), ours.data(), (int32_t)size);
    });
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    if (!legacy || !cipher) {
      std::fprintf(stderr, "OpenSSL's legacy provider (DES-CBC) is not available\n");
      return 1;
    }
    const unsigned char iv[8] = {0};
    double tTheirs = Best(passes, [&] {
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      int n = 0;
      EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      EVP_EncryptUpdate(ctx, theirs.data(), &n, plain.data(), (int)size);
      EVP_CIPHER_CTX_free(ctx);
    });
    bool same = ours == theirs;
    allSame = allSame && same;
    Report("DES", "OpenSSL 3 (legacy)", size, tOurs, tTheirs, same);
    EVP_CIPHER_free(cipher);
    OSSL_PROVIDER_unload(base);
    OSSL_PROVIDER_unload(legacy);
  }

  {  // IDEA
    const WORD key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char keyBytes[16];
    for (int i = 0; i < 8; ++i) keyBytes[2 * i] = (unsigned char)(key[i] >> 8), keyBytes[2 * i + 1] = (unsigned char)key[i];
    Bytes ours(size), swappedPlain = SwapWords(plain, 2), theirs(size);
    double tOurs = Best(passes, [&] {
      CIDEA idea(key, CCrypt::CBC);
      idea.Encrypt(plain.data(), ours.data(), (int32_t)size);
    });
    const unsigned char iv[8] = {0};
    double tTheirs = Best(passes, [&] {
      CryptoPP::CBC_Mode<CryptoPP::IDEA>::Encryption enc(keyBytes, sizeof keyBytes, iv);
      enc.ProcessData(theirs.data(), swappedPlain.data(), size);
    });
    bool same = SwapWords(theirs, 2) == ours;
    allSame = allSame && same;
    Report("IDEA", "Crypto++", size, tOurs, tTheirs, same);
  }

  {  // TEA
    const DWORD key[4] = {0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210};
    unsigned char keyBytes[16];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) keyBytes[4 * i + j] = (unsigned char)(key[i] >> (24 - 8 * j));
    Bytes ours(size), swappedPlain = SwapWords(plain, 4), theirs(size);
    double tOurs = Best(passes, [&] {
      CTEA tea(key, CCrypt::CBC);
      tea.Encrypt(plain.data(), ours.data(), (int32_t)size);
    });
    const unsigned char iv[8] = {0};
    double tTheirs = Best(passes, [&] {
      CryptoPP::CBC_Mode<CryptoPP::TEA>::Encryption enc(keyBytes, sizeof keyBytes, iv);
      enc.ProcessData(theirs.data(), swappedPlain.data(), size);
    });
    bool same = SwapWords(theirs, 4) == ours;
    allSame = allSame && same;
    Report("TEA", "Crypto++", size, tOurs, tTheirs, same);
  }
  std::printf("ratio = ours MB/s / peer MB/s (above 1: ours is faster)\n");
  return allSame ? 0 : 1;
}
