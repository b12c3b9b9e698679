// CNewsContent: field definitions, held items, parsing of texts and news
// files, and the news file operations that keep the ".NDX" index in step.
#include "tools/news/newscontent.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/misc/inifile.h"
#include "tools/misc/strstream.h"
#include "tools/misc/strutil.h"
#include "tools/news/newsfile.h"

// Holds news items in memory and moves them between text, a news file and the index that records
// where each item's text lies. Reading hands lines one at a time to the format class through
// ParseNewsLine, with m_currentOffset at the start of the line, and closes with EndParseNews.
// Writing gets each text from MergeNewsMessage and records its offset and length without the
// separator. The file operations lock the news file first, prepare the index in memory, and write
// it after any texts, so a failed text write leaves the old index in force.
CNewsFieldInfo CNewsFieldInfo::FromDefinition(const std::string& definition) {
  size_t comma = definition.find(',');
  if (comma == std::string::npos) {
    std::string both = Trim(definition);
    return CNewsFieldInfo(both, both);
  }
  return CNewsFieldInfo(Trim(definition.substr(0, comma)), Trim(definition.substr(comma + 1)));
}

void CNewsContent::Reset() {
  m_parseState = 0;
  m_options = NEWS_PARSE_FULL | NEWS_PARSE_INDEX;
  m_news.clear();
  m_currentOffset = 0;
}

void CNewsContent::LoadProfile(const std::string& profile) {
  m_defaultTitle = GetIniString(profile, "General", "DefaultTitle", "无标题", 0);
}

void CNewsContent::ParseNewsContent(const std::string& text, LONG options) {
  m_parseState = 0;
  m_options = options;
  CIStrStream stream(text);
  while (!stream.IsEOS()) {
    // Taken before the line is read, so the format class sees where the line starts and not where
    // it ends.
    m_currentOffset = stream.Tell();
    std::string line = stream.GetLine();
    ParseNewsLine(line.c_str());
  }
  m_currentOffset = stream.Tell();  // an item closed by the end takes its last line too
  EndParseNews();
}

std::string CNewsContent::MergeNewsContent() {
  std::string out;
  for (auto& item : m_news) {
    out += MergeNewsMessage(item.get());
    out += GetNewsSeparator();
  }
  return out;
}

// The content keeps ownership. The pointer survives other fields being added or removed, since the
// list holds pointers, but not the removal of its own field.
CNewsFieldInfo* CNewsContent::GetField(LONG i) const {
  if (i < 0 || i >= CountField()) return nullptr;
  return m_fields[static_cast<size_t>(i)].get();
}

std::string CNewsContent::GetFieldName(LONG i) const {
  CNewsFieldInfo* field = GetField(i);
  return field ? field->m_name : std::string();
}

std::string CNewsContent::GetFieldInternalName(LONG i) const {
  CNewsFieldInfo* field = GetField(i);
  return field ? field->m_internalName : std::string();
}

bool CNewsContent::RemoveField(LONG i) {
  if (i < 0 || i >= CountField()) return false;
  m_fields.erase(m_fields.begin() + i);
  return true;
}

bool CNewsContent::AddField(const std::string& name, const std::string& internalName, LONG position) {
  auto field = std::make_unique<CNewsFieldInfo>(name, internalName);
  if (position < 0 || position > CountField())
    m_fields.push_back(std::move(field));
  else
    m_fields.insert(m_fields.begin() + position, std::move(field));
  return true;
}

CNewsMessage* CNewsContent::GetNews(LONG i) const {
  if (i < 0 || i >= CountNews()) return nullptr;
  return m_news[static_cast<size_t>(i)].get();
}

std::string CNewsContent::GetNewsField(LONG i, LONG field) const {
  CNewsMessage* item = GetNews(i);
  return item ? item->GetValue(field) : std::string();
}

CNewsMessage* CNewsContent::RemoveNews(LONG i) {
  if (i < 0 || i >= CountNews()) return nullptr;
  // Released before the erase, which would otherwise delete the item the caller is about to
  // receive.
  CNewsMessage* item = m_news[static_cast<size_t>(i)].release();
  m_news.erase(m_news.begin() + i);
  return item;
}

bool CNewsContent::AddNews(CNewsMessage* item, LONG position) {
  // Owned from the first statement, so the item is freed if growing the list throws.
  std::unique_ptr<CNewsMessage> owned(item);
  if (position < 0 || position > CountNews())
    m_news.push_back(std::move(owned));
  else
    m_news.insert(m_news.begin() + position, std::move(owned));
  return true;
}

bool CNewsContent::AddNews(const CNewsMessage& item, LONG position) {
  CNewsMessage* copy = new CNewsMessage(item);
  // Set explicitly, so the copy names the same place in the news file whatever the copy
  // constructor does with these two.
  copy->m_offset = item.m_offset;
  copy->m_length = item.m_length;
  return AddNews(copy, position);
}

