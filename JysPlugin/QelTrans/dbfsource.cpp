// The DBF data source: table header and descriptors, record reads, field
// decoding, and the memo file chosen by the table's version.
#include "JysPlugin/QelTrans/dbfsource.h"

#include <cstring>

#include "JysPlugin/QelTrans/qeltranslog.h"

namespace {

// Opens a DBF table, reads one record at a time into a buffer and decodes its bytes into typed
// fields. DbfDataSource selects the driver; DbfDriver opens a DbfFile, builds the record's field
// definitions from its descriptors and loads the fields after each read. Decoding works on the
// buffer filled last, so ReadRecord has to come before LoadField. The record handed out belongs to
// the driver, and the next read overwrites it.
const char* const ERROR_OPEN = "打开文件时出错，可能其他程序正在使用该文件";
const char* const ERROR_HEADER = "读文件头出错!";
const char* const ERROR_FIELD = "读字段内容时出错";
const char* const ERROR_NO_STREAM = "文件指针为空";
const char* const ERROR_SEEK = "文件指针偏移时出错";

// Bytes of a descriptor block: 32 per field, then 0x0D and (version 0x30) a
// 263-byte back link.
constexpr uint32_t HEADER_SIZE = 32;
constexpr uint32_t VFP_TRAILER = 1 + 263;

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not shift
// into an int's sign bit. FF FF FF FF gives -1.
int32_t Little32(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }

// Where the last path component starts ("\" and "/" both separate).
size_t LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? 0 : slash + 1;
}

// The width that lays out the fields of a table without stored offsets.
uint32_t LayoutWidth(const DbfFieldDescriptor& d) {
  // For these letters byte 17 holds decimals, so the width is byte 16 alone: an N of 8 with 2
  // decimals takes 8 bytes, not 520. For others it is the high byte: 44 and 1 make 300. strchr
  // also finds the terminating zero, hence the extra test for type 0.
  return strchr("BFINY", d.Type()) && d.Type() != 0 ? d.ByteWidth() : d.WordWidth();
}

}  // namespace

std::string DbfFieldDescriptor::Name() const {
  const char* name = reinterpret_cast<const char*>(bytes.data());
  // A name that fills all 11 bytes has no terminator, so the length must be bounded.
  return std::string(name, strnlen(name, 11));
}

bool DbfFile::Fail(const char* text) {
  m_lastError = text;
  return false;
}

std::string DbfFile::MemoPath(const std::string& tablePath, int kind) {
  const char* extension = kind == 4 ? ".FPT" : kind == 12 ? ".DCT" : kind == 16 ? ".SMT" : ".DBT";
  const size_t dot = tablePath.rfind('.');
  // A dot before the last component belongs to a folder: "x.y/plain" becomes "x.y/plain.DBT".
  if (dot == std::string::npos || dot < LastComponent(tablePath)) return tablePath + extension;
  return tablePath.substr(0, dot) + extension;
}

