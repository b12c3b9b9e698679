// The synonym table: its build from a group file, the lock and the lookups.
#include "JysPlugin/QelTrans/syntable.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "JysPlugin/QelTrans/dbfsource.h"
#include "JysPlugin/QelTrans/synhash.h"
#include "platform/textconv.h"

namespace {

// Guarded by the synonym lock.
std::unique_ptr<SynonymHashTable> g_table;
// Set together with g_table, because the table holds only record indexes: a group's text is read
// again from this file and field, and an index means nothing against another file.
std::string g_sourcePath;
int32_t g_sourceField = 0;

// A wide group text in GBK, at most 4,095 bytes, cut at a character.
std::string WideGroupText(const char16_t* wide) {
  std::string text = Utf16ToGbk(wide);
  if (text.size() > 4095) {
    size_t cut = 0;
    // Walks from the start, since a GBK second byte can't be told from a first byte on its own.
    // With 4,094 single bytes and then a pair, 4,094 + 2 passes 4,095, so the cut stays at 4,094.
    while (cut < text.size()) {
      const size_t width = static_cast<unsigned char>(text[cut]) >= 0x81 && cut + 1 < text.size() ? 2 : 1;
      if (cut + width > 4095) break;
      cut += width;
    }
    text.resize(cut);
  }
  return text;
}

// The text of a record's field, or none.
std::optional<std::string> FieldText(DbfRecord* record, uint16_t field) {
  if (record == nullptr) return std::nullopt;
  DbfField* f = record->Field(field);
  if (f == nullptr) return std::nullopt;
  if (f->IsUnicode()) {
    const char16_t* wide = f->GetWideText();
    if (wide == nullptr) return std::nullopt;
    return WideGroupText(wide);
  }
  const char* text = f->GetText();
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

bool OpenGroupFile(DbfDataSource& source, const std::string& path) {
  return source.SetDriverType(DbfDataSource::DRIVER_DBF) && source.InitDSO("", "", "", "") &&
         source.OpenTable(path.c_str(), 0);
}

}  // namespace

CReadWriteLock& SynonymLock() {
  static CReadWriteLock lock;
  return lock;
}

BOOL CreateSynHashTable(const char* path, int32_t field) {
  const std::string file = path ? path : "";
  DbfDataSource source;
  if (!OpenGroupFile(source, file)) return FALSE;
  const uint32_t count = source.GetRecordCount();
  if (count == 0) return FALSE;
  // Record numbers start at 1. The first record is read here only to check the field number before
  // anything is built.
  DbfRecord* first = source.GetRecord(1, 0);
  if (first == nullptr || field < 0 || field >= int32_t(first->GetFieldCount())) return FALSE;
  // The new table is built aside and takes over only when complete, so the
  // previous one answers throughout and after a failed build.
  auto table = std::make_unique<SynonymHashTable>();
  table->SetIndexMode(0);
  table->SetGrowth(10, 100000, 10, 200);
  DbfDriver* driver = source.Driver();
  for (uint32_t k = 1; k <= count; ++k) {
    DbfRecord* record = source.GetRecord(k, 0);
    if (record == nullptr) return FALSE;
    // Asks about the record just fetched, so it must follow GetRecord. A deleted record still uses
    // up its number, which keeps the stored indexes in step with the file.
    if (driver->File().RecordDeleted()) continue;
    std::optional<std::string> text = FieldText(record, uint16_t(field));
    if (!text) continue;
    const std::string data = std::to_string(k - 1);
    size_t at = 0;
    // Runs of blanks give no empty terms: for "a", two blanks and "b", the second find stops at
    // its own start and adds nothing. The last term ends at the text's size, and the next start
    // lies beyond it.
    while (at <= text->size()) {
      size_t blank = text->find(' ', at);
      if (blank == std::string::npos) blank = text->size();
      // Terms over 255 bytes cannot be keyed whole and are left out.
      if (blank > at && blank - at <= 255) table->Add(text->data() + at, uint32_t(blank - at), data.data(), uint32_t(data.size()));
      at = blank + 1;
    }
  }
  source.CloseTable();
  std::unique_ptr<SynonymHashTable> previous;  // freed once the lock is let go
  std::unique_lock<CReadWriteLock> hold(SynonymLock());
  // Table, path and field change under one hold, so a reader never pairs the new table with the
  // old file.
  previous = std::move(g_table);
  g_table = std::move(table);
  g_sourcePath = file;
  g_sourceField = field;
  return TRUE;
}

void ClearHashTab() {
  // Declared before the lock guard and so destroyed after it: the old table is freed without
  // keeping readers waiting.
  std::unique_ptr<SynonymHashTable> gone;
  std::unique_lock<CReadWriteLock> hold(SynonymLock());
  gone = std::move(g_table);
}

struct CSynonymReader::Open {
  DbfDataSource source;
};

CSynonymReader::CSynonymReader() = default;

CSynonymReader::~CSynonymReader() {
  if (m_open) m_open->source.CloseTable();
  delete m_open;
}

std::optional<std::string> CSynonymReader::ReadSynonymGroup(uint32_t index) {
  // After a failed open, later reads of this reader give up at once instead of trying the file
  // again for each term.
  if (m_failed) return std::nullopt;
  if (m_open == nullptr) {
    m_open = new Open;
    if (!OpenGroupFile(m_open->source, g_sourcePath)) {
      m_failed = true;
      return std::nullopt;
    }
  }
  // The largest index would wrap to record 0 in the addition below.
  if (index == UINT32_MAX) return std::nullopt;
  return FieldText(m_open->source.GetRecord(index + 1, 0), uint16_t(g_sourceField));
}

std::optional<std::string> CSynonymReader::LookupSynonymGroup(const std::string& piece) {
  // The build leaves out empty terms and those over 255 bytes, so such a piece can't be in the
  // table.
  if (!g_table || piece.empty() || piece.size() > 255) return std::nullopt;
  const uint8_t* data;
  uint16_t length;
  if (!g_table->Lookup(piece.data(), uint32_t(piece.size()), &data, &length)) return std::nullopt;
  uint64_t index = 0;
  for (uint16_t i = 0; i < length && data[i] >= '0' && data[i] <= '9'; ++i) {
    index = index * 10 + uint64_t(data[i] - '0');
    // Checked after each digit, so the 64-bit value can't overflow and the cast below loses
    // nothing.
    if (index >= UINT32_MAX) return std::nullopt;
  }
  return ReadSynonymGroup(uint32_t(index));
}