// Reverses GetIndexFileName with the case of the suffix ignored: "a.ndx" gives "a", and a path
// without the suffix comes back unchanged.
std::string CNewsContent::GetNewsFileName(const std::string& path) {
  if (path.size() > 3 && path.size() >= 4 && UCase(path.substr(path.size() - 4)) == ".NDX")
    return path.substr(0, path.size() - 4);
  return path;
}

bool CNewsContent::IsEmpty(const char* line) {
  for (; *line; ++line)
    if (!isspace(static_cast<unsigned char>(*line))) return false;
  return true;
}

// The first match wins, so the order of definitions matters: with "Sub" defined before "Subject",
// the line "Subject: x" matches "Sub". A caller can pass a later start to skip earlier
// definitions.
LONG CNewsContent::MatchField(const char* line, LONG start) const {
  if (start < 0) start = 0;
  size_t lineLength = strlen(line);
  for (LONG i = start; i < CountField(); ++i) {
    const std::string& name = m_fields[static_cast<size_t>(i)]->m_internalName;
    if (name.size() <= lineLength && strncasecmp(line, name.c_str(), name.size()) == 0) return i;
  }
  return -1;
}

// ---- reading news files ----------------------------------------------------

void CNewsContent::ParseNewsFile(FILE* file, LONG offset, LONG length) {
  m_parseState = 0;
  // A bad offset returns before any line is parsed, and EndParseNews is not called.
  if (offset < 0 || fseeko(file, offset, SEEK_SET) != 0) return;
  LONGLONG count = 0;
  char* buffer = nullptr;
  size_t capacity = 0;
  // Whole lines: a line cut into pieces would let a field marker match inside
  // it and put extra line breaks into values.
  while (length < 0 || count < length) {
    // getline enlarges the one buffer as needed and reuses it for each line; it is freed once
    // after the loop.
    ssize_t got = getline(&buffer, &capacity, file);
    if (got <= 0) break;
    m_currentOffset = static_cast<LONG>(offset + count);
    size_t piece = static_cast<size_t>(got);
    // A line that crosses the end of the range is cut there: with length 10 and 8 bytes counted, a
    // 5-byte line gives 2.
    if (length >= 0 && static_cast<LONGLONG>(piece) > length - count) piece = static_cast<size_t>(length - count);
    // Counted before the line break is stripped, so that offsets stay true byte positions in the
    // file.
    count += static_cast<LONGLONG>(piece);
    while (piece > 0 && (buffer[piece - 1] == '\r' || buffer[piece - 1] == '\n')) --piece;
    buffer[piece] = 0;
    ParseNewsLine(buffer);
  }
  free(buffer);
  m_currentOffset = static_cast<LONG>(offset + count);
  EndParseNews();
}

void CNewsContent::ParseNewsFileWithIndex(FILE* file, LONG first, LONG last, CNewsIndex* index) {
  LONG end = (last < 0 || last > index->CountIndex()) ? index->CountIndex() : last;
  for (LONG n = first < 0 ? 0 : first; n < end; ++n) {
    CNewsIndexItem* record = index->GetIndex(n);
    // Each record is a parse of its own, with state 0 at the start and EndParseNews at the end. A
    // negative length becomes 0 because -1 would read on to the end of the file.
    ParseNewsFile(file, record->m_offset, record->m_length < 0 ? 0 : record->m_length);
  }
}

bool CNewsContent::ParseNewsFileWithIndex(FILE* file, LONG first, LONG last, const std::string& indexPath) {
  CNewsIndex index;
  if (!index.ParseNewsIndexFile(indexPath)) return false;
  ParseNewsFileWithIndex(file, first, last, &index);
  return true;
}

bool CNewsContent::ParseNewsFile(const std::string& path, LONG options, LONG first, LONG last, CNewsIndex* index) {
  newsfile::CLockedFile lock;
  if (!lock.Open(path, O_RDONLY, false)) return false;
  // The descriptor passes to the FILE, so fclose is its one close; if fdopen fails it has to be
  // closed by hand.
  int fd = lock.Release();
  FILE* file = fdopen(fd, "rb");
  if (!file) {
    close(fd);
    return false;
  }
  // Comes after the file is open, so a failed open keeps the held items, and before m_options is
  // set, because it puts the default options back.
  Reset();
  m_options = options;
  // The second condition does the indexed parse itself and falls through to the whole file when
  // the index cannot be read. Options 23 try the ".NDX", options 7 go straight to the whole file,
  // where first and last have no effect.
  if ((options & NEWS_PARSE_OBJECT) && index)
    ParseNewsFileWithIndex(file, first, last, index);
  else if (!(options & NEWS_PARSE_INDEX) || !ParseNewsFileWithIndex(file, first, last, GetIndexFileName(path)))
    ParseNewsFile(file, 0, -1);
  fclose(file);  // also drops the lock
  return true;
}

