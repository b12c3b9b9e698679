// Cryptkit: 64-bit block ciphers (DES, IDEA, TEA) over one mode of operation
// and a feedback block that carries from call to call, the password text
// functions and the enciphered script file format.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

class CCrypt {
 public:
  enum MODE : int32_t { ECB = 0, CBC = 1, CFB = 2, OFB = 3 };

  explicit CCrypt(MODE mode = ECB) : m_mode(mode) {}
  CCrypt(const CCrypt& other) : m_mode(other.m_mode) {}
  CCrypt& operator=(const CCrypt& other) {
    m_mode = other.m_mode;
    return *this;
  }
  virtual ~CCrypt() {}

  virtual int32_t GetBlockWord() { return -1; }
  virtual int32_t GetBlockSize() { return -1; }
  // Feedback block := zero: a new stream starts.
  virtual void Reset() {}
  // A random feedback block from the system's secure source.
  virtual void Randomize() {}
  // A pseudo-random number made by enciphering time, a counter and the
  // object's address; replaces the object's key.
  virtual DWORD Random() { return 0; }
  // Whole 8-byte blocks of length (in and out may be the same buffer); the
  // bytes after the last whole block are neither read nor written.
  virtual void Encrypt(const BYTE* in, BYTE* out, int32_t length) { (void)in, (void)out, (void)length; }
  virtual void Decrypt(const BYTE* in, BYTE* out, int32_t length) { (void)in, (void)out, (void)length; }

  MODE GetMode() const { return m_mode; }
  void SetMode(MODE mode) { m_mode = mode; }

 protected:
  MODE m_mode;
};

class CDES : public CCrypt {
 public:
  explicit CDES(MODE mode = ECB);
  CDES(const BYTE key[8], MODE mode = ECB);
  CDES(const char* text, MODE mode = ECB);
  CDES(const CDES& other);
  CDES& operator=(const CDES& other);
  CDES& operator=(const BYTE key[8]);
  CDES& operator=(const char* text);

  int32_t GetBlockWord() override { return 8; }
  int32_t GetBlockSize() override { return 8; }
  void Reset() override;
  void Randomize() override;
  DWORD Random() override;
  void Encrypt(const BYTE* in, BYTE* out, int32_t length) override;
  void Decrypt(const BYTE* in, BYTE* out, int32_t length) override;
  // One block in the object's mode.
  void Encrypt(const BYTE in[8], BYTE out[8]);
  void Decrypt(const BYTE in[8], BYTE out[8]);

 private:
  void MakeKey();
  uint64_t Transform(uint64_t block, bool decipher) const;
  uint64_t E(uint64_t b) const { return Transform(b, false); }
  uint64_t D(uint64_t b) const { return Transform(b, true); }

  BYTE m_feedback[8];
  BYTE m_key[8];
  uint64_t m_round[16];  // 48-bit round keys, enciphering order
};

class CIDEA : public CCrypt {
 public:
  explicit CIDEA(MODE mode = ECB);
  CIDEA(const WORD key[8], MODE mode = ECB);
  CIDEA(const char* text, MODE mode = ECB);
  CIDEA(const CIDEA& other);
  CIDEA& operator=(const CIDEA& other);
  CIDEA& operator=(const WORD key[8]);
  CIDEA& operator=(const char* text);

  int32_t GetBlockWord() override { return 4; }
  int32_t GetBlockSize() override { return 8; }
  void Reset() override;
  void Randomize() override;
  DWORD Random() override;
  void Encrypt(const BYTE* in, BYTE* out, int32_t length) override;
  void Decrypt(const BYTE* in, BYTE* out, int32_t length) override;
  void Encrypt(const WORD in[4], WORD out[4]);
  void Decrypt(const WORD in[4], WORD out[4]);

 private:
  void MakeKey();
  static void Cipher(const WORD in[4], WORD out[4], const WORD* subkeys);

  WORD m_feedback[4];
  WORD m_key[8];
  WORD m_encKey[52];
  WORD m_decKey[52];
};

class CTEA : public CCrypt {
 public:
  explicit CTEA(MODE mode = ECB);
  CTEA(const DWORD key[4], MODE mode = ECB);
  CTEA(const char* text, MODE mode = ECB);
  CTEA(const CTEA& other);
  // The key only: mode and feedback block stay.
  CTEA& operator=(const CTEA& other);
  CTEA& operator=(const DWORD key[4]);
  CTEA& operator=(const char* text);

  int32_t GetBlockWord() override { return 2; }
  int32_t GetBlockSize() override { return 8; }
  void Reset() override;
  void Randomize() override;
  DWORD Random() override;
  void Encrypt(const BYTE* in, BYTE* out, int32_t length) override;
  void Decrypt(const BYTE* in, BYTE* out, int32_t length) override;
  void Encrypt(const DWORD in[2], DWORD out[2]);
  void Decrypt(const DWORD in[2], DWORD out[2]);

 private:
  DWORD m_feedback[2];
  DWORD m_key[4];
};

// Enciphers text with a password into printable text (6-bit form) with the
// cipher and mode named ("IDEA", "TEA", "DES"; "ECB", "CBC", "CFB", "OFB";
// any other name means IDEA and ECB). This hides text from casual reading; it
// has no integrity check and a fixed start, so it does not guard secrets.
bool StrEncrypt(const std::string& plain, const std::string& password, std::string& output,
                const std::string& algorithm, const std::string& mode);
// The reverse: true when the text deciphers to a block ending with the
// marker. The result is the plain text followed by 0 to 7 zero bytes.
bool StrDecrypt(const std::string& cipher, const std::string& password, std::string& output,
                const std::string& algorithm, const std::string& mode);

// ---- enciphered script files --------------------------------------------
// "JYSENCRYPT", the plain length (4 bytes, little-endian), then the plain
// bytes padded with zeros to whole 8-byte blocks, IDEA-CBC from a zero
// feedback block under the script file key.
extern const char SCRIPT_MARKER[10];
constexpr size_t SCRIPT_HEADER = 14;
// The default script file key, as the setting writes it.
extern const char DEFAULT_SCRIPT_KEY[];
// Parses eight hexadecimal words (1 to 4 digits each) separated by blanks or
// commas; false for anything else.
bool ParseScriptKey(const std::string& text, WORD key[8]);
// True when bytes hold an enciphered script file (at least the header and the marker).
bool IsEncipheredScript(const std::string& bytes);
// The file image of plain bytes enciphered under key.
std::string EncipherScript(const std::string& plain, const WORD key[8]);
// Deciphers an enciphered script file image in place to its plain bytes.
// False (bytes unchanged) when the plain length exceeds the deciphered body.
bool DecipherScript(std::string& bytes, const WORD key[8]);
