// The DBF record and field classes: type rules of values, their text forms,
// and the record's lookups by index, name and key.
#include "JysPlugin/QelTrans/dbfrecord.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/textconv.h"

// A field's type letter decides where its value lives (number, time, text, wide text or binary
// data) and how that value becomes text. DbfRecord::Define creates the fields and sets up their
// storage; after that SetFromRaw fills plain fields, SetMemo fills memo fields, and GetRawStorage
// hands the value back in the form those two accept, which is how CopyFrom moves values between
// fields. The pointers handed out lead into the field itself, so they hold only until its next
// change. Record lookups walk the columns in order up to m_fieldCount, which must never exceed the
// size of m_fields.
std::string DbfFixedText(double x, int decimals) {
  if (!std::isfinite(x)) return std::isnan(x) ? "nan" : (x < 0 ? "-inf" : "inf");
  if (decimals < 0) decimals = 0;
  char sci[40];
  snprintf(sci, sizeof sci, "%.16e", std::fabs(x));  // d.dddddddddddddddde+XX
  std::string digits;
  for (const char* p = sci; *p && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits += *p;
  }
  int exponent = atoi(strchr(sci, 'e') + 1);
  // digits[i] has the place value 10^(exponent - i); keep those down to 10^-decimals.
  const long keep = long(exponent) + 1 + decimals;
  // 0.001 with 1 decimal has exponent -3, so keep is -3 + 1 + 1 = -1: even the first digit lies
  // below the rounding place and the result is "0.0".
  if (keep < 0) {
    digits.clear();
  } else if (keep < long(digits.size())) {
    // The first dropped digit alone decides. 2.5 with 0 decimals keeps 1 digit, sees the 5 and
    // gives "3"; 0.75 with 0 decimals keeps no digit, yet its 7 still rounds up to "1".
    const bool up = digits[size_t(keep)] >= '5';
    digits.resize(size_t(keep));
    if (up) {
      long i = keep - 1;
      for (; i >= 0 && digits[size_t(i)] == '9'; --i) digits[size_t(i)] = '0';
      if (i >= 0) {
        ++digits[size_t(i)];
      } else {
        // All kept digits were nines, or none was kept, so a new leading 1 moves the exponent up:
        // 9.96 with 1 decimal keeps "99", which turns to "00", then "100", and prints as "10.0".
        digits.insert(0, 1, '1');
        ++exponent;
      }
    }
  }
  // Lay the digits out on a fixed grid: integer places exponent..0, then the decimals.
  const long integerPlaces = exponent >= 0 ? exponent + 1 : 0;
  std::string whole;
  std::string fraction;
  // Starting no lower than place 0 gives values below 1 their leading zero, and places outside the
  // digits are filled with '0'.
  for (long place = (integerPlaces > 0 ? integerPlaces - 1 : 0); place >= -decimals; --place) {
    const long index = exponent - place;
    const char digit = index >= 0 && index < long(digits.size()) ? digits[size_t(index)] : '0';
    (place >= 0 ? whole : fraction) += digit;
  }
  std::string text = x < 0 ? "-" : "";
  text += whole.empty() ? "0" : whole;
  if (decimals > 0) text += "." + fraction;
  return text;
}

std::string DbfCurrencyText(int64_t tenThousandths) {
  // Negating as unsigned also works for the smallest int64_t, whose positive counterpart does not
  // fit. The sign is printed apart because -5 has the whole part 0: "-0.0005".
  const uint64_t magnitude = tenThousandths < 0 ? 0 - uint64_t(tenThousandths) : uint64_t(tenThousandths);
  char text[32];
  snprintf(text, sizeof text, "%s%llu.%04llu", tenThousandths < 0 ? "-" : "",
           (unsigned long long)(magnitude / 10000), (unsigned long long)(magnitude % 10000));
  return text;
}

void FieldDef::Assign(const FieldDef& other) {
  m_type = other.m_type;
  m_number = other.m_number;
  m_width = other.m_width;
  m_reserved = other.m_reserved;
  m_decimals = other.m_decimals;
  m_key = other.m_key;
  m_memo = other.m_memo;
  m_name = other.m_name;
  m_alias = other.m_alias;
}

