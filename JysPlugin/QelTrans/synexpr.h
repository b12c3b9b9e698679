// Full-text search expressions taken apart: the search keys that apply to
// one field (operators, excluded clauses, parentheses and field qualifiers
// removed), optionally widened by synonym groups, and whole expressions
// rewritten with the groups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

extern "C" {
// Each returns a malloc'ed zero-terminated block the caller frees with
// free(); null texts count as empty. Field number -1 means every field.
char* GetFldSearchKeyValue(const char* text, const char* field, int32_t number);
char* GetFldKeyValueWithSyn(const char* text, const char* field, int32_t number);
char* TransExprValueWithSyn(const char* expression);
}

// The key list of field `field` / `number` in `text`: terms separated by
// blanks, in the order of the text.
std::string ExtractFieldKeys(const std::string& text, const std::string& field, int32_t number);
// The terms of a qualifier-free text: excluded clauses, parentheses and
// operator words removed, commas made blanks.
std::string ReduceToTerms(const std::string& text);

struct OperatorMatch {
  size_t offset;
  size_t length;  // through the blank after the word, or to the end
};
// The first occurrence of `word` (lower case) at or after `start` that counts
// as an operator: outside double quotes, at the start or after a blank or
// "(", and followed by "/", a blank or the end.
std::optional<OperatorMatch> FindOperatorWord(const std::string& text, const char* word, size_t start);
// The earliest of "and", "or", "xor", "pre" and "near".
std::optional<OperatorMatch> FindFirstOperator(const std::string& text, size_t start);
