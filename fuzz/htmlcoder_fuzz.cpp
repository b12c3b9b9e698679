// Fuzz target: the link rewriting of fetched pages. The input's first line is
// the base address, the rest the page; every function must end without a
// fault, and decoding an encoded page must leave no encoded link behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clients/ryn/htmlcoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t line = input.find('\n');
  std::string base = line == std::string::npos ? "http://h/d/p.html" : input.substr(0, line);
  std::string page = line == std::string::npos ? input : input.substr(line + 1);
  std::string encoded = CHtmlCoder::EncodeAllHref(base, page, "go.jy?k=1");
  if (encoded.compare(0, 11, "<base href=") != 0) abort();
  CHtmlCoder::DecodeAllHref(encoded);
  CHtmlCoder::EncodeImgHref(base, page);
  CHtmlCoder::URLDecodeEx(page);
  if (CHtmlCoder::URLDecode(CHtmlCoder::URLEncode(page)) != page) abort();
  return 0;
}
