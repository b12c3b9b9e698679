// CEngineInfo: the description of one outside search engine as the metadata
// search server keeps it: name, home page and function texts, the engine's
// fields, and four lists selected by SECTION (brief and detail template field
// definitions, ad and logic field names). Names of fields and definitions are
// unique without regard to ASCII case; the ad and logic lists keep duplicates.
#pragma once

#include <string>
#include <vector>

#include "clients/ryn/enginefield.h"
#include "clients/ryn/ryfrecord.h"

class CEngineInfo {
 public:
  enum SECTION {
    SECTION_BRIEF = 4,    // CRYFFieldDef
    SECTION_DETAIL = 8,   // CRYFFieldDef
    SECTION_AD = 16,      // names
    SECTION_LOGIC = 32,   // names
  };

  CEngineInfo();
  virtual ~CEngineInfo();

  std::string GetName() const { return m_name; }
  void SetName(const std::string& text) { m_name = text; }
  std::string GetHomePage() const { return m_homePage; }
  void SetHomePage(const std::string& text) { m_homePage = text; }
  std::string GetFunction() const { return m_function; }
  void SetFunction(const std::string& text) { m_function = text; }

  // Appends a copy; false, nothing changed, when the name is held already.
  bool Insert(CRYField& field);
  int FieldCount() const { return (int)m_fields.size(); }
  // Copies the field at a 0-based index; false, `out` untouched, out of range.
  bool GetField(int index, CRYField& out) const;
  // Copies the first field of that name; false when there is none.
  bool GetField(std::string name, CRYField& out) const;

  // Brief and detail: appends a copy unless a definition of the same name
  // (item 0) is held; false for a duplicate or another section.
  bool InsertFieldDef(SECTION section, CRYFFieldDef& def);
  // Ad and logic: appends the name (duplicates kept); false for another section.
  bool InsertFieldDef(SECTION section, std::string name);
  // Brief and detail: the definition at a 0-based index, or of that name;
  // false out of range, when missing, or for another section.
  bool GetFieldDef(SECTION section, int index, CRYFFieldDef& out) const;
  bool GetFieldDef(SECTION section, std::string name, CRYFFieldDef& out) const;
  // Ad and logic: the name at a 0-based index; false out of range or for
  // another section.
  bool GetFieldName(SECTION section, int index, std::string& out) const;
  // The number of entries of the section's list; 0 for another value.
  int GetFieldDefCount(SECTION section) const;

  std::string AR;
  std::string SU;
  int MaxDownloadNum = 0;

 private:
  bool Exists(std::string name) const;
  bool InsertFieldDef(std::vector<CRYFFieldDef>& list, CRYFFieldDef& def);
  bool GetFieldDef(const std::vector<CRYFFieldDef>& list, int index, CRYFFieldDef& out) const;
  bool GetFieldDef(const std::vector<CRYFFieldDef>& list, std::string name, CRYFFieldDef& out) const;
  bool FieldDefExists(const std::vector<CRYFFieldDef>& list, std::string name) const;
  // The definition list or the name list of a section; null for another.
  const std::vector<CRYFFieldDef>* DefList(SECTION section) const;
  const std::vector<std::string>* NameList(SECTION section) const;

  std::string m_name;
  std::string m_homePage;
  std::string m_function;
  std::vector<CRYField> m_fields;
  std::vector<CRYFFieldDef> m_brief;
  std::vector<CRYFFieldDef> m_detail;
  std::vector<std::string> m_ad;
  std::vector<std::string> m_logic;
};
