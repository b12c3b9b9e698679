// Fuzz target of the dBase and FoxPro readers: the input is a table and a
// memo file ([u16 LE table length][table bytes][memo bytes]), written to a
// scratch folder and opened as a base, whose records are then read,
// modified, appended to and restructured. Any result code is fine; a crash,
// a hang or a sanitizer report is not.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "dbcore/record/recbase.h"
#include "query/dbf/dbf.h"

namespace {

char s_folder[4096];

// A folder of its own, removed when the process ends.
const char* ScratchFolder() {
  if (!s_folder[0]) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qeldbffuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()) || pattern.size() >= sizeof s_folder) abort();
    memcpy(s_folder, pattern.c_str(), pattern.size() + 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(s_folder, ec);
    });
  }
  return s_folder;
}

void Put(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t tableLength = size_t(data[0]) | size_t(data[1]) << 8;
  data += 2;
  size -= 2;
  if (tableLength > size) tableLength = size;
  const std::string folder = ScratchFolder();  // one per process
  const std::string table = folder + "/f.dbf";
  for (const char* ext : {"/f.dbi", "/f.dbf.~new", "/f.FPT.~new", "/f.DBT.~new"})
    std::filesystem::remove(folder + ext);
  Put(table, data, tableLength);
  Put(folder + "/f.DBT", data + tableLength, size - tableLength);
  Put(folder + "/f.FPT", data + tableLength, size - tableLength);

  std::unique_ptr<CBase> base(CBase::NewTable(table.c_str()));
  if (!base || base->Open(table.c_str(), DB_OPEN_NOEXT, nullptr, nullptr) != DBERROR_NULL) return 0;
  CRecBase record;
  const DWORD total = base->GetTotalRec();
  for (DWORD n = 1; n <= total && n <= 64; ++n) base->LoadRecByNoTo(n, &record, 0);
  if (total > 0 && base->LoadRecByNoTo(1, &record, 0) == DBERROR_NULL) {
    for (int i = 1; i <= record.GetFieldCount(); ++i) {
      char text[] = "fuzz 20240102";
      record.ModifyFieldStringByOrder(WORD(i), text, DWORD(sizeof text - 1));
    }
    base->ModifyRecordByNo(1, 1, &record, 0);
    base->AddRecordByOrder(0, &record, 0);
  }
  // Half the inputs (by their size) also rewrite the table.
  if (total <= 64 && base->GetFieldCount() > 0 && (size & 1)) {
    base->DeleteFieldByOrder(1);
    base->AddField("ADDED", 'M', 0, 0, 1);
    base->Save(0, nullptr);
  }
  base->Close(0);
  return 0;
}
