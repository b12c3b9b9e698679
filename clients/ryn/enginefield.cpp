// Parsers and accessors of the engine field and the common field.
#include "clients/ryn/enginefield.h"

#include <cstdio>

namespace {

// Texts of the parsers' error codes; the common field has only the first three.
const char* const FIELD_ERROR_TEXTS[] = {
    "正确", "参数信息不够", "引号不匹配", "方括号没有匹配", "可选项中的值数目不对", "非法出现的逗号",
};
const int FIELD_ERROR_COUNT = (int)(sizeof(FIELD_ERROR_TEXTS) / sizeof(FIELD_ERROR_TEXTS[0]));

}  // namespace

CRYField::CRYField() = default;
CRYField::~CRYField() = default;

void CRYField::Reset() {
  for (std::string& item : m_items) item.clear();
  m_options.clear();
  m_error = ERROR_NONE;
}

// Byte by byte: a GBK trail byte is never '"', ',' or ' ', but may be '[',
// ']' or '|', and then counts as that character in the options unless quoted.
bool CRYField::Parse(const char* line) {
  Reset();
  const char* p = line != nullptr ? line : "";
  m_definition = p;
  std::string pending;
  bool quoted = false;
  int ended = 0;  // items ended by a comma
  for (; *p != '\0' && ended < 6; ++p) {
    if (*p == '"') {
      quoted = !quoted;
    } else if (*p == ',' && !quoted) {
      m_items[ended++] = pending;
      pending.clear();
    } else if (*p != ' ' || quoted) {
      pending.push_back(*p);
    }
  }
  if (ended < 6) {
    if (quoted) return Fail(ERROR_OPEN_QUOTE);
    if (ended < 5) return Fail(ERROR_TOO_FEW_ITEMS);
    m_items[ITEM_DEFAULT] = pending;
    return true;
  }

  // The option list: blanks count here, and text between pairs opens the
  // next pair's display text.
  pending.clear();
  bool inPair = false, pairHasComma = false;
  tagOptItem option;
  for (; *p != '\0'; ++p) {
    char c = *p;
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      pending.push_back(c);
    } else if (c == '[') {
      if (inPair) return Fail(ERROR_BRACKETS);
      inPair = true;
      pairHasComma = false;
    } else if (c == ',') {
      if (!inPair || pairHasComma) return Fail(ERROR_COMMA);
      option.Text = pending;
      pending.clear();
      pairHasComma = true;
    } else if (c == ']') {
      if (!inPair) return Fail(ERROR_BRACKETS);
      if (!pairHasComma) return Fail(ERROR_OPTION_VALUES);
      option.Value = pending;
      m_options.push_back(option);
      pending.clear();
      inPair = false;
    } else if (c != '|' || inPair) {
      pending.push_back(c);
    }
  }
  if (inPair) return Fail(ERROR_BRACKETS);
  if (quoted) return Fail(ERROR_OPEN_QUOTE);
  return true;
}

std::string CRYField::GetLastError() const {
  return m_error >= 0 && m_error < FIELD_ERROR_COUNT ? FIELD_ERROR_TEXTS[m_error] : "";
}

void CRYField::Print() const {
  printf("Name: %s\n", m_items[ITEM_NAME].c_str());
  printf("Visible: %s\n", m_items[ITEM_VISIBLE].c_str());
  printf("Text: %s\n", m_items[ITEM_TEXT].c_str());
  printf("Type: %s\n", m_items[ITEM_TYPE].c_str());
  printf("Default Value: %s\n", m_items[ITEM_DEFAULT].c_str());
  for (const tagOptItem& option : m_options) printf("%s, %s\n", option.Text.c_str(), option.Value.c_str());
}

bool CRYField::GetOpt(int index, tagOptItem& out) const {
  if (index < 0 || (size_t)index >= m_options.size()) return false;
  out = m_options[(size_t)index];
  return true;
}

CCommField::CCommField() = default;
CCommField::~CCommField() = default;

void CCommField::Reset() {
  m_name.clear();
  m_text.clear();
  m_error = 0;
}

bool CCommField::Parse(const char* line) {
  Reset();
  const char* p = line != nullptr ? line : "";
  m_definition = p;
  std::string pending;
  bool quoted = false;
  bool haveName = false;
  for (; *p != '\0'; ++p) {
    if (*p == '"') {
      quoted = !quoted;
    } else if (*p == ',' && !quoted) {
      if (haveName) {
        m_text = pending;
        return true;  // the rest of the line is not read
      }
      m_name = pending;
      pending.clear();
      haveName = true;
    } else if (*p != ' ' || quoted) {
      pending.push_back(*p);
    }
  }
  if (quoted) {
    m_error = 2;
    return false;
  }
  if (!haveName) {
    m_name = pending;
    m_error = 1;
    return false;
  }
  m_text = pending;
  return true;
}

std::string CCommField::GetLastError() const {
  return m_error >= 0 && m_error <= 2 ? FIELD_ERROR_TEXTS[m_error] : "";
}

void CCommField::Print() const {
  printf("Name: %s\n", m_name.c_str());
  printf("Text: %s\n", m_text.c_str());
}
