// Two helpers around full-text searches that the script engine and the
// database manager call directly: the words of a full-text expression (for
// highlighting) and a full-text expression built from a line of words a
// user typed, for an operator and a field list.
#pragma once

#include "platform/cstring.h"

// The words of `expression`, each followed by two blanks; empty when the
// expression does not parse.
void GetSearchTerm(const char* expression, CString& terms);

// Builds `expression` from `line`: words and double-quoted phrases joined by
// `op` (empty or null: AND), each followed by "/FLD=" and `fields` when
// given; `fields` beginning with "0" joins by " op/FIELD " and drops the "0"
// and its commas. With neither fields nor operator the line itself, trimmed.
// 1 when the expression holds a word; 0 for a line without words or a phrase
// without its closing quote (the pieces built so far are kept).
int GetFtrExp(const char* line, CString& expression, const char* fields, const char* op);