void FieldValue::SetTime(const DsoTime& time, int mode) {
  m_time.Assign(time);
  if (m_time.IsEmpty(mode)) m_empty = 1;
  m_assigned = 1;
}

uint32_t FieldValue::UpdateLength() {
  if (m_hasWide) m_length = uint32_t(m_wide.size());
  if (m_hasText) m_length = uint32_t(m_text.size());
  // SetMemo keeps one extra zero behind binary data, which does not count as length.
  if (m_hasBinary) m_length = uint32_t(m_binary.size() ? m_binary.size() - 1 : 0);
  return m_length;
}

// ---- DbfField: the type rules ----

namespace {

// strchr also finds the terminating zero, so type 0 has to be ruled out first or an undefined type
// would belong to every group.
bool TypeIn(int type, const char* letters) { return type > 0 && type < 256 && strchr(letters, type) != nullptr; }

}  // namespace

int DbfField::TimeTextMode() const {
  switch (GetType()) {
    case 'D': return 0;
    case 'T': return 2;
    default: return -1;
  }
}

bool DbfField::IsTextLike() const { return TypeIn(GetType(), "CFLMNUW"); }
bool DbfField::IsUnicode() const { return TypeIn(GetType(), "UW"); }
bool DbfField::IsIntegerLike() const { return TypeIn(GetType(), "ILY"); }
bool DbfField::IsFloating() const { return TypeIn(GetType(), "BF"); }
bool DbfField::IsDateTime() const { return TypeIn(GetType(), "DT"); }

void DbfField::FormatTime(int, std::string& out) const {
  if (GetType() == 'D' || GetType() == 'T') {
    m_time.Format(GetType() == 'D' ? 0 : 2, out);
  } else {
    out = "0";
  }
}

void DbfField::ResetWideBuffer(int) {
  m_wideBuffer.fill(0);
  m_length = 0;
}

void DbfField::FreeStorage() {
  m_wide.clear(), m_hasWide = false;
  m_text.clear(), m_hasText = false;
  m_binary.clear(), m_hasBinary = false;
  m_wideBuffer.fill(0);
  m_double = 0;
  m_length = 0;
}

const void* DbfField::GetReadPointer() {
  if (m_empty) return nullptr;
  if (IsMemo()) return GetMemoPointer();
  return GetRawStorage();
}

// A null raw leaves the old value in place. Otherwise the field is cleared before raw is read, so
// raw must not point into this field's own storage.
void DbfField::SetFromRaw(const void* raw) {
  if (!raw) return;
  Clear();
  if (IsMemo()) return;
  m_empty = 0;
  ResetWideBuffer(0);
  m_assigned = 1;
  const int width = GetWidth() > 0 ? GetWidth() : 0;
  switch (GetType()) {
    case 'B':
      memcpy(&m_double, raw, sizeof m_double);
      m_text = DbfFixedText(m_double, GetDecimals()), m_hasText = true;
      break;
    case 'C': {
      const char* text = static_cast<const char*>(raw);
      // Stops at the width or the first zero, so a text that fills its column needs no terminator.
      m_text.assign(text, strnlen(text, size_t(width))), m_hasText = true;
      m_length = uint32_t(m_text.size());
      break;
    }
    case 'D':
    case 'T':
      m_time.FromRecord(static_cast<const uint8_t*>(raw));
      m_time.Format(TimeTextMode(), m_text), m_hasText = true;
      break;
    case 'F':
    case 'N':
      // Parsing and formatting again brings the text to the field's decimals: "12.5" with 2
      // decimals becomes "12.50".
      m_double = strtod(static_cast<const char*>(raw), nullptr);
      m_text = DbfFixedText(m_double, GetDecimals()), m_hasText = true;
      m_length = uint32_t(m_text.size());
      break;
    case 'I': {
      int32_t value;
      // Only 4 bytes are read, then widened to 64 bits with the sign kept.
      memcpy(&value, raw, sizeof value);
      m_integer = value;
      m_text = std::to_string(value), m_hasText = true;
      break;
    }
    case 'L': {
      const char* text = static_cast<const char*>(raw);
      m_integer = text[0] == 'F' ? 0 : 1;
      m_text.assign(text, text[0] ? 1 : 0), m_hasText = true;
      m_length = 1;
      break;
    }
    case 'U': {
      const char16_t* text = static_cast<const char16_t*>(raw);
      size_t length = 0;
      while (length < size_t(width) && text[length]) ++length;
      m_wide.assign(text, length), m_hasWide = true;
      break;
    }
    case 'Y':
      memcpy(&m_integer, raw, sizeof m_integer);
      m_text = DbfCurrencyText(m_integer), m_hasText = true;
      break;
    default:
      break;
  }
}

