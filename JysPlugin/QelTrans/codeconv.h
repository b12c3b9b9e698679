// Big5 and GB2312 converters of QelTrans: two-byte characters through one
// UCS-2 unit. The tables that encode from UCS-2 also fold Chinese between its
// simplified and traditional forms, so GB2312 -> Big5 writes traditional
// characters and Big5 -> GB2312 simplified ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CodeConverter {
 public:
  virtual ~CodeConverter() = default;
  virtual void Reserved() {}
  // Encodes up to *count units of `text` (negative: up to its zero unit).
  // With `out` given, stops at the unit whose bytes do not fit in *capacity
  // (that unit counts as consumed) and adds a zero byte when room is left.
  // Afterwards *count holds the units consumed and *capacity the bytes
  // produced (also counted without `out`). Always 0.
  virtual int EncodeString(const uint16_t* text, int* count, char* out, int* capacity) const;
  // A unit below 0x80 as one byte, any other as the two bytes of its table
  // entry, lead byte first. Always 0.
  virtual int EncodeChar(uint16_t unit, char* out, int* byteCount) const = 0;
  // Decodes up to *count bytes (negative: up to the zero byte); stops at an
  // undecodable end or when *capacity units are stored (that character counts
  // as consumed); adds a zero unit when room is left. *count := bytes
  // consumed, *capacity := units produced. Always 0.
  virtual int DecodeString(const char* bytes, int* count, uint16_t* out, int* capacity) const;
  // One character of `bytes` (*length bytes, negative: up to the zero byte):
  // *length := bytes consumed (0 at the terminator). -1 for an empty text or
  // a lead byte without its second byte.
  virtual int DecodeChar(const char* bytes, int* length, uint16_t* unit) const = 0;
};

class Big5Converter : public CodeConverter {
 public:
  int EncodeChar(uint16_t unit, char* out, int* byteCount) const override;
  int DecodeChar(const char* bytes, int* length, uint16_t* unit) const override;
};

class Gb2312Converter : public CodeConverter {
 public:
  int EncodeChar(uint16_t unit, char* out, int* byteCount) const override;
  int DecodeChar(const char* bytes, int* length, uint16_t* unit) const override;
};

// The text in the target code page: bytes below 0x80 unchanged, each
// character the source decodes replaced by the target's bytes of its unit.
// A lead byte without its second byte at the end is kept as it is.
std::string ConvertCodePage(std::string_view text, const CodeConverter& source, const CodeConverter& target);

// Table sizes, for the self-checks: the UCS-2 codes of 0x80 and above that
// have a code of their own in each code page.
int CountBig5Encodable();
int CountGb2312Encodable();
