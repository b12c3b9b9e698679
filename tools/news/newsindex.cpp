// CNewsIndex and CMultiNewsIndexInfo: the ".NDX" record list (format in
// newsindex.h), read and written field by field.
#include "tools/news/newsindex.h"

#include <stdio.h>

#include "tools/news/newsfile.h"

namespace {

// Keeps the records of an index in memory, where they can be looked up, inserted and removed, and
// converts them to and from bytes one at a time, so the file is the same whatever the machine's
// byte order. A second class reads no records: it takes counts from file sizes and turns a running
// number over several files into a file and an item within it.
LONG ReadLong(const unsigned char* p) {
  return static_cast<LONG>(static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 |
                           static_cast<ULONG>(p[2]) << 16 | static_cast<ULONG>(p[3]) << 24);
}

// Shifting the unsigned value keeps negatives well defined: -2 is written as FE FF FF FF.
void PutLong(std::string& out, LONG value) {
  ULONG v = static_cast<ULONG>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

CNewsIndexItem* CNewsIndex::GetIndex(LONG i) const {
  if (i < 0 || i >= CountIndex()) return nullptr;
  return m_items[static_cast<size_t>(i)].get();
}

CNewsIndexItem* CNewsIndex::RemoveIndex(LONG i) {
  if (i < 0 || i >= CountIndex()) return nullptr;
  // Released before the erase, which would otherwise delete the record handed to the caller. Later
  // records move down by one number.
  CNewsIndexItem* item = m_items[static_cast<size_t>(i)].release();
  m_items.erase(m_items.begin() + i);
  return item;
}

bool CNewsIndex::AddIndex(LONG offset, LONG length, LONG position) {
  auto item = std::make_unique<CNewsIndexItem>(offset, length);
  if (position < 0 || position > CountIndex())
    m_items.push_back(std::move(item));
  else
    m_items.insert(m_items.begin() + position, std::move(item));
  return true;
}

bool CNewsIndex::ParseNewsIndexFile(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  // Collected apart from m_items so that a read error leaves the old records in place.
  std::vector<std::unique_ptr<CNewsIndexItem>> items;
  unsigned char record[8];
  size_t got;
  while ((got = fread(record, 1, sizeof record, file)) == sizeof record)
    items.push_back(std::make_unique<CNewsIndexItem>(ReadLong(record), ReadLong(record + 4)));
  // A short read ends the loop both at the end of the file and on an error; only ferror tells them
  // apart.
  bool ok = !ferror(file);
  fclose(file);
  if (!ok) return false;
  Reset();
  m_items = std::move(items);
  return true;
}

bool CNewsIndex::MergeNewsIndexFile(const std::string& path) const {
  std::string bytes;
  bytes.reserve(m_items.size() * 8);
  for (const auto& item : m_items) {
    PutLong(bytes, item->m_offset);
    PutLong(bytes, item->m_length);
  }
  return newsfile::ReplaceFile(path, bytes);
}

bool CMultiNewsIndexInfo::AddNewsIndexFile(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  bool ok = fseeko(file, 0, SEEK_END) == 0;
  // A failed seek and a failed ftello both end up as -1, caught after the file is closed.
  off_t size = ok ? ftello(file) : -1;
  fclose(file);
  if (size < 0) return false;
  auto info = std::make_unique<CNewsIndexInfo>();
  info->m_path = path;
  info->m_count = static_cast<LONG>(size / 8);
  m_total += info->m_count;
  m_infos.push_back(std::move(info));
  return true;
}

CNewsIndexInfo* CMultiNewsIndexInfo::GetIndexInfo(LONG i) const {
  if (i < 0 || i >= CountIndexInfo()) return nullptr;
  return m_infos[static_cast<size_t>(i)].get();
}

bool CMultiNewsIndexInfo::GetIndexInfo(LONG n, LONG& file, LONG& item, bool atEnd) const {
  if (n < 0) return false;
  file = 0;
  LONGLONG sum = 0;
  for (const auto& info : m_infos) {
    // With counts 3 and 4, n = 3 gives file 1, item 0, or with atEnd file 0, item 3. The first
    // match wins, and without atEnd an empty entry never matches.
    if (sum <= n && n < sum + info->m_count + (atEnd ? 1 : 0)) {
      item = static_cast<LONG>(n - sum);
      return true;
    }
    ++file;
    sum += info->m_count;
  }
  return false;
}
