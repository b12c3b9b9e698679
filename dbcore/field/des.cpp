// DES rounds without IP/IP^-1, and the memory and framed forms over them.
// Bit 1 of a block is the most significant bit of its first byte: L is bytes
// 0-3 and R bytes 4-7, both read big-endian; the output is R16 then L16.
#include "dbcore/field/des.h"

#include <array>
#include <cstring>

#include "commlib/src/destables.h"
#include "dbcore/util/memory.h"

namespace {

using namespace DesTables;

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
