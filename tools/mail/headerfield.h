// CHeaderField: one MIME header line as name, main value and ';'-style
// parameters, and the reader of a block of header lines from a stream.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/types.h"

class CIStrStream;

class CHeaderField {
 public:
  CHeaderField() = default;
  explicit CHeaderField(const std::string& name) : m_name(name) {}
  CHeaderField(const CHeaderField& other) = default;
  CHeaderField& operator=(const CHeaderField& other) = default;
  virtual ~CHeaderField() = default;

  void Reset();
  // Replaces the field with one unfolded line: the name before the first ':'
  // lower-cased, the value after it with leading blanks and TABs skipped;
  // a separator other than 0 splits parameters off the value.
  void Parse(const std::string& line, char separator);
  // Splits the value into the main value (the last segment without '=') and
  // parameters; quotes, brackets and parentheses protect what they enclose
  // and are removed. The first parameter of a name stays.
  void SplitParams(char separator);
  // "name: value", then "S name=value" per parameter in name order when the
  // separator is not 0. Nothing is quoted or folded.
  std::string Format(char separator) const;
  // Parameter names are looked up lower-cased. SetParam: true when added,
  // false when an existing value was replaced.
  bool SetParam(const std::string& name, const std::string& value);
  bool HasParam(const std::string& name) const;
  std::string GetParam(const std::string& name) const;

  std::string m_name;
  std::string m_value;
  std::map<std::string, std::string> m_params;
};

// Reads header lines from the stream's position up to and past the first
// empty line (or the end), joining lines that begin with a blank or TAB to
// the one before, and hands each field parsed with `separator` to the
// consumer; the consumer returns false to stop reading early.
void ReadHeaderBlock(CIStrStream& stream, char separator,
                     const std::function<bool(const CHeaderField&)>& consumer);
