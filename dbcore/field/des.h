// The core's block cipher: DES rounds and key schedule without the initial
// and final permutations, block by block with zero padding, and the three
// forms built on it: memory (bare blocks), framed (plain length in front)
// and file (pad count in front). No shared state: every call makes its own
// key schedule, so any number of threads may encipher at once.
//
// Framed form                      File form
//   0  4      plain length n (LE)    0  1      pad count p = (8 - n % 8) % 8
//   4  8*ceil(n/8) memory form       1  8*ceil(n/8) memory form
#pragma once

#include "platform/types.h"

class CFile;

// Size of one cipher block.
const DWORD DES_BLOCK = 8;

// The 64-bit block of the cipher for one key text, exposed for the forms
// below and for known-answer tests. The key is the first 8 bytes of the
// zero-terminated text (null counts as empty), padded with zero bytes; the
// lowest bit of each byte is ignored.
class CDesCipher {
 public:
  explicit CDesCipher(const char* keyText);
  // Enciphers (decipher false) or deciphers one 8-byte block in place.
  void Block(BYTE* block, bool decipher) const;

 private:
  DWORD m_subKeys[16][8];  // 6-bit subkey chunks of each round
};

// Enciphers n bytes into the memory form: 8 * ceil(n / 8) bytes, at least 8
// (an input of 0 bytes gives one enciphered block of zeros); the last partial
// block is padded with zeros. `output` must have room for that many bytes
// and may be `input`. Returns the output length.
int Encrypt_Mem(const char* key, const char* input, char* output, DWORD n);
// Deciphers n bytes block by block (a partial last block is padded with
// zeros first); `output` needs room for 8 * ceil(n / 8) bytes. Returns the
// output length; 0 for n == 0.
int Decipher_Mem(const char* key, const char* input, char* output, DWORD n);

// direction != 0: returns a new framed form of `length` plain bytes and sets
// `length` to the frame's length (4 + 8 * ceil(n / 8); a 4-byte frame for
// n == 0). direction == 0: `data` is a framed form of `length` bytes; returns
// a new buffer with the plain bytes followed by one zero byte and sets
// `length` to the plain length. Null (length unchanged) when memory runs out
// or the frame is not valid. The caller frees the buffer with Mem_Free.
BYTE* DeEnCrypt(const char* key, const BYTE* data, DWORD& length, int direction);

// Enciphers (direction != 0) `length` bytes of `input` starting at `offset`
// into the file form, or deciphers a file form of `length` bytes there, into
// the file at `outputPath`. An empty `outputPath` (a buffer of at least
// MAX_PATH bytes) first receives a new temporary file path. Returns 1 on
// success; 0 when a file cannot be opened or created, when the form is not
// valid (a pad count above 7 or beyond the data, data not whole blocks) and
// after any file error, in which case the output file is deleted.
int DeEnCryptFile(const char* key, CFile* input, DWORD offset, DWORD length, char* outputPath,
                  int direction);
// The same over the whole file at `inputPath`; 0 when it cannot be opened.
int DeEnCryptFile(const char* key, const char* inputPath, char* outputPath, int direction);
