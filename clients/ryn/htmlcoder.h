// CHtmlCoder: URL encoding and decoding of single addresses, and the
// rewriting of a fetched page's links for showing it from another address:
// every " href=" target becomes a prefix, "&URL=" and the encoded absolute
// target; every image source becomes absolute. Text is handled byte by byte.
#pragma once

#include <string>

class CHtmlCoder {
 public:
  CHtmlCoder();
  CHtmlCoder(const CHtmlCoder&) = default;
  CHtmlCoder& operator=(const CHtmlCoder&) = default;
  virtual ~CHtmlCoder();

  // Every byte but A-Z, a-z, 0-9 as "%XX" (upper-case digits).
  static std::string URLEncode(const std::string& text);
  // "%" escapes to bytes, without checks: a digit counts its code minus 48
  // up to '9', else its code minus 55; a "%" with fewer than two bytes after
  // it ends the text there. "+" stays "+".
  static std::string URLDecode(const std::string& text);
  // URLDecode, then what follows the first "?" encoded again when an
  // address ("://") stands there.
  static std::string URLDecodeEx(const std::string& text);
  // "<base href=B>" and the page with every " href=" link (any case) made
  // absolute against `base`, encoded and put behind `prefix` "&URL="; a link
  // with an open quote before a ">" gives "ERROR: There is something with
  // the page." in place of everything before it.
  static std::string EncodeAllHref(const std::string& base, const std::string& page, const std::string& prefix);
  // Undoes EncodeAllHref: the base element in front goes, and each link
  // holding "&URL=" becomes the decoded address after it (double-quoted).
  static std::string DecodeAllHref(const std::string& page);
  // The page with every "<img src=" source made absolute against `base`.
  static std::string EncodeImgHref(const std::string& base, const std::string& page);

 private:
  enum LINK_END { LINK_FOUND, LINK_NONE, LINK_MALFORMED };
  // The combined absolute address (RFC 3986 resolution; bytes after "?" and
  // "#" kept as they are), or empty text when it cannot be made or is longer
  // than 1023 bytes.
  static std::string GetFullURL(const std::string& base, const std::string& relative);
  // The end of the link that starts at `start` in the search copy.
  static LINK_END FindHrefContent(const std::string& lower, size_t start, size_t& end);
  // Every occurrence of `searched` replaced, in one pass.
  static std::string& Replace(std::string& text, const std::string& searched, const std::string& replacement);
  static std::string LinkText(const std::string& page, size_t start, size_t end);
};
