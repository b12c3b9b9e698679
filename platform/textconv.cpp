// GBK, UTF-16 and UTF-8 conversion. The GBK mapping is read from iconv once,
// into a table from GBK codes to UTF-16 and its inverse (the two are exact
// inverses for the system's GBK), so conversions need no iconv state and run
// on any number of threads.
#include "platform/textconv.h"

#include <iconv.h>

#include <climits>
#include <cstring>

#include "platform/lasterror.h"

namespace {

const char32_t kBad = 0xFFFFFFFFu;  // a decoder's mark for bytes that form no character
const char32_t kReplacement = 0xFFFD;

struct CGbkTables {
  // GBK code to UTF-16: index lead << 8 | trail for a pair, the byte itself
  // for a single byte of 0x80 or more; 0 where the code means nothing.
  uint16_t m_toUnicode[0x10000];
  // UTF-16 unit to GBK code (a byte value for single-byte codes); 0: none.
  uint16_t m_fromUnicode[0x10000];
};

bool IsGbkLead(unsigned b) { return b >= 0x81 && b <= 0xFE; }
bool IsGbkTrail(unsigned b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// One character of `length` GBK bytes through iconv; 0 when it maps to no
// single UTF-16 unit.
uint16_t IconvOne(iconv_t cd, const unsigned char* bytes, size_t length) {
  char in[2];
  memcpy(in, bytes, length);
  unsigned char out[8];
  char* inPtr = in;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t inLeft = length, outLeft = sizeof(out);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == (size_t)-1 || inLeft != 0 || sizeof(out) - outLeft != 2)
    return 0;
  uint16_t unit = (uint16_t)(out[0] | out[1] << 8);
  return (unit >= 0xD800 && unit <= 0xDFFF) ? 0 : unit;
}

const CGbkTables* BuildGbkTables() {
  auto* tables = new CGbkTables();  // zero-filled; kept for the life of the process
  iconv_t cd = iconv_open("UTF-16LE", "GBK");
  if (cd == (iconv_t)-1) cd = iconv_open("UTF-16LE", "CP936");
  if (cd == (iconv_t)-1) return tables;  // no GBK support: only ASCII converts
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    unsigned char one = (unsigned char)b;
    tables->m_toUnicode[b] = IconvOne(cd, &one, 1);
  }
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (!IsGbkTrail(trail)) continue;
      unsigned char pair[2] = {(unsigned char)lead, (unsigned char)trail};
      tables->m_toUnicode[lead << 8 | trail] = IconvOne(cd, pair, 2);
    }
  }
  iconv_close(cd);
  for (unsigned code = 0x80; code <= 0xFFFF; ++code) {
    uint16_t unit = tables->m_toUnicode[code];
    if (unit >= 0x80 && tables->m_fromUnicode[unit] == 0) tables->m_fromUnicode[unit] = (uint16_t)code;
  }
  return tables;
}

const CGbkTables& Gbk() {
  static const CGbkTables* tables = BuildGbkTables();
  return *tables;
}

// ---- decoders: call emit(code point or kBad) for each character -----------------

template <class Emit>
void DecodeGbk(const unsigned char* s, size_t n, Emit emit) {
  const CGbkTables& gbk = Gbk();
  for (size_t i = 0; i < n;) {
    unsigned b = s[i];
    if (b < 0x80) {
      emit(b);
      ++i;
    } else if (IsGbkLead(b) && i + 1 < n && IsGbkTrail(s[i + 1])) {
      // A lead byte and a possible second byte are one character even when
      // the pair means nothing, so the text stays in step.
      uint16_t unit = gbk.m_toUnicode[b << 8 | s[i + 1]];
      emit(unit ? unit : kBad);
      i += 2;
    } else {
      // A single high byte, or a lead byte at the end of the text or before
      // a byte that cannot follow it (which is then read on its own).
      uint16_t unit = gbk.m_toUnicode[b];
      emit(unit ? unit : kBad);
      ++i;
    }
  }
}

