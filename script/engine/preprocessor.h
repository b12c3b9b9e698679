// Page preprocessor: one pass that expands include directives, turns output
// expressions into calls of write and drops other directives, copying all
// other bytes unchanged. Also the backslash-escape decoding shared with the
// page scanner.
#pragma once

#include <string>
#include <utility>
#include <vector>

// One file an include directive asked for, as it was read (or not found).
struct IncludedFile {
  std::string name;  // as handed to ReadPage
  bool found = false;
  std::string content;
  bool enciphered = false;  // the file was an enciphered script file
};

class PagePreprocessor {
 public:
  // Deepest include nesting; a deeper include is replaced by a run-error
  // fragment, so include cycles end.
  static constexpr int MAX_INCLUDE_DEPTH = 32;
  // Includes stop adding once the expanded page holds this many bytes: a page
  // that includes itself twice would otherwise double at every level.
  static constexpr size_t MAX_EXPANDED_BYTES = 64u << 20;

  // A pass over input that appends to output; baseDirectory prefixes
  // relative include names (normally ends with a separator, may be empty).
  PagePreprocessor(const std::string& input, std::string& output, const std::string& baseDirectory,
                   int depth = 0)
      : m_input(input), m_output(output), m_baseDirectory(baseDirectory), m_depth(depth) {}

  // Processes the whole input; returns 0.
  int Run();
  // Every file the pass reads for includes (nested ones too) is appended
  // there, so a copy of the result can later be checked against the files.
  void RecordIncludes(std::vector<IncludedFile>* includes) { m_pIncludes = includes; }

 private:
  void Include(const std::string& name);

  const std::string& m_input;
  std::string& m_output;
  std::string m_baseDirectory;
  int m_depth;
  std::vector<IncludedFile>* m_pIncludes = nullptr;
};

// Decodes one character or escape sequence at text[position] of a
// NUL-terminated text: (value, characters consumed). Octal values may reach
// 511; a lone trailing backslash stands for itself.
std::pair<int, int> DecodeEscape(const char* text, size_t position);
// Decodes a NUL-terminated text, each value kept as its low 8 bits.
std::string DecodeEscapes(const char* text);
