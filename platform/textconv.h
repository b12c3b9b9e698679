// Text conversion between the system's 8-bit GBK text, UTF-16 and UTF-8, in
// the manner of the original platform's MultiByteToWideChar and
// WideCharToMultiByte, plus std::string forms of the same.
// The GBK mapping is the system iconv's (read once into tables at first use);
// the full-width blank A1 A1 is U+3000 and back.
// Bad input never stops a conversion (unless the caller asks for strict
// checking): GBK or UTF-8 bytes that form no character, such as a lead byte
// at the end of the text or a lead byte with an impossible second byte,
// become U+FFFD in Unicode output; a character that GBK cannot hold, an
// unpaired surrogate among them, becomes '?' in GBK output (U+FFFD in UTF-8).
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

#define CP_ACP 0u         // the system's 8-bit text: GBK
#define CP_OEMCP 1u       // GBK
#define CP_THREAD_ACP 3u  // GBK
#define CP_GBK 936u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_NO_BEST_FIT_CHARS 0x00000400u
#define WC_ERR_INVALID_CHARS 0x00000080u

// Converts `srcLength` bytes of `src` (-1: up to and including its zero byte)
// from the code page (CP_ACP, CP_OEMCP, CP_THREAD_ACP, CP_GBK, CP_UTF8) to
// UTF-16 in `dst`. Returns the number of UTF-16 units written, or with
// `dstLength` 0 the number needed (dst is not touched). Returns 0 with the
// last error set on failure: ERROR_INVALID_PARAMETER for an unknown code page,
// a null source, a source length of 0 or below -1, or a null destination with
// a non-zero length; ERROR_INSUFFICIENT_BUFFER when the result does not fit
// (dst then holds the part that fit); ERROR_NO_UNICODE_TRANSLATION for bad
// bytes when `flags` holds MB_ERR_INVALID_CHARS. Other flags are ignored.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst, int dstLength);

// Converts `srcLength` UTF-16 units of `src` (-1: up to and including its
// zero unit) to the code page, in `dst`; counts and failures as for
// MultiByteToWideChar. For GBK a character that cannot be converted becomes
// `defaultChar` (one byte, or a GBK character of two; null: '?') and sets
// *usedDefaultChar when that is given; WC_NO_BEST_FIT_CHARS is accepted (the
// mapping has no best-fit substitutes). For CP_UTF8 `defaultChar` and
// `usedDefaultChar` must be null (else ERROR_INVALID_PARAMETER);
// WC_ERR_INVALID_CHARS makes an unpaired surrogate fail with
// ERROR_NO_UNICODE_TRANSLATION.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst, int dstLength,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);

// Whole-string forms of the same conversions, with the replacements
// described above; embedded zero bytes are converted like any other.
std::u16string GbkToUtf16(std::string_view gbk);
std::string Utf16ToGbk(std::u16string_view text);
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

// Character steps through GBK text, as the system's code page reads it: a
// lead byte (0x81..0xFE) followed by any byte but the terminator makes one
// two-byte character; every other byte is a character of its own.
BOOL IsDBCSLeadByte(BYTE c);
// The character after the one at `p`; `p` itself at the terminator.
LPSTR CharNextA(LPCSTR p);
// The start of the character before `p`, found by reading from `start`;
// `start` when `p` is not after it. A byte in the middle of a pair is never
// returned.
LPSTR CharPrevA(LPCSTR start, LPCSTR p);
