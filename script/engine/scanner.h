// Page scanner: turns the preprocessed page into the parser's tokens (page
// text, keywords, names, constants, operators) and echoes every byte it
// consumes in code, and all page text, to a diagnostics stream shown on the
// syntax-error page.
#pragma once

#include <string>

#include "script/engine/value.h"

// Token numbers as the parser expects them: 0 ends the input, a
// one-character operator is its own code, the rest count from 257.
enum ScriptToken : int {
  TOKEN_END = 0,
  TOKEN_TEXT = 257,
  TOKEN_IDENTIFIER,
  TOKEN_CONSTANT,
  TOKEN_INC_OP,
  TOKEN_DEC_OP,
  TOKEN_LEFT_OP,
  TOKEN_RIGHT_OP,
  TOKEN_LE_OP,
  TOKEN_GE_OP,
  TOKEN_EQ_OP,
  TOKEN_NE_OP,
  TOKEN_AND_OP,
  TOKEN_OR_OP,
  TOKEN_MUL_ASSIGN,
  TOKEN_DIV_ASSIGN,
  TOKEN_MOD_ASSIGN,
  TOKEN_ADD_ASSIGN,
  TOKEN_SUB_ASSIGN,
  TOKEN_LEFT_ASSIGN,
  TOKEN_RIGHT_ASSIGN,
  TOKEN_AND_ASSIGN,
  TOKEN_XOR_ASSIGN,
  TOKEN_OR_ASSIGN,
  TOKEN_CHAR,
  TOKEN_INT,
  TOKEN_FLOAT,
  TOKEN_DATE,
  TOKEN_STRING,
  TOKEN_VOID,
  TOKEN_CASE,
  TOKEN_DEFAULT,
  TOKEN_IF,
  TOKEN_ELSE,
  TOKEN_SWITCH,
  TOKEN_WHILE,
  TOKEN_DO,
  TOKEN_FOR,
  TOKEN_CONTINUE,
  TOKEN_BREAK,
  TOKEN_RETURN
};

// The value of an IDENTIFIER token: the name as written.
class IdentifierName : public ScriptItem {
 public:
  explicit IdentifierName(std::string name) : m_name(std::move(name)) {}
  void Detach() override {}
  void Release() override {}
  const std::string& GetName() const { return m_name; }

 private:
  std::string m_name;
};

class PageScanner {
 public:
  // Most items in one page-text token.
  static constexpr int MAX_TEXT_ITEMS = 256;

  // A scanner in page-text mode over input; echo and parser messages are
  // appended to diagnostics. Both strings must outlive the scanner.
  PageScanner(const std::string& input, std::string& diagnostics)
      : m_input(input), m_diagnostics(diagnostics) {}

  // Reads the next token. For TEXT and CONSTANT *value receives a new
  // ScriptValue, for IDENTIFIER a new IdentifierName, owned by the caller;
  // other tokens leave it null. Returns 0 at the end of the input.
  int NextToken(ScriptItem** value);
  // Appends the message to the diagnostics, nothing before or after it.
  void ReportSyntaxError(const std::string& message) { m_diagnostics += message; }

 private:
  enum Mode { MODE_TEXT, MODE_CODE, MODE_BLOCK_COMMENT, MODE_LINE_COMMENT };

  int ScanText(ScriptItem** value);
  // One code-mode token; -1 when the piece consumed yields no token.
  int ScanCode(ScriptItem** value);
  void ScanBlockComment();
  void ScanLineComment();
  char At(size_t i) const { return i < m_input.size() ? m_input[i] : '\0'; }
  bool Has(size_t i) const { return i < m_input.size(); }

  const std::string& m_input;
  std::string& m_diagnostics;
  size_t m_pos = 0;
  Mode m_mode = MODE_TEXT;
  std::string m_pending;
};