bool DbfFile::Open(const char* path, int mode) {
  if (!path) return false;
  m_path = path;
  m_openMode = mode | 1;
  // Without this a second open would leak the old stream and append its descriptors to the old
  // ones.
  if (m_open || m_stream) Close();
  m_stream = fopen(path, DbfOpenModeText(m_openMode));
  if (!m_stream) return Fail(ERROR_OPEN);
  // The lambda gives all header failures one exit, so the cleanup below runs for each of them.
  const bool ok = [&] {
    uint8_t header[HEADER_SIZE];
    if (fread(header, 1, HEADER_SIZE, m_stream) != HEADER_SIZE) return Fail(ERROR_HEADER);
    m_header.version = header[0];
    m_header.recordCount = uint32_t(Little32(header + 4));
    m_header.headerLength = uint16_t(header[8] | header[9] << 8);
    m_header.recordLength = uint16_t(header[10] | header[11] << 8);
    m_header.tableFlags = header[28];
    const bool vfp = m_header.version == VERSION_VFP;
    // A header too short for its own descriptor block is no table.
    if (m_header.headerLength < HEADER_SIZE + (vfp ? VFP_TRAILER : 1)) return Fail(ERROR_HEADER);
    if (vfp) {
      // The length check above keeps this unsigned subtraction from wrapping. A header of 392
      // bytes gives (392 - 296) / 32 = 3 fields.
      const uint32_t count = (m_header.headerLength - HEADER_SIZE - VFP_TRAILER) / 32;
      m_descriptors.resize(count);
      for (auto& d : m_descriptors) {
        if (fread(d.bytes.data(), 1, 32, m_stream) != 32) return Fail(ERROR_HEADER);
        d.offset = uint32_t(Little32(d.bytes.data() + 12));
      }
    } else {
      const uint32_t most = (m_header.headerLength - HEADER_SIZE - 1) / 32;
      // Byte 0 of a record is the deletion mark, so fields start at 1 and each adds its width:
      // after a first field of 300 bytes the next starts at 301.
      uint32_t offset = 1;
      for (uint32_t i = 0; i < most; ++i) {
        DbfFieldDescriptor d;
        const size_t got = fread(d.bytes.data(), 1, 32, m_stream);
        // Tested before the short read, because in a table without records the 0x0D may be the
        // last byte of the file.
        if (got >= 1 && d.bytes[0] == 0x0D) break;
        if (got != 32) return Fail(ERROR_FIELD);
        d.offset = offset;
        offset += LayoutWidth(d);
        m_descriptors.push_back(d);
      }
    }
    // Every field must lie inside the record.
    for (const auto& d : m_descriptors) {
      // The sum is made in 64 bits: offset 0xFFFFFFFF plus width 2 would wrap to 1 in 32 bits and
      // pass.
      if (uint64_t(d.offset) + LayoutWidth(d) > m_header.recordLength) return Fail(ERROR_HEADER);
    }
    return true;
  }();
  if (!ok) {
    // Puts the object back to its closed state; only the path and the error text remain for the
    // caller to read.
    fclose(m_stream);
    m_stream = nullptr;
    m_header = DbfHeader();
    m_descriptors.clear();
    return false;
  }
  // -1 means the position is unknown, which makes the first record read seek.
  m_streamAt = -1;
  int kind = 0;
  if (m_header.version == VERSION_DBT) {
    kind = 1;
  } else if (m_header.version == VERSION_FPT) {
    kind = 4;
  } else if (m_header.version == VERSION_VFP && (m_header.tableFlags & 0x02)) {
    const size_t dot = m_path.rfind('.');
    // The comparison is exact in case: "GROUP.DBC" leads to a .DCT file, "group.dbc" to a .FPT
    // file.
    const bool dbc = dot != std::string::npos && dot >= LastComponent(m_path) && m_path.compare(dot, std::string::npos, ".DBC") == 0;
    kind = dbc ? 12 : 4;
  }
  if (kind != 0) {
    if (kind == 1) {
      m_memo = std::make_unique<DbtMemoFile>();
    } else {
      m_memo = std::make_unique<FptMemoFile>();
    }
    m_memo->Open(MemoPath(m_path, kind).c_str(), mode);
  }
  m_record.assign(m_header.recordLength, 0);
  m_open = true;
  return true;
}

void DbfFile::CloseMemo() { m_memo.reset(); }

void DbfFile::Close() {
  if (m_stream) fclose(m_stream);
  m_stream = nullptr;
  m_streamAt = -1;
  m_header = DbfHeader();
  CloseMemo();
  m_open = false;
  m_descriptors.clear();
  m_record.clear();
}

