// Page reading: whole files as bytes, without any line-end or code-page change.
#include "script/engine/pageread.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "script/engine/engineconfig.h"
#include "tools/crypt/crypt.h"

namespace {

// Reads a file whole as bytes and, when those bytes are marked as enciphered, turns them into
// plain text under a key. A read goes to the file first, then to a table of deciphered texts kept
// by path, and only on a miss to the cipher, whose result is put into the table. Threads share the
// table under one mutex, which is not held while a file is read or deciphered. The caller's string
// is filled as the last step, so a failed read leaves it alone.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Deciphered texts of enciphered files, so a page served again is not
// deciphered again: an entry counts only while the file's bytes and the key
// are exactly those it was made from.
struct Deciphered {
  WORD key[8];
  std::string cipherText;
  std::string plainText;
};

// The table is emptied when it would grow past either bound.
constexpr size_t DECIPHERED_MAX_ENTRIES = 1024;
constexpr size_t DECIPHERED_MAX_BYTES = 64u << 20;
constexpr size_t DECIPHERED_MAX_FILE = 4u << 20;  // larger files are deciphered each time

struct DecipheredTable {
  std::mutex lock;
  std::unordered_map<std::string, Deciphered> entries;
  size_t bytes = 0;  // cipher and plain texts held
};

DecipheredTable& Table() {
  static DecipheredTable table;
  return table;
}

bool FindDeciphered(const std::string& path, const std::string& content, const WORD* key, std::string& plain) {
  // KeepDeciphered has the same limit, so a larger file cannot be in the table and the lock is not
  // taken for it.
  if (content.size() > DECIPHERED_MAX_FILE) return false;
  DecipheredTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.entries.find(path);
  // The whole cipher text is compared, so a rewrite of equal length is noticed, and the key too,
  // since one path may be read under different keys.
  if (found == table.entries.end() || found->second.cipherText != content ||
      std::memcmp(found->second.key, key, sizeof found->second.key) != 0)
    return false;
  plain = found->second.plainText;
  return true;
}

void KeepDeciphered(const std::string& path, std::string content, const WORD* key, const std::string& plain) {
  if (content.size() > DECIPHERED_MAX_FILE) return;
  DecipheredTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto old = table.entries.find(path);
  // The old entry's bytes come off before the bounds are tested, so replacing a text does not
  // count it twice.
  if (old != table.entries.end()) {
    table.bytes -= old->second.cipherText.size() + old->second.plainText.size();
    table.entries.erase(old);
  }
  const size_t size = content.size() + plain.size();
  // With 60 MiB held, 3 MiB of cipher text and 3 MiB of plain text would make 66 MiB, so the table
  // is emptied and then holds 6 MiB.
  if (table.entries.size() >= DECIPHERED_MAX_ENTRIES || table.bytes + size > DECIPHERED_MAX_BYTES) {
    table.entries.clear();
    table.bytes = 0;
  }
  Deciphered& entry = table.entries[path];
  table.bytes += size;
  std::memcpy(entry.key, key, sizeof entry.key);
  entry.cipherText = std::move(content);
  entry.plainText = plain;
}

}  // namespace

void ClearDecipheredPages() {
  DecipheredTable& table = Table();
  // Declared before the guard, so the swapped-out texts are freed after the lock is released.
  std::unordered_map<std::string, Deciphered> entries;
  std::lock_guard<std::mutex> guard(table.lock);
  entries.swap(table.entries);
  table.bytes = 0;
}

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
  if (isEnciphered) {
    if (!key) return false;
    std::string plain;
    if (!FindDeciphered(native, content, key, plain)) {
      // DecipherScript works in place, and the table needs the cipher text to compare with at the
      // next read.
      std::string cipherText = content;
      if (!DecipherScript(content, key)) return false;
      KeepDeciphered(native, std::move(cipherText), key, content);
    } else {
      content.swap(plain);
    }
  }
  if (enciphered) *enciphered = isEnciphered;
  text.swap(content);
  return true;
}

bool ReadPage(const std::string& path, std::string& text, bool* enciphered) {
  return ReadPageWithKey(path, text, ScriptFileKey(), enciphered);
}
