// Page reading: whole files as bytes, without any line-end or code-page change.
#include "script/engine/pageread.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "script/engine/engineconfig.h"
#include "tools/crypt/crypt.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool ReadPageWithKey(const std::string& path, std::string& text, const WORD* key, bool* enciphered) {
  std::string native(path);
  for (char& ch : native)
    if (ch == '\\') ch = '/';
  std::error_code ec;
  if (std::filesystem::is_directory(native, ec)) return false;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(native.c_str(), "rb"));
  if (!file) return false;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  std::string content(static_cast<size_t>(size), '\0');
  size_t got = size ? std::fread(content.data(), 1, content.size(), file.get()) : 0;
  if (std::ferror(file.get())) return false;
  content.resize(got);
  bool isEnciphered = IsEncipheredScript(content);
  if (isEnciphered && (!key || !DecipherScript(content, key))) return false;
  if (enciphered) *enciphered = isEnciphered;
  text.swap(content);
  return true;
}

bool ReadPage(const std::string& path, std::string& text, bool* enciphered) {
  return ReadPageWithKey(path, text, ScriptFileKey(), enciphered);
}