template <class Emit>
void DecodeUtf8(const unsigned char* s, size_t n, Emit emit) {
  for (size_t i = 0; i < n;) {
    unsigned b = s[i];
    if (b < 0x80) {
      emit(b);
      ++i;
      continue;
    }
    size_t need;
    char32_t cp;
    unsigned low = 0x80, high = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) low = 0xA0;   // no overlong forms
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      emit(kBad);
      ++i;
      continue;
    }
    // A broken sequence is replaced once and reading goes on at the first
    // byte that does not continue it.
    size_t k = 1;
    for (; k <= need && i + k < n; ++k) {
      unsigned c = s[i + k];
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) break;
      cp = cp << 6 | (c & 0x3F);
    }
    if (k <= need) {
      emit(kBad);
      i += k;
    } else {
      emit(cp);
      i += need + 1;
    }
  }
}

template <class Unit, class Emit>
void DecodeUtf16(const Unit* s, size_t n, Emit emit) {
  for (size_t i = 0; i < n;) {
    char32_t u = (uint16_t)s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && (uint16_t)s[i + 1] >= 0xDC00 && (uint16_t)s[i + 1] <= 0xDFFF) {
      emit(0x10000 + ((u - 0xD800) << 10) + ((uint16_t)s[i + 1] - 0xDC00));
      i += 2;
    } else {
      emit((u >= 0xD800 && u <= 0xDFFF) ? kBad : u);
      ++i;
    }
  }
}

// ---- outputs --------------------------------------------------------------------

// Counts every unit; stores those that fit into a caller's buffer.
template <class Unit>
struct CBufferOutput {
  Unit* m_dst;
  size_t m_capacity;
  size_t m_count = 0;
  void Put(Unit unit) {
    if (m_count < m_capacity) m_dst[m_count] = unit;
    ++m_count;
  }
};

template <class String>
struct CStringOutput {
  String m_text;
  void Put(typename String::value_type unit) { m_text.push_back(unit); }
};

template <class Out>
void PutUtf16(char32_t cp, Out& out) {
  if (cp == kBad) cp = kReplacement;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.Put(0xD800 + (cp >> 10));
    out.Put(0xDC00 + (cp & 0x3FF));
  } else {
    out.Put(cp);
  }
}

