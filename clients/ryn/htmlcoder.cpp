// URL coding and the link rewriting of fetched pages. Address resolution is
// uriparser's; what the page functions search, they search in a lower-cased
// copy of the page, and they copy from the page itself.
#include "clients/ryn/htmlcoder.h"

#include <uriparser/Uri.h>

#include <cctype>
#include <cstdio>

namespace {

// Put in place of the output built so far when a link value cannot be delimited; the page from
// that value on follows it.
const char TEXT_PAGE_ERROR[] = "ERROR: There is something with the page.";
// The longest result of GetFullURL in bytes; anything longer comes back as an empty string.
const size_t MAX_FULL_URL = 1023;

// Changes bytes one for one and never the length, so a position found in the lower-cased copy is
// valid in the page itself. Code that inserts or removes bytes here would break the page
// functions.
std::string Lower(const std::string& text) {
  std::string low = text;
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return low;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Bytes that may stand in an address as they are (RFC 3986 unreserved and
// reserved characters); "%" only when two hex digits follow.
bool AllowedInAddress(const std::string& text, size_t i) {
  // isalnum is undefined for negative values, which a plain char above 127 can be.
  unsigned char c = (unsigned char)text[i];
  if (isalnum(c)) return true;
  // "%41" stays as it is, while the "%" of a text ending in "%4" is escaped, giving "%254".
  if (c == '%') return i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2]);
  static const char ALLOWED[] = "-._~:/?#[]@!$&'()*+,;=";
  for (const char* p = ALLOWED; *p; ++p)
    if (*p == (char)c) return true;
  return false;
}

// The address part before "?" and "#", other bytes escaped as "%XX".
std::string EscapeForParse(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (AllowedInAddress(text, i)) {
      out.push_back(text[i]);
    } else {
      char escape[4];
      // Without the cast a signed char such as 0xB1 would be widened to FFFFFFB1 and cut to "%FF".
      // The buffer fits "%", two digits and the terminator.
      snprintf(escape, sizeof(escape), "%%%02X", (unsigned char)text[i]);
      out += escape;
    }
  }
  return out;
}

struct CAddressParts {
  std::string m_head;      // up to the first "?" or "#"
  bool m_hasQuery = false;
  std::string m_query;     // after "?", up to "#"
  bool m_hasFragment = false;
  std::string m_fragment;  // after the first "#"
};

// The "#" is looked for first, so a "?" behind it belongs to the fragment: "a#b?c" gives head "a",
// no query and fragment "b?c". The flags tell "a?" with its empty query from plain "a".
CAddressParts SplitAddress(const std::string& text) {
  CAddressParts parts;
  size_t hash = text.find('#');
  std::string before = hash == std::string::npos ? text : text.substr(0, hash);
  if (hash != std::string::npos) {
    parts.m_hasFragment = true;
    parts.m_fragment = text.substr(hash + 1);
  }
  size_t question = before.find('?');
  parts.m_head = question == std::string::npos ? before : before.substr(0, question);
  if (question != std::string::npos) {
    parts.m_hasQuery = true;
    parts.m_query = before.substr(question + 1);
  }
  return parts;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Owns what uriparser allocates for one address and frees it once, which is why copying is ruled
// out. The parsed structure points into the text it was read from, so that text must outlive the
// object.
class CParsedUri {
 public:
  CParsedUri() = default;
  ~CParsedUri() {
    if (m_bParsed) uriFreeUriMembersA(&m_uri);
  }
  CParsedUri(const CParsedUri&) = delete;
  CParsedUri& operator=(const CParsedUri&) = delete;
  bool Parse(const std::string& text) {
    const char* error = nullptr;
    m_bParsed = uriParseSingleUriA(&m_uri, text.c_str(), &error) == URI_SUCCESS;
    return m_bParsed;
  }
  UriUriA m_uri;
  bool m_bParsed = false;
};

}  // namespace

CHtmlCoder::CHtmlCoder() = default;
CHtmlCoder::~CHtmlCoder() = default;

// Escapes everything but ASCII letters and digits, so a blank becomes "%20" and "&" and "=" never
// appear in the result. DecodeAllHref depends on this to find its marker.
std::string CHtmlCoder::URLEncode(const std::string& text) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back((char)c);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

std::string CHtmlCoder::URLDecode(const std::string& text) {
  // Maps "0" to "9" onto 0 to 9 and "A" to "F" onto 10 to 15, the digits URLEncode writes: "%B1"
  // gives 16 * 11 + 1 = 177, which is 0xB1 again.
  auto value = [](signed char c) { return c <= 57 ? c - 48 : c - 55; };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape cut short ends the decoding and is dropped with what follows: "ab%4" gives "ab".
    if (text.size() - i - 1 < 2) break;
    out.push_back((char)((16 * value((signed char)text[i + 1]) + value((signed char)text[i + 2])) & 0xFF));
    i += 2;
  }
  return out;
}

