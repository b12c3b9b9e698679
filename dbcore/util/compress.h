// CCompress: the one-shot, memory-to-memory coder of stored field values
// (LZSS over a 4096-byte ring searched with binary trees, literals, match
// lengths and positions coded by an adaptive arithmetic coder). Owns the
// coded form, which lies inside base files:
//
//   +0  u32 plain length L, little-endian
//   +4  the arithmetic code, most significant bit first, the last byte padded
//       with zero bits
//
// A coded form is never longer than L + 4 bytes; a value whose code would be
// is not compressed. One object serves one Compress or one Expand; it holds
// every table itself (about 40 KB: keep it on the stack or the heap, one per
// value) and allocates only its result.
#pragma once

#include "platform/cobject.h"
#include "platform/types.h"

// Thrown by the coder when its output would outgrow L + 4 bytes; caught
// inside Compress, never seen by callers.
class CCompressException : public CException {
  DECLARE_DYNAMIC(CCompressException)
};

#define COMPRESS_RING 4096
#define COMPRESS_LONGEST 60
#define COMPRESS_THRESHOLD 2
#define COMPRESS_SYMBOLS 314
#define COMPRESS_HEAD 4
// The largest plain length Expand accepts unless told a smaller bound.
#define COMPRESS_MAX_PLAIN 0xFFFFFFFEu

class CCompress {
 public:
  CCompress();
  // Frees the result still held (never the caller's input).
  ~CCompress();
  CCompress(const CCompress&) = delete;
  CCompress& operator=(const CCompress&) = delete;

  // The coded form of `length` bytes at `data` (header included), held by
  // the object; null when `length` is 0 (nothing is allocated), when the
  // code would be longer than length + 4 bytes, or without memory.
  BYTE* Compress(const BYTE* data, DWORD length);
  // The L plain bytes of the coded form at `data` (`length` bytes), followed
  // by one zero byte not counted, held by the object. Null (nothing
  // allocated) when the input is shorter than its header, when L exceeds
  // `limit`, or without memory. Damaged code is not detected: it still
  // gives exactly L bytes.
  BYTE* Expand(const BYTE* data, DWORD length, DWORD limit = COMPRESS_MAX_PLAIN);

  // The result, given to the caller (free it with Mem_Free); its length
  // (header included for the coded form) goes to `length` when given.
  BYTE* DetachCoded(DWORD* length = nullptr);
  BYTE* DetachPlain(DWORD* length = nullptr);

  DWORD GetCodedLength() const { return m_codedLength; }
  DWORD GetPlainLength() const { return m_plainLength; }

 private:
  void PutBit(int bit);
  int GetBit();
  void StartModel();
  void UpdateModel(int symbol);
  void Output(int bit);
  void Narrow(DWORD upper, DWORD lower, DWORD total);
  void ShiftOut();
  void ShiftIn();
  void EncodeChar(int c);
  void EncodePosition(int position);
  void EncodeEnd();
  int DecodeChar();
  int DecodePosition();
  void InitTree();
  void InsertNode(int r);
  void DeleteNode(int p);
  void RunCompress();
  void RunExpand();

  char m_mode;
  const BYTE* m_input;  // the caller's bytes
  BYTE* m_plain;        // owned while expanding
  DWORD m_plainLength;
  DWORD m_plainPos;
  DWORD m_codedLength;
  DWORD m_codedCount;
  BYTE* m_coded;  // owned while compressing
  const BYTE* m_codedIn;
  DWORD m_codedCapacity;
  DWORD m_codedPos;
  BYTE m_ring[COMPRESS_RING + COMPRESS_LONGEST - 1];
  short m_matchPosition;
  short m_matchLength;
  short m_left[COMPRESS_RING + 1];
  short m_right[COMPRESS_RING + 257];
  short m_parent[COMPRESS_RING + 1];
  DWORD m_low, m_high, m_value;
  WORD m_pending;
  WORD m_charToSym[COMPRESS_SYMBOLS];
  WORD m_symToChar[COMPRESS_SYMBOLS + 1];
  WORD m_symFreq[COMPRESS_SYMBOLS + 1];
  WORD m_symCum[COMPRESS_SYMBOLS + 1];
  WORD m_positionCum[COMPRESS_RING + 1];
  WORD m_bitMask;
  WORD m_bitBuffer;
};
