// HeaderField: one header line "name: value; key=value; ..." taken apart, as
// the request layer reads content types and multipart part headers.
#pragma once

#include <map>
#include <string>

class HeaderField {
 public:
  HeaderField() = default;
  virtual ~HeaderField() = default;

  // Splits `line` at its first ':' (no ':' gives an empty name and value): the
  // name lower-cased, the value after the blanks that follow the colon. With
  // a non-zero separator the parameters are parsed too.
  void Parse(const std::string& line, char separator);
  // Takes the name (lower-cased) and value as given, then parses parameters.
  void Set(const std::string& name, const std::string& value, char separator);
  // Rebuilds the parameters from the value: separator-delimited key=value
  // pieces, keys lower-cased, values stripped of surrounding double quotes,
  // the first of two equal keys kept. The media type itself is a key with an
  // empty value. No percent decoding.
  void ParseParams(char separator);
  // The key is lower-cased first; a missing key gives false or empty text.
  bool ExistParam(const std::string& key) const;
  std::string GetParam(const std::string& key) const;

  std::string m_Name;
  std::string m_Value;
  std::map<std::string, std::string> m_Params;
};
