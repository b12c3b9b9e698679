/*
 * Checks the cipher core against published DES vectors, then the memory, framed and file forms
 * built on it. The vector tests wrap blocks in the initial permutation that the core leaves out,
 * and the later tests use Encrypt_Mem as the reference for what the framed and file forms must
 * contain. Each form is also deciphered back, and malformed frames and files must be refused.
 * Buffers returned by DeEnCrypt are released with Mem_Free, while the file tests work through
 * paths handed out by their fixture.
 */
#include "dbcore/field/des.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbcore/util/memory.h"
#include "platform/cfile.h"
#include "platform/testsupport.h"

namespace {

// The standard initial permutation: the core's cipher omits it, so a
// standard vector (K, P, C) holds as Core_K(IP(P)) == IP(C).
const int IP_TABLE[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                          62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                          57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                          61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Output bit i, counted from the top, takes the input bit numbered IP_TABLE[i], where 1 is the
// most significant. Input 0x8000000000000000 has just bit 1 set; the table holds 1 at index 39, so
// the result is 1 << (63 - 39), or 0x01000000.
uint64_t InitialPermutation(uint64_t x) {
  uint64_t out = 0;
  for (int i = 0; i < 64; ++i)
    if ((x >> (64 - IP_TABLE[i])) & 1) out |= 1ull << (63 - i);
  return out;
}

// Most significant byte first, to match the big-endian reads in CDesCipher::Block; another order
// would feed it a different block. FromBytes is the inverse.
void ToBytes(uint64_t v, BYTE* out) {
  for (int i = 0; i < 8; ++i) out[i] = BYTE(v >> (56 - 8 * i));
}
uint64_t FromBytes(const BYTE* in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
  return v;
}
// Lays the key out as text, top byte first. CDesCipher stops reading at a zero byte, so a key
// containing one would lose the bytes after it.
std::string KeyText(uint64_t key) {
  std::string text;
  for (int i = 0; i < 8; ++i) text += char(key >> (56 - 8 * i));
  return text;
}

TEST(DesCipher, StandardKnownAnswerVectorsThroughTheInitialPermutation) {
  // Published vectors (FIPS 46-3 worked example, NBS/NIST variable-plaintext,
  // variable-key and permutation tests). Keys without zero bytes, so that
  // they can be given as key texts.
  const struct {
    uint64_t key, plain, cipher;
  } vectors[] = {
      {0x133457799BBCDFF1ull, 0x0123456789ABCDEFull, 0x85E813540F0AB405ull},
      {0x0E329232EA6D0D73ull, 0x8787878787878787ull, 0x0000000000000000ull},
      {0x0123456789ABCDEFull, 0x4E6F772069732074ull, 0x3FA40E8A984D4815ull},
      {0x0101010101010101ull, 0x8000000000000000ull, 0x95F8A5E5DD31D900ull},
      {0x0101010101010101ull, 0x4000000000000000ull, 0xDD7F121CA5015619ull},
      {0x0101010101010101ull, 0x2000000000000000ull, 0x2E8653104F3834EAull},
      {0x8001010101010101ull, 0x0000000000000000ull, 0x95A8D72813DAA94Dull},
      {0x4001010101010101ull, 0x0000000000000000ull, 0x0EEC1487DD8C26D5ull},
      {0x1046913489980131ull, 0x0000000000000000ull, 0x88D55E54F54C97B4ull},
  };
  for (const auto& v : vectors) {
    const std::string key = KeyText(v.key);
    BYTE block[8];
    ToBytes(InitialPermutation(v.plain), block);
    CDesCipher(key.c_str()).Block(block, false);
    EXPECT_EQ(FromBytes(block), InitialPermutation(v.cipher)) << std::hex << v.key;
    // Deciphers the block just produced, so this also proves that running the subkeys in reverse
    // order undoes the rounds.
    CDesCipher(key.c_str()).Block(block, true);
    EXPECT_EQ(FromBytes(block), InitialPermutation(v.plain)) << std::hex << v.key;
  }
}

TEST(DesCipher, KeyTextRules) {
  const char plain[8] = {'Q', 'E', 'L', ' ', 'd', 'a', 't', 'a'};
  auto encipher = [&](const char* key) {
    char out[8];
    Encrypt_Mem(key, plain, out, 8);
    // The output is raw cipher bytes without a terminator and may contain zeros, hence the
    // explicit length.
    return std::string(out, 8);
  };
  EXPECT_EQ(encipher("abcdefghXYZ"), encipher("abcdefgh"));  // cut after 8 bytes
  EXPECT_EQ(encipher("`bcdefgh"), encipher("abcdefgh"));     // lowest bits ignored
  // 'a' is 0x61 and 'b' is 0x62, so they differ in bit 1 as well as in the ignored bit 0; the
  // backquote above is 0x60 and differs in bit 0 alone.
  EXPECT_NE(encipher("bbcdefgh"), encipher("abcdefgh"));
  // A 5-byte text is padded with zeros; 00 and 01 differ only in the
  // ignored bit, so this key equals the standard key 0101010101010101.
  BYTE block[8];
  ToBytes(InitialPermutation(0x8000000000000000ull), block);
  CDesCipher("\x01\x01\x01\x01\x01").Block(block, false);
  EXPECT_EQ(FromBytes(block), InitialPermutation(0x95F8A5E5DD31D900ull));
  EXPECT_EQ(encipher(""), encipher(nullptr));
}

TEST(DesMemoryForm, LengthsPaddingAndInPlace) {
  char in[16] = "123456789", out[16];
  // Nine bytes round up to (9 + 7) / 8 * 8 = 16, which is why `out` needs 16 bytes for a 9-byte
  // input.
  EXPECT_EQ(Encrypt_Mem("key", in, out, 9), 16);
  EXPECT_EQ(Encrypt_Mem("key", in, out, 8), 8);
  EXPECT_EQ(Encrypt_Mem("key", in, out, 0), 8);  // one enciphered block of zeros
  char zeros[8] = {}, zeroBlock[8];
  Encrypt_Mem("key", zeros, zeroBlock, 8);
  EXPECT_EQ(memcmp(out, zeroBlock, 8), 0);

  // The partial last block is padded with zeros, in place as well.
  char buf[16] = "123456789";
  // Working in place is possible because each block is copied to a local buffer before the same
  // offset is written. The second block reads one byte but writes eight, so `buf` must hold the
  // padded size.
  Encrypt_Mem("key", buf, buf, 9);
  // Rebuilds the reference, since the call with length 0 overwrote the first block of `out`.
  Encrypt_Mem("key", in, out, 9);
  EXPECT_EQ(memcmp(buf, out, 16), 0);
  EXPECT_EQ(Decipher_Mem("key", buf, buf, 16), 16);
  // The memory form does not record the plain length, so the padding zeros come back too and the
  // caller has to know where the data ends.
  EXPECT_EQ(std::string(buf, 16), std::string("123456789\0\0\0\0\0\0\0", 16));
  // Unlike enciphering, deciphering 0 bytes produces no block.
  EXPECT_EQ(Decipher_Mem("key", buf, buf, 0), 0);
}

TEST(DesFramedForm, FrameLayoutAndRoundTrip) {
  const BYTE plain[5] = {'h', 'e', 'l', 'l', 'o'};
  DWORD len = 5;
  BYTE* frame = DeEnCrypt("corekey", plain, len, 1);
  ASSERT_NE(frame, nullptr);
  // `len` is both input and output: 5 plain bytes became 4 + 8 = 12 frame bytes, and the same
  // variable then tells the deciphering call how long the frame is.
  ASSERT_EQ(len, 12u);
  EXPECT_EQ(std::vector<BYTE>(frame, frame + 4), (std::vector<BYTE>{5, 0, 0, 0}));
  char expected[8];
  Encrypt_Mem("corekey", reinterpret_cast<const char*>(plain), expected, 5);
  EXPECT_EQ(memcmp(frame + 4, expected, 8), 0);
  BYTE* back = DeEnCrypt("corekey", frame, len, 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(memcmp(back, plain, 5), 0);
  // The buffer has one byte more than the padded data, and the zero is written right after the
  // plain length, over the padding.
  EXPECT_EQ(back[5], 0);
  Mem_Free(back);
  Mem_Free(frame);

  const unsigned seed = std::random_device{}();
  // Prints the random seed with a failure so that the same data can be produced again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Lengths 0 to 69 cover every remainder modulo 8 several times, and the empty input, whose frame
  // is just the 4-byte length.
  for (DWORD n = 0; n < 70; ++n) {
    std::vector<BYTE> data(n);
    for (BYTE& b : data) b = BYTE(rng());
    DWORD length = n;
    BYTE* f = DeEnCrypt("k", data.data(), length, 1);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(length, 4 + (n + 7) / 8 * 8);
    BYTE* p = DeEnCrypt("k", f, length, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(length, n);
    EXPECT_EQ(std::vector<BYTE>(p, p + n), data);
    Mem_Free(p);
    Mem_Free(f);
  }
}

TEST(DesFramedForm, InvalidFramesAreRefusedUntouched) {
  BYTE frame[12] = {5, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  const struct {
    std::vector<BYTE> bytes;
    const char* why;
  } bad[] = {
      {{5, 0, 0}, "shorter than the length field"},
      {{12, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "stored length equals the frame length"},
      {{200, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "stored length beyond the frame"},
      {{9, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "padded length beyond the frame"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, "length near 2^32"},
  };
  for (const auto& b : bad) {
    DWORD len = DWORD(b.bytes.size());
    EXPECT_EQ(DeEnCrypt("k", b.bytes.data(), len, 0), nullptr) << b.why;
    // A refused frame must leave the caller's length as it was.
    EXPECT_EQ(len, b.bytes.size()) << b.why;
  }
  // Stored length 5 pads to 8, and 8 + 4 is exactly the 12 bytes given, so this frame is accepted.
  // It shows that the cases above fail because of their lengths.
  DWORD len = sizeof frame;
  BYTE* ok = DeEnCrypt("k", frame, len, 0);
  EXPECT_NE(ok, nullptr);
  Mem_Free(ok);
}

// Fixture for the file form, with whole-file helpers around CFile so that the tests can compare
// contents as byte vectors.
class DesFileForm : public qeltest::TempDirTest {
 protected:
  std::vector<BYTE> ReadAll(const std::string& path) {
    CFile f;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(f.Open(path.c_str(), CFile::modeRead));
    std::vector<BYTE> bytes(static_cast<size_t>(f.GetLength()));
    if (!bytes.empty()) f.Read(bytes.data(), UINT(bytes.size()));
    return bytes;
  }
  void WriteAll(const std::string& path, const std::vector<BYTE>& bytes) {
    CFile f(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    if (!bytes.empty()) f.Write(bytes.data(), UINT(bytes.size()));
  }
};

TEST_F(DesFileForm, EnciphersInChunksAndDeciphersBack) {
  // 4100 bytes make one full chunk of 4096 and a partial one of 4. The pad count is 8 - 4100 % 8 =
  // 4, so the file holds 1 + 4104 bytes.
  std::vector<BYTE> plain(4100);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = BYTE(i * 7 + 3);
  WriteAll(Path("plain"), plain);
  char enc[MAX_PATH], dec[MAX_PATH];
  strcpy(enc, Path("enc").c_str());
  strcpy(dec, Path("dec").c_str());
  ASSERT_EQ(DeEnCryptFile("filekey", Path("plain").c_str(), enc, 1), 1);
  const std::vector<BYTE> form = ReadAll(enc);
  ASSERT_EQ(form.size(), 1u + 4104u);
  EXPECT_EQ(form[0], 4);
  std::vector<BYTE> expected(4104);
  // One call over the whole input must equal the chunked result: blocks are enciphered
  // independently and the chunk size is a multiple of 8.
  Encrypt_Mem("filekey", reinterpret_cast<const char*>(plain.data()),
              reinterpret_cast<char*>(expected.data()), 4100);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), form.begin() + 1));
  ASSERT_EQ(DeEnCryptFile("filekey", enc, dec, 0), 1);
  EXPECT_EQ(ReadAll(dec), plain);

  // A whole number of blocks has pad count 0; an empty input gives only it.
  WriteAll(Path("eight"), std::vector<BYTE>(4096, 'x'));
  ASSERT_EQ(DeEnCryptFile("k", Path("eight").c_str(), enc, 1), 1);
  EXPECT_EQ(ReadAll(enc).size(), 4097u);
  EXPECT_EQ(ReadAll(enc)[0], 0);
  WriteAll(Path("empty"), {});
  ASSERT_EQ(DeEnCryptFile("k", Path("empty").c_str(), enc, 1), 1);
  EXPECT_EQ(ReadAll(enc), std::vector<BYTE>{0});
  ASSERT_EQ(DeEnCryptFile("k", enc, dec, 0), 1);
  EXPECT_TRUE(ReadAll(dec).empty());
}

TEST_F(DesFileForm, PartOfAnOpenFileAndATemporaryOutput) {
  std::vector<BYTE> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(i);
  WriteAll(Path("mixed"), bytes);
  CFile in;
  ASSERT_TRUE(in.Open(Path("mixed").c_str(), CFile::modeRead));
  char out[MAX_PATH] = "";
  // Takes bytes 10 to 29. Twenty bytes need 4 of padding, giving 1 + 24 = 25 bytes in the output.
  ASSERT_EQ(DeEnCryptFile("k", &in, 10, 20, out, 1), 1);
  ASSERT_NE(out[0], '\0');  // a temporary path was filled in
  const std::vector<BYTE> form = ReadAll(out);
  ASSERT_EQ(form.size(), 25u);
  EXPECT_EQ(form[0], 4);
  char dec[MAX_PATH];
  strcpy(dec, Path("part").c_str());
  ASSERT_EQ(DeEnCryptFile("k", out, dec, 0), 1);
  EXPECT_EQ(ReadAll(dec), std::vector<BYTE>(bytes.begin() + 10, bytes.begin() + 30));
  // This path was not chosen through the fixture, so the test deletes the file itself.
  remove(out);
}

TEST_F(DesFileForm, BadFormsAndMissingFilesFailAndLeaveNoOutput) {
  char out[MAX_PATH];
  strcpy(out, Path("out").c_str());
  EXPECT_EQ(DeEnCryptFile("k", Path("missing").c_str(), out, 1), 0);
  const struct {
    std::vector<BYTE> form;
    const char* why;
  } bad[] = {
      {{9, 1, 2, 3, 4, 5, 6, 7, 8}, "pad count above 7"},
      {{3, 1, 2, 3, 4, 5}, "not whole blocks"},
      {{3}, "pad count beyond the data"},
  };
  // The output file is created before the form is checked, so each refusal also has to delete it.
  // In the last case the body is empty, and a pad of 3 exceeds 0.
  for (const auto& b : bad) {
    WriteAll(Path("bad"), b.form);
    EXPECT_EQ(DeEnCryptFile("k", Path("bad").c_str(), out, 0), 0) << b.why;
    EXPECT_FALSE(std::filesystem::exists(out)) << b.why;
  }
  // Reading beyond the end of the input is a file error.
  WriteAll(Path("short"), std::vector<BYTE>(10, 1));
  CFile in;
  ASSERT_TRUE(in.Open(Path("short").c_str(), CFile::modeRead));
  // The pad byte is already written when the read of 100 bytes comes up short; the exception is
  // caught and the partial output removed.
  EXPECT_EQ(DeEnCryptFile("k", &in, 0, 100, out, 1), 0);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
