// The three block ciphers over the four modes of operation.
#include "tools/crypt/crypt.h"

#include <sys/random.h>

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>

#include "commlib/src/destables.h"

namespace {

template <class T, size_t N>
std::array<T, N> Xor(const std::array<T, N>& a, const std::array<T, N>& b) {
  std::array<T, N> r;
  for (size_t i = 0; i < N; ++i) r[i] = static_cast<T>(a[i] ^ b[i]);
  return r;
}
// The block type of DES is a plain integer. This form has to stand before ModeStep, because for
// such a type the template finds just the overloads already declared.
uint64_t Xor(uint64_t a, uint64_t b) { return a ^ b; }

// One block in the given mode; false (out untouched) for an unknown mode.
template <class B, class Enc, class Dec>
bool ModeStep(CCrypt::MODE mode, B& feedback, const B& in, B& out, bool decipher, Enc e, Dec d) {
  B c = in;  // in and out may be the same
  switch (mode) {
    case CCrypt::ECB:
      out = decipher ? d(c) : e(c);
      return true;
    case CCrypt::CBC:
      if (decipher) {
        // The plain text needs the feedback left by the block before, so it is made before c
        // replaces it.
        out = Xor(d(c), feedback);
        feedback = c;
      } else {
        out = e(Xor(c, feedback));
        feedback = out;
      }
      return true;
    case CCrypt::CFB:
      // CFB and OFB run the cipher forwards in both directions, so d goes unused. The next
      // feedback in CFB is the enciphered block: the input when deciphering, the output otherwise.
      out = Xor(c, e(feedback));
      feedback = decipher ? c : out;
      return true;
    case CCrypt::OFB:
      // The feedback depends on neither plain nor enciphered text, so both directions are the same
      // step.
      feedback = e(feedback);
      out = Xor(c, feedback);
      return true;
  }
  return false;
}

// A fixed starting pattern that the random bytes are mixed into.
const BYTE RANDOM_PATTERN[8] = {0x5a, 0xc3, 0x17, 0x8e, 0x2b, 0xf0, 0x64, 0x9d};

// Fills out with n bytes; n may be at most 8, the size of both the buffer and the pattern.
void SecureRandom(BYTE* out, size_t n) {
  BYTE buffer[8] = {};
  size_t got = 0;
  while (got < n) {
    // getrandom may return fewer bytes than asked for, so the loop continues where the last call
    // stopped.
    ssize_t r = getrandom(buffer + got, n - got, 0);
    if (r <= 0) break;  // falls back to the pattern alone
    got += static_cast<size_t>(r);
  }
  for (size_t i = 0; i < n; ++i) out[i] = RANDOM_PATTERN[i] ^ buffer[i];
}

// Put together byte by byte, so the result does not depend on the host's byte order. The cast
// keeps a top byte of 0x80 or more from being shifted into the sign of an int.
DWORD LoadLE32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }
void StoreLE32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Block of time and counter; the counter sits in the high half of word 1.
void RandomBlock(DWORD block[2], std::atomic<DWORD>& counter, const void* self) {
  block[0] = static_cast<DWORD>(std::time(nullptr));
  // Atomic so that threads drawing at once get different counts; no other data is ordered by it,
  // hence relaxed.
  DWORD count = counter.fetch_add(1, std::memory_order_relaxed);
  // The low 16 bits of the count survive the shift, so this half repeats after 65536 draws; the
  // other half is the low 16 bits of the object's address.
  block[1] = count << 16 | (reinterpret_cast<uintptr_t>(self) & 0xffff);
}

// One counter per cipher, shared by all objects of that cipher.
std::atomic<DWORD> g_desCounter{0}, g_ideaCounter{0}, g_teaCounter{0};

// ---- DES tables (bit positions counted from 1 at the most significant bit);
// the key schedule, S-boxes and P are the shared ones ----
using namespace DesTables;
const uint8_t IP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                        62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                        57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                        61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
const uint8_t FP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                        38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                        36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                        34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Output bit i (of width outBits) is input bit table[i] (of width inBits).
uint64_t Permute(uint64_t in, const uint8_t* table, int outBits, int inBits) {
  uint64_t out = 0;
  // Position p counted from the top is bit inBits - p counted from the bottom: IP[0] is 58, so
  // input bit 64 - 58 = 6 becomes the first output bit.
  for (int i = 0; i < outBits; ++i) out = out << 1 | ((in >> (inBits - table[i])) & 1);
  return out;
}

