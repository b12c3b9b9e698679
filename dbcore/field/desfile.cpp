// The file form of the core's cipher: a pad-count byte, then the memory form
// of the data, enciphered and deciphered in chunks of 4096 bytes.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "dbcore/field/des.h"
#include "dbcore/util/tempfile.h"
#include "platform/cfile.h"

namespace {

const DWORD CHUNK = 4096;  // a multiple of the block size: only the last chunk is partial

// Runs one direction; the caller has created `output`. False on a bad form;
// file errors raise the platform file exception.
bool Transform(const char* key, CFile& input, DWORD length, CFile& output, bool encipher) {
  std::vector<char> in(CHUNK), out(CHUNK);
  if (encipher) {
    const BYTE pad = BYTE((DES_BLOCK - length % DES_BLOCK) % DES_BLOCK);
    output.Write(&pad, 1);
    for (DWORD done = 0; done < length;) {
      const DWORD piece = length - done < CHUNK ? length - done : CHUNK;
      if (input.Read(in.data(), piece) != piece)
        AfxThrowFileException(CFileException::endOfFile);
      const int n = Encrypt_Mem(key, in.data(), out.data(), piece);
      output.Write(out.data(), UINT(n));
      done += piece;
    }
    return true;
  }
  if (length == 0) return false;
  BYTE pad = 0;
  if (input.Read(&pad, 1) != 1) AfxThrowFileException(CFileException::endOfFile);
  const DWORD body = length - 1;
  // Only what the enciphering side writes is accepted: whole blocks, a pad
  // count below a block, and a pad that lies inside the data.
  if (pad >= DES_BLOCK || body % DES_BLOCK != 0 || pad > body) return false;
  for (DWORD done = 0; done < body;) {
    const DWORD piece = body - done < CHUNK ? body - done : CHUNK;
    if (input.Read(in.data(), piece) != piece) AfxThrowFileException(CFileException::endOfFile);
    Decipher_Mem(key, in.data(), out.data(), piece);
    done += piece;
    output.Write(out.data(), done == body ? piece - pad : piece);
  }
  return true;
}

}  // namespace

int DeEnCryptFile(const char* key, CFile* input, DWORD offset, DWORD length, char* outputPath,
                  int direction) {
  if (input == nullptr || outputPath == nullptr) return 0;
  if (outputPath[0] == '\0' && !GetTempFilePath(outputPath, MAX_PATH, nullptr)) return 0;
  CFile output;
  if (!output.Open(outputPath, CFile::modeCreate | CFile::modeWrite)) return 0;
  bool done = false;
  try {
    input->Seek(offset, CFile::begin);
    done = Transform(key, *input, length, output, direction != 0);
    output.Close();
  } catch (const CException&) {
    done = false;
  }
  if (!done) {
    output.Abort();
    remove(outputPath);
    return 0;
  }
  return 1;
}

int DeEnCryptFile(const char* key, const char* inputPath, char* outputPath, int direction) {
  CFile input;
  if (inputPath == nullptr || !input.Open(inputPath, CFile::modeRead)) return 0;
  ULONGLONG length = 0;
  try {
    length = input.GetLength();
  } catch (const CException&) {
    return 0;
  }
  if (length > 0xFFFFFFFFull) return 0;
  return DeEnCryptFile(key, &input, 0, DWORD(length), outputPath, direction);
}