const void* DbfField::GetMemoPointer() {
  if (!IsMemo()) return nullptr;
  switch (GetType()) {
    case 'G':
    case 'P': return GetBinary();
    case 'M': return GetText();
    case 'W': return GetWideText();
    default: return nullptr;
  }
}

void DbfField::SetMemo(const void* data, uint32_t length) {
  m_empty = 0;
  if (length == 0 || !data) {
    ClearMemo();
    return;
  }
  if (!IsMemo()) return;
  m_length = length;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  switch (GetType()) {
    case 'G':
    case 'P':
      m_binary.assign(bytes, bytes + length);
      m_binary.push_back(0);
      m_hasBinary = true;
      break;
    case 'M':
      m_text.assign(reinterpret_cast<const char*>(bytes), length), m_hasText = true;
      break;
    case 'W':
      m_wide.resize(length);
      // Each unit is built from two bytes, low byte first (41 00 gives 0x0041), so data must hold
      // 2 x length bytes.
      for (uint32_t i = 0; i < length; ++i) m_wide[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
      m_hasWide = true;
      break;
    default:
      break;
  }
}

void DbfField::ClearMemo() {
  switch (GetType()) {
    case 'G':
    case 'P': m_binary.clear(), m_hasBinary = false; break;
    case 'M': m_text.clear(), m_hasText = false; break;
    case 'W': m_wide.clear(), m_hasWide = false; break;
    default: break;
  }
  m_length = 0;
  m_empty = 1;
}

void DbfField::CopyFrom(FieldValue& other) {
  m_empty = other.IsEmpty();
  m_double = other.GetDouble();
  m_integer = other.GetInteger();
  m_time.Assign(other.GetTimeObject());
  m_length = other.GetLength();
  if (other.GetWideText()) {
    const char16_t* buffer = other.GetWideBuffer();
    std::copy(buffer, buffer + WIDE_BUFFER_UNITS, m_wideBuffer.begin());
  } else {
    m_wideBuffer.fill(0);
  }
  // The raw form follows the other field's type but is read by this field's type, so both
  // definitions must agree before the call; DbfRecord::CopyFrom sees to that.
  const void* raw = other.GetRawStorage();
  if (IsMemo()) {
    SetMemo(raw, other.UpdateLength());
  } else {
    SetFromRaw(raw);
  }
}

void DbfField::AllocateStorage() {
  switch (GetType()) {
    case 'B': case 'C': case 'D': case 'F': case 'I': case 'L': case 'N': case 'T': case 'Y':
      // Raising the flag is enough: GetText now answers "" where it answered null. Memo types wait
      // for SetMemo.
      m_hasText = true;
      break;
    case 'U':
      m_hasWide = true;
      break;
    default:
      break;
  }
}

const void* DbfField::GetRawStorage() {
  switch (GetType()) {
    case 'B': return &m_double;
    case 'C': case 'F': case 'L': case 'M': case 'N': return GetText();
    case 'D':
    case 'T':
      // Encoded anew on each call into one buffer per field, so a later call overwrites what an
      // earlier pointer shows.
      m_time.ToRecord(m_timeRecord);
      return m_timeRecord;
    case 'G': case 'P': return GetBinary();
    // SetFromRaw takes 4 bytes for I, which on a little-endian machine are the low half of
    // m_integer.
    case 'I': case 'Y': return &m_integer;
    case 'U': case 'W': return GetWideText();
    default: return nullptr;
  }
}

// Leaves m_assigned alone and, for plain fields, the storage flags, so their texts become "" and
// not null.
void DbfField::Clear() {
  m_empty = 1;
  m_length = 0;
  if (IsMemo()) {
    ClearMemo();
    return;
  }
  m_double = 0;
  m_integer = 0;
  m_time.Clear(2);
  m_wideBuffer.fill(0);
  if (TypeIn(GetType(), "BCDFILNTY")) m_text.clear();
  if (GetType() == 'U') m_wide.clear();
}

void DbfField::FormatText() {
  if (!m_hasText) return;
  switch (GetType()) {
    case 'B': m_text = DbfFixedText(m_double, GetDecimals()); break;
    case 'D':
    case 'T': m_time.Format(TimeTextMode(), m_text); break;
    case 'F':
    case 'N': m_double = strtod(m_text.c_str(), nullptr); break;
    case 'I': m_text = std::to_string(int32_t(m_integer)); break;
    case 'Y': m_text = DbfCurrencyText(m_integer); break;
    default: break;
  }
}

// ---- DataRecord ----

namespace {

// Folds only A to Z by hand, independent of the locale, and compares other bytes exactly. Both
// names must end together, so "ab" does not match "abc".
bool NamesMatch(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    const unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    const unsigned char lx = x >= 'A' && x <= 'Z' ? x + 32 : x;
    const unsigned char ly = y >= 'A' && y <= 'Z' ? y + 32 : y;
    if (lx != ly) return false;
  }
  return i == a.size() && b[i] == 0;
}

std::string WideName(const char16_t* name) { return name ? Utf16ToGbk(std::u16string_view(name)) : std::string(); }

}  // namespace

