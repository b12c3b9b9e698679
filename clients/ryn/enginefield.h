// The field classes of an engine description: CRYField, one engine field
// parsed from a definition line, and CCommField, one common field (a name and
// a text) shared by every engine.
//
// Engine field line: Name,Alias,Visible,Text,Type,DefaultValue, then options
// "[text,value]" joined by "|". Double quotes switch quoting and are dropped;
// blanks outside quotes are dropped in the six items and kept in the options.
// Common field line: Name,Text (the rest after a second comma is not read).
#pragma once

#include <string>
#include <vector>

class CRYField {
 public:
  struct tagOptItem {
    std::string Text;   // display text of the choice
    std::string Value;  // value sent for it
  };

  // Error codes of Parse.
  enum {
    ERROR_NONE = 0,
    ERROR_TOO_FEW_ITEMS = 1,
    ERROR_OPEN_QUOTE = 2,
    ERROR_BRACKETS = 3,
    ERROR_OPTION_VALUES = 4,
    ERROR_COMMA = 5,
  };

  CRYField();
  virtual ~CRYField();

  // Resets the field, keeps the line as its definition text and reads it.
  // False with an error code on a malformed line; what was read before the
  // fault stays readable.
  bool Parse(const char* line);
  // Empties the items and options, error code 0; the definition text stays.
  void Reset();
  // The text of the current error code.
  std::string GetLastError() const;
  // Name, Visible, Text, Type, Default Value and the options, one a line, to
  // the standard output.
  void Print() const;
  std::string Format() const { return m_definition; }

  std::string GetName() const { return m_items[ITEM_NAME]; }
  void SetName(const std::string& text) { m_items[ITEM_NAME] = text; }
  std::string GetAlias() const { return m_items[ITEM_ALIAS]; }
  void SetAlias(const std::string& text) { m_items[ITEM_ALIAS] = text; }
  // Visible unless the item is exactly "0" (empty counts as visible).
  bool IsVisible() const { return m_items[ITEM_VISIBLE] != "0"; }
  void SetVisible(bool visible) { m_items[ITEM_VISIBLE] = visible ? "1" : "0"; }
  std::string GetText() const { return m_items[ITEM_TEXT]; }
  void SetText(const std::string& text) { m_items[ITEM_TEXT] = text; }
  std::string GetType() const { return m_items[ITEM_TYPE]; }
  void SetType(const std::string& text) { m_items[ITEM_TYPE] = text; }
  std::string GetDefaultValue() const { return m_items[ITEM_DEFAULT]; }
  void SetDefaultValue(const std::string& text) { m_items[ITEM_DEFAULT] = text; }

  void InsertOpt(const tagOptItem& option) { m_options.push_back(option); }
  void InsertOpt(const std::string& text, const std::string& value) { m_options.push_back({text, value}); }
  int OptionCount() const { return (int)m_options.size(); }
  // Copies the option at a 0-based index; false, `out` untouched, out of range.
  bool GetOpt(int index, tagOptItem& out) const;

 private:
  enum { ITEM_NAME, ITEM_ALIAS, ITEM_VISIBLE, ITEM_TEXT, ITEM_TYPE, ITEM_DEFAULT, ITEM_RESERVED, ITEM_COUNT };

  bool Fail(int code) {
    m_error = code;
    return false;
  }

  std::string m_definition;
  std::string m_items[ITEM_COUNT];  // the reserved item stays empty
  std::vector<tagOptItem> m_options;
  int m_error = ERROR_NONE;
};

class CCommField {
 public:
  CCommField();
  virtual ~CCommField();

  // Resets, keeps the line as the definition text and reads Name and Text;
  // false with error 1 (no comma) or 2 (a quote left open).
  bool Parse(const char* line);
  // Empties Name and Text, error code 0; the definition text stays.
  void Reset();
  // The text of the current error code.
  std::string GetLastError() const;
  // "Name: ..." and "Text: ..." to the standard output.
  void Print() const;
  std::string Format() const { return m_definition; }

  std::string GetName() const { return m_name; }
  void SetName(const std::string& text) { m_name = text; }
  std::string GetText() const { return m_text; }
  void SetText(const std::string& text) { m_text = text; }

 private:
  std::string m_definition;
  std::string m_name;
  std::string m_text;
  int m_error = 0;
};
