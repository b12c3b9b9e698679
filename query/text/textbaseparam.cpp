// CTextBaseParam: how a text file is split into records, kept in the
// profile section "TEXT" beside a base or in an archive; and the base's
// own profile operations for it.
#include <cstring>
#include <new>

#include "dbcore/util/profile.h"
#include "dbcore/util/textfunc.h"
#include "query/text/textbase.h"

// Moves a text base's splitting settings between memory, the ini section and an archive. The CBase
// functions at the end form the path of the base's ini file and pass it to GetFromProfile or
// SaveToProfile. PrepareForTextBase first lends the base's own fields to the set and loads the
// saved settings only if asked. Fields loaded from an archive are new objects instead, so who may
// delete the list depends on how it was filled.
IMPLEMENT_DYNAMIC(CTextBaseParam, CObject)

namespace {

const char SECTION[] = "TEXT";
// Used by both the constructor and GetFromProfile, so a missing key gives the same text as a new
// object.
const char DEFAULT_MARK[] = "!!";
const char DEFAULT_TITLE[] = "标题";
const char DEFAULT_CONTENT[] = "正文";

// A text value of the section read whole (profile values are short lines),
// or def when it is missing or empty.
CString ReadText(const char* path, const char* key, const char* def) {
  char buffer[256];
  CProfileBase::GetPrivateProfileStringA(SECTION, key, "", buffer, sizeof buffer, path);
  // A text saved empty thus comes back as its default: an empty marker is read as "!!".
  return buffer[0] ? CString(buffer) : CString(def);
}

}  // namespace

// The default of 3 is TEXTBASE_LOADPARAM with TEXTBASE_FIELDLIST: saved settings get loaded and
// archives carry the fields.
CTextBaseParam::CTextBaseParam(DWORD flags)
    : m_dwFlags(flags),
      m_nMinSpaceLine(3),
      m_nMaxTitleLine(3),
      m_strSepMark(DEFAULT_MARK),
      m_strTitleName(DEFAULT_TITLE),
      m_strTitleAlias(DEFAULT_TITLE),
      m_strContentName(DEFAULT_CONTENT),
      m_strContentAlias(DEFAULT_CONTENT),
      m_cSeparator(':'),
      m_bUseSeparator(1) {}

CTextBaseParam::~CTextBaseParam() {}

// Valid only for heap fields that nobody else owns. A second call finds the list empty and does
// nothing.
void CTextBaseParam::DeleteFields() {
  while (!m_listField.IsEmpty()) delete static_cast<CFieldBase*>(m_listField.RemoveHead());
}

DBERROR CTextBaseParam::GetFromProfile(const char* path) {
  // Built from zero, so bits the caller had set are lost; PrepareForTextBase puts them back
  // itself.
  DWORD flags = 0;
  // Any number other than 1 selects title mode, 0 included; SaveToProfile writes 2. SepType works
  // the same way.
  if (CProfileBase::GetPrivateProfileIntA(SECTION, "InfoType", 1, path) != 1) flags |= TEXTBASE_TITLE;
  if (CProfileBase::GetPrivateProfileIntA(SECTION, "SepType", 1, path) != 1) flags |= TEXTBASE_MARKER;
  if (CProfileBase::GetPrivateProfileIntA(SECTION, "FieldByName", 0, path) != 0) flags |= TEXTBASE_BYNAME;
  if (CProfileBase::GetPrivateProfileIntA(SECTION, "FieldByAlias", 0, path) != 0) flags |= TEXTBASE_BYALIAS;
  m_dwFlags = flags;
  m_strSepMark = ReadText(path, "SepMark", DEFAULT_MARK);
  m_nMinSpaceLine = LONG(CProfileBase::GetPrivateProfileIntA(SECTION, "MinSpaceLine", 3, path));
  m_nMaxTitleLine = LONG(CProfileBase::GetPrivateProfileIntA(SECTION, "MaxTitleLine", 3, path));
  m_strTitleName = ReadText(path, "TitleName", DEFAULT_TITLE);
  m_strTitleAlias = ReadText(path, "TitleAlias", DEFAULT_TITLE);
  m_strContentName = ReadText(path, "ContentName", DEFAULT_CONTENT);
  m_strContentAlias = ReadText(path, "ContentAlias", DEFAULT_CONTENT);
  char buffer[256];
  CProfileBase::GetPrivateProfileStringA(SECTION, "FieldSeparator", ":", buffer, sizeof buffer, path);
  // Only the first byte counts: "=>" gives '='.
  m_cSeparator = buffer[0];
  CProfileBase::GetPrivateProfileStringA(SECTION, "UseFieldSeparator", "1", buffer, sizeof buffer, path);
  TrimBlank(buffer);
  // The whole text is compared, so "00" or "no" leaves the separator on.
  m_bUseSeparator = strcmp(buffer, "0") != 0;
  return DBERROR_NULL;
}