void DataRecord::Free() {
  m_changed = 0;
  m_userValue = 0;
  m_fieldCount = 0;
}

DbfField* DataRecord::FieldAt(int index) const {
  return index >= 0 && index < int(m_fieldCount) ? m_fields[size_t(index)].get() : nullptr;
}

DbfField* DataRecord::FieldByWideName(const char16_t* name) const {
  if (!name) return nullptr;
  return FieldByName(WideName(name).c_str());
}

// With duplicate names the first column wins.
DbfField* DataRecord::FieldByName(const char* name) const {
  if (!name) return nullptr;
  for (uint16_t i = 0; i < m_fieldCount; ++i) {
    if (NamesMatch(m_fields[i]->GetName(), name)) return m_fields[i].get();
  }
  return nullptr;
}

DbfField* DataRecord::Field(uint16_t index) const { return index < m_fieldCount ? m_fields[index].get() : nullptr; }

DbfField* DataRecord::GetKeyField() const {
  for (uint16_t i = 0; i < m_fieldCount; ++i) {
    if (m_fields[i]->IsKey()) return m_fields[i].get();
  }
  return nullptr;
}

DbfField* DataRecord::MemoFieldAt(uint16_t n) const {
  for (uint16_t i = 0; i < m_fieldCount; ++i) {
    // n is counted down only at memo fields, since && skips the decrement for others: n = 1 passes
    // the first memo field and gives the second.
    if (m_fields[i]->IsMemo() && n-- == 0) return m_fields[i].get();
  }
  return nullptr;
}

uint16_t DataRecord::MemoFieldCount() const {
  uint16_t count = 0;
  for (uint16_t i = 0; i < m_fieldCount; ++i) count += m_fields[i]->IsMemo() ? 1 : 0;
  return count;
}

bool DataRecord::SetKeyFieldAt(uint16_t index) {
  // Refuses once a key exists, so this call cannot add a second one.
  if (index >= m_fieldCount || HasKeyField()) return false;
  m_fields[index]->SetKeyFlag();
  return true;
}

bool DataRecord::SetKeyFieldByName(const char* name) {
  if (!name || !*name || HasKeyField()) return false;
  DbfField* last = nullptr;
  for (uint16_t i = 0; i < m_fieldCount; ++i) {
    if (NamesMatch(m_fields[i]->GetName(), name)) last = m_fields[i].get();
  }
  if (last) last->SetKeyFlag();
  return true;
}

bool DataRecord::SetKeyFieldByWideName(const char16_t* name) {
  if (!name || !*name || HasKeyField()) return false;
  DbfField* field = FieldByWideName(name);
  if (!field) return false;
  field->SetKeyFlag();
  return true;
}

bool DataRecord::SetKeyValue(const void* raw) {
  DbfField* key = GetKeyField();
  if (!key) return false;
  key->SetFromRaw(raw);
  return true;
}

uint16_t DataRecord::AssignedCount() const {
  uint16_t count = 0;
  for (uint16_t i = 0; i < m_fieldCount; ++i) count += m_fields[i]->IsAssigned() ? 1 : 0;
  return count;
}

