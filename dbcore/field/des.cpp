// DES rounds without IP/IP^-1, and the memory and framed forms over them.
// Bit 1 of a block is the most significant bit of its first byte: L is bytes
// 0-3 and R bytes 4-7, both read big-endian; the output is R16 then L16.
#include "dbcore/field/des.h"

#include <array>
#include <cstring>

#include "dbcore/util/memory.h"

namespace {

// Permuted choice 1: key bits into C (first 28) and D (last 28).
const BYTE PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                      10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                      63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                      14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Permuted choice 2: C and D into the 48-bit round key.
const BYTE PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                      26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                      51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
const BYTE SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr BYTE SBOX[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5, 6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7, 5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5, 2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1, 7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8, 13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0, 11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};
// Permutation P of the round function's output.
constexpr BYTE PBOX[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// S-box i followed by P, for every 6-bit input: the round function becomes
// eight lookups and XORs.
constexpr std::array<std::array<DWORD, 64>, 8> MakeSpTable() {
  std::array<std::array<DWORD, 64>, 8> sp{};
  for (int box = 0; box < 8; ++box) {
    for (int v = 0; v < 64; ++v) {
      const int row = ((v >> 4) & 2) | (v & 1);
      const int col = (v >> 1) & 0xF;
      const DWORD preP = static_cast<DWORD>(SBOX[box][row * 16 + col]) << (28 - 4 * box);
      DWORD out = 0;
      for (int bit = 0; bit < 32; ++bit)
        if (preP & (0x80000000u >> (PBOX[bit] - 1))) out |= 0x80000000u >> bit;
      sp[box][v] = out;
    }
  }
  return sp;
}
constexpr auto SP = MakeSpTable();

inline DWORD RotL(DWORD v, int n) { return n == 0 ? v : (v << n) | (v >> (32 - n)); }

inline DWORD ReadBE(const BYTE* p) {
  return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
}
inline void WriteBE(BYTE* p, DWORD v) {
  p[0] = BYTE(v >> 24);
  p[1] = BYTE(v >> 16);
  p[2] = BYTE(v >> 8);
  p[3] = BYTE(v);
}

// The padded byte count of n plain bytes, as 64 bits so that n near 2^32
// cannot wrap.
inline unsigned long long Padded(unsigned long long n) { return (n + 7) / 8 * 8; }

}  // namespace

CDesCipher::CDesCipher(const char* keyText) {
  BYTE key[8] = {};
  for (int i = 0; keyText != nullptr && i < 8 && keyText[i] != '\0'; ++i) key[i] = BYTE(keyText[i]);
  auto keyBit = [&](int pos) { return (key[(pos - 1) / 8] >> (7 - (pos - 1) % 8)) & 1; };
  DWORD c = 0, d = 0;  // 28 bits each, right-aligned
  for (int i = 0; i < 28; ++i) c = (c << 1) | keyBit(PC1[i]);
  for (int i = 28; i < 56; ++i) d = (d << 1) | keyBit(PC1[i]);
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < SHIFTS[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    auto cdBit = [&](int pos) {
      return pos <= 28 ? (c >> (28 - pos)) & 1 : (d >> (56 - pos)) & 1;
    };
    for (int chunk = 0; chunk < 8; ++chunk) {
      DWORD v = 0;
      for (int b = 0; b < 6; ++b) v = (v << 1) | cdBit(PC2[chunk * 6 + b]);
      m_subKeys[round][chunk] = v;
    }
  }
}

void CDesCipher::Block(BYTE* block, bool decipher) const {
  DWORD l = ReadBE(block), r = ReadBE(block + 4);
  for (int round = 0; round < 16; ++round) {
    const DWORD* k = m_subKeys[decipher ? 15 - round : round];
    DWORD f = 0;
    // Expansion E: chunk i is bits 4i .. 4i+5 of R (1-based, cyclic).
    for (int i = 0; i < 8; ++i) f ^= SP[i][(RotL(r, (4 * i + 5) % 32) & 0x3F) ^ k[i]];
    const DWORD next = l ^ f;
    l = r;
    r = next;
  }
  WriteBE(block, r);
  WriteBE(block + 4, l);
}

namespace {

int RunMem(const char* key, const char* input, char* output, DWORD n, bool decipher) {
  const CDesCipher cipher(key);
  const unsigned long long total = decipher ? Padded(n) : (n == 0 ? DES_BLOCK : Padded(n));
  BYTE block[DES_BLOCK];
  for (unsigned long long at = 0; at < total; at += DES_BLOCK) {
    const unsigned long long have = n > at ? n - at : 0;
    const size_t take = have < DES_BLOCK ? size_t(have) : DES_BLOCK;
    memset(block, 0, sizeof block);
    memcpy(block, input + at, take);
    cipher.Block(block, decipher);
    memcpy(output + at, block, DES_BLOCK);
  }
  return static_cast<int>(total);
}

}  // namespace

int Encrypt_Mem(const char* key, const char* input, char* output, DWORD n) {
  return RunMem(key, input, output, n, false);
}

int Decipher_Mem(const char* key, const char* input, char* output, DWORD n) {
  return RunMem(key, input, output, n, true);
}

BYTE* DeEnCrypt(const char* key, const BYTE* data, DWORD& length, int direction) {
  if (direction != 0) {
    const unsigned long long body = Padded(length);
    if (body + 4 > 0xFFFFFFFFull) return nullptr;  // the frame's length must fit 32 bits
    BYTE* frame = static_cast<BYTE*>(Mem_Malloc(size_t(body + 4)));
    if (frame == nullptr) return nullptr;
    frame[0] = BYTE(length);
    frame[1] = BYTE(length >> 8);
    frame[2] = BYTE(length >> 16);
    frame[3] = BYTE(length >> 24);
    if (length != 0)
      Encrypt_Mem(key, reinterpret_cast<const char*>(data), reinterpret_cast<char*>(frame + 4),
                  length);
    length = DWORD(body + 4);
    return frame;
  }
  // Every check comes before anything is deciphered.
  if (length < 4) return nullptr;
  const DWORD n = DWORD(data[0]) | (DWORD(data[1]) << 8) | (DWORD(data[2]) << 16) |
                  (DWORD(data[3]) << 24);
  if (n >= length) return nullptr;
  const unsigned long long m = Padded(n);
  if (length < m + 4) return nullptr;
  BYTE* plain = static_cast<BYTE*>(Mem_Malloc(size_t(m + 1)));
  if (plain == nullptr) return nullptr;
  if (m != 0)
    Decipher_Mem(key, reinterpret_cast<const char*>(data + 4), reinterpret_cast<char*>(plain),
                 DWORD(m));
  plain[n] = 0;
  length = n;
  return plain;
}
