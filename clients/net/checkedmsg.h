// CCheckedMsg: the checked name=value message the client libraries exchange
// with the maker's servers, in its binary frame and its text form.
//
// Binary frame (lengths and counts unsigned 32-bit, BE = big-endian):
//   offset 0   4  head word: four bytes, the low 8 bits of one rand each
//   offset 4   4  head check: head word XOR CHECKED_MSG_CHECK_WORD, both
//                 read as little-endian 32-bit numbers
//   offset 8   4  P, BE: payload length (the bytes after offset 16)
//   offset 12  4  N, BE: pair count
//   offset 16  P  N times: name length BE, name, value length BE, value
// P is the sum of 8 + name length + value length over the pairs; pairs go out
// sorted by name in unsigned byte order.
// Text form: Encode(name) "=" Encode(value) joined by "&", in name order;
// Encode writes '%', '&' and '=' as "%" and two uppercase hex digits.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/types.h"

class CNetSocket;

// Marks a frame as one of this system's own; every client and server that
// exchange these frames use the same word.
constexpr uint32_t CHECKED_MSG_CHECK_WORD = 0x5A4F5251u;

class CCheckedMsg {
 public:
  CCheckedMsg();
  virtual ~CCheckedMsg();
  CCheckedMsg(const CCheckedMsg&) = default;
  CCheckedMsg& operator=(const CCheckedMsg&) = default;

  void Reset();
  bool ExistValue(const std::string& name) const;
  // The value; empty text when the name is absent.
  std::string GetValue(const std::string& name) const;

  // Replaces any value the name had.
  void SetValue(const std::string& name, const std::string& value);
  void SetValue(const std::string& name, const char* value);  // null: empty text
  void SetValue(const std::string& name, bool value);         // "1" / "0"
  void SetValue(const std::string& name, int32_t value);
  void SetValue(const std::string& name, uint32_t value);
  void SetValue(const std::string& name, int64_t value);
  void SetValue(const std::string& name, float value);   // "%f"
  void SetValue(const std::string& name, double value);  // "%lf", every digit of it
  void SetValue(const std::string& name, const std::u16string& value);  // two bytes a unit, low first

  // Typed reads: true when the name is present (a malformed value still
  // reads, as the C library's conversions read it), false with the absent
  // value (empty, zero) otherwise. Signed numbers saturate at their range;
  // the unsigned one reads in 32-bit arithmetic, as written values need.
  bool GetValue(const std::string& name, std::string& value) const;
  // At most size - 1 bytes and a zero; absent: first byte zero. A size of 0
  // or less returns false and leaves the buffer alone.
  bool GetValue(const std::string& name, char* buffer, int size) const;
  bool GetValue(const std::string& name, bool& value) const;
  bool GetValue(const std::string& name, int32_t& value) const;
  bool GetValue(const std::string& name, uint32_t& value) const;
  bool GetValue(const std::string& name, int64_t& value) const;
  bool GetValue(const std::string& name, float& value) const;
  bool GetValue(const std::string& name, double& value) const;
  bool GetValue(const std::string& name, std::u16string& value) const;

  // Packs and sends one frame with a fresh head: its length, or -1.
  int Send(CNetSocket& socket) const;
  // Reads one frame and replaces every pair with its pairs: 16 + P, or -1
  // with the message unchanged and the socket marked broken. A bad head costs
  // the settings' pause first (the frame's rest stays unread); a P over the
  // settings' cap is refused before anything is allocated; a pair that runs
  // past the payload fails the frame. A name sent twice keeps its first value.
  int Receive(CNetSocket& socket);

  // Appends the frame to `out` (not cleared): the bytes appended, or -1 when
  // the pairs do not fit a 32-bit payload length.
  int Pack(std::string& out) const;
  // Reads one frame from memory and adds its pairs (names already present
  // keep their values): 16 + P, or -1 (short, bad head, a pair past the
  // payload) with nothing added.
  int Unpack(const void* data, size_t count);
  int Unpack(const std::string& bytes) { return Unpack(bytes.data(), bytes.size()); }

  static void MakeHead(BYTE head[8]);
  static bool CheckHead(const BYTE head[8]);

  static std::string Encode(const std::string& text);
  void Serialize(std::string& out) const;
  void Deserialize(const std::string& text);

  // The pairs in name order.
  const std::map<std::string, std::string>& Pairs() const { return m_pairs; }

 private:
  std::map<std::string, std::string> m_pairs;  // std::string compares bytes unsigned
};

// The C library's decimal readings with saturation: leading white space,
// an optional sign, digits up to the first other byte; 0 without digits.
int32_t ReadDecimal32(const std::string& text);
int64_t ReadDecimal64(const std::string& text);
