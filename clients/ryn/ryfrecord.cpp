// Field definitions, records and the 1-based sets of fields and records.
#include "clients/ryn/ryfrecord.h"

#include "clients/ryn/commalist.h"
#include "clients/ryn/nocase.h"

CRYFFieldDef::CRYFFieldDef() = default;
CRYFFieldDef::~CRYFFieldDef() = default;

// The line is split before any member changes, so a failed parse leaves the former items and line
// in place.
bool CRYFFieldDef::Parse(const char* line) {
  CCommaList list;
  int count = list.Split(line);
  // A comma at the end adds no piece: "a,b,c," counts three and is refused, while
  // "name,desc,char,100," counts four.
  if (count < 4) return false;
  // A second parse replaces the items, so the items and Format always
  // describe the same line.
  m_items.clear();
  for (int i = 0; i < count; ++i) m_items.push_back(list.GetItem(i));
  // Only a line of exactly four pieces is padded, so an accepted definition has a slot for
  // RYF_DEFAULT.
  if (count == 4) m_items.emplace_back();
  m_definition = line != nullptr ? line : "";
  return true;
}

std::string CRYFFieldDef::GetItem(RYFFieldDefItem item) const {
  int index = (int)item;
  // A cast can put any int into the enum. After "a,b,c,d,e,f", index 5 gives "f" although the enum
  // names end at 4.
  if (index < 0 || (size_t)index >= m_items.size()) return std::string();
  return m_items[(size_t)index];
}

CRYFField::CRYFField() = default;
CRYFField::CRYFField(const std::string& name, const std::string& value) : Name(name), Value(value) {}
CRYFField::~CRYFField() = default;

CRYFRecord::CRYFRecord() = default;
CRYFRecord::~CRYFRecord() = default;

void CRYFRecord::SetField(const CRYFField& field) {
  // The caller gets no sign of a dropped duplicate; only an unchanged GetFieldCount shows it.
  if (!FieldExists(field.Name)) m_fields.push_back(field);
}

void CRYFRecord::SetField(const std::string& name, const std::string& value) { SetField(CRYFField(name, value)); }

// SetField keeps names unique apart from ASCII case, so the first match is the only one.
std::string CRYFRecord::GetFieldValue(const std::string& name) const {
  for (const CRYFField& field : m_fields)
    if (EqualNoCase(field.Name, name)) return field.Value;
  return std::string();
}

bool CRYFRecord::GetField(int index, CRYFField& out) const {
  if (index < 0 || (size_t)index >= m_fields.size()) return false;
  out = m_fields[(size_t)index];
  return true;
}

bool CRYFRecord::FieldExists(std::string name) const {
  for (const CRYFField& field : m_fields)
    if (EqualNoCase(field.Name, name)) return true;
  return false;
}

CRYFieldSet::CRYFieldSet() = default;
CRYFieldSet::~CRYFieldSet() = default;

CRYField CRYFieldSet::GetField(long n) const {
  // With two fields held, n = 1 and 2 read indexes 0 and 1; 0 and 3 give a default-built field.
  if (n < 1 || (size_t)n > m_fields.size()) return CRYField();
  return m_fields[(size_t)n - 1];
}

void CRYFieldSet::AppendFields(const std::vector<CRYField>& fields) { m_fields = fields; }

void CRYFieldSet::AppendFields(const std::vector<CCommField>& fields) {
  // Clearing gives this overload the same replacing effect as the assignment in the other one.
  m_fields.clear();
  for (const CCommField& common : fields) {
    CRYField field;
    field.SetName(common.GetName());
    field.SetText(common.GetText());
    m_fields.push_back(field);
  }
}

CRYRecordSet::CRYRecordSet() = default;
CRYRecordSet::~CRYRecordSet() = default;

CRYFRecord CRYRecordSet::GetRecord(long n) const {
  if (n < 1 || (size_t)n > m_records.size()) return CRYFRecord();
  return m_records[(size_t)n - 1];
}

void CRYRecordSet::AppendRecords(const std::vector<CRYFRecord>& records) { m_records = records; }
