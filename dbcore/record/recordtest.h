// Test helpers of the record tests: field descriptions made in one line, and
// a scratch folder that is also the temporary folder, so that the temporary
// files of values can be counted. Only tests include this header.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "dbcore/record/rdfield.h"
#include "dbcore/record/rdfieldinfo.h"
#include "dbcore/util/litime.h"
#include "platform/testsupport.h"

namespace recordtest {

// A description of kind `kind`; `env` holds settings as "KEY=value" pairs
// separated by "|".
inline void Describe(CRDFieldInfo& info, char kind, LONG storedWidth = RDFIELD_NOWIDTH, BYTE decimals = 0,
                     const char* env = nullptr, LONG width = 20, DWORD flags = 0, WORD no = 1,
                     const char* name = "F") {
  info.m_cType = kind;
  info.m_nStoredWidth = storedWidth;
  info.m_cDecimal = decimals;
  info.m_nWidth = width;
  info.m_dwFlags = flags;
  info.m_wNo = no;
  info.m_strName = name;
  info.m_env.Free();
  if (env == nullptr) return;
  std::string pairs(env);
  for (size_t start = 0; start <= pairs.size();) {
    size_t end = pairs.find('|', start);
    if (end == std::string::npos) end = pairs.size();
    std::string pair = pairs.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) info.m_env.AddEnv(pair.substr(0, eq + 1).c_str(), pair.substr(eq + 1).c_str());
    start = end + 1;
  }
}

// Everything a holder shows of its values.
inline std::string HolderState(CRDField& field) {
  std::string out = "count " + std::to_string(field.GetValueCount());
  for (CRDFieldContent* v = field.GetFirstValue(); v != nullptr; v = v->Next()) {
    CLiTime slot;
    v->GetTime(&slot);
    char bytes[sizeof slot];
    memcpy(bytes, static_cast<const void*>(&slot), sizeof bytes);
    out += " | no " + std::to_string(v->GetNo()) + " flags " + std::to_string(v->GetFlags()) + " null " +
           std::to_string(v->IsNull()) + " text '" + (v->AsString() ? std::string(v->AsString(), v->GetLength()) : "-") +
           "' length " + std::to_string(v->GetLength()) + " slot " + std::string(bytes, sizeof bytes) + " title '" +
           (v->GetTitle() ? std::string(v->GetTitle(), v->GetTitleLen()) : "-") + "' separator '" + v->GetSeparator() +
           "' code " + (v->GetCodeText() ? v->GetCodeText() : "-") + " file " + std::to_string(v->GetFileTime());
  }
  return out;
}

// A scratch folder that is the temporary folder for the test's run.
class TempFolderTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const char* old = getenv("TMPDIR");
    m_hadTmp = old != nullptr;
    if (old) m_oldTmp = old;
    setenv("TMPDIR", m_dir.c_str(), 1);
  }
  void TearDown() override {
    if (m_hadTmp)
      setenv("TMPDIR", m_oldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    TempDirTest::TearDown();
  }
  // Files in the scratch folder whose names begin with `prefix`.
  int CountFiles(const std::string& prefix = "") const {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) n++;
    return n;
  }

  bool m_hadTmp = false;
  std::string m_oldTmp;
};

}  // namespace recordtest
