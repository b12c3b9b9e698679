// CMsg: an ordered set of text keys with one text value each, with typed
// accessors, a text form (key=value pairs joined by '&', %XX escapes) and a
// binary frame for a JYSocket.
//
// Binary frame, all numbers unsigned 32-bit, most significant byte first:
//   offset 0   4  payload length L = sum over pairs of 8 + key length + value length
//   offset 4   4  pair count N
//   offset 8   L  N pairs in ascending key order, each:
//                 key length (4), key bytes, value length (4), value bytes
//
// Text form: the pairs in ascending key order as Encode(key) "=" Encode(value),
// joined by "&"; the empty message is the empty text.
#pragma once

#include <stddef.h>

#include <map>
#include <string>

#include "platform/types.h"

class JYSocket;

class CMsg {
 public:
  // Largest payload Receive accepts unless SetReceiveLimit says otherwise.
  static const DWORD DEFAULT_RECEIVE_LIMIT = 16u << 20;

  CMsg();
  CMsg(const CMsg& other) = default;
  CMsg& operator=(const CMsg& other) = default;
  virtual ~CMsg();

  void Reset();

  // Sets or replaces the key's value. bool is "true"/"false", numbers decimal.
  void SetValue(const std::string& key, const std::string& value);
  void SetValue(const std::string& key, const char* value);  // null: empty text
  void SetValue(const std::string& key, bool value);
  void SetValue(const std::string& key, int value);
  void SetValue(const std::string& key, unsigned int value);
  void SetValue(const std::string& key, long value);
  void SetValue(const std::string& key, unsigned long value);

  // The value, or empty text when the key is absent.
  std::string GetValue(const std::string& key) const;
  // True when the key exists (out set); false with out untouched otherwise.
  // bool: true only for exactly "true". Numbers read as the C library's atoi
  // does (white space, sign, digits up to the first other byte, 0 for none),
  // wrapping modulo 2^32 (int, unsigned) or 2^64 (long, unsigned long).
  bool GetValue(const std::string& key, std::string& out) const;
  bool GetValue(const std::string& key, bool& out) const;
  bool GetValue(const std::string& key, int& out) const;
  bool GetValue(const std::string& key, unsigned int& out) const;
  bool GetValue(const std::string& key, long& out) const;
  bool GetValue(const std::string& key, unsigned long& out) const;
  // The value and a terminating zero into `buffer` of `size` bytes; false,
  // with the buffer untouched, also when the value does not fit.
  bool GetValue(const std::string& key, char* buffer, size_t size) const;
  bool ExistValue(const std::string& key) const;

  // out is replaced by the text form.
  void Serialize(std::string& out) const;
  // Replaces the pairs by those read from `text`; accepts any text (see msg.cpp).
  void Deserialize(const std::string& text);
  // '%', '&' and '=' become %25, %26 and %3D; every other byte stays.
  static std::string Encode(const std::string& text);

  // Writes the frame: 8 + L, or -1 when it could not all be sent.
  int Send(JYSocket& socket) const;
  // Reads one frame: 8 + L, or -1 with the message unchanged when the
  // connection ends early, L exceeds the receive limit, or a count or length
  // runs past the payload. Bytes of the frame already read are consumed.
  int Receive(JYSocket& socket);
  void SetReceiveLimit(DWORD bytes) { m_receiveLimit = bytes; }
  DWORD GetReceiveLimit() const { return m_receiveLimit; }

 private:
  std::map<std::string, std::string> m_pairs;
  DWORD m_receiveLimit;
};