// ---- writing news files ----------------------------------------------------

namespace {

// Loads the index of a news file; a missing index is an empty one, an index
// that exists but cannot be read fails (writing it back would lose records).
bool LoadIndex(const std::string& indexPath, CNewsIndex& index) {
  if (index.ParseNewsIndexFile(indexPath)) return true;
  // errno is looked at after access has failed, when it is meaningful. A failure other than
  // ENOENT, such as a denied directory, does not count as a missing index.
  return access(indexPath.c_str(), F_OK) != 0 && errno == ENOENT;
}

bool FileSize(int fd, off_t& size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  size = st.st_size;
  return true;
}

// Index records hold offsets and lengths as LONG, so larger values must be refused before the
// cast.
bool FitsLong(LONGLONG value) { return value >= 0 && value <= INT32_MAX; }

}  // namespace

// With start 100, a 2-byte separator and texts of 10 and 5 bytes, the records are (100, 10) and
// (112, 5). On false both outputs may be partly filled; callers run this before they write
// anything to disk.
bool CNewsContent::MergeItems(std::string& bytes, std::vector<CNewsIndexItem>& records, LONGLONG start) {
  std::string separator = GetNewsSeparator();
  for (auto& item : m_news) {
    std::string text = MergeNewsMessage(item.get());
    LONGLONG position = start + static_cast<LONGLONG>(bytes.size());
    if (!FitsLong(position) || !FitsLong(static_cast<LONGLONG>(text.size()))) return false;
    records.emplace_back(static_cast<LONG>(position), static_cast<LONG>(text.size()));
    bytes += text;
    bytes += separator;
  }
  return true;
}

bool CNewsContent::MergeNewsFile(const std::string& path) {
  newsfile::CLockedFile lock;
  if (!lock.Open(path, O_RDWR | O_CREAT, true)) return false;
  std::string bytes;
  std::vector<CNewsIndexItem> records;
  if (!MergeItems(bytes, records, 0)) return false;
  CNewsIndex index;
  for (const CNewsIndexItem& record : records) index.AddIndex(record.m_offset, record.m_length, -1);

  // The new texts go to a file of their own that replaces the news file; it is
  // locked before it gets the name so no one reads it before its index exists.
  std::string temp;
  newsfile::CLockedFile fresh;
  int fd = newsfile::CreateTemp(path, temp);
  if (fd < 0) return false;
  // Only the name is needed here; the file is opened again below through the class that locks it.
  close(fd);
  if (!fresh.Open(temp, O_RDWR, true) || !newsfile::WriteAt(fresh.Fd(), bytes, 0)) {
    unlink(temp.c_str());
    return false;
  }
  // A link to the old texts puts them back if the index cannot be written.
  std::string backup;
  fd = newsfile::CreateTemp(path, backup);
  if (fd < 0) {
    unlink(temp.c_str());
    return false;
  }
  close(fd);
  // link needs a name that does not exist yet, so the file that reserved the name is removed
  // first.
  unlink(backup.c_str());
  bool linked = link(path.c_str(), backup.c_str()) == 0;  // a file system without links gets no way back
  bool ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    if (linked) unlink(backup.c_str());
    return false;
  }
  // The new file has its final name by now but is still locked through fresh, so a reader that
  // takes the lock waits until the index matches.
  if (!index.MergeNewsIndexFile(GetIndexFileName(path))) {
    // The rename puts the old texts back under the name the old index belongs to.
    if (linked) rename(backup.c_str(), path.c_str());
    return false;
  }
  if (linked) unlink(backup.c_str());
  return true;
}

bool CNewsContent::AppendNewsFile(const std::string& path) {
  newsfile::CLockedFile lock;
  if (!lock.Open(path, O_RDWR | O_CREAT, true)) return false;
  off_t end;
  CNewsIndex index;
  std::string indexPath = GetIndexFileName(path);
  if (!FileSize(lock.Fd(), end) || !LoadIndex(indexPath, index)) return false;
  std::string bytes;
  std::vector<CNewsIndexItem> records;
  // Offsets start at the present end of the file, so existing records keep pointing at untouched
  // bytes.
  if (!MergeItems(bytes, records, end)) return false;
  for (const CNewsIndexItem& record : records) index.AddIndex(record.m_offset, record.m_length, -1);
  // The index is not written unless the texts were.
  if (!newsfile::WriteAt(lock.Fd(), bytes, end) || !index.MergeNewsIndexFile(indexPath)) {
    (void)!ftruncate(lock.Fd(), end);  // the texts no record reaches
    return false;
  }
  return true;
}

