// The record and field classes of QelTrans's DBF data source: a field is a
// definition (FieldDef) and a value (FieldValue) in one object; a record
// holds one DbfField per column with lookup by index and by name and an
// optional key field. Nothing here reads files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JysPlugin/QelTrans/dsotime.h"

// Fixed-point text of x with `decimals` digits after the point: rounded half
// away from zero on its 17-significant-digit decimal form, "-" first when x
// is negative, no point for 0 decimals.
std::string DbfFixedText(double x, int decimals);
// An integer count of ten-thousandths as text with exactly 4 decimals.
std::string DbfCurrencyText(int64_t tenThousandths);

class FieldDef {
 public:
  virtual ~FieldDef() = default;
  virtual void CopyFrom(const FieldDef& other) { Assign(other); }
  virtual void Assign(const FieldDef& other);
  virtual int TimeTextMode() const { return -1; }
  void SetKeyFlag() { m_key = 1; }
  void SetMemoFlag() { m_memo = 1; }
  void SetDecimals(uint8_t decimals) { m_decimals = decimals; }
  void SetReservedFlag(uint8_t flag) { m_reserved = flag; }
  void SetWidth(int width) { m_width = width; }
  void SetNumber(int number) { m_number = number; }
  void SetName(const std::string& name) { m_name = name; }
  void SetType(int type) { m_type = type; }
  void SetAlias(const std::string& alias) { m_alias = alias; }
  const std::string& GetAlias() const { return m_alias; }
  virtual bool IsTextLike() const { return false; }
  virtual bool IsUnicode() const { return false; }
  virtual bool IsIntegerLike() const { return false; }
  virtual bool IsFloating() const { return false; }
  virtual bool IsDateTime() const { return false; }
  bool IsMemo() const { return m_memo != 0; }
  bool IsKey() const { return m_key != 0; }
  uint8_t GetDecimals() const { return m_decimals; }
  uint8_t GetReservedFlag() const { return m_reserved; }
  int GetWidth() const { return m_width; }
  int GetNumber() const { return m_number; }
  const std::string& GetName() const { return m_name; }
  int GetType() const { return m_type; }

 private:
  int m_type = 0;
  std::string m_name;
  std::string m_alias;
  int m_number = 0;
  int m_width = 0;
  uint8_t m_reserved = 0;
  uint8_t m_decimals = 0;
  uint8_t m_key = 0;
  uint8_t m_memo = 0;
};

// A field's value. Texts, binary data and wide texts are "none" until the
// value's storage is allocated or a memo is stored (the Get* answer null).
class FieldValue {
 public:
  static constexpr size_t WIDE_BUFFER_UNITS = 1024;

  virtual ~FieldValue() = default;
  bool IsAssigned() const { return m_assigned != 0; }
  void SetAssigned(uint8_t flag) { m_assigned = flag; }
  void GetTime(DsoTime& out) const { out.Assign(m_time); }
  void SetTime(const DsoTime& time, int mode);
  void SetInteger(int64_t value) { m_integer = value, m_assigned = 1; }
  void SetDouble(double value) { m_double = value, m_assigned = 1; }
  char16_t* GetWideBuffer() { return m_wideBuffer.data(); }
  const char* GetText() const { return m_hasText ? m_text.c_str() : nullptr; }
  const uint8_t* GetBinary() const { return m_hasBinary ? m_binary.data() : nullptr; }
  const char16_t* GetWideText() const { return m_hasWide ? m_wide.c_str() : nullptr; }
  uint32_t UpdateLength();
  void SetLength(uint32_t length) { m_length = length; }
  uint32_t GetLength() const { return m_length; }
  double GetDouble() const { return m_double; }
  int64_t GetInteger() const { return m_integer; }
  DsoTime& GetTimeObject() { return m_time; }
  int GetType() const { return m_definition ? m_definition->GetType() : 0; }
  virtual void FormatTime(int, std::string&) const {}
  virtual void ResetWideBuffer(int) {}
  virtual void FreeStorage() {}
  virtual const void* GetReadPointer() { return nullptr; }
  virtual void SetFromRaw(const void*) {}
  virtual const void* GetMemoPointer() { return nullptr; }
  virtual void SetMemo(const void*, uint32_t) {}
  virtual void ClearMemo() {}
  virtual void CopyFrom(FieldValue&) {}
  virtual void AllocateStorage() {}
  virtual const void* GetRawStorage() { return nullptr; }
  bool IsEmpty() const { return m_empty != 0; }
  virtual void Clear() { m_empty = 1; }