// Tables that turn the bit permutations into lookups, built once from the
// tables above: IP and FP one byte of the block at a time, and each S-box
// with P applied to its output.
struct DesLookup {
  uint64_t ip[8][256];
  uint64_t fp[8][256];
  uint32_t sp[8][64];

  DesLookup() {
    for (int byte = 0; byte < 8; ++byte)
      for (int v = 0; v < 256; ++v) {
        // Byte 0 is the most significant. The other bytes are zero, so the entries for different
        // bytes occupy separate bits and PermuteBytes can join eight of them with OR.
        uint64_t in = static_cast<uint64_t>(v) << (56 - 8 * byte);
        ip[byte][v] = Permute(in, IP, 64, 64);
        fp[byte][v] = Permute(in, FP, 64, 64);
      }
    for (int j = 0; j < 8; ++j)
      for (int six = 0; six < 64; ++six) {
        // The outer two of the six bits pick the row and the middle four the column: 37 is 100101,
        // so row 3 and column 2, which is entry 50.
        unsigned row = (six & 0x20) >> 4 | (six & 1), col = (six >> 1) & 0xf;
        // S-box 0 owns the top four bits of the 32-bit word and S-box 7 the lowest four, before P
        // scatters them.
        uint64_t out = static_cast<uint64_t>(SBOX[j][row * 16 + col]) << (28 - 4 * j);
        sp[j][six] = static_cast<uint32_t>(Permute(out, PBOX, 32, 32));
      }
  }
};

// The tables are built at the first call; the language runs this initialization once even when
// several threads arrive together.
const DesLookup& Lookup() {
  static const DesLookup tables;
  return tables;
}

uint64_t PermuteBytes(uint64_t in, const uint64_t (*table)[256]) {
  uint64_t out = 0;
  for (int byte = 0; byte < 8; ++byte) out |= table[byte][(in >> (56 - 8 * byte)) & 0xff];
  return out;
}

// The expansion takes six consecutive bits per S-box from R with its last bit
// put in front and its first bit behind (34 bits), four bits apart.
uint32_t RoundFunction(const DesLookup& t, uint32_t right, uint64_t roundKey) {
  uint64_t x = (static_cast<uint64_t>(right & 1) << 33) | (static_cast<uint64_t>(right) << 1) | (right >> 31);
  uint32_t out = 0;
  // S-box 0 takes bits 33 to 28 of x and bits 47 to 42 of the round key, S-box 7 the lowest six of
  // both. The mask after the XOR drops what the shifts leave above.
  for (int j = 0; j < 8; ++j) out |= t.sp[j][((x >> (28 - 4 * j)) ^ (roundKey >> (42 - 6 * j))) & 0x3f];
  return out;
}

uint64_t LoadBE64(const BYTE* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}
void StoreBE64(BYTE* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<BYTE>(v);
}

// ---- IDEA arithmetic ----
WORD Mul(WORD a, WORD b) {
  // Zero stands for 65536, which is -1 modulo 65537, so the product is 65537 - b. With b also zero
  // the cast leaves 1, as -1 times -1 should.
  if (a == 0) return static_cast<WORD>(0x10001 - b);
  if (b == 0) return static_cast<WORD>(0x10001 - a);
  uint32_t p = static_cast<uint32_t>(a) * b;
  uint32_t lo = p & 0xffff, hi = p >> 16;
  // Since 65536 counts as -1, the product equals lo - hi, plus 65537 if that is negative. 2 *
  // 32768 gives hi 1 and lo 0, so -1 + 1 = 0, the code for 65536.
  return static_cast<WORD>(lo - hi + (lo < hi ? 1 : 0));
}

