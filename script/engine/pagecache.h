// Parsed pages kept between requests. A page is preprocessed and parsed once
// and its tree reused while the page text and every file its includes read
// are byte for byte what they were; requests running at once share a tree
// only to read it (trees are not changed by running them).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "script/engine/preprocessor.h"
#include "script/engine/stmtnodes.h"

class CGIWrap;

// A page made ready to run, with what it was made from.
struct CompiledPage {
  std::unique_ptr<ProgramNode> program;  // null after a syntax error
  std::string diagnostics;               // the scanner's echo and the parser's message
  std::string pageText;
  std::string baseDirectory;
  std::vector<IncludedFile> includes;    // every file the includes read
  bool pageEnciphered = false;           // the page file itself was enciphered
  bool enciphered = false;               // the page or an include was
};

// Preprocesses, scans and parses a page text.
// A page made from an enciphered file shows no source in its syntax message.
std::shared_ptr<const CompiledPage> CompilePage(const std::string& pageText, const std::string& baseDirectory,
                                                bool enciphered = false);

// The compiled form of the page file at path whose text was just read: the
// kept one when the text, the folder and every included file are unchanged,
// else a new one (kept for the next request).
std::shared_ptr<const CompiledPage> GetCachedPage(const std::string& path, const std::string& pageText,
                                                  const std::string& baseDirectory, bool enciphered = false);

// The compiled form of a code text that a page runs, kept by its text the
// same way (its includes are read and compared on every run).
std::shared_ptr<const CompiledPage> GetCachedCode(const std::string& code, const std::string& baseDirectory);
// The same, first trying the text that env's nested runs compiled last
// (env not null). The page lives at least until env compiles another text;
// a HeldCode keeps it for the run.
const CompiledPage* GetCachedCode(const std::string& code, const std::string& baseDirectory,
                                  ScriptEnvironment* env);
// The same for a run in env's own table (the folder: JY.base_path): the
// text compiled last is taken at once when it has no includes and no syntax
// error, whatever the folder (the folder only finds includes, and names the
// folder of a table of its own). LastCompiledCode gives that page, or null.
inline const CompiledPage* LastCompiledCode(const std::string& code, ScriptEnvironment* env) {
  const ScriptEnvironment::LastCode& last = env->GetLastCode();
  auto* page = static_cast<const CompiledPage*>(last.page.get());
  return page && page->includes.empty() && page->program && last.text == code ? page : nullptr;
}
inline const CompiledPage* GetCachedCodeInPlace(const std::string& code, ScriptEnvironment* env) {
  if (const CompiledPage* page = LastCompiledCode(code, env)) return page;
  std::string scratch;
  return GetCachedCode(code, BasePathText(env, scratch), env);
}

// Keeps a page from GetCachedCode(code, base, env) alive while it runs,
// also when a nested run makes env compile other texts meanwhile.
class HeldCode {
 public:
  HeldCode(ScriptEnvironment* env, const CompiledPage* page) : m_last(env->GetLastCode()) {
    m_last.running.push_back(page);
  }
  ~HeldCode() {
    m_last.running.pop_back();
    if (!m_last.replaced.empty()) DropReplaced();
  }
  HeldCode(const HeldCode&) = delete;
  HeldCode& operator=(const HeldCode&) = delete;

 private:
  // Lets go of replaced pages no run runs any more.
  void DropReplaced();
  ScriptEnvironment::LastCode& m_last;
};

// Drops every kept page (start-up and shut-down of the engine).
void ClearPageCache();
// The number of kept pages.
size_t PageCacheCount();