std::string CHtmlCoder::URLDecodeEx(const std::string& text) {
  std::string decoded = URLDecode(text);
  size_t question = decoded.find('?');
  if (question != std::string::npos && question > 0 && decoded.find("://", question) != std::string::npos)
    return decoded.substr(0, question + 1) + URLEncode(decoded.substr(question + 1));
  return decoded;
}

std::string CHtmlCoder::GetFullURL(const std::string& base, const std::string& relative) {
  // What follows "?" and "#" travels as it is: placeholders stand in for it
  // while uriparser resolves the rest, and are swapped back afterwards.
  CAddressParts rel = SplitAddress(relative);
  CAddressParts from = SplitAddress(base);
  std::string relText = EscapeForParse(rel.m_head) + (rel.m_hasQuery ? "?Q" : "") + (rel.m_hasFragment ? "#F" : "");
  std::string baseText = EscapeForParse(from.m_head) + (from.m_hasQuery ? "?B" : "");
  // Declared after the two texts and therefore destroyed before them, as the parsed addresses
  // point into those strings.
  CParsedUri relUri, baseUri, result;
  if (!relUri.Parse(relText) || !baseUri.Parse(baseText)) return std::string();
  // Fails when the base has no scheme, and the caller then gets an empty string.
  if (uriAddBaseUriA(&result.m_uri, &relUri.m_uri, &baseUri.m_uri) != URI_SUCCESS) return std::string();
  // The result was filled without Parse, so the flag is set by hand to have the destructor free
  // it.
  result.m_bParsed = true;
  int chars = 0;
  if (uriToStringCharsRequiredA(&result.m_uri, &chars) != URI_SUCCESS || chars < 0) return std::string();
  // The required count leaves out the terminator, while uriToStringA wants room for it; the extra
  // byte is cut off again below.
  std::string combined((size_t)chars + 1, '\0');
  if (uriToStringA(combined.data(), &result.m_uri, chars + 1, nullptr) != URI_SUCCESS) return std::string();
  combined.resize((size_t)chars);
  // The fragment placeholder stands last and has to go first, otherwise "?Q" or "?B" would not be
  // at the end.
  if (rel.m_hasFragment && EndsWith(combined, "#F")) combined.resize(combined.size() - 2);
  if (rel.m_hasQuery && EndsWith(combined, "?Q")) {
    combined.resize(combined.size() - 2);
    // The query of the base survives when the link brings neither path nor query: a base ending in
    // "/p?k=1" with the link "#x" gives "/p?k=1#x".
    combined += "?" + rel.m_query;
  } else if (from.m_hasQuery && EndsWith(combined, "?B")) {
    combined.resize(combined.size() - 2);
    combined += "?" + from.m_query;
  }
  if (rel.m_hasFragment) combined += "#" + rel.m_fragment;
  return combined.size() > MAX_FULL_URL ? std::string() : combined;
}

// Finds where the value at `start` ends; `end` is one past it and includes a closing quote. An
// unquoted value ends at the first blank or ">", whichever comes sooner. With no ">" ahead the
// result is LINK_NONE, and an opening quote that is never closed before the page ends is
// LINK_MALFORMED if a ">" follows.
CHtmlCoder::LINK_END CHtmlCoder::FindHrefContent(const std::string& lower, size_t start, size_t& end) {
  if (start >= lower.size()) return LINK_NONE;
  size_t close = lower.find('>', start);
  size_t stop = std::string::npos;
  char first = lower[start];
  if (first == '"' || first == '\'') {
    size_t quote = lower.find(first, start + 1);
    if (quote == std::string::npos) return close == std::string::npos ? LINK_NONE : LINK_MALFORMED;
    stop = quote + 1;
  } else {
    stop = lower.find(' ', start);
  }
  // Equality counts as found: in "a"> with its quotes, the position past the closing quote is that
  // of the ">".
  if (stop != std::string::npos && close != std::string::npos && stop <= close) {
    end = stop;
    return LINK_FOUND;
  }
  if (close == std::string::npos) return LINK_NONE;
  end = close;
  return LINK_FOUND;
}

std::string& CHtmlCoder::Replace(std::string& text, const std::string& searched, const std::string& replacement) {
  // An empty search text matches at every position without advancing, so the loop would never end.
  if (searched.empty()) return text;
  std::string out;
  size_t at = 0;
  // Searches the untouched text and resumes behind each match, so a replacement that contains the
  // searched text is not replaced again.
  for (size_t found; (found = text.find(searched, at)) != std::string::npos; at = found + searched.size()) {
    out.append(text, at, found - at);
    out += replacement;
  }
  out.append(text, at, std::string::npos);
  text.swap(out);
  return text;
}

