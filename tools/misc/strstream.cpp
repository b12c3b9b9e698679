// CIStrStream: a non-copying cursor over a range of a text.
#include "tools/misc/strstream.h"

#include "tools/misc/strutil.h"

// The offsets are kept as absolute positions in the text. Both branches leave m_begin <=
// m_position <= m_end <= length, and the other methods subtract them without further checks
// because of that.
CIStrStream::CIStrStream(const std::string& text, LONG begin, LONG end) : m_text(&text) {
  const LONG len = static_cast<LONG>(text.size());
  if (begin < 0 || begin > len) {
    m_begin = m_end = m_position = len;
    return;
  }
  m_begin = begin;
  m_end = (end < begin || end > len) ? len : end;
  m_position = m_begin;
}

CIStrStream::CIStrStream(const CIStrStream& other, LONG begin, LONG end) : m_text(other.m_text) {
  const LONG size = other.Size();
  if (begin < 0 || begin > size) {
    m_begin = m_end = m_position = other.m_end;
    return;
  }
  m_begin = other.m_begin + begin;
  // An end that is out of range falls back to the other stream's end, not the text's, so a part
  // cannot reach outside its parent. With a parent over [2, 14), the range 3 to 9 becomes [5, 11).
  m_end = (end < begin || end > size) ? other.m_end : other.m_begin + end;
  m_position = m_begin;
}

// A copy starts at the beginning of the range, wherever `other` stands; assignment does the same.
CIStrStream::CIStrStream(const CIStrStream& other) : CIStrStream(other, 0, -1) {}

CIStrStream& CIStrStream::operator=(const CIStrStream& other) {
  m_text = other.m_text;
  m_begin = other.m_begin;
  m_end = other.m_end;
  m_position = m_begin;
  return *this;
}

bool CIStrStream::Seek(LONG offset, int origin) {
  // 64-bit so that a huge offset cannot wrap into the range.
  int64_t target;
  switch (origin) {
    case 0: target = int64_t{m_begin} + offset; break;
    case 1: target = int64_t{m_position} + offset; break;
    case 2: target = int64_t{m_end} + offset; break;
    default: target = 0; break;
  }
  // A target equal to m_end is accepted, so seeking exactly to the end succeeds.
  if (target < m_begin || target > m_end) {
    m_position = m_end;
    return false;
  }
  m_position = static_cast<LONG>(target);
  return true;
}

LONG CIStrStream::Find(const std::string& pattern, LONG from) const {
  int64_t start = int64_t{m_begin} + from;
  // From the end only an empty pattern can still match.
  if (from < 0 || start > m_end) start = m_end;
  size_t hit = m_text->find(pattern, static_cast<size_t>(start));
  // The search runs over the whole text and may hit beyond the range. Rejecting the first hit is
  // enough, since a later one would end even further on.
  if (hit == std::string::npos || hit + pattern.size() > static_cast<size_t>(m_end)) return -1;
  return static_cast<LONG>(hit) - m_begin;
}

LONG CIStrStream::Seek(const std::string& pattern) {
  LONG hit = Find(pattern, Tell());
  if (hit < 0) {
    m_position = m_end;
    return -1;
  }
  m_position = m_begin + hit;
  return hit;
}

std::string CIStrStream::GetLine() {
  if (m_position >= m_end) return std::string();
  size_t f = m_text->find('\n', static_cast<size_t>(m_position));
  // An LF beyond the range counts as none, and the line is cut at m_end.
  LONG stop = (f == std::string::npos || f >= static_cast<size_t>(m_end)) ? m_end : static_cast<LONG>(f);
  std::string line = m_text->substr(m_position, stop - m_position);
  while (!line.empty() && line.back() == '\r') line.pop_back();
  m_position = stop < m_end ? stop + 1 : m_end;
  return line;
}

std::string CIStrStream::GetLine(const std::string& text, LONG& position) { return ::GetLine(text, position); }

CIStrStream CIStrStream::SubStream(LONG offset, LONG length) const {
  // Summed in 64 bits so that a huge length is cut to Size() instead of wrapping to a negative
  // end.
  int64_t end = int64_t{offset} + length;
  LONG e = (length < 0 || end > Size()) ? Size() : static_cast<LONG>(end);
  return CIStrStream(*this, offset, e);
}

std::string CIStrStream::SubString(LONG offset, LONG length) const {
  LONG start = (offset < 0 || offset > Size()) ? m_end : m_begin + offset;
  LONG remain = m_end - start;
  LONG n = (length < 0 || length > remain) ? remain : length;
  return m_text->substr(start, n);
}

// The position stays where it is, so a repeated call returns the same bytes.
std::string CIStrStream::Get(LONG n) const {
  LONG remain = m_end - m_position;
  if (n < 0 || n > remain) n = remain;
  return m_text->substr(m_position, n);
}