// The position orders the index alone; the text goes to the end of the file, so index order and
// file order can differ.
bool CNewsContent::AddNewsFile(const std::string& path, const CNewsMessage& item, LONG position) {
  newsfile::CLockedFile lock;
  if (!lock.Open(path, O_RDWR | O_CREAT, true)) return false;
  off_t end;
  CNewsIndex index;
  std::string indexPath = GetIndexFileName(path);
  if (!FileSize(lock.Fd(), end) || !LoadIndex(indexPath, index)) return false;
  // MergeNewsMessage takes a pointer to a non-const item, so it gets a copy.
  CNewsMessage copy(item);
  std::string text = MergeNewsMessage(&copy);
  if (!FitsLong(end) || !FitsLong(static_cast<LONGLONG>(text.size()))) return false;
  index.AddIndex(static_cast<LONG>(end), static_cast<LONG>(text.size()), position);
  if (!newsfile::WriteAt(lock.Fd(), text + GetNewsSeparator(), end) || !index.MergeNewsIndexFile(indexPath)) {
    (void)!ftruncate(lock.Fd(), end);
    return false;
  }
  return true;
}

bool CNewsContent::RemoveNewsFile(const std::string& path, LONG i) {
  newsfile::CLockedFile lock;
  // Read access is enough because the news file is merely locked; the index is what gets
  // rewritten.
  if (!lock.Open(path, O_RDONLY, true)) return false;
  CNewsIndex index;
  std::string indexPath = GetIndexFileName(path);
  if (!index.ParseNewsIndexFile(indexPath)) return false;
  std::unique_ptr<CNewsIndexItem> record(index.RemoveIndex(i));
  if (!record) return false;
  return index.MergeNewsIndexFile(indexPath);
}

// Takes one of three ways: overwrite the slot if the text fits, extend it if it ends the file, or
// else append the text and redirect the record.
bool CNewsContent::ModifyNewsFile(const std::string& path, const CNewsMessage& item, LONG i) {
  newsfile::CLockedFile lock;
  if (!lock.Open(path, O_RDWR, true)) return false;
  int fd = lock.Fd();
  CNewsIndex index;
  std::string indexPath = GetIndexFileName(path);
  off_t size;
  if (!index.ParseNewsIndexFile(indexPath) || !FileSize(fd, size)) return false;
  CNewsIndexItem* record = index.GetIndex(i);
  if (!record) return false;
  CNewsMessage copy(item);
  std::string text = MergeNewsMessage(&copy);
  // The record must lie inside the file, with the sum taken in 64 bits so it cannot overflow. A
  // record that does not is never written through; its text is appended.
  bool sound = record->m_offset >= 0 && record->m_length >= 0 &&
               static_cast<LONGLONG>(record->m_offset) + record->m_length <= size;

  if (sound && text.size() <= static_cast<size_t>(record->m_length)) {
    // An 8-byte text in a 10-byte slot gets two blanks. They overwrite the tail of the old text,
    // and the unchanged length means the index needs no write.
    text.resize(static_cast<size_t>(record->m_length), ' ');
    return newsfile::WriteAt(fd, text, record->m_offset);
  }
  std::string separator = GetNewsSeparator();
  if (!FitsLong(static_cast<LONGLONG>(text.size()))) return false;
  // The slot counts as last when no more than a separator follows: offset 100, length 10 and a
  // 2-byte separator qualify up to a size of 112. The new text is longer than the slot, so with
  // its separator it covers every old byte to the end.
  if (sound && static_cast<LONGLONG>(record->m_offset) + record->m_length + static_cast<LONGLONG>(separator.size()) >= size) {
    // The slot ends the file: it grows in place. Its old bytes are kept to put
    // back when a write fails.
    std::string old(static_cast<size_t>(size - record->m_offset), '\0');
    if (pread(fd, old.data(), old.size(), record->m_offset) != static_cast<ssize_t>(old.size())) return false;
    // Changes the index in memory; the one on disk keeps the old length until MergeNewsIndexFile
    // succeeds.
    record->m_length = static_cast<LONG>(text.size());
    if (newsfile::WriteAt(fd, text + separator, record->m_offset) && index.MergeNewsIndexFile(indexPath)) return true;
    newsfile::WriteAt(fd, old, record->m_offset);
    (void)!ftruncate(fd, size);
    return false;
  }
  // Any other slot cannot grow: the text goes to the end and the record follows it.
  if (!FitsLong(size)) return false;
  // The old text stays where it is, so if a write fails the index on disk still leads to it.
  record->m_offset = static_cast<LONG>(size);
  record->m_length = static_cast<LONG>(text.size());
  if (newsfile::WriteAt(fd, text + separator, size) && index.MergeNewsIndexFile(indexPath)) return true;
  (void)!ftruncate(fd, size);
  return false;
}
