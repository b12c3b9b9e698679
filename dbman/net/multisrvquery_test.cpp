// The ".MSQ" file of the multi-server query, byte by byte, and the walk of
// record numbers across its entries; the searches over servers are tested
// with the database server (dbserversearch_test.cpp).
#include "dbman/net/multisrvquery.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testsupport.h"

namespace {

// A file that cannot be opened gives an empty vector, so it shows up in the tests as a size or
// content mismatch and not as an error.
std::vector<BYTE> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Truncation matters for the shortened case in RefusedFiles: without it the tail of the longer
// file written before would remain behind the 20 new bytes.
void WriteAll(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
// Lowest byte first, whatever the machine's own order: port 8889 (0x22B9) becomes B9 22 00 00.
void Dword(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(BYTE(v >> (8 * i)));
}
// Fills exactly `size` bytes, with zeros after the text; the terminator appears only when `size`
// is larger than the text. "x = 1" with size 6 gives five characters and one zero.
void Text(std::vector<BYTE>& out, const char* text, size_t size) {
  const size_t n = strlen(text);
  for (size_t i = 0; i < size; ++i) out.push_back(i < n ? BYTE(text[i]) : 0);
}

// Opens the protected steps for hand-built entries.
class CTestQuery : public CMultiSrvQuery {
 public:
  using CMultiSrvQuery::CMultiSrvQuery;
  // `total` is stored as given and not summed from `tables`, so the caller has to keep the two in
  // step, as with 5 for tables of 3 and 2. Every table item is marked finished, whatever
  // `finished` says of the entry.
  DBERROR Add(DWORD finished, DWORD total, const std::vector<std::pair<DWORD, const char*>>& tables) {
    std::vector<tagMSQ_TABLE> items(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
      // The whole 64-byte alias goes to the file, so the bytes behind its zero must be zeros too,
      // or the byte comparison would meet stray memory.
      memset(&items[i], 0, sizeof items[i]);
      items[i].bFinished = 1;
      items[i].nRecords = tables[i].first;
      strcpy(items[i].szAlias, tables[i].second);
    }
    tagMSQ_ENTRY entry;
    // This also leaves the password empty, which the expected bytes show as ten zeros.
    memset(&entry, 0, sizeof entry);
    entry.bFinished = finished;
    entry.nTotalRec = total;
    entry.nPort = 8889;
    strcpy(entry.szServer, "127.0.0.1");
    strcpy(entry.szUser, "bob");
    strcpy(entry.szPath, "/tmp/r.tmp");
    entry.nTables = DWORD(items.size());
    // The items stay the property of the local vector, which frees them on return; here pTables
    // must not be deleted as a copy from GetEntryDesc is.
    entry.pTables = items.data();
    return AddEntry(entry);
  }
};

class MultiSrvQueryFile : public qeltest::TempDirTest {};

// The head and texts of a new file, worked out from the layout.
TEST_F(MultiSrvQueryFile, CreateWritesTheHeadAndTexts) {
  // Without a prefix the search terms are the expression alone; with one, the prefix and a space
  // come before it.
  struct {
    const char* prefix;
    const char* terms;
  } cases[] = {{nullptr, "x = 1"}, {"p", "p x = 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terms);
    const std::string path = Path("a.msq");
    CMultiSrvQuery query("name", "x = 1");
    ASSERT_EQ(query.Create(path.c_str(), nullptr, nullptr, c.prefix), DBERROR_NULL);
    EXPECT_STREQ(query.GetSearchTerms(), c.terms);
    // The terms are the last text, so their size moves the first entry: "x = 1" takes 6 bytes and
    // puts it at 44 + 6 + 5 + 6 = 61, "p x = 1" takes 8 and puts it at 63.
    const DWORD terms = DWORD(strlen(c.terms)) + 1;
    std::vector<BYTE> expected = {'N', 'U', 'V', 4};
    Dword(expected, 0);                  // entries
    Dword(expected, 0);                  // total records
    Dword(expected, 0);                  // finished
    Dword(expected, 44 + 6 + 5 + terms);  // first entry
    Dword(expected, 44);
    Dword(expected, 6);  // "x = 1" and its zero
    Dword(expected, 50);
    Dword(expected, 5);  // "name"
    Dword(expected, 55);
    Dword(expected, terms);
    Text(expected, "x = 1", 6);
    Text(expected, "name", 5);
    Text(expected, c.terms, terms);
    query.Close();
    EXPECT_EQ(ReadAll(path), expected);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask 077 keeps the permission bits of group and others; mode 0600 gives 0.
    EXPECT_EQ(info.st_mode & 077, 0u) << "the file is the owner's only";
  }
  // Without a path: a temporary ".MSQ" file.
  CMultiSrvQuery temp(nullptr, "a");
  ASSERT_EQ(temp.Create(), DBERROR_NULL);
  const std::string name = temp.GetResultFileName();
  EXPECT_EQ(name.substr(name.size() - 4), ".MSQ");
  // Head, "a" with its zero, the lone zero of the empty field list, then the terms, again "a" with
  // its zero: 49 bytes.
  EXPECT_EQ(ReadAll(name).size(), 44u + 2 + 1 + 2);
  EXPECT_EQ(temp.Clear(), DBERROR_NULL);
  EXPECT_FALSE(std::filesystem::exists(name));
  // Clearing a query that never had a file counts as success.
  CMultiSrvQuery never;
  EXPECT_EQ(never.Clear(), DBERROR_NULL);
}

// Two finished entries: 5 records in tables of 3 and 2, then 4 in one.
TEST_F(MultiSrvQueryFile, EntriesAndRecordNumbers) {
  const std::string path = Path("b.msq");
  CTestQuery query("", "e");
  ASSERT_EQ(query.Create(path.c_str()), DBERROR_NULL);
  ASSERT_EQ(query.Add(1, 5, {{3, "a"}, {2, "b"}}), DBERROR_NULL);
  ASSERT_EQ(query.Add(1, 4, {{4, "c"}}), DBERROR_NULL);
  EXPECT_EQ(query.GetTotalEntry(), 2u);
  EXPECT_EQ(query.GetTotalRec(), 9u);

  // The first entry, byte by byte, right after the texts (44 + 2 + 1 + 2).
  std::vector<BYTE> entry;
  Dword(entry, 1);
  Dword(entry, 5);
  Dword(entry, 8889);
  Text(entry, "127.0.0.1", 40);
  Text(entry, "bob", 10);
  Text(entry, "", 10);
  Text(entry, "/tmp/r.tmp", 260);
  Dword(entry, 2);
  // The reserved DWORD of the file record; tagMSQ_ENTRY has no such field but holds its pointer
  // after nTables, so the struct cannot be compared with the file as raw memory.
  Dword(entry, 0);
  for (auto [records, alias] : {std::pair<DWORD, const char*>{3, "a"}, {2, "b"}}) {
    Dword(entry, 1);
    Dword(entry, records);
    Text(entry, alias, 64);
  }
  const std::vector<BYTE> bytes = ReadAll(path);
  // 945 bytes: the first entry has two table items behind its record, the second has one. Entries
  // therefore differ in length, and the second cannot be found by a fixed step.
  ASSERT_EQ(bytes.size(), 49u + 340 + 2 * 72 + 340 + 72);
  EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 49, bytes.begin() + 49 + entry.size()), entry);
  // Offsets 4 and 8 are the low bytes of the two counters, which is enough for values under 256.
  // The file is still open here, so each added entry must already have updated the head on disk.
  EXPECT_EQ(bytes[4], 2);  // entries
  EXPECT_EQ(bytes[8], 9);  // total records

  // The numbers sit on both sides of each border. Number 5 passes the 3 records of "a" and is
  // record 2 of "b"; number 6 passes the 5 of the first entry and is record 1 of "c". 0 and 10 lie
  // outside 1 to 9 and leave the location at its defaults.
  struct {
    DWORD number;
    int found, entry, table;
    LONG record;
    const char* alias;
  } cases[] = {{1, 1, 0, 0, 1, "a"}, {3, 1, 0, 0, 3, "a"}, {4, 1, 0, 1, 1, "b"}, {5, 1, 0, 1, 2, "b"},
               {6, 1, 1, 0, 1, "c"}, {9, 1, 1, 0, 4, "c"}, {10, 0, -1, -1, -1, ""}, {0, 0, -1, -1, -1, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const CRecordLocation at = query.LocateRecord(c.number);
    EXPECT_EQ(at.m_bFound, c.found);
    EXPECT_EQ(at.m_nEntry, c.entry);
    EXPECT_EQ(at.m_nTable, c.table);
    EXPECT_EQ(at.m_nRecord, c.record);
    EXPECT_STREQ(at.m_strAlias, c.alias);
  }
  EXPECT_EQ(query.ReadRecord(10), nullptr);
  EXPECT_EQ(query.ReadRecord(0), nullptr);
  tagMSQ_ENTRY* desc = query.GetEntryDesc(1);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->nTotalRec, 4u);
  ASSERT_EQ(desc->nTables, 1u);
  EXPECT_STREQ(desc->pTables[0].szAlias, "c");
  // The items go first, since deleting the entry does not free the array it points to.
  delete[] desc->pTables;
  delete desc;
  EXPECT_EQ(query.GetEntryDesc(2), nullptr);
  query.Close();

  // Read again in another object: the same head, texts and walk (its
  // entries cannot be reached, so the refresh changes nothing).
  CMultiSrvQuery again;
  ASSERT_EQ(again.Open(path.c_str()), DBERROR_NULL);
  EXPECT_EQ(again.GetTotalEntry(), 2u);
  EXPECT_EQ(again.GetTotalRec(), 9u);
  EXPECT_STREQ(again.GetExp(), "e");
  EXPECT_STREQ(again.GetFields(), "");
  EXPECT_EQ(again.LocateRecord(6).m_nEntry, 1);
}

// Files that are no query files, or a newer one.
TEST_F(MultiSrvQueryFile, RefusedFiles) {
  // An empty query makes the smallest valid file, 49 bytes; it outlives the object that wrote it
  // and serves as the pattern for every case.
  const std::string path = Path("c.msq");
  {
    CMultiSrvQuery query("", "e");
    ASSERT_EQ(query.Create(path.c_str()), DBERROR_NULL);
  }
  const std::vector<BYTE> good = ReadAll(path);
  // Each case changes one byte at `at`; a `cut` of 0 keeps the full length. "short head" writes
  // the 'N' that is already there, so only the cut to 20 of 44 bytes counts. Offset 24 is the low
  // byte of the expression size: 2 becomes 255, and 44 + 255 runs past the 49 bytes.
  struct {
    const char* what;
    size_t at;
    BYTE value;
    size_t cut;
    DBERROR code;
  } cases[] = {{"magic", 0, 'X', 0, DBERROR_FILE},
               {"version 5", 3, 5, 0, DBERROR_VERSION},
               {"short head", 0, 'N', 20, DBERROR_FILE},
               {"text past the end", 24, 0xFF, 0, DBERROR_FILE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy each time, so that no case inherits the damage of the one before.
    std::vector<BYTE> bytes = good;
    bytes[c.at] = c.value;
    if (c.cut != 0) bytes.resize(c.cut);
    WriteAll(path, bytes);
    CMultiSrvQuery query;
    EXPECT_EQ(query.Open(path.c_str()), c.code);
  }
  CMultiSrvQuery missing;
  EXPECT_EQ(missing.Open(Path("none.msq").c_str()), DBERROR_FILE);
}

}  // namespace
