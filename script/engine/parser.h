// Script parser: reads the tokens of one page from the page scanner and
// builds the syntax tree (an LALR(1) grammar, generated from grammar.y).
#pragma once

#include "script/engine/scanner.h"
#include "script/engine/stmtnodes.h"

class ScriptParser {
 public:
  enum Result { PARSE_OK = 0, PARSE_ERROR = 1, PARSE_OVERFLOW = 2 };
  // Largest number of entries of the parse stack.
  static constexpr int MAX_STACK = 10000;
  // Deepest expression tree accepted; deeper nesting (also long chains of
  // left-associative operators or calls, which the parse stack does not
  // limit) is reported as a stack overflow, so evaluation stays bounded.
  static constexpr int MAX_TREE_DEPTH = 10000;

  // Parses the whole page. Returns the tree (owned by the caller) or null
  // after a syntax error ("parse error") or an overflow ("parser stack
  // overflow"), both written through scanner.ReportSyntaxError. *result, when
  // given, receives the result code.
  static ProgramNode* Parse(PageScanner& scanner, int* result = nullptr);
};
