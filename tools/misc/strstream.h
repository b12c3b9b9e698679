// CIStrStream: a read-only cursor over a range of a std::string that never
// copies the text. All offsets given and returned count from the stream's
// own start; the text must outlive the stream and stay unchanged.
#pragma once

#include <string>

#include "platform/types.h"

class CIStrStream {
 public:
  // Over text[begin, end); a begin outside 0..length gives an empty stream at
  // the text's end; an end below begin or past the length means "to the end".
  explicit CIStrStream(const std::string& text, LONG begin = 0, LONG end = -1);
  // Over a part of another stream, offsets counted from its start.
  CIStrStream(const CIStrStream& other, LONG begin, LONG end = -1);
  CIStrStream(const CIStrStream& other);
  CIStrStream& operator=(const CIStrStream& other);
  virtual ~CIStrStream() = default;

  void Reset() { m_position = m_begin; }
  LONG Size() const { return m_end - m_begin; }
  LONG Tell() const { return m_position - m_begin; }
  bool IsEOS() const { return m_position >= m_end; }

  // origin 0: from the start, 1: from the position, 2: from the end. True when
  // the target lies in the range; otherwise false and the position goes to the end.
  bool Seek(LONG offset, int origin);
  // Moves to the first match at or after the position and returns its offset;
  // -1 and the position at the end when there is none.
  LONG Seek(const std::string& pattern);
  // Offset of the first match at or after `from` that ends within the range, or -1.
  LONG Find(const std::string& pattern, LONG from) const;
  // Next line without its LF and trailing CRs; the position moves past it.
  std::string GetLine();
  // The free GetLine of strutil.h.
  static std::string GetLine(const std::string& text, LONG& position);
  // A stream over [offset, offset + length); a negative or too long length
  // reaches this stream's end.
  CIStrStream SubStream(LONG offset, LONG length) const;
  // Copy of [offset, offset + length) cut to the range; negative length: all.
  std::string SubString(LONG offset, LONG length) const;
  // Copy of the next n bytes (all remaining when n is negative or too large).
  std::string Get(LONG n) const;

 private:
  const std::string* m_text;
  LONG m_begin;
  LONG m_end;
  LONG m_position;
};
