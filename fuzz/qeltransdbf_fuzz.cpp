// Fuzz target of QelTrans's own DBF reader: the input is a table and a memo
// file ([u16 LE table length][table bytes][memo bytes]), written to a scratch
// folder; the table is opened through the data source and every record is
// read with every field's text, wide text and binary data touched. Any
// result is fine; a crash, a hang or a sanitizer report is not.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "JysPlugin/QelTrans/dbfsource.h"

namespace {

char s_folder[4096];

// A folder of its own, removed when the process ends.
const char* ScratchFolder() {
  if (!s_folder[0]) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qeltransfuzz-XXXXXX").string();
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

volatile size_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t tableLength = size_t(data[0]) | size_t(data[1]) << 8;
  data += 2;
  size -= 2;
  if (tableLength > size) tableLength = size;
  const std::string folder = ScratchFolder();
  const std::string table = folder + "/f.dbf";
  Put(table, data, tableLength);
  Put(folder + "/f.DBT", data + tableLength, size - tableLength);
  Put(folder + "/f.FPT", data + tableLength, size - tableLength);

  DbfDataSource source;
  if (!source.SetDriverType(256) || !source.InitDSO("", "", "", "") || !source.OpenTable(table.c_str(), 2)) return 0;
  const uint32_t count = source.GetRecordCount("");
  size_t touched = 0;
  for (uint32_t number = 1; number <= count; ++number) {
    DbfRecord* record = source.GetRecord(number, 2);
    if (!record) break;
    for (uint16_t i = 0; i < record->GetFieldCount(); ++i) {
      DbfField* field = record->Field(i);
      if (const char* text = field->GetText()) touched += strlen(text);
      if (const char16_t* wide = field->GetWideText()) touched += std::u16string(wide).size();
      if (const uint8_t* binary = field->GetBinary()) touched += binary[field->UpdateLength()];
    }
  }
  g_sink = touched;
  source.CloseTable();
  return 0;
}