// Multiplicative inverse modulo 65537 (0 stands for 65536, its own inverse).
WORD Inv(WORD x) {
  if (x <= 1) return x;
  // Raises x to the power 65537 - 2, which gives the inverse because 65537 is prime. Inv(2) is
  // 32769, as 2 * 32769 = 65538 leaves 1.
  uint64_t result = 1, base = x, e = 65535;
  while (e) {
    if (e & 1) result = result * base % 65537;
    base = base * base % 65537;
    e >>= 1;
  }
  return static_cast<WORD>(result);
}

}  // namespace

// ---- CDES -----------------------------------------------------------------

CDES::CDES(MODE mode) : CCrypt(mode) {
  std::memset(m_feedback, 0, sizeof m_feedback);
  std::memset(m_key, 0, sizeof m_key);
  MakeKey();
}
// This and the next two constructors first build a complete object with a zero key, then let an
// assignment replace the key and its round keys.
CDES::CDES(const BYTE key[8], MODE mode) : CDES(mode) { *this = key; }
CDES::CDES(const char* text, MODE mode) : CDES(mode) { *this = text; }
// Mode and key are taken over but the feedback block starts at zero, unlike in the assignment
// below, which continues from the other object's feedback.
CDES::CDES(const CDES& other) : CDES(other.m_mode) { *this = other.m_key; }
CDES& CDES::operator=(const CDES& other) {
  m_mode = other.m_mode;
  std::memcpy(m_feedback, other.m_feedback, sizeof m_feedback);
  std::memcpy(m_key, other.m_key, sizeof m_key);
  std::memcpy(m_round, other.m_round, sizeof m_round);
  return *this;
}
CDES& CDES::operator=(const BYTE key[8]) {
  // memmove permits a key that overlaps m_key.
  std::memmove(m_key, key, sizeof m_key);
  MakeKey();
  return *this;
}
CDES& CDES::operator=(const char* text) {
  std::memset(m_key, 0, sizeof m_key);
  // At most 8 bytes count; a shorter text leaves zeros behind it, and a null pointer gives the
  // zero key.
  for (int k = 0; k < 8 && text && text[k]; ++k) m_key[k] = static_cast<BYTE>(text[k]);
  MakeKey();
  return *this;
}

// Has to run after a change of m_key, since Transform reads m_round alone.
void CDES::MakeKey() {
  uint64_t cd = Permute(LoadBE64(m_key), PC1, 56, 64);
  uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0xfffffff);
  for (int i = 0; i < 16; ++i) {
    for (int s = 0; s < SHIFTS[i]; ++s) {
      // Both halves stay 28 bits wide: the top bit comes back at the bottom and the mask clears
      // what was shifted beyond. The rotations add up from round to round.
      c = ((c << 1) | (c >> 27)) & 0xfffffff;
      d = ((d << 1) | (d >> 27)) & 0xfffffff;
    }
    m_round[i] = Permute(static_cast<uint64_t>(c) << 28 | d, PC2, 48, 56);
  }
}

// Each round changes one half by a function of the other half, so the same loop with the round
// keys in reverse order undoes it.
uint64_t CDES::Transform(uint64_t block, bool decipher) const {
  const DesLookup& t = Lookup();
  uint64_t ip = PermuteBytes(block, t.ip);
  uint32_t left = static_cast<uint32_t>(ip >> 32), right = static_cast<uint32_t>(ip);
  for (int i = 0; i < 16; ++i) {
    uint32_t next = left ^ RoundFunction(t, right, m_round[decipher ? 15 - i : i]);
    left = right;
    right = next;
  }
  // The halves go out exchanged, which cancels the swap of the last round; the reverse run relies
  // on this to start from the right halves.
  return PermuteBytes(static_cast<uint64_t>(right) << 32 | left, t.fp);
}

void CDES::Reset() { std::memset(m_feedback, 0, sizeof m_feedback); }
void CDES::Randomize() { SecureRandom(m_feedback, 8); }

// Enciphers the block twice in CBC, each time with the current feedback block as key, so the
// second key is the first result. The mode is put back afterwards, but the new key and the
// advanced feedback stay.
DWORD CDES::Random() {
  DWORD words[2];
  RandomBlock(words, g_desCounter, this);
  BYTE block[8];
  StoreLE32(block, words[0]);
  StoreLE32(block + 4, words[1]);
  MODE saved = m_mode;
  m_mode = CBC;
  for (int step = 0; step < 2; ++step) {
    *this = static_cast<const BYTE*>(m_feedback);
    Encrypt(block, block);
  }
  m_mode = saved;
  return LoadLE32(block);
}