std::string CHtmlCoder::LinkText(const std::string& page, size_t start, size_t end) {
  std::string link = page.substr(start, end - start);
  while (!link.empty() && (link.back() == '"' || link.back() == '\'' || link.back() == ' ')) link.pop_back();
  // The loop above may have emptied the link, as for a bare pair of quotes, so this is tested
  // before the first character is read.
  if (!link.empty() && (link[0] == '"' || link[0] == '\'')) link.erase(0, 1);
  return link;
}

// Turns link values into `prefix`, "&URL=" and the coded full address, and puts a base tag in
// front. The page before `copy` has been dealt with at the top of each round, so every path must
// move `copy` and `search` on together or leave the loop.
std::string CHtmlCoder::EncodeAllHref(const std::string& base, const std::string& page, const std::string& prefix) {
  const std::string lower = Lower(page);
  std::string out;
  size_t copy = 0;
  size_t search = 0;
  for (;;) {
    size_t found = lower.find(" href=", search);
    if (found == std::string::npos) {
      out.append(page, copy, std::string::npos);
      break;
    }
    size_t start = found + 6;
    while (start < page.size() && page[start] == ' ') ++start;
    if (start < page.size() && page[start] == '#' && (start + 1 >= page.size() || page[start + 1] != '#')) {
      // Steps over the "#" and the character after it, limited to the page length.
      size_t past = start + 2 < page.size() ? start + 2 : page.size();
      out.append(page, copy, past - copy);  // an in-page anchor stays
      copy = search = past;
      continue;
    }
    out.append(page, copy, start - copy);
    size_t end = 0;
    LINK_END kind = FindHrefContent(lower, start, end);
    if (kind == LINK_NONE) {
      out.append(page, start, std::string::npos);
      break;
    }
    // An empty value, as in "href=>", has its end at its start and is treated like a malformed
    // one.
    if (kind == LINK_MALFORMED || end <= start) {
      out = TEXT_PAGE_ERROR;
      out.append(page, start, std::string::npos);
      break;
    }
    std::string link = LinkText(page, start, end);
    Replace(link, "\\", "/");
    out += prefix + "&URL=" + URLEncode(GetFullURL(base, link));
    copy = search = end;
  }
  return "<base href=" + base + ">" + out;
}

std::string CHtmlCoder::DecodeAllHref(const std::string& page) {
  std::string text = page;
  std::string lower = Lower(text);
  // Removes the tag EncodeAllHref puts in front, 11 characters being the length of its opening.
  // Page and lower-cased copy are cut alike to keep their positions equal.
  if (lower.compare(0, 11, "<base href=") == 0) {
    size_t close = lower.find('>');
    if (close != std::string::npos) {
      text.erase(0, close + 1);
      lower.erase(0, close + 1);
    }
  }
  std::string out;
  size_t copy = 0;
  size_t search = 0;
  for (;;) {
    size_t found = lower.find(" href=", search);
    if (found == std::string::npos) break;
    size_t start = found + 6;
    while (start < text.size() && text[start] == ' ') ++start;
    size_t end = 0;
    // A value that cannot be delimited ends the loop, and the rest of the page is copied unchanged
    // after it.
    if (FindHrefContent(lower, start, end) != LINK_FOUND || end <= start) break;
    std::string link = LinkText(text, start, end);
    // The coded address cannot contain "&" or "=", so the last marker is the one EncodeAllHref
    // wrote, even if the prefix holds another. The 5 below is its length.
    size_t marker = link.rfind("&URL=");
    out.append(text, copy, start - copy);
    if (marker != std::string::npos) {
      out += "\"" + URLDecode(link.substr(marker + 5)) + "\"";
    } else {
      out.append(text, start, end - start);
    }
    copy = search = end;
  }
  out.append(text, copy, std::string::npos);
  return out;
}

std::string CHtmlCoder::EncodeImgHref(const std::string& base, const std::string& page) {
  const std::string lower = Lower(page);
  std::string out;
  size_t copy = 0;
  size_t search = 0;
  for (;;) {
    size_t found = lower.find("<img ", search);
    if (found == std::string::npos) break;
    size_t at = found + 5;
    while (at < page.size() && page[at] == ' ') ++at;
    // `at` is at most the page length, which compare accepts and answers with no match.
    if (lower.compare(at, 4, "src=") != 0) break;
    size_t start = at + 4;
    out.append(page, copy, start - copy);
    size_t end = 0;
    LINK_END kind = FindHrefContent(lower, start, end);
    if (kind == LINK_NONE) {
      out.append(page, start, std::string::npos);
      return out;
    }
    if (kind == LINK_MALFORMED || end <= start) {
      out = TEXT_PAGE_ERROR;
      out.append(page, start, std::string::npos);
      return out;
    }
    std::string link = LinkText(page, start, end);
    Replace(link, "\\", "/");
    // The full address is written as it is, without the prefix and coding that links get, and
    // takes the place of the old value with its quotes.
    out += GetFullURL(base, link);
    copy = search = end;
  }
  out.append(page, copy, std::string::npos);
  return out;
}