template <class Out>
void PutUtf8(char32_t cp, Out& out) {
  if (cp == kBad) cp = kReplacement;
  if (cp < 0x80) {
    out.Put((char)cp);
  } else if (cp < 0x800) {
    out.Put((char)(0xC0 | cp >> 6));
    out.Put((char)(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.Put((char)(0xE0 | cp >> 12));
    out.Put((char)(0x80 | (cp >> 6 & 0x3F)));
    out.Put((char)(0x80 | (cp & 0x3F)));
  } else {
    out.Put((char)(0xF0 | cp >> 18));
    out.Put((char)(0x80 | (cp >> 12 & 0x3F)));
    out.Put((char)(0x80 | (cp >> 6 & 0x3F)));
    out.Put((char)(0x80 | (cp & 0x3F)));
  }
}

// The bytes written for a character GBK cannot hold.
struct CDefaultChar {
  char m_bytes[2] = {'?', 0};
  int m_length = 1;
};

// Writes the GBK form of cp; false when the default character was written.
template <class Out>
bool PutGbk(char32_t cp, Out& out, const CDefaultChar& fallback) {
  if (cp < 0x80) {
    out.Put((char)cp);
    return true;
  }
  uint16_t code = cp <= 0xFFFF ? Gbk().m_fromUnicode[cp] : 0;
  if (code == 0) {
    for (int i = 0; i < fallback.m_length; ++i) out.Put(fallback.m_bytes[i]);
    return false;
  }
  if (code > 0xFF) out.Put((char)(code >> 8));
  out.Put((char)(code & 0xFF));
  return true;
}

enum class CEncoding { Gbk, Utf8 };

bool EncodingOf(UINT codePage, CEncoding& encoding) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
    case CP_GBK:
      encoding = CEncoding::Gbk;
      return true;
    case CP_UTF8:
      encoding = CEncoding::Utf8;
      return true;
    default:
      return false;
  }
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst, int dstLength) {
  CEncoding encoding;
  if (!EncodingOf(codePage, encoding) || src == nullptr || srcLength == 0 || srcLength < -1 || dstLength < 0 ||
      (dst == nullptr && dstLength != 0))
    return Fail(ERROR_INVALID_PARAMETER);
  size_t length = srcLength == -1 ? strlen(src) + 1 : (size_t)srcLength;
  CBufferOutput<WCHAR> out{dst, (size_t)dstLength};
  bool bad = false;
  auto emit = [&](char32_t cp) {
    bad = bad || cp == kBad;
    PutUtf16(cp, out);
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(src);
  if (encoding == CEncoding::Gbk)
    DecodeGbk(bytes, length, emit);
  else
    DecodeUtf8(bytes, length, emit);
  if (bad && (flags & MB_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (out.m_count > (size_t)INT_MAX) return Fail(ERROR_INVALID_PARAMETER);
  if (dstLength != 0 && out.m_count > (size_t)dstLength) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return (int)out.m_count;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst, int dstLength,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
  CEncoding encoding;
  if (!EncodingOf(codePage, encoding) || src == nullptr || srcLength == 0 || srcLength < -1 || dstLength < 0 ||
      (dst == nullptr && dstLength != 0) ||
      (encoding == CEncoding::Utf8 && (defaultChar != nullptr || usedDefaultChar != nullptr)))
    return Fail(ERROR_INVALID_PARAMETER);
  size_t length = 0;
  if (srcLength == -1) {
    while (src[length] != 0) ++length;
    ++length;
  } else {
    length = (size_t)srcLength;
  }
  CDefaultChar fallback;
  if (defaultChar != nullptr && defaultChar[0] != 0) {
    fallback.m_bytes[0] = defaultChar[0];
    if (IsGbkLead((unsigned char)defaultChar[0]) && IsGbkTrail((unsigned char)defaultChar[1])) {
      fallback.m_bytes[1] = defaultChar[1];
      fallback.m_length = 2;
    }
  }
  CBufferOutput<char> out{dst, (size_t)dstLength};
  bool bad = false, usedDefault = false;
  auto emit = [&](char32_t cp) {
    if (encoding == CEncoding::Gbk) {
      usedDefault = !PutGbk(cp, out, fallback) || usedDefault;
    } else {
      bad = bad || cp == kBad;
      PutUtf8(cp, out);
    }
  };
  DecodeUtf16(src, length, emit);
  if (usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  if (bad && (flags & WC_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (out.m_count > (size_t)INT_MAX) return Fail(ERROR_INVALID_PARAMETER);
  if (dstLength != 0 && out.m_count > (size_t)dstLength) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return (int)out.m_count;
}

std::u16string GbkToUtf16(std::string_view gbk) {
  CStringOutput<std::u16string> out;
  out.m_text.reserve(gbk.size());
  DecodeGbk(reinterpret_cast<const unsigned char*>(gbk.data()), gbk.size(), [&](char32_t cp) { PutUtf16(cp, out); });
  return std::move(out.m_text);
}

std::string Utf16ToGbk(std::u16string_view text) {
  CStringOutput<std::string> out;
  out.m_text.reserve(text.size() * 2);
  CDefaultChar fallback;
  DecodeUtf16(text.data(), text.size(), [&](char32_t cp) { PutGbk(cp, out, fallback); });
  return std::move(out.m_text);
}

std::string GbkToUtf8(std::string_view gbk) {
  CStringOutput<std::string> out;
  out.m_text.reserve(gbk.size() * 3 / 2);
  DecodeGbk(reinterpret_cast<const unsigned char*>(gbk.data()), gbk.size(), [&](char32_t cp) { PutUtf8(cp, out); });
  return std::move(out.m_text);
}

std::string Utf8ToGbk(std::string_view utf8) {
  CStringOutput<std::string> out;
  out.m_text.reserve(utf8.size());
  CDefaultChar fallback;
  DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(),
             [&](char32_t cp) { PutGbk(cp, out, fallback); });
  return std::move(out.m_text);
}

BOOL IsDBCSLeadByte(BYTE c) { return IsGbkLead(c) ? TRUE : FALSE; }

LPSTR CharNextA(LPCSTR p) {
  if (*p == '\0') return const_cast<LPSTR>(p);
  if (IsGbkLead(static_cast<unsigned char>(*p)) && p[1] != '\0') return const_cast<LPSTR>(p + 2);
  return const_cast<LPSTR>(p + 1);
}

LPSTR CharPrevA(LPCSTR start, LPCSTR p) {
  // Forward from the start: a trail byte can look like a lead byte, so
  // stepping back from `p` alone cannot tell where characters begin.
  LPCSTR at = start;
  while (at < p) {
    LPCSTR next = CharNextA(at);
    if (next >= p || next == at) break;
    at = next;
  }
  return const_cast<LPSTR>(at);
}