DBERROR CTextBaseParam::SaveToProfile(const char* path) {
  // These strings must outlive `pairs`, which holds bare pointers into them.
  CString number[2];
  number[0].Format("%d", int(m_nMinSpaceLine));
  number[1].Format("%d", int(m_nMaxTitleLine));
  const char separator[2] = {m_cSeparator, 0};
  const char* const pairs[][2] = {
      {"InfoType", (m_dwFlags & TEXTBASE_TITLE) ? "2" : "1"},
      {"FieldByName", (m_dwFlags & TEXTBASE_BYNAME) ? "1" : "0"},
      {"FieldByAlias", (m_dwFlags & TEXTBASE_BYALIAS) ? "1" : "0"},
      {"SepType", (m_dwFlags & TEXTBASE_MARKER) ? "2" : "1"},
      {"SepMark", m_strSepMark},
      {"MinSpaceLine", number[0]},
      {"MaxTitleLine", number[1]},
      {"TitleName", m_strTitleName},
      {"TitleAlias", m_strTitleAlias},
      {"ContentName", m_strContentName},
      {"ContentAlias", m_strContentAlias},
      {"UseFieldSeparator", m_bUseSeparator ? "1" : "0"},
      {"FieldSeparator", separator},
  };
  DBERROR result = DBERROR_NULL;
  // A refused key does not stop the loop; the remaining keys are still tried and the failure is
  // reported at the end.
  for (const auto& pair : pairs)
    if (!CProfileBase::WritePrivateProfileStringA(SECTION, pair[0], pair[1], path)) result = DBERROR_WRITEFILE;
  return result;
}

void CTextBaseParam::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    // The loading half below must read in exactly this order and these widths. A negative count
    // survives the casts: -1 travels as 0xFFFFFFFF and comes back as -1.
    ar << m_dwFlags << DWORD(m_nMinSpaceLine) << DWORD(m_nMaxTitleLine);
    ar << m_strSepMark << m_strTitleName << m_strTitleAlias << m_strContentName << m_strContentAlias;
    ar << BYTE(m_bUseSeparator) << BYTE(m_cSeparator);
    if (m_dwFlags & TEXTBASE_FIELDLIST) {
      ar << DWORD(m_listField.GetCount());
      for (POSITION pos = m_listField.GetHeadPosition(); pos;)
        static_cast<CFieldBase*>(m_listField.GetNext(pos))->Serialize(ar);
    }
    return;
  }
  DWORD minLines = 0, maxTitle = 0;
  BYTE use = 0, separator = 0;
  ar >> m_dwFlags >> minLines >> maxTitle;
  ar >> m_strSepMark >> m_strTitleName >> m_strTitleAlias >> m_strContentName >> m_strContentAlias;
  ar >> use >> separator;
  m_nMinSpaceLine = LONG(minLines);
  m_nMaxTitleLine = LONG(maxTitle);
  m_bUseSeparator = use;
  m_cSeparator = char(separator);
  // Tests the flags just read from the archive, not those the object had before, since they tell
  // whether a field list follows.
  if (m_dwFlags & TEXTBASE_FIELDLIST) {
    DWORD count = 0;
    ar >> count;
    for (DWORD i = 0; i < count; ++i) {
      // The holder frees the field if reading it throws; the list takes over only a completely
      // read one.
      std::unique_ptr<CFieldBase> field(new CFieldBase);
      field->Serialize(ar);
      m_listField.AddTail(field.release());
    }
  }
}

// ---- the base's own parameter set ----------------------------------------------------

DBERROR CBase::GetTextBaseParam(CTextBaseParam* param) {
  if (!param) return DBERROR_NULL;
  CString path;
  // Saving forms the path with the same "ini" argument, so both use one file.
  FormProfileName("ini", path);
  return param->GetFromProfile(path);
}

DBERROR CBase::SaveTextBaseParam(CTextBaseParam* param) {
  if (!param) return DBERROR_NULL;
  CString path;
  FormProfileName("ini", path);
  return param->SaveToProfile(path);
}

DBERROR CBase::PrepareForTextBase(CTextBaseParam* param) {
  if (!param) return DBERROR_NULL;
  // Pointers are added, not copies, so the fields still belong to this base.
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) param->m_listField.AddTail(m_listField.GetNext(pos));
  if (!(param->m_dwFlags & TEXTBASE_LOADPARAM)) return DBERROR_NULL;
  const DWORD before = param->m_dwFlags;
  const DBERROR result = GetTextBaseParam(param);
  // Reading reset the flags, so the caller's are merged in again: 0x03 before and 0x20 from the
  // file give 0x23. The profile can add modes but not switch off one the caller set.
  param->m_dwFlags |= before;
  return result;
}
