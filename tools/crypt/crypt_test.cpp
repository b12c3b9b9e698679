/*
 * Checks the ciphers from the inside out: single blocks against known results, then the modes of
 * operation against a model built from the ECB block, then keys given as text and assignment
 * between objects. The string and script file tests rest on these and look at lengths, round
 * trips, name handling and damaged input. Hex supplies byte buffers, and CheckModes runs one set
 * of checks for each cipher class. Feedback carries from call to call, so the tests use a new
 * object or Reset where a stream has to start afresh.
 */
#include "tools/crypt/crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tools/misc/strutil.h"

namespace {

// Takes two digits per byte, so an odd last digit is dropped.
std::vector<BYTE> Hex(const char* hex) {
  std::vector<BYTE> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back(static_cast<BYTE>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

// Published DES results (FIPS 46 worked example; FIPS 81 ECB sample).
TEST(CryptDES, PublishedVectors) {
  struct Case { const char *key, *plain, *cipher; } cases[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
      {"0123456789ABCDEF", "68652074696D6520", "6A271787AB8883F9"},
      {"0123456789ABCDEF", "666F7220616C6C20", "893D51EC4B563B53"},
      {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
  };
  for (const Case& c : cases) {
    auto key = Hex(c.key), plain = Hex(c.plain), cipher = Hex(c.cipher);
    // The default mode is ECB, which ignores the feedback block, so one object can encipher and
    // decipher in turn.
    CDES des(key.data());
    BYTE out[8];
    des.Encrypt(plain.data(), out);
    EXPECT_EQ(0, std::memcmp(out, cipher.data(), 8)) << c.key << " " << c.plain;
    des.Decrypt(cipher.data(), out);
    EXPECT_EQ(0, std::memcmp(out, plain.data(), 8));
    // Byte interface: the bytes as they stand.
    std::vector<BYTE> buffer = plain;
    // With a length argument this is the overload for whole buffers, here used in place.
    des.Encrypt(buffer.data(), buffer.data(), 8);
    EXPECT_EQ(buffer, cipher);
  }
}

TEST(CryptIDEA, PublishedVectorWordsAndBytes) {
  const WORD key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The zero word matters: it takes the branch of the multiplication where 0 stands for 65536.
  const WORD plain[4] = {0, 1, 2, 3};
  const WORD expect[4] = {0x11FB, 0xED2B, 0x0198, 0x6DE5};
  CIDEA idea(key);
  WORD out[4];
  idea.Encrypt(plain, out);
  EXPECT_EQ(0, std::memcmp(out, expect, sizeof out));
  idea.Decrypt(expect, out);
  EXPECT_EQ(0, std::memcmp(out, plain, sizeof out));
  // Least significant byte first.
  std::vector<BYTE> bytes = Hex("0000010002000300");
  idea.Encrypt(bytes.data(), bytes.data(), 8);
  // The word 0x11FB appears as the bytes FB 11, and likewise for the other three.
  EXPECT_EQ(bytes, Hex("FB112BED9801E56D"));
  idea.Decrypt(bytes.data(), bytes.data(), 8);
  EXPECT_EQ(bytes, Hex("0000010002000300"));
}

TEST(CryptTEA, PublishedVectorWordsAndBytes) {
  const DWORD key[4] = {0, 0, 0, 0};
  const DWORD plain[2] = {0, 0};
  CTEA tea(key);
  DWORD out[2];
  tea.Encrypt(plain, out);
  EXPECT_EQ(0x41EA3A0Au, out[0]);
  EXPECT_EQ(0x94BAA940u, out[1]);
  // In and out are the same block, so this also checks that the input is read before it is
  // overwritten.
  tea.Decrypt(out, out);
  EXPECT_EQ(0u, out[0] | out[1]);
  std::vector<BYTE> bytes(8, 0);
  tea.Encrypt(bytes.data(), bytes.data(), 8);
  // Each 32-bit word is stored lowest byte first: 0x41EA3A0A becomes 0A 3A EA 41.
  EXPECT_EQ(bytes, Hex("0A3AEA4140A9BA94"));
}

// The modes, checked against the cipher's ECB block through a model.
template <class Cipher, class Key>
void CheckModes(const Key& key) {
  // The fixed seed gives the same 40 bytes, five blocks, in each run.
  std::mt19937 rng(7);
  std::vector<BYTE> plain(40);
  for (BYTE& b : plain) b = static_cast<BYTE>(rng());
  Cipher ecb(key, CCrypt::ECB);
  // Takes its block by value, so the caller's vector stays as it was.
  auto E = [&](std::vector<BYTE> b) { ecb.Encrypt(b.data(), b.data(), 8); return b; };
  auto X = [](std::vector<BYTE> a, const std::vector<BYTE>& b) { for (int i = 0; i < 8; ++i) a[i] ^= b[i]; return a; };
  for (CCrypt::MODE mode : {CCrypt::CBC, CCrypt::CFB, CCrypt::OFB}) {
    std::vector<BYTE> f(8, 0), expect;
    for (size_t at = 0; at < plain.size(); at += 8) {
      std::vector<BYTE> p(plain.begin() + at, plain.begin() + at + 8), c;
      // f is the feedback for the next block. CBC and CFB set it to the enciphered block, OFB to
      // the cipher's output before the XOR with the plain text.
      if (mode == CCrypt::CBC) f = c = E(X(p, f));
      if (mode == CCrypt::CFB) f = c = X(p, E(f));
      if (mode == CCrypt::OFB) c = X(p, f = E(f));
      expect.insert(expect.end(), c.begin(), c.end());
    }
    // Three objects, because each run has to start from a zero feedback block.
    Cipher one(key, mode), pieces(key, mode), back(key, mode);
    std::vector<BYTE> whole = plain, split = plain;
    one.Encrypt(whole.data(), whole.data(), 40);
    EXPECT_EQ(whole, expect) << "mode " << mode;
    // Split into 16 and 24 bytes, the result matches the single call only if the feedback survives
    // between calls.
    pieces.Encrypt(split.data(), split.data(), 16);
    pieces.Encrypt(split.data() + 16, split.data() + 16, 24);
    EXPECT_EQ(split, expect);
    back.Decrypt(whole.data(), whole.data(), 40);
    EXPECT_EQ(whole, plain);
    // Reset: the second block starts from a zero feedback block again.
    Cipher reset(key, mode);
    std::vector<BYTE> twice(16);
    std::memcpy(twice.data(), plain.data(), 8);
    std::memcpy(twice.data() + 8, plain.data(), 8);
    reset.Encrypt(twice.data(), twice.data(), 8);
    reset.Reset();
    reset.Encrypt(twice.data() + 8, twice.data() + 8, 8);
    // Equal plain blocks give equal results here because Reset cleared the feedback; otherwise the
    // second would depend on the first.
    EXPECT_EQ(0, std::memcmp(twice.data(), twice.data() + 8, 8));
  }
  // Length 13: one block, the last 5 bytes untouched; 7 or less: nothing.
  std::vector<BYTE> out(13, 0xEE);
  // Without a mode argument this is ECB, so the model block E gives the expected bytes directly.
  Cipher c13(key);
  c13.Encrypt(plain.data(), out.data(), 13);
  EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + 8), E({plain.begin(), plain.begin() + 8}));
  EXPECT_EQ(std::vector<BYTE>(out.begin() + 8, out.end()), std::vector<BYTE>(5, 0xEE));
  std::vector<BYTE> seven(7, 0xEE);
  c13.Encrypt(plain.data(), seven.data(), 7);
  EXPECT_EQ(seven, std::vector<BYTE>(7, 0xEE));
  // A mode outside 0..3 writes nothing.
  Cipher bad(key, static_cast<CCrypt::MODE>(9));
  std::vector<BYTE> untouched(8, 0xEE);
  bad.Encrypt(plain.data(), untouched.data(), 8);
  EXPECT_EQ(untouched, std::vector<BYTE>(8, 0xEE));
}

TEST(CryptModes, AgainstModelAllCiphers) {
  // In hexadecimal these are the bytes 01 23 45 67 89 AB CD EF.
  const BYTE dk[8] = {1, 35, 69, 103, 137, 171, 205, 239};
  const WORD ik[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const DWORD tk[4] = {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210};
  CheckModes<CDES>(static_cast<const BYTE*>(dk));
  CheckModes<CIDEA>(static_cast<const WORD*>(ik));
  CheckModes<CTEA>(static_cast<const DWORD*>(tk));
}

TEST(CryptKeys, TextKeysAndAssignment) {
  std::vector<BYTE> block = Hex("0011223344556677"), a = block, b = block;
  // Two text bytes equal the raw key with only their places set.
  const BYTE dk[8] = {'a', 'b', 0, 0, 0, 0, 0, 0};
  CDES(dk).Encrypt(a.data(), a.data(), 8);
  CDES("ab").Encrypt(b.data(), b.data(), 8);
  EXPECT_EQ(a, b);
  const WORD ik[8] = {'a', 'b', 0, 0, 0, 0, 0, 0};
  a = b = block;
  CIDEA(ik).Encrypt(a.data(), a.data(), 8);
  CIDEA("ab").Encrypt(b.data(), b.data(), 8);
  EXPECT_EQ(a, b);
  // IDEA: bytes 8..15 are the high bytes; TEA: byte k at bit 8*(k/4) of word k%4.
  const WORD ik16[8] = {0x6961, 0x6a62, 0x6b63, 0x6c64, 0x6d65, 0x6e66, 0x6f67, 0x7068};
  a = b = block;
  CIDEA(ik16).Encrypt(a.data(), a.data(), 8);
  CIDEA("abcdefghijklmnopqrstu").Encrypt(b.data(), b.data(), 8);
  EXPECT_EQ(a, b);
  // Word 0 is 0x6d696561, from its low byte upwards the text bytes 0, 4, 8 and 12: a, e, i and m.
  const DWORD tk[4] = {0x6d696561, 0x6e6a6662, 0x6f6b6763, 0x706c6864};
  a = b = block;
  CTEA(tk).Encrypt(a.data(), a.data(), 8);
  CTEA("abcdefghijklmnopXYZ").Encrypt(b.data(), b.data(), 8);
  EXPECT_EQ(a, b);
  a = b = block;
  CDES("abcdefgh").Encrypt(a.data(), a.data(), 8);
  CDES("abcdefghXYZ").Encrypt(b.data(), b.data(), 8);
  EXPECT_EQ(a, b);
  // TEA assignment copies the key only.
  CTEA source("key", CCrypt::ECB), target("other", CCrypt::CBC);
  std::vector<BYTE> warm(8, 1);
  // Leaves the target with a feedback block other than zero; warm now holds that same block, for
  // use in the expected value.
  target.Encrypt(warm.data(), warm.data(), 8);
  target = source;
  a = b = block;
  target.Encrypt(a.data(), a.data(), 8);
  EXPECT_EQ(CCrypt::CBC, target.GetMode());
  // A CBC step from the target's own feedback (the block it wrote) under the new key.
  CTEA ecb("key");
  std::vector<BYTE> expect = block;
  for (int i = 0; i < 8; ++i) expect[i] ^= warm[i];
  ecb.Encrypt(expect.data(), expect.data(), 8);
  EXPECT_EQ(a, expect);
}

TEST(CryptRandom, ReplacesKey) {
  std::vector<BYTE> a(8, 3), b(8, 3);
  CIDEA used("secret"), fresh("secret");
  // The object used now has a key derived from its feedback block, while fresh still has the text
  // key, so equal blocks must come out different.
  used.Random();
  used.Encrypt(a.data(), a.data(), 8);
  fresh.Encrypt(b.data(), b.data(), 8);
  EXPECT_NE(a, b);
  // For these two the calls merely have to run; no value is checked, since the results depend on
  // time and address.
  CDES d("secret");
  CTEA t("secret");
  d.Random();
  t.Random();
  d.Randomize();
  EXPECT_EQ(8, d.GetBlockSize());
  EXPECT_EQ(4, used.GetBlockWord());
  EXPECT_EQ(2, t.GetBlockWord());
  CCrypt base;
  EXPECT_EQ(-1, base.GetBlockSize());
  EXPECT_EQ(0u, base.Random());
}

TEST(StrCrypt, LengthsAndRoundTrip) {
  // The text has six bits per character: 22, 32 and 43 characters hold 16, 24 and 32 bytes. The
  // pairs sit on both sides of each step, so 7 still needs two blocks and 8 needs three.
  for (auto [n, chars] : std::vector<std::pair<size_t, size_t>>{{0, 22}, {7, 22}, {8, 32}, {15, 32}, {16, 43}, {23, 43}}) {
    std::string plain(n, 'x'), out, back;
    ASSERT_TRUE(StrEncrypt(plain, "pw", out, "IDEA", "CBC"));
    EXPECT_EQ(chars, out.size()) << n;
    ASSERT_TRUE(StrDecrypt(out, "pw", back, "IDEA", "CBC"));
    // The zeros fill the text up to one less than a multiple of 8: none for length 7, seven for
    // length 8.
    EXPECT_EQ(plain + std::string(7 - n % 8, '\0'), back);
  }
  std::string out, back;
  ASSERT_TRUE(StrEncrypt("abc", "pw", out, "tea", "ofb"));
  ASSERT_TRUE(StrDecrypt(out, "pw", back, "TEA", "OFB"));
  EXPECT_EQ(std::string("abc\0\0\0\0", 7), back);
  // A wrong password, cipher or mode shows up as a missing marker, which is the one sign of
  // failure here.
  EXPECT_FALSE(StrDecrypt(out, "px", back, "TEA", "OFB"));
  EXPECT_FALSE(StrDecrypt(out, "pw", back, "DES", "OFB"));
  EXPECT_FALSE(StrDecrypt(out, "pw", back, "TEA", "CBC"));
  // Ten characters carry 60 bits, less than one 8-byte block.
  EXPECT_FALSE(StrDecrypt(out.substr(0, 10), "pw", back, "TEA", "OFB"));
  // Names: any case; unknown names are IDEA and ECB; same input, same output.
  std::string a, b, c;
  StrEncrypt("hello", "k", a, "idea", "ecb");
  StrEncrypt("hello", "k", b, "AES", "XYZ");
  StrEncrypt("hello", "k", c, "", "");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  for (const char* mode : {"ECB", "CBC", "CFB", "OFB"})
    for (const char* alg : {"DES", "IDEA", "TEA"}) {
      StrEncrypt("same text", "k", a, alg, mode);
      StrEncrypt("same text", "k", b, alg, mode);
      EXPECT_EQ(a, b);
    }
  // Passwords cut at 16 (IDEA) and 8 (DES) bytes.
  StrEncrypt("t", "0123456789abcdefXX", a, "IDEA", "ECB");
  StrEncrypt("t", "0123456789abcdef", b, "IDEA", "ECB");
  EXPECT_EQ(a, b);
  StrEncrypt("t", "01234567XX", a, "DES", "ECB");
  StrEncrypt("t", "01234567", b, "DES", "ECB");
  EXPECT_EQ(a, b);
}

TEST(StrCrypt, SingleMarkerBlockIsFalse) {
  std::string block("QELCRYPT"), text, out;
  // Enciphered directly with the cipher, because even the empty text gives two blocks through
  // StrEncrypt. A marker with nothing in front of it must be refused.
  CIDEA("").Encrypt(reinterpret_cast<BYTE*>(block.data()), reinterpret_cast<BYTE*>(block.data()), 8);
  StrEncode(block, text);
  EXPECT_FALSE(StrDecrypt(text, "", out, "IDEA", "ECB"));
}

TEST(ScriptFile, FormatKeyAndDamage) {
  WORD key[8];
  ASSERT_TRUE(ParseScriptKey(DEFAULT_SCRIPT_KEY, key));
  const WORD builtIn[8] = {0x0a52, 0x0013, 0x002d, 0x0008, 0x0035, 0x0047, 0x0058, 0x0263};
  EXPECT_EQ(0, std::memcmp(key, builtIn, sizeof key));
  WORD other[8];
  // Commas alone separate the words here, and FFFF is the largest value four digits can hold.
  EXPECT_TRUE(ParseScriptKey("1,2,3,4,5,6,7,FFFF", other));
  // In order: no words, one too few, one too many, a word of five digits, a word that is no
  // number, and a digit followed by a stray letter.
  for (const char* bad : {"", "1 2 3 4 5 6 7", "1 2 3 4 5 6 7 8 9", "1 2 3 4 5 6 7 10000", "1 2 3 4 5 6 7 x", "1 2 3 4 5 6 7 8g"})
    EXPECT_FALSE(ParseScriptKey(bad, other)) << bad;

  std::string empty = EncipherScript("", key);
  // An empty text has no body blocks, so the image is the 14-byte header alone.
  EXPECT_EQ(std::string("JYSENCRYPT\0\0\0\0", 14), empty);
  std::string nine = EncipherScript("123456789", key);
  // Nine bytes are padded to 16, and the header adds 14.
  ASSERT_EQ(30u, nine.size());
  EXPECT_EQ(std::string("JYSENCRYPT\x09\0\0\0", 14), nine.substr(0, 14));
  // The body: IDEA-CBC of the zero-padded bytes, by hand with the block cipher.
  std::string body("123456789\0\0\0\0\0\0\0", 16);
  CIDEA model(key, CCrypt::ECB);
  BYTE* b = reinterpret_cast<BYTE*>(body.data());
  model.Encrypt(b, b, 8);
  // The CBC step by hand: the second plain block is XORed with the first enciphered one. The first
  // block needs no XOR because the feedback starts at zero.
  for (int i = 0; i < 8; ++i) b[8 + i] ^= b[i];
  model.Encrypt(b + 8, b + 8, 8);
  EXPECT_EQ(body, nine.substr(14));

  std::string text = nine;
  ASSERT_TRUE(DecipherScript(text, key));
  EXPECT_EQ("123456789", text);
  // A plain length above the deciphered body is damage; text unchanged.
  std::string damaged = nine;
  // Byte 10 is the lowest byte of the length, right after the marker. 17 is one more than the 16
  // bytes of body.
  damaged[10] = 17;
  EXPECT_FALSE(DecipherScript(damaged, key));
  // The comparison starts at byte 14 because the test itself changed the header.
  EXPECT_EQ(nine.substr(14), damaged.substr(14));
  // A body that is not whole blocks: only whole blocks are deciphered.
  std::string ragged = nine + "abc";
  // The three extra bytes do not matter to the result, as the stored length cuts the text at 9.
  ASSERT_TRUE(DecipherScript(ragged, key));
  EXPECT_EQ("123456789", ragged);
  // One byte short of a full header, although the marker itself is complete.
  EXPECT_FALSE(IsEncipheredScript(std::string("JYSENCRYPT\0\0\0", 13)));
}

}  // namespace