 protected:
  uint8_t m_assigned = 0;
  uint8_t m_empty = 0;
  double m_double = 0;
  int64_t m_integer = 0;
  DsoTime m_time;
  std::array<char16_t, WIDE_BUFFER_UNITS> m_wideBuffer{};
  std::string m_text;
  bool m_hasText = false;
  std::vector<uint8_t> m_binary;
  bool m_hasBinary = false;
  std::u16string m_wide;
  bool m_hasWide = false;
  uint32_t m_length = 0;
  uint8_t m_timeRecord[16] = {};
  const FieldDef* m_definition = nullptr;

  friend class DbfFile;
};

class DataField : public FieldDef, public FieldValue {
 public:
  DataField() { m_definition = this; }
  DataField(const DataField&) = delete;
  DataField& operator=(const DataField&) = delete;
};

class DbfField : public DataField {
 public:
  int TimeTextMode() const override;
  bool IsTextLike() const override;
  bool IsUnicode() const override;
  bool IsIntegerLike() const override;
  bool IsFloating() const override;
  bool IsDateTime() const override;

  void FormatTime(int, std::string& out) const override;
  void ResetWideBuffer(int) override;
  void FreeStorage() override;
  const void* GetReadPointer() override;
  // Raw data by type: "B" a double; "C", "F", "L", "N" a zero-terminated
  // text; "D", "T" a 16-byte time record; "I" a 32-bit and "Y" a 64-bit
  // integer; "U" a zero-terminated UTF-16 text.
  void SetFromRaw(const void* raw) override;
  const void* GetMemoPointer() override;
  // `length` is in bytes, for "W" in UTF-16 units.
  void SetMemo(const void* data, uint32_t length) override;
  void ClearMemo() override;
  void CopyFrom(FieldValue& other) override;
  void AllocateStorage() override;
  const void* GetRawStorage() override;
  void Clear() override;
  using FieldDef::CopyFrom;
  using FieldDef::GetType;

  // The text form after decoding a record's bytes into the storage.
  void FormatText();
};

class DataRecord {
 public:
  virtual ~DataRecord() = default;
  int32_t GetUserValue() const { return m_userValue; }
  void SetUserValue(int32_t value) { m_userValue = value; }
  uint16_t GetFieldCount() const { return m_fieldCount; }
  uint8_t IsChanged() const { return m_changed; }
  void SetChanged(uint8_t flag) { m_changed = flag; }
  DbfField* GetKeySnapshot() const { return m_keySnapshot.get(); }
  virtual void Free();
  virtual void Define(const char*, const FieldDef*, uint16_t) {}
  DbfField* FieldAt(int index) const;
  DbfField* FieldByWideName(const char16_t* name) const;
  DbfField* FieldByName(const char* name) const;
  DbfField* Field(uint16_t index) const;
  DbfField* GetKeyField() const;
  DbfField* MemoFieldAt(uint16_t n) const;
  uint16_t MemoFieldCount() const;
  virtual void SnapshotKey() {}
  bool SetKeyFieldAt(uint16_t index);
  bool SetKeyFieldByName(const char* name);
  bool SetKeyFieldByWideName(const char16_t* name);
  bool HasKeyField() const { return GetKeyField() != nullptr; }
  bool SetKeyValue(const void* raw);
  virtual void CopyFrom(const DataRecord*) {}
  DataRecord& Assign(const DataRecord& other) {
    CopyFrom(&other);
    return *this;
  }
  uint16_t AssignedCount() const;
  void SetAllAssigned(uint8_t flag);
  void SetAssignedAt(uint8_t flag, uint16_t index);
  void SetAssignedByName(uint8_t flag, const char* name);
  void SetAssignedByWideName(uint8_t flag, const char16_t* name);
  bool AnyAssigned() const;
  bool IsAssignedAt(uint16_t index) const;
  bool IsAssignedByName(const char* name) const;
  bool IsAssignedByWideName(const char16_t* name) const;
  void ClearAll();
  bool AllEmpty() const;
  uint16_t FieldIndex(const char* name) const;
  const std::string& TableName() const { return m_tableName; }

 protected:
  uint8_t m_changed = 0;
  int32_t m_userValue = 0;
  uint16_t m_fieldCount = 0;
  std::vector<std::unique_ptr<DbfField>> m_fields;
  std::string m_tableName;
  std::unique_ptr<DbfField> m_keySnapshot;
};

class DbfRecord : public DataRecord {
 public:
  ~DbfRecord() override { Free(); }
  void Free() override;
  // Makes `count` fields copied from `definitions`, each with its storage.
  void Define(const char* tableName, const FieldDef* definitions, uint16_t count) override;
  void SnapshotKey() override;
  void CopyFrom(const DataRecord* other) override;
};