// A bad index, a null buffer and a short read answer false without touching LastError; a missing
// stream and seek or read errors set it.
bool DbfFile::ReadRecordBuffer(int64_t index, uint8_t* buffer) {
  if (!m_stream) return Fail(ERROR_NO_STREAM);
  if (index < 0 || index >= int64_t(m_header.recordCount) || !buffer) return false;
  // Computed in 64 bits, since a 32-bit count times a 16-bit length can exceed 32 bits.
  const int64_t at = int64_t(m_header.headerLength) + index * int64_t(m_header.recordLength);
  // Reading on from the last record needs no seek (which would drop the stream's buffer).
  if (at != m_streamAt) {
    // Cleared before the seek, so after a failed one the next read seeks again instead of relying
    // on the old position.
    m_streamAt = -1;
    if (fseeko(m_stream, off_t(at), SEEK_SET) != 0 || ferror(m_stream)) {
      clearerr(m_stream);
      return Fail(ERROR_SEEK);
    }
  }
  const size_t got = fread(buffer, 1, m_header.recordLength, m_stream);
  if (ferror(m_stream)) {
    clearerr(m_stream);
    m_streamAt = -1;
    return Fail(ERROR_FIELD);
  }
  // The header may promise more records than the file holds. Clearing the end-of-file mark and the
  // position lets earlier records still be read afterwards.
  if (got != m_header.recordLength) {
    clearerr(m_stream);
    m_streamAt = -1;
    return false;
  }
  m_streamAt = at + m_header.recordLength;
  return true;
}

bool DbfFile::IsMemoType(int type) { return type == 'G' || type == 'M' || type == 'P' || type == 'W'; }

void DbfFile::Slice(uint32_t offset, uint8_t* out, size_t count) const {
  if (count == 0) return;
  memset(out, 0, count);
  // Also keeps the subtraction below from wrapping.
  if (offset >= m_record.size()) return;
  memcpy(out, m_record.data() + offset, std::min(count, m_record.size() - offset));
}

// Writes only to the targets that are not null and match the type, so the caller chooses what is
// decoded. The answer is the descriptor's width, even when nothing was stored.
int DbfFile::DecodeField(const DbfFieldDescriptor& d, const Target& target) const {
  const int byteWidth = d.ByteWidth();
  const int wordWidth = d.WordWidth();
  // Text types read the record in place (Open keeps every field inside it);
  // fixed-size reads go through a zero-padded copy.
  const uint8_t* field = m_record.data() + std::min<size_t>(d.offset, m_record.size());
  const size_t inRecord = m_record.size() - size_t(field - m_record.data());
  uint8_t fixed[16];
  Slice(d.offset, fixed, sizeof fixed);
  const size_t width = std::min<size_t>(LayoutWidth(d), sizeof fixed);
  // Bytes past the field's width belong to its neighbour. Without this a D field of width 4 would
  // take its month and day from the next field.
  memset(fixed + width, 0, sizeof fixed - width);
  const uint8_t* bytes = fixed;
  const char* chars = reinterpret_cast<const char*>(fixed);
  auto setText = [&](size_t count) {
    if (!target.text) return;
    const char* text = reinterpret_cast<const char*>(field);
    target.text->assign(text, strnlen(text, std::min(count, inRecord)));
  };
  auto blockText = [&](int width, bool asciiOnly) {
    if (width == 4) {
      // A binary block number is turned into digits, so LoadField parses one form for both widths.
      if (target.text) *target.text = std::to_string(Little32(bytes));
    } else if (width == 10) {
      // The binary form (a small first byte, then a zero) stays unread.
      if (asciiOnly && bytes[0] <= 8 && bytes[1] == 0) return;
      setText(10);
    }
  };
  switch (d.Type()) {
    case 'C':
      setText(size_t(wordWidth));
      if (target.text && d.bytes[18] != 4) {
        while (!target.text->empty() && target.text->back() == ' ') target.text->pop_back();
      }
      return wordWidth;
    case 'D':
      if (target.time) {
        target.time->Set(int16_t(DsoParseNumber(chars, 4)), uint16_t(DsoParseNumber(chars + 4, 2)),
                         uint16_t(DsoParseNumber(chars + 6, 2)), 0, 0, 0, 0);
      }
      return wordWidth;
    case 'T': {
      if (!target.time) return wordWidth;
      const int32_t day = Little32(bytes);
      // 1721426 is the day number of 0001-01-01, which SetFromDayNumber counts as day 0; earlier
      // days cannot be shown and clear the time.
      if (day < 1721426) {
        target.time->Clear(2);
        return wordWidth;
      }
      const int32_t milli = Little32(bytes + 4);
      // One millisecond is added before the division, so 9999 ms gives 10 seconds instead of 9.
      // Widening first keeps the largest int32_t from overflowing.
      const int64_t s = (int64_t(milli) + 1) / 1000;
      const int64_t hour = s / 3600;
      const int64_t minute = (s - 3600 * hour) / 60;
      const int64_t second = s - 3600 * hour - 60 * minute;
      target.time->SetFromDayNumber(int64_t(day) - 1721426, uint16_t(hour), uint16_t(minute), uint16_t(second));
      return wordWidth;
    }
    case 'B':
      if (byteWidth == 8 && target.number) memcpy(target.number, bytes, 8);
      return byteWidth;
    case 'I':
      if (target.integer) {
        // The bytes beyond a short width stay zero, so a two-byte FF FF reads as 65535, not -1.
        uint8_t word[4] = {};
        memcpy(word, bytes, size_t(std::min(byteWidth, 4)));
        *target.integer = Little32(word);
      }
      return byteWidth;
    case 'Y':
      if (target.integer) {
        uint64_t value = 0;
        // Runs from the highest byte down, unsigned until the last cast: 0C FE followed by six FF
        // gives -500.
        for (int i = std::min(byteWidth, 8) - 1; i >= 0; --i) value = value << 8 | bytes[size_t(i)];
        *target.integer = int64_t(value);
      }
      return byteWidth;
    case 'L':
      setText(1);
      return wordWidth;
    case 'U':
      if (target.wide) {
        std::vector<uint8_t> units(size_t(wordWidth) * 2);
        Slice(d.offset, units.data(), units.size());
        target.wide->clear();
        for (int i = 0; i < wordWidth; ++i) {
          const char16_t unit = char16_t(units[size_t(2 * i)] | units[size_t(2 * i + 1)] << 8);
          if (unit == 0) break;
          target.wide->push_back(unit);
        }
      }
      return wordWidth;
    case 'G':
    case 'P':
      blockText(byteWidth, false);
      return byteWidth;
    case 'M':
    case 'W':
      // For a binary reference the text stays empty, which LoadField reads as block 0, no memo.
      blockText(byteWidth, true);
      return byteWidth;
    default:
      // N and F fields land here as well and keep their blanks: "   12.50" stays as it is.
      setText(size_t(byteWidth));
      return byteWidth;
  }
}

