// The engine description's field list and its four section lists.
#include "clients/ryn/engineinfo.h"

#include "clients/ryn/nocase.h"

CEngineInfo::CEngineInfo() = default;
CEngineInfo::~CEngineInfo() = default;

// Insert relies on this scan to keep names unique: "title" is found when "Title" is held.
bool CEngineInfo::Exists(std::string name) const {
  for (const CRYField& field : m_fields)
    if (EqualNoCase(field.GetName(), name)) return true;
  return false;
}

// The first field of a name wins; a later one is refused, not merged. As nothing else adds to
// m_fields, this check alone keeps the names unique.
bool CEngineInfo::Insert(CRYField& field) {
  if (Exists(field.GetName())) return false;
  m_fields.push_back(field);
  return true;
}

bool CEngineInfo::GetField(int index, CRYField& out) const {
  // The sign is tested before the cast, since -1 as size_t would be a huge number. With three
  // fields, 0 to 2 are accepted.
  if (index < 0 || (size_t)index >= m_fields.size()) return false;
  out = m_fields[(size_t)index];
  return true;
}

bool CEngineInfo::GetField(std::string name, CRYField& out) const {
  for (const CRYField& field : m_fields) {
    if (EqualNoCase(field.GetName(), name)) {
      out = field;
      return true;
    }
  }
  return false;
}

// Compares whole values, not bits: 12, which is 4 and 8 together, selects no list. The pointer
// refers to a member, so it is good only as long as this object.
const std::vector<CRYFFieldDef>* CEngineInfo::DefList(SECTION section) const {
  if (section == SECTION_BRIEF) return &m_brief;
  if (section == SECTION_DETAIL) return &m_detail;
  return nullptr;
}

// Covers the two sections DefList answers with null, so no section value gets a list from both.
const std::vector<std::string>* CEngineInfo::NameList(SECTION section) const {
  if (section == SECTION_AD) return &m_ad;
  if (section == SECTION_LOGIC) return &m_logic;
  return nullptr;
}

bool CEngineInfo::FieldDefExists(const std::vector<CRYFFieldDef>& list, std::string name) const {
  for (const CRYFFieldDef& def : list)
    if (EqualNoCase(def.GetItem(RYF_NAME), name)) return true;
  return false;
}

// Uniqueness holds within the list passed in; the same name may stand in both the brief and the
// detail list.
bool CEngineInfo::InsertFieldDef(std::vector<CRYFFieldDef>& list, CRYFFieldDef& def) {
  if (FieldDefExists(list, def.GetItem(RYF_NAME))) return false;
  list.push_back(def);
  return true;
}

bool CEngineInfo::GetFieldDef(const std::vector<CRYFFieldDef>& list, int index, CRYFFieldDef& out) const {
  if (index < 0 || (size_t)index >= list.size()) return false;
  out = list[(size_t)index];
  return true;
}

bool CEngineInfo::GetFieldDef(const std::vector<CRYFFieldDef>& list, std::string name, CRYFFieldDef& out) const {
  for (const CRYFFieldDef& def : list) {
    if (EqualNoCase(def.GetItem(RYF_NAME), name)) {
      out = def;
      return true;
    }
  }
  return false;
}

// Picks the members directly because DefList hands out const lists, which cannot be appended to.
bool CEngineInfo::InsertFieldDef(SECTION section, CRYFFieldDef& def) {
  if (section == SECTION_BRIEF) return InsertFieldDef(m_brief, def);
  if (section == SECTION_DETAIL) return InsertFieldDef(m_detail, def);
  return false;
}

// There is no duplicate check here: adding "ad" twice makes two entries, each with its own index.
bool CEngineInfo::InsertFieldDef(SECTION section, std::string name) {
  if (section == SECTION_AD) {
    m_ad.push_back(name);
  } else if (section == SECTION_LOGIC) {
    m_logic.push_back(name);
  } else {
    return false;
  }
  return true;
}

bool CEngineInfo::GetFieldDef(SECTION section, int index, CRYFFieldDef& out) const {
  const std::vector<CRYFFieldDef>* list = DefList(section);
  // The null test has to come first, as the list is dereferenced in the second half.
  return list != nullptr && GetFieldDef(*list, index, out);
}

bool CEngineInfo::GetFieldDef(SECTION section, std::string name, CRYFFieldDef& out) const {
  const std::vector<CRYFFieldDef>* list = DefList(section);
  return list != nullptr && GetFieldDef(*list, name, out);
}

bool CEngineInfo::GetFieldName(SECTION section, int index, std::string& out) const {
  const std::vector<std::string>* list = NameList(section);
  if (list == nullptr || index < 0 || (size_t)index >= list->size()) return false;
  out = (*list)[(size_t)index];
  return true;
}

int CEngineInfo::GetFieldDefCount(SECTION section) const {
  // The condition tests the pointer, not the size, so an empty definition list returns 0 here
  // without trying the name lists.
  if (const std::vector<CRYFFieldDef>* defs = DefList(section)) return (int)defs->size();
  if (const std::vector<std::string>* names = NameList(section)) return (int)names->size();
  return 0;
}
