// Test helper: runs a page text in an environment whose write function
// collects the output, without a request.
#pragma once

#include <memory>
#include <string>

#include "script/engine/environment.h"
#include "script/engine/modules.h"
#include "script/engine/parser.h"
#include "script/engine/preprocessor.h"

namespace scripttest {

inline std::string& Captured() {
  static std::string text;
  return text;
}

inline ScriptValue CaptureWrite(ArgumentList& args, ScriptEnvironment*) {
  if (args.Count() > 0) Captured() += args[0].ToString();
  return ScriptValue();
}

struct PageResult {
  bool parsed = false;
  int code = 0;
  std::string output;       // what write received
  std::string diagnostics;  // echo and parser messages
};

// Preprocesses, parses and runs the page. When env is given it is used (and
// must already hold what the page needs); otherwise a fresh one with every
// module and a capturing write.
inline PageResult RunPage(const std::string& page, ScriptEnvironment* env = nullptr) {
  PageResult result;
  std::string source;
  PagePreprocessor(page, source, "").Run();
  PageScanner scanner(source, result.diagnostics);
  std::unique_ptr<ProgramNode> program(ScriptParser::Parse(scanner, &result.code));
  result.parsed = program != nullptr;
  std::unique_ptr<ScriptEnvironment> own;
  if (!env) {
    own = std::make_unique<ScriptEnvironment>();
    env = own.get();
    DefineFunction("write", CaptureWrite, env, true);
    RegisterAllModules(env);
  }
  Captured().clear();
  if (program) program->Execute(env);
  result.output = Captured();
  return result;
}

}  // namespace scripttest
