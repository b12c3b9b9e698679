// Content-Transfer-Encoding coders of Mailkit: base64, quoted-printable and
// the plain copy used for 7bit, 8bit, binary and every unknown encoding.
// One coder serves one Encode or Decode at a time; each call starts afresh.
#pragma once

#include <string>

#include "platform/types.h"

// The line end every coder, part and message writes.
extern const std::string MIME_CRLF;

class CContentCoder {
 public:
  virtual ~CContentCoder() = default;
  virtual void Reset() {}
  // Both code text[start, end): a start outside 0..length or an end below 0
  // or past the length is taken as the length. Never fails.
  virtual std::string Encode(const std::string& text, LONG start = 0, LONG end = -1) = 0;
  virtual std::string Decode(const std::string& text, LONG start = 0, LONG end = -1) = 0;
};

class CPlainCoder : public CContentCoder {
 public:
  std::string Encode(const std::string& text, LONG start = 0, LONG end = -1) override;
  std::string Decode(const std::string& text, LONG start = 0, LONG end = -1) override;
};

// Lines of 72 characters joined by CR LF, no line end after the last; the
// decoder skips bytes outside the alphabet and stops at the first '='.
class CBase64Coder : public CContentCoder {
 public:
  void Reset() override;
  std::string Encode(const std::string& text, LONG start = 0, LONG end = -1) override;
  std::string Decode(const std::string& text, LONG start = 0, LONG end = -1) override;

 private:
  std::string m_output;
  LONG m_position = 0;
  LONG m_length = 0;
  int m_bits = 0;
  uint32_t m_accumulator = 0;
};

// Lines soft-broken at 72 characters; LF becomes CR LF and CR is dropped.
// The decoder takes both letter cases as hexadecimal and keeps an '=' pair
// that is not hexadecimal as written.
class CQuotedPrintableCoder : public CContentCoder {
 public:
  std::string Encode(const std::string& text, LONG start = 0, LONG end = -1) override;
  std::string Decode(const std::string& text, LONG start = 0, LONG end = -1) override;
};

// A new coder for the encoding name (compared lower-cased, untrimmed),
// owned by the caller.
CContentCoder* CreateContentCoder(const std::string& encoding);
