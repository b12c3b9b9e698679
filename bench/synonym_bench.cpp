// QelTrans's synonym table: SynonymHashTable adds and lookups of N terms,
// and CreateSynHashTable over group files of 100,000 and 1,000,000 terms,
// each beside the same work on an std::unordered_map (filled from the same
// group file through the same DBF reader); both times and the ratio
// QelTrans / map. Then GetFldKeyValueWithSyn calls per second with 10 terms
// against a 100,000-group file, as information.
// Usage: synonym_bench [folder]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "JysPlugin/QelTrans/dbfsource.h"
#include "JysPlugin/QelTrans/synexpr.h"
#include "JysPlugin/QelTrans/synhash.h"
#include "JysPlugin/QelTrans/syntable.h"
#include "bench/benchclock.h"

namespace {

constexpr int TERMS_PER_GROUP = 5;
constexpr int FIELD_WIDTH = 60;

// Term i: a GB2312 word of two to four characters, distinct for every i
// below 6,768^2 (the first two characters are a bijection of i).
std::string Term(int i) {
  constexpr uint64_t CHARS = 72 * 94;
  const uint64_t x = (uint64_t(i) * 2654435761u) % (CHARS * CHARS);
  std::string word;
  auto put = [&](uint64_t c) {
    word += char(0xB0 + c / 94);
    word += char(0xA1 + c % 94);
  };
  put(x / CHARS);
  put(x % CHARS);
  for (int extra = i % 3; extra > 0; --extra) put((uint64_t(i) * 40503u + uint64_t(extra) * 977u) % CHARS);
  return word;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A dBase group file of `terms` terms, five to a record, in one C field.
void WriteGroups(const std::string& path, int terms) {
  const int records = (terms + TERMS_PER_GROUP - 1) / TERMS_PER_GROUP;
  const size_t headerLength = 32 + 32 + 1;
  std::vector<uint8_t> header(headerLength, 0);
  header[0] = 0x03;
  Put32(header, 4, uint32_t(records));
  Put16(header, 8, uint32_t(headerLength));
  Put16(header, 10, uint32_t(1 + FIELD_WIDTH));
  memcpy(header.data() + 32, "TERMS", 5);
  header[32 + 11] = 'C';
  header[32 + 16] = FIELD_WIDTH;
  header[headerLength - 1] = 0x0D;
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(header.data(), 1, header.size(), f);
  for (int r = 0; r < records; ++r) {
    std::string row = " ";
    for (int t = r * TERMS_PER_GROUP; t < (r + 1) * TERMS_PER_GROUP && t < terms; ++t)
      row += (t > r * TERMS_PER_GROUP ? " " : "") + Term(t);
    row.resize(1 + FIELD_WIDTH, ' ');
    fwrite(row.data(), 1, row.size(), f);
  }
  fputc(0x1A, f);
  fclose(f);
}

// The peer's build: the same reader, the same cutting, an unordered_map.
size_t MapFromFile(const std::string& path, std::unordered_map<std::string, std::string>& map) {
  DbfDataSource source;
  source.SetDriverType(DbfDataSource::DRIVER_DBF);
  source.InitDSO("", "", "", "");
  if (!source.OpenTable(path.c_str(), 0)) return 0;
  const uint32_t count = source.GetRecordCount();
  for (uint32_t k = 1; k <= count; ++k) {
    DbfRecord* record = source.GetRecord(k, 0);
    if (!record) break;
    const char* text = record->Field(0)->GetText();
    if (!text) continue;
    const std::string data = std::to_string(k - 1);
    for (const char *at = text, *end; *at; at = *end ? end + 1 : end) {
      end = strchr(at, ' ');
      if (!end) end = at + strlen(at);
      if (end > at) map.emplace(std::string(at, size_t(end - at)), data);
    }
  }
  source.CloseTable();
  return map.size();
}

void Row(const char* work, double ours, double peer) {
  printf("%-44s %10.1f ms %10.1f ms %8.2f\n", work, ours * 1e3, peer * 1e3, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/synonym-bench-XXXXXX";
  const std::string folder = argc > 1 ? argv[1] : mkdtemp(pattern);
  printf("%-44s %13s %13s %8s\n", "work", "QelTrans", "unordered_map", "ratio");

  for (int n : {100000, 1000000}) {
    std::vector<std::string> keys, data;
    for (int i = 0; i < n; ++i) keys.push_back(Term(i)), data.push_back(std::to_string(i / TERMS_PER_GROUP));
    double t0 = Now();
    SynonymHashTable table;
    table.SetIndexMode(0);
    table.SetGrowth(10, 100000, 10, 200);
    for (int i = 0; i < n; ++i) table.Add(keys[size_t(i)].data(), uint32_t(keys[size_t(i)].size()), data[size_t(i)].data(), uint32_t(data[size_t(i)].size()));
    double ours = Now() - t0;
    t0 = Now();
    std::unordered_map<std::string, std::string> map;
    for (int i = 0; i < n; ++i) map.emplace(keys[size_t(i)], data[size_t(i)]);
    double peer = Now() - t0;
    Row(("adds, " + std::to_string(n) + " terms").c_str(), ours, peer);

    size_t found = 0, peerFound = 0;
    t0 = Now();
    for (int i = 0; i < n; ++i) {
      const uint8_t* d;
      uint16_t length;
      found += table.Lookup(keys[size_t(i)].data(), uint32_t(keys[size_t(i)].size()), &d, &length);
    }
    ours = Now() - t0;
    t0 = Now();
    for (int i = 0; i < n; ++i) peerFound += map.count(keys[size_t(i)]);
    peer = Now() - t0;
    Row(("lookups, " + std::to_string(n) + " terms").c_str(), ours, peer);
    if (found != size_t(n) || peerFound != size_t(n)) fprintf(stderr, "lookups missed: %zu %zu\n", found, peerFound);

    const std::string path = folder + "/groups" + std::to_string(n) + ".dbf";
    WriteGroups(path, n);
    t0 = Now();
    const bool built = CreateSynHashTable(path.c_str(), 0);
    ours = Now() - t0;
    std::unordered_map<std::string, std::string> fromFile;
    t0 = Now();
    const size_t mapped = MapFromFile(path, fromFile);
    peer = Now() - t0;
    Row(("CreateSynHashTable, " + std::to_string(n) + " terms").c_str(), ours, peer);
    if (!built || mapped != size_t(n)) fprintf(stderr, "build failed: %d %zu\n", built, mapped);
  }

  // Key expansion against a 100,000-group file (500,000 terms).
  const std::string path = folder + "/groups-calls.dbf";
  WriteGroups(path, 100000 * TERMS_PER_GROUP);
  CreateSynHashTable(path.c_str(), 0);
  std::string text;
  for (int i = 0; i < 10; ++i) text += (i ? " and " : "") + Term(i * 49999);
  const int calls = 2000;
  double t0 = Now();
  size_t bytes = 0;
  for (int i = 0; i < calls; ++i) {
    char* keys = GetFldKeyValueWithSyn(text.c_str(), "", -1);
    bytes += strlen(keys);
    free(keys);
  }
  const double took = Now() - t0;
  printf("GetFldKeyValueWithSyn, 10 terms, 100,000 groups: %.0f calls/s (%zu bytes out)\n", calls / took, bytes / calls);
  ClearHashTab();
  if (argc <= 1) {
    for (int n : {100000, 1000000}) unlink((folder + "/groups" + std::to_string(n) + ".dbf").c_str());
    unlink(path.c_str());
    rmdir(folder.c_str());
  }
  return 0;
}