// Without a memo file the outputs stay as the caller set them.
void DbfFile::ReadMemo(uint64_t block, uint32_t& length, std::unique_ptr<uint8_t[]>& data) {
  if (m_memo) m_memo->ReadBlock(block, length, data);
}

// A plain field is decoded straight into its own storage, then FormatText brings its text up to
// date. A memo takes two steps: the decoder yields the block number as text, and the block's data
// then becomes the value.
int DbfFile::LoadField(uint16_t i, DbfField& field) {
  if (!m_open || i >= m_descriptors.size()) return 0;
  const bool memo = field.IsMemo();
  std::string blockText;
  Target target;
  if (memo) {
    target.text = &blockText;
  } else {
    target.text = field.m_hasText ? &field.m_text : nullptr;
    target.number = &field.m_double;
    target.integer = &field.m_integer;
    target.time = &field.m_time;
    target.wide = field.m_hasWide ? &field.m_wide : nullptr;
  }
  const int width = DecodeField(m_descriptors[i], target);
  if (!memo) {
    field.FormatText();
    return width;
  }
  // The block number: leading blanks, then at most ten digits.
  uint64_t block = 0;
  size_t at = 0;
  while (at < blockText.size() && blockText[at] == ' ') ++at;
  // Ten digits reach 9999999999, more than 32 bits hold, hence the 64-bit block number. "
  // 7" gives 7.
  for (int digits = 0; at < blockText.size() && digits < 10 && blockText[at] >= '0' && blockText[at] <= '9'; ++at, ++digits) {
    block = block * 10 + uint64_t(blockText[at] - '0');
  }
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> data;
  if (block != 0) ReadMemo(block, length, data);
  // Called for block 0 too, with no data and length 0, so that the memo of the record before does
  // not remain. W lengths count 16-bit units: 4 bytes are 2.
  field.SetMemo(data.get(), field.GetType() == 'W' ? length / 2 : length);
  return width;
}