void DataRecord::SetAllAssigned(uint8_t flag) {
  for (uint16_t i = 0; i < m_fieldCount; ++i) m_fields[i]->SetAssigned(flag);
}

void DataRecord::SetAssignedAt(uint8_t flag, uint16_t index) {
  if (DbfField* field = Field(index)) field->SetAssigned(flag);
}

void DataRecord::SetAssignedByName(uint8_t flag, const char* name) {
  if (DbfField* field = FieldByName(name)) field->SetAssigned(flag);
}

void DataRecord::SetAssignedByWideName(uint8_t flag, const char16_t* name) {
  if (DbfField* field = FieldByWideName(name)) field->SetAssigned(flag);
}

bool DataRecord::AnyAssigned() const { return AssignedCount() > 0; }

bool DataRecord::IsAssignedAt(uint16_t index) const {
  DbfField* field = Field(index);
  return field && field->IsAssigned();
}

bool DataRecord::IsAssignedByName(const char* name) const {
  DbfField* field = FieldByName(name);
  return field && field->IsAssigned();
}

bool DataRecord::IsAssignedByWideName(const char16_t* name) const {
  DbfField* field = FieldByWideName(name);
  return field && field->IsAssigned();
}

void DataRecord::ClearAll() {
  for (uint16_t i = 0; i < m_fieldCount; ++i) m_fields[i]->Clear();
}

bool DataRecord::AllEmpty() const {
  for (uint16_t i = 0; i < m_fieldCount; ++i) {
    if (!m_fields[i]->IsEmpty()) return false;
  }
  return true;
}

uint16_t DataRecord::FieldIndex(const char* name) const {
  if (!name) return 0;
  for (uint16_t i = 0; i < m_fieldCount; ++i) {
    if (NamesMatch(m_fields[i]->GetName(), name)) return i;
  }
  return 0;
}

// ---- DbfRecord ----

void DbfRecord::Free() {
  m_keySnapshot.reset();
  m_fields.clear();
  // The count has to drop together with the fields, because lookups index m_fields by it.
  m_fieldCount = 0;
  m_tableName.clear();
}

void DbfRecord::Define(const char* tableName, const FieldDef* definitions, uint16_t count) {
  if (!tableName) return;
  // Old fields go first even when the new definition is then found empty, which leaves the record
  // without fields; a null table name changes nothing.
  if (!m_fields.empty()) Free();
  m_tableName.clear();
  if (count == 0 || !definitions) return;
  m_fieldCount = count;
  m_tableName = tableName;
  m_fields.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    auto field = std::make_unique<DbfField>();
    field->FieldDef::CopyFrom(definitions[i]);
    // The definition must be copied first, since the storage depends on the type.
    field->AllocateStorage();
    m_fields.push_back(std::move(field));
  }
  m_changed = 0;
}

void DbfRecord::SnapshotKey() {
  DbfField* key = GetKeyField();
  if (!key) return;
  // The definition is copied once and the value on each call, so the snapshot keeps the key as it
  // was at the last call while the field moves on.
  if (!m_keySnapshot) {
    m_keySnapshot = std::make_unique<DbfField>();
    m_keySnapshot->FieldDef::CopyFrom(*key);
    m_keySnapshot->AllocateStorage();
  }
  // The cast picks the overload for values; a DbfField is also a FieldDef and would fit both.
  m_keySnapshot->CopyFrom(static_cast<FieldValue&>(*key));
}

void DbfRecord::CopyFrom(const DataRecord* other) {
  if (m_fields.empty() || !other) return;
  m_changed = other->IsChanged();
  m_userValue = other->GetUserValue();
  for (uint16_t i = 0; i < other->GetFieldCount(); ++i) {
    DbfField* theirs = other->Field(i);
    // Columns pair up by name, not position; those found on one side only are skipped, so this
    // record's own extra fields keep their values.
    DbfField* mine = FieldByName(theirs->GetName().c_str());
    if (!mine) continue;
    // Type, width and memo flag must be in place first, because they steer how Clear and the value
    // copy work.
    mine->FieldDef::CopyFrom(*theirs);
    mine->Clear();
    mine->CopyFrom(static_cast<FieldValue&>(*theirs));
  }
}