// Works on local copies and stores feedback and output after ModeStep has succeeded, so an unknown
// mode changes neither.
void CDES::Encrypt(const BYTE in[8], BYTE out[8]) {
  uint64_t f = LoadBE64(m_feedback), o = 0;
  auto e = [this](uint64_t b) { return E(b); };
  auto d = [this](uint64_t b) { return D(b); };
  if (!ModeStep(m_mode, f, LoadBE64(in), o, false, e, d)) return;
  StoreBE64(m_feedback, f);
  StoreBE64(out, o);
}
void CDES::Decrypt(const BYTE in[8], BYTE out[8]) {
  uint64_t f = LoadBE64(m_feedback), o = 0;
  auto e = [this](uint64_t b) { return E(b); };
  auto d = [this](uint64_t b) { return D(b); };
  if (!ModeStep(m_mode, f, LoadBE64(in), o, true, e, d)) return;
  StoreBE64(m_feedback, f);
  StoreBE64(out, o);
}
// The feedback carries into the next call, so a stream may be split at any multiple of 8 bytes.
// Lengths below 8, negative ones included, do nothing.
void CDES::Encrypt(const BYTE* in, BYTE* out, int32_t length) {
  for (int32_t i = 0; i + 8 <= length; i += 8) Encrypt(in + i, out + i);
}
void CDES::Decrypt(const BYTE* in, BYTE* out, int32_t length) {
  for (int32_t i = 0; i + 8 <= length; i += 8) Decrypt(in + i, out + i);
}

// ---- CIDEA ----------------------------------------------------------------

using IdeaBlock = std::array<WORD, 4>;

CIDEA::CIDEA(MODE mode) : CCrypt(mode) {
  std::memset(m_feedback, 0, sizeof m_feedback);
  std::memset(m_key, 0, sizeof m_key);
  MakeKey();
}
CIDEA::CIDEA(const WORD key[8], MODE mode) : CIDEA(mode) { *this = key; }
CIDEA::CIDEA(const char* text, MODE mode) : CIDEA(mode) { *this = text; }
// As with CDES, the copy starts from a zero feedback block, while assignment takes over the other
// object's.
CIDEA::CIDEA(const CIDEA& other) : CIDEA(other.m_mode) { *this = other.m_key; }
CIDEA& CIDEA::operator=(const CIDEA& other) {
  m_mode = other.m_mode;
  std::memcpy(m_feedback, other.m_feedback, sizeof m_feedback);
  std::memcpy(m_key, other.m_key, sizeof m_key);
  MakeKey();
  return *this;
}
CIDEA& CIDEA::operator=(const WORD key[8]) {
  std::memmove(m_key, key, sizeof m_key);
  MakeKey();
  return *this;
}
CIDEA& CIDEA::operator=(const char* text) {
  std::memset(m_key, 0, sizeof m_key);
  for (int k = 0; k < 16 && text && text[k]; ++k) {
    WORD byte = static_cast<BYTE>(text[k]);
    // Bytes 0 to 7 fill the low halves of the words and bytes 8 to 15 the high halves: in
    // "abcdefghi" the a and the i form word 0 as 0x6961.
    m_key[k % 8] |= k < 8 ? byte : static_cast<WORD>(byte << 8);
  }
  MakeKey();
  return *this;
}