// ---- DbfDriver ----

bool DbfDriver::Open(const char* path) {
  if (!path || !*path) return false;
  m_tablePath = path;
  m_file.Close();
  if (!m_file.Open(path, 4)) return false;
  m_fieldCount = m_file.FieldCount();
  if (m_fieldCount == 0) return false;
  m_recordCount = m_file.RecordCount();
  std::vector<FieldDef> definitions;
  FillFieldDefs(definitions);
  SetTableName(m_tablePath);
  // Done once per open; the reads that follow only refill these fields.
  m_record.Define(m_tableName.c_str(), definitions.data(), m_fieldCount);
  return true;
}

void DbfDriver::FillFieldDefs(std::vector<FieldDef>& definitions) const {
  definitions.assign(m_file.FieldCount(), FieldDef());
  for (uint16_t i = 0; i < m_file.FieldCount(); ++i) {
    const DbfFieldDescriptor& d = const_cast<DbfFile&>(m_file).Descriptor(i);
    FieldDef& def = definitions[i];
    def.SetName(d.Name());
    def.SetType(uint8_t(d.Type()));
    def.SetWidth(d.WordWidth());
    def.SetDecimals(d.bytes[17]);
    if (DbfFile::IsMemoType(uint8_t(d.Type()))) def.SetMemoFlag();
  }
}

void DbfDriver::SetTableName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  // Cuts at the first dot, so "a.b.dbf" is table "a", while MemoPath cuts at the last. Without a
  // dot the whole name stays.
  m_tableName = last.substr(0, last.find('.'));
}

DbfRecord* DbfDriver::ReadRecord(uint32_t number) {
  // Widened to signed before subtracting, so number 0 becomes -1 and is refused instead of
  // wrapping to a huge index.
  if (!m_file.ReadRecord(int64_t(number) - 1)) return nullptr;
  for (uint16_t i = 0; i < m_fieldCount; ++i) {
    if (DbfField* field = m_record.Field(i)) m_file.LoadField(i, *field);
  }
  return &m_record;
}

// ---- DbfDataSource ----

bool DbfDataSource::SetDriverType(int32_t type) {
  QelTransLog().Write("\n%d", DRIVER_DBF);
  if ((type & SupportedDriverTypes()) == 0) {
    QelTransLog().Write("\ninterface does not support this driver type!\n");
    return false;
  }
  // Reached for each type that shares the bit 256: 0x300 is accepted but creates no driver, and
  // Driver() then answers null. Setting 256 again replaces the driver, which closes its table and
  // ends the life of its record.
  m_type = type;
  if (type == DRIVER_DBF) m_driver = std::make_unique<DbfDriver>();
  return true;
}

// The arguments are not used; the answer only tells whether SetDriverType has made a driver, so
// that call comes first.
bool DbfDataSource::InitDSO(const char*, const char*, const char*, const char*) {
  QelTransLog().Write("enter InitDSO\n");
  return Driver() != nullptr;
}

bool DbfDataSource::OpenTable(const char* path, int) {
  DbfDriver* driver = Driver();
  return driver && driver->Open(path);
}

bool DbfDataSource::CloseTable() {
  DbfDriver* driver = Driver();
  if (!driver) return false;
  driver->Close();
  return true;
}

// This is the header's count, which may be larger than the number of records the file can deliver.
uint32_t DbfDataSource::GetRecordCount(const char*) const {
  DbfDriver* driver = Driver();
  return driver ? driver->File().RecordCount() : 0;
}

DbfRecord* DbfDataSource::GetRecord(uint32_t number, int) {
  DbfDriver* driver = Driver();
  return driver ? driver->ReadRecord(number) : nullptr;
}
