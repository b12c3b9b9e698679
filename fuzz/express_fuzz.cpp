// Fuzz target of the expression language: any bytes go through Analyse, the
// prepare pass, negation push-down and evaluation (plain and with key
// patterns), with a few variables of each type set.
#include <cstddef>
#include <cstdint>
#include <string>

#include "query/expressbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The language reads zero-terminated text: the input is cut at its first 0.
  std::string text(reinterpret_cast<const char*>(data), size);
  CExpressBase exp;
  CExpressError error;
  if (!exp.Analyse(text.c_str(), &error)) {
    // A failed analysis leaves a partial tree that must evaluate safely.
    exp.Evaluate(0, &error);
    exp.DeleteAll();
    return 0;
  }
  exp.Evaluate(1, &error);
  exp.SetVarValue("A", 3.0);
  exp.SetVarValue("B", 0.0);
  exp.SetVarValue("S", "ab\xD6\xD0");
  exp.SetVarValue("T", 1);
  exp.Evaluate(0, &error);
  exp.EvaluateTreeEx(exp.GetRoot(), 0, &error, 4, 0);
  exp.OptimizeNot();
  exp.SetVarValue("A", -1.5);
  exp.Evaluate(0, &error);
  return 0;
}