void CIDEA::MakeKey() {
  // The key as the first eight subkeys, then 25-bit left rotations of it.
  unsigned __int128 key = 0;
  for (int i = 0; i < 8; ++i) key = key << 16 | m_key[i];
  for (int i = 0; i < 52; ++i) {
    // 103 is 128 - 25. The rotation comes before subkeys 8, 16 and so on up to 48; the last group
    // uses four of its eight words.
    if (i && i % 8 == 0) key = key << 25 | key >> 103;
    m_encKey[i] = static_cast<WORD>(key >> (112 - 16 * (i % 8)));
  }
  const WORD* z = m_encKey;
  // The deciphering keys are filled from the back while z runs forwards, so the last enciphering
  // step is undone first. Multiplied subkeys become inverses, added ones negatives.
  WORD* p = m_decKey + 52;
  WORD t1, t2, t3;
  t1 = Inv(*z++);
  t2 = static_cast<WORD>(-*z++);
  t3 = static_cast<WORD>(-*z++);
  *--p = Inv(*z++);
  *--p = t3;
  *--p = t2;
  *--p = t1;
  for (int round = 1; round < 8; ++round) {
    // This pair drives the mixing inside a round, which is undone by repeating it, so both keep
    // value and order: m_encKey[4] and [5] become m_decKey[46] and [47].
    t1 = *z++;
    *--p = *z++;
    *--p = t1;
    // Cipher exchanges the middle words between rounds, so the two negated subkeys trade places
    // here: m_decKey[43] is -m_encKey[8] and [44] is -m_encKey[7]. The first and last groups keep
    // their order.
    t1 = Inv(*z++);
    t2 = static_cast<WORD>(-*z++);
    t3 = static_cast<WORD>(-*z++);
    *--p = Inv(*z++);
    *--p = t2;
    *--p = t3;
    *--p = t1;
  }
  t1 = *z++;
  *--p = *z++;
  *--p = t1;
  t1 = Inv(*z++);
  t2 = static_cast<WORD>(-*z++);
  t3 = static_cast<WORD>(-*z++);
  *--p = Inv(*z++);
  *--p = t3;
  *--p = t2;
  *--p = t1;
}

// Eight rounds of six subkeys and a closing step of four use up all 52; the subkeys passed decide
// the direction. The input is read in full before out is written, so both may be the same block.
void CIDEA::Cipher(const WORD in[4], WORD out[4], const WORD* z) {
  WORD x1 = in[0], x2 = in[1], x3 = in[2], x4 = in[3];
  for (int round = 0; round < 8; ++round) {
    x1 = Mul(x1, *z++);
    x2 = static_cast<WORD>(x2 + *z++);
    x3 = static_cast<WORD>(x3 + *z++);
    x4 = Mul(x4, *z++);
    WORD s3 = x3;
    // The mixing XORs one value into x1 and x3 and another into x2 and x4, so x1 ^ x3 and x2 ^ x4
    // stay the same. Deciphering can therefore compute both values again and remove them.
    x3 = Mul(x3 ^ x1, *z++);
    WORD s2 = x2;
    x2 = Mul(static_cast<WORD>((x2 ^ x4) + x3), *z++);
    x3 = static_cast<WORD>(x3 + x2);
    x1 ^= x2;
    x4 ^= x3;
    // x2 continues from the old x3 and x3 from the old x2, which is the exchange between rounds.
    x2 ^= s3;
    x3 ^= s2;
  }
  out[0] = Mul(x1, *z++);
  // x3 goes to the second place and x2 to the third, which takes back the exchange of the last
  // round.
  out[1] = static_cast<WORD>(x3 + *z++);
  out[2] = static_cast<WORD>(x2 + *z++);
  out[3] = Mul(x4, *z);
}

