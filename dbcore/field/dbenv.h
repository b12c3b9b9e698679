// CDBEnv: the KEY=value settings of a base or a field, kept as zero-ended
// pairs in one buffer; its stored block in the base file and its archive form.
//
// Stored block (owner keeps address u32 and length u16; tag 5 field, 10 base):
//   0  1       0x2A: the rest is enciphered with the core key
//   1  4       plain length n, little-endian   } the core's framed cipher form
//   5  8*ceil(n/8) the pairs, zero-padded      }
// A block whose first byte is not 0x2A holds the pairs in plain; one whose
// first two bytes are zero is empty. New blocks are at least 128 bytes.
// Archive form: capacity (LONG), length (LONG), then `length` bytes.
#pragma once

#include "platform/carchive.h"
#include "platform/types.h"

class CBlockFile;

// Smallest block allocated for an environment.
const unsigned short DBENV_MINBLOCK = 128;

class CDBEnv {
 public:
  CDBEnv();
  ~CDBEnv();

  // Releases the buffer; the environment is empty afterwards.
  void Free();
  // Forgets the buffer without releasing it (its ownership moved elsewhere).
  void SetNull();
  // Takes over the other's buffer without copying: the two share it until
  // one of them is detached with SetNull.
  CDBEnv& operator=(const CDBEnv& other);

  operator const char*() const { return m_pBuffer; }
  int IsEmpty() const { return m_nLength == 0; }
  int GetLength() const { return m_nLength; }
  int GetCapacity() const { return m_nCapacity; }

  // The pair starting at byte `pos` (start with 0); advances `pos` past its
  // zero byte. Null when `pos` is at or beyond the length.
  const char* GetNextEnvPair(int& pos) const;
  // The value of the first pair that begins with `key` (prefix match, case
  // counts; `key` includes its "="): a pointer into the buffer right after
  // the key, valid until the next change. Null when there is no such pair.
  const char* GetEnv(const char* key) const;
  // Replaces the first pair beginning with `key` by key+value (an empty
  // value still stores the pair). 0 when memory runs out (the old pair is
  // then already removed), else 1.
  int AddEnv(const char* key, const char* value);
  // Removes the first pair beginning with `key`; nothing when there is none.
  void RemoveEnv(const char* key);
  // A copy of the other's content with the same capacity. 0 when memory
  // runs out, leaving this environment empty; else 1.
  int CopyFrom(const CDBEnv& other);

  // Archive form above. Loading empties the environment first; a negative
  // count raises the archive exception, running out of memory the memory
  // exception, and a short stream the archive's end-of-file exception.
  void Serialize(CArchive& ar);

  // Reads the block at `address` of `size` bytes with block tag `tag`.
  // 1 (nothing changed) when address or size is 0. 0 when the block cannot
  // be read or deciphered, leaving an empty environment; else 1.
  int ReadEnv(CBlockFile* file, unsigned char tag, DWORD address, WORD size);
  // Stores the environment enciphered in the owner's block (address and
  // size in and out): in place when it fits, else rewritten or newly
  // allocated. An empty environment zero-fills an existing block. Returns
  // 1 when stored; 0 on a file or memory failure, and when the enciphered
  // form would exceed 65535 bytes (nothing is written then).
  int SaveEnv(CBlockFile* file, unsigned char tag, DWORD& address, WORD& size);

 private:
  // The offset of the first pair beginning with `key`, or -1.
  int FindPair(const char* key) const;

  char* m_pBuffer;
  LONG m_nLength;
  LONG m_nCapacity;
};
