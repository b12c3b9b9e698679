// Template field definitions of an engine's brief and detail results
// (CRYFFieldDef), the name/value records the server returns (CRYFField,
// CRYFRecord), and the 1-based lists the script bindings hand to scripts
// (CRYFieldSet of engine fields, CRYRecordSet of records).
//
// Definition line: name,description,type,length[,default] split by the
// quote-aware comma list (quotes dropped, blanks outside quotes dropped).
#pragma once

#include <string>
#include <vector>

#include "clients/ryn/enginefield.h"

enum RYFFieldDefItem {
  RYF_NAME = 0,
  RYF_DESCRIPTION = 1,
  RYF_TYPE = 2,
  RYF_LENGTH = 3,  // a decimal number written as text
  RYF_DEFAULT = 4,
};

class CRYFFieldDef {
 public:
  CRYFFieldDef();
  virtual ~CRYFFieldDef();

  // Replaces the items by the line's pieces (at least five: a line of four
  // gets an empty default value) and keeps the line; false, definition
  // unchanged, for fewer than four pieces or a quote left open.
  bool Parse(const char* line);
  // The item; empty text for one the definition does not hold.
  std::string GetItem(RYFFieldDefItem item) const;
  std::string Format() const { return m_definition; }

 private:
  std::vector<std::string> m_items;
  std::string m_definition;
};

class CRYFField {
 public:
  CRYFField();
  CRYFField(const std::string& name, const std::string& value);
  virtual ~CRYFField();

  std::string Name;
  std::string Value;
};

class CRYFRecord {
 public:
  CRYFRecord();
  ~CRYFRecord();

  // Appends a copy unless a field of the same name (ASCII case ignored) is
  // held; then nothing changes and the first value stays.
  void SetField(const CRYFField& field);
  void SetField(const std::string& name, const std::string& value);
  int GetFieldCount() const { return (int)m_fields.size(); }
  // The value of the field of that name (case ignored); empty when none.
  std::string GetFieldValue(const std::string& name) const;
  // Copies the field at a 0-based index; false, `out` untouched, out of range.
  bool GetField(int index, CRYFField& out) const;
  // The number of fields the server reports for the record; independent of
  // the field list.
  void SetInnerFieldCount(int count) { m_innerFieldCount = count; }
  int GetInnerFieldCount() const { return m_innerFieldCount; }

 protected:
  bool FieldExists(std::string name) const;

 private:
  std::vector<CRYFField> m_fields;
  int m_innerFieldCount = 0;
};

class CRYFieldSet {
 public:
  CRYFieldSet();
  virtual ~CRYFieldSet();

  // A copy of the n-th field (from 1); an empty field out of range.
  CRYField GetField(long n) const;
  long GetFieldCount() const { return (long)m_fields.size(); }
  // The set becomes a copy of the fields; what it held is dropped.
  void AppendFields(const std::vector<CRYField>& fields);
  // The set becomes one field per common field, with its Name and Text and
  // every other item empty; what it held is dropped.
  void AppendFields(const std::vector<CCommField>& fields);

 private:
  std::vector<CRYField> m_fields;
};

class CRYRecordSet {
 public:
  CRYRecordSet();
  virtual ~CRYRecordSet();

  // A copy of the n-th record (from 1); an empty record out of range.
  CRYFRecord GetRecord(long n) const;
  long GetRecordCount() const { return (long)m_records.size(); }
  // The set becomes a copy of the records; what it held is dropped.
  void AppendRecords(const std::vector<CRYFRecord>& records);

 private:
  std::vector<CRYFRecord> m_records;
};