void CIDEA::Reset() { std::memset(m_feedback, 0, sizeof m_feedback); }
void CIDEA::Randomize() {
  BYTE bytes[8];
  SecureRandom(bytes, 8);
  for (int i = 0; i < 4; ++i) m_feedback[i] = static_cast<WORD>(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

DWORD CIDEA::Random() {
  DWORD words[2];
  RandomBlock(words, g_ideaCounter, this);
  WORD block[4] = {static_cast<WORD>(words[0]), static_cast<WORD>(words[0] >> 16), static_cast<WORD>(words[1]),
                   static_cast<WORD>(words[1] >> 16)};
  MODE saved = m_mode;
  m_mode = CBC;
  for (int step = 0; step < 2; ++step) {
    WORD key[8];
    // The four feedback words fill the eight key words twice.
    for (int i = 0; i < 8; ++i) key[i] = m_feedback[i % 4];
    *this = key;
    Encrypt(block, block);
  }
  m_mode = saved;
  return block[0] | static_cast<DWORD>(block[1]) << 16;
}

void CIDEA::Encrypt(const WORD in[4], WORD out[4]) {
  IdeaBlock f{m_feedback[0], m_feedback[1], m_feedback[2], m_feedback[3]}, o{};
  IdeaBlock i{in[0], in[1], in[2], in[3]};
  auto e = [this](const IdeaBlock& b) { IdeaBlock r; Cipher(b.data(), r.data(), m_encKey); return r; };
  auto d = [this](const IdeaBlock& b) { IdeaBlock r; Cipher(b.data(), r.data(), m_decKey); return r; };
  if (!ModeStep(m_mode, f, i, o, false, e, d)) return;
  std::memcpy(m_feedback, f.data(), sizeof m_feedback);
  // out is a pointer here, so its own sizeof would not be that of a block; m_feedback has the 8
  // bytes wanted.
  std::memcpy(out, o.data(), sizeof m_feedback);
}
void CIDEA::Decrypt(const WORD in[4], WORD out[4]) {
  IdeaBlock f{m_feedback[0], m_feedback[1], m_feedback[2], m_feedback[3]}, o{};
  IdeaBlock i{in[0], in[1], in[2], in[3]};
  auto e = [this](const IdeaBlock& b) { IdeaBlock r; Cipher(b.data(), r.data(), m_encKey); return r; };
  auto d = [this](const IdeaBlock& b) { IdeaBlock r; Cipher(b.data(), r.data(), m_decKey); return r; };
  if (!ModeStep(m_mode, f, i, o, true, e, d)) return;
  std::memcpy(m_feedback, f.data(), sizeof m_feedback);
  std::memcpy(out, o.data(), sizeof m_feedback);
}

void CIDEA::Encrypt(const BYTE* in, BYTE* out, int32_t length) {
  // Without this test an unknown mode would copy the input to out, because the loop stores the
  // block even when the block call left it unchanged.
  if (m_mode < ECB || m_mode > OFB) return;
  for (int32_t at = 0; at + 8 <= length; at += 8) {
    WORD block[4];
    for (int i = 0; i < 4; ++i) block[i] = static_cast<WORD>(in[at + 2 * i] | in[at + 2 * i + 1] << 8);
    Encrypt(block, block);
    for (int i = 0; i < 4; ++i) {
      out[at + 2 * i] = static_cast<BYTE>(block[i]);
      out[at + 2 * i + 1] = static_cast<BYTE>(block[i] >> 8);
    }
  }
}
void CIDEA::Decrypt(const BYTE* in, BYTE* out, int32_t length) {
  if (m_mode < ECB || m_mode > OFB) return;
  for (int32_t at = 0; at + 8 <= length; at += 8) {
    WORD block[4];
    for (int i = 0; i < 4; ++i) block[i] = static_cast<WORD>(in[at + 2 * i] | in[at + 2 * i + 1] << 8);
    Decrypt(block, block);
    for (int i = 0; i < 4; ++i) {
      out[at + 2 * i] = static_cast<BYTE>(block[i]);
      out[at + 2 * i + 1] = static_cast<BYTE>(block[i] >> 8);
    }
  }
}

// ---- CTEA -----------------------------------------------------------------

namespace {
using TeaBlock = std::array<DWORD, 2>;
constexpr DWORD TEA_DELTA = 0x9E3779B9;

TeaBlock TeaEncipher(const TeaBlock& b, const DWORD* k) {
  DWORD v0 = b[0], v1 = b[1], sum = 0;
  for (int i = 0; i < 32; ++i) {
    sum += TEA_DELTA;
    v0 += ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
    // Uses the v0 just changed, so the two lines cannot trade places.
    v1 += ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
  }
  return {v0, v1};
}
TeaBlock TeaDecipher(const TeaBlock& b, const DWORD* k) {
  // The sum that enciphering ends with: 32 times TEA_DELTA, cut to 32 bits.
  DWORD v0 = b[0], v1 = b[1], sum = 0xC6EF3720;
  for (int i = 0; i < 32; ++i) {
    // The later change is taken back first, under the sum it was made with, so sum drops after
    // both lines.
    v1 -= ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
    v0 -= ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
    sum -= TEA_DELTA;
  }
  return {v0, v1};
}
}  // namespace

CTEA::CTEA(MODE mode) : CCrypt(mode) {
  std::memset(m_feedback, 0, sizeof m_feedback);
  std::memset(m_key, 0, sizeof m_key);
}
CTEA::CTEA(const DWORD key[4], MODE mode) : CTEA(mode) { *this = key; }
CTEA::CTEA(const char* text, MODE mode) : CTEA(mode) { *this = text; }
// The mode has to go through the constructor because the assignment copies the key alone.
CTEA::CTEA(const CTEA& other) : CTEA(other.m_mode) { *this = other.m_key; }
CTEA& CTEA::operator=(const CTEA& other) {
  std::memcpy(m_key, other.m_key, sizeof m_key);
  return *this;
}
CTEA& CTEA::operator=(const DWORD key[4]) {
  // The rounds read m_key directly, so a new key needs no further preparation.
  std::memmove(m_key, key, sizeof m_key);
  return *this;
}
CTEA& CTEA::operator=(const char* text) {
  std::memset(m_key, 0, sizeof m_key);
  for (int k = 0; k < 16 && text && text[k]; ++k)
    m_key[k % 4] |= static_cast<DWORD>(static_cast<BYTE>(text[k])) << (8 * (k / 4));
  return *this;
}

void CTEA::Reset() { std::memset(m_feedback, 0, sizeof m_feedback); }
void CTEA::Randomize() {
  BYTE bytes[8];
  SecureRandom(bytes, 8);
  m_feedback[0] = LoadLE32(bytes);
  m_feedback[1] = LoadLE32(bytes + 4);
}

// The same two-step chain as in CDES, with the two feedback words used twice to fill the four key
// words.
DWORD CTEA::Random() {
  DWORD block[2];
  RandomBlock(block, g_teaCounter, this);
  MODE saved = m_mode;
  m_mode = CBC;
  for (int step = 0; step < 2; ++step) {
    DWORD key[4] = {m_feedback[0], m_feedback[1], m_feedback[0], m_feedback[1]};
    *this = key;
    Encrypt(block, block);
  }
  m_mode = saved;
  return block[0];
}

void CTEA::Encrypt(const DWORD in[2], DWORD out[2]) {
  TeaBlock f{m_feedback[0], m_feedback[1]}, o{}, i{in[0], in[1]};
  auto e = [this](const TeaBlock& b) { return TeaEncipher(b, m_key); };
  auto d = [this](const TeaBlock& b) { return TeaDecipher(b, m_key); };
  if (!ModeStep(m_mode, f, i, o, false, e, d)) return;
  m_feedback[0] = f[0], m_feedback[1] = f[1];
  out[0] = o[0], out[1] = o[1];
}
void CTEA::Decrypt(const DWORD in[2], DWORD out[2]) {
  TeaBlock f{m_feedback[0], m_feedback[1]}, o{}, i{in[0], in[1]};
  auto e = [this](const TeaBlock& b) { return TeaEncipher(b, m_key); };
  auto d = [this](const TeaBlock& b) { return TeaDecipher(b, m_key); };
  if (!ModeStep(m_mode, f, i, o, true, e, d)) return;
  m_feedback[0] = f[0], m_feedback[1] = f[1];
  out[0] = o[0], out[1] = o[1];
}
void CTEA::Encrypt(const BYTE* in, BYTE* out, int32_t length) {
  // The same guard as in CIDEA: the loop below stores the block in any case.
  if (m_mode < ECB || m_mode > OFB) return;
  for (int32_t at = 0; at + 8 <= length; at += 8) {
    DWORD block[2] = {LoadLE32(in + at), LoadLE32(in + at + 4)};
    Encrypt(block, block);
    StoreLE32(out + at, block[0]);
    StoreLE32(out + at + 4, block[1]);
  }
}
void CTEA::Decrypt(const BYTE* in, BYTE* out, int32_t length) {
  if (m_mode < ECB || m_mode > OFB) return;
  for (int32_t at = 0; at + 8 <= length; at += 8) {
    DWORD block[2] = {LoadLE32(in + at), LoadLE32(in + at + 4)};
    Decrypt(block, block);
    StoreLE32(out + at, block[0]);
    StoreLE32(out + at + 4, block[1]);
  }
}
