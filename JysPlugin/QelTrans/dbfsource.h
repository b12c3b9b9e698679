// QelTrans's read-only DBF data source: dBase, FoxPro and Visual FoxPro
// tables with their DBT, FPT or DCT memo files, one record at a time.
//
// Header (32 bytes, little-endian): 0 version (0x30 Visual FoxPro, 0x83
// dBase with DBT, 0xF5 FoxPro with FPT), 4 record count (4), 8 header
// length (2), 10 record length (2, with the deletion mark), 28 table flags
// (0x02: memo file, read for 0x30 only).
// Field descriptors (32 bytes each) follow: 0 name (11, zero-padded),
// 11 type letter, 12 field offset (4, stored by version 0x30 only), 16 width,
// 17 decimals (the width's high byte for wide types), 18 flags (4: keep
// trailing blanks). Version 0x30 has (header length - 296) / 32 of them
// (a 0x0D and a 263-byte back link follow); others end at a 0x0D byte.
// Record i starts at header length + i x record length.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "JysPlugin/QelTrans/dbfmemo.h"
#include "JysPlugin/QelTrans/dbfrecord.h"

struct DbfHeader {
  uint8_t version = 0;
  uint32_t recordCount = 0;
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;
  uint8_t tableFlags = 0;
};

struct DbfFieldDescriptor {
  std::array<uint8_t, 32> bytes{};
  uint32_t offset = 0;  // the field's first byte in the record

  char Type() const { return char(bytes[11]); }
  uint8_t ByteWidth() const { return bytes[16]; }
  uint16_t WordWidth() const { return uint16_t(bytes[16] | bytes[17] << 8); }
  std::string Name() const;
};

class DbfFile {
 public:
  static constexpr uint8_t VERSION_VFP = 0x30;
  static constexpr uint8_t VERSION_DBT = 0x83;
  static constexpr uint8_t VERSION_FPT = 0xF5;

  DbfFile() = default;
  DbfFile(const DbfFile&) = delete;
  DbfFile& operator=(const DbfFile&) = delete;
  ~DbfFile() { Close(); }

  // Opens the table and its memo file (a missing memo file leaves memos
  // empty). False with LastError() on a failure.
  bool Open(const char* path, int mode);
  void Close();
  void CloseMemo();
  uint32_t RecordCount() const { return m_header.recordCount; }
  uint16_t FieldCount() const { return uint16_t(m_descriptors.size()); }
  const DbfFieldDescriptor& Descriptor(uint16_t i) const { return m_descriptors[i]; }
  const DbfHeader& Header() const { return m_header; }
  // Reads record `index` (from 0) into `buffer` (record length bytes).
  bool ReadRecordBuffer(int64_t index, uint8_t* buffer);
  bool ReadRecord(int64_t index) { return ReadRecordBuffer(index, m_record.data()); }
  // The deletion mark ('*') of the record read last.
  bool RecordDeleted() const { return !m_record.empty() && m_record[0] == '*'; }
  // Decodes field `i` of the last record read into `field`; answers the
  // width the decoder read, 0 when closed or `i` is out of range.
  int LoadField(uint16_t i, DbfField& field);
  void ReadMemo(uint64_t block, uint32_t& length, std::unique_ptr<uint8_t[]>& data);
  static bool IsMemoType(int type);
  DbtMemoFile* MemoFile() const { return m_memo.get(); }
  const std::string& LastError() const { return m_lastError; }
  const std::string& Path() const { return m_path; }
  // The memo file's path for a table path and memo kind (1, 4, 12 or 16).
  static std::string MemoPath(const std::string& tablePath, int kind);

 private:
  struct Target {
    std::string* text = nullptr;
    double* number = nullptr;
    int64_t* integer = nullptr;
    DsoTime* time = nullptr;
    std::u16string* wide = nullptr;
  };
  int DecodeField(const DbfFieldDescriptor& descriptor, const Target& target) const;
  // `count` bytes of the record from `offset`, zeros past its end.
  void Slice(uint32_t offset, uint8_t* out, size_t count) const;
  bool Fail(const char* text);

  DbfHeader m_header;
  std::vector<DbfFieldDescriptor> m_descriptors;
  bool m_open = false;
  int m_openMode = 5;
  FILE* m_stream = nullptr;
  int64_t m_streamAt = -1;  // where the stream stands after the last record read, or -1
  std::unique_ptr<DbtMemoFile> m_memo;
  std::vector<uint8_t> m_record;
  std::string m_path;
  std::string m_lastError;
};

class DbfDriver {
 public:
  bool Open(const char* path);
  void Close() { m_file.Close(); }
  // Record `number` (from 1), or null when it cannot be read.
  DbfRecord* ReadRecord(uint32_t number);
  void SetTableName(const std::string& path);
  void FillFieldDefs(std::vector<FieldDef>& definitions) const;
  uint32_t RecordCount() const { return m_recordCount; }
  uint16_t FieldCount() const { return m_fieldCount; }
  const std::string& TableName() const { return m_tableName; }
  DbfRecord& Record() { return m_record; }
  DbfFile& File() { return m_file; }

 private:
  std::string m_tablePath;
  uint16_t m_fieldCount = 0;
  uint32_t m_recordCount = 0;
  DbfRecord m_record;
  std::string m_tableName;
  DbfFile m_file;
};

class DbfDataSource {
 public:
  static constexpr int32_t DRIVER_DBF = 256;

  bool SetDriverType(int32_t type);
  static int32_t SupportedDriverTypes() { return DRIVER_DBF; }
  bool InitDSO(const char*, const char*, const char*, const char*);
  bool OpenTable(const char* path, int mode);
  bool CloseTable();
  uint32_t GetRecordCount(const char* = nullptr) const;
  DbfRecord* GetRecord(uint32_t number, int mode);
  // The driver while the driver type is the DBF one; null otherwise.
  DbfDriver* Driver() const { return m_type == DRIVER_DBF ? m_driver.get() : nullptr; }

 private:
  int32_t m_type = 0;
  std::unique_ptr<DbfDriver> m_driver;
};
