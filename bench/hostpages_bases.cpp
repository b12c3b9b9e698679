// Fixtures of the page-host benches over bases (bench/hostpages_bench.sh):
// the same rows as a native base for the JYScript pages and as an SQLite
// file for the PHP pages beside them.
//
//   hostpages_bases paging DIR [records]   DIR/books.qef and DIR/books.db
//                                          (default 10000 records)
//   hostpages_bases bigrams BASE DB        the title and body of every record
//                                          of the native BASE into SQLite DB:
//                                          table docs (id = record number,
//                                          title, body in UTF-8) and FTS5
//                                          table t over the same texts split
//                                          into bigrams
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bigramtext.h"
#include "dbcore/record/recbase.h"
#include "dbman/manager/clientdb.h"
#include "platform/textconv.h"

namespace {

// Row i of the paging fixture, the same bytes on both sides (GBK: the
// sources compile to GBK literals; SQLite stores the bytes as given).
std::string Title(DWORD i) { return "书名 " + std::to_string(i); }
// Authors repeat every 97 rows: rows 1 and 98 both get number 1.
std::string Author(DWORD i) { return "作者" + std::to_string(i % 97); }
// Row i gets 3 + i % 9 pieces, so 3 to 11, taken in rotation from piece i % 4. Row 10 has 4 pieces
// in the order 2, 3, 0, 1, then "10". The row number at the end keeps every body different.
std::string Body(DWORD i) {
  std::string body;
  const char* pieces[] = {"春眠不觉晓，", "处处闻啼鸟。", "夜来风雨声，", "花落知多少。"};
  for (DWORD k = 0; k < 3 + i % 9; ++k) body += pieces[(i + k) % 4];
  return body + std::to_string(i);
}

// Returns false in every case, so callers can report and fail in one expression, as in "return
// Fail(...)" or "ok = step || Fail(...)". A null detail prints as empty text.
bool Fail(const char* what, const char* detail) {
  std::fprintf(stderr, "hostpages_bases: %s: %s\n", what, detail ? detail : "");
  return false;
}

// Any old file goes first, then the fields are declared and saved before the first record is
// added. The first error ends the run with the base's own message.
bool MakeNative(const std::string& path, DWORD records) {
  std::remove(path.c_str());
  CClientDB h;
  if (h.Create(path.c_str()) != DBERROR_NULL) return Fail("create", h.GetError());
  // The order of these calls fixes the field numbers 1 to 3 that the loop below writes by; it must
  // match the order of the fields array.
  h.AddField("title", 'C', 40, 0, 1);
  h.AddField("author", 'C', 20, 0, 1);
  h.AddField("body", 'C', 0, 0, 1);
  if (h.Save() != DBERROR_NULL) return Fail("save", h.GetError());
  for (DWORD i = 1; i <= records; ++i) {
    CRecBase record;
    h->InitRecord(record);
    const std::string fields[] = {Title(i), Author(i), Body(i)};
    for (WORD f = 0; f < 3; ++f)
      record.ModifyFieldStringByOrder(WORD(f + 1), const_cast<char*>(fields[f].c_str()), DWORD(fields[f].size()));
    if (h.AddRecordByOrder(0, &record, 0) != DBERROR_NULL) return Fail("add", h.GetError());
  }
  if (h.Flush() != DBERROR_NULL) return Fail("flush", h.GetError());
  return true;
}

// The string may hold several statements; SQLite stops at the first that fails. The message is
// allocated by SQLite, so it is printed first and then released with sqlite3_free.
bool Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  Fail(sql, error);
  sqlite3_free(error);
  return false;
}

bool MakeSqlite(const std::string& path, DWORD records) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return Fail("sqlite open", path.c_str());
  // One transaction spans the table and all rows, which spares a commit per insert. After a
  // failure COMMIT is skipped, and closing the connection rolls everything back.
  bool ok = Exec(db, "BEGIN; CREATE TABLE books(id INTEGER PRIMARY KEY, title TEXT, author TEXT, body TEXT);");
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO books VALUES(?, ?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK;
  for (DWORD i = 1; ok && i <= records; ++i) {
    const std::string fields[] = {Title(i), Author(i), Body(i)};
    sqlite3_bind_int64(insert, 1, i);
    // Parameters count from 1 and the id takes the first, so fields 0 to 2 go to 2 to 4.
    // SQLITE_TRANSIENT makes SQLite copy the text, since the strings die with this pass of the
    // loop.
    for (int f = 0; f < 3; ++f) sqlite3_bind_text(insert, f + 2, fields[f].data(), int(fields[f].size()), SQLITE_TRANSIENT);
    ok = sqlite3_step(insert) == SQLITE_DONE || Fail("insert", sqlite3_errmsg(db));
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // Must come before sqlite3_close, which refuses to close while statements are open. A null
  // statement, left when an earlier step failed, is accepted.
  sqlite3_finalize(insert);
  ok = ok && Exec(db, "COMMIT;");
  sqlite3_close(db);
  return ok;
}

// A missing field or a null text becomes an empty string, as std::string must not be built from a
// null pointer.
std::string FieldText(CRecBase& record, const char* name) {
  CRDField* field = record.FieldValueByName(name);
  const char* text = field ? field->GetFirstValue()->AsString() : nullptr;
  return text ? text : "";
}

// The base is opened before the old database is removed, so a wrong BASE path leaves an existing
// DB as it was.
bool MakeBigrams(const std::string& base, const std::string& path) {
  CClientDB h;
  if (h.Open(base.c_str(), DB_OPEN_READONLY) != DBERROR_NULL) return Fail("open", h.GetError());
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return Fail("sqlite open", path.c_str());
  // With content='' the table t keeps only the index and not the texts; these are read from docs,
  // whose id equals the rowid in t. prefix='1' adds an index of one-character prefixes.
  bool ok = Exec(db,
                 "BEGIN; CREATE TABLE docs(id INTEGER PRIMARY KEY, title TEXT, body TEXT);"
                 "CREATE VIRTUAL TABLE t USING fts5(title, body, content='', tokenize='unicode61', prefix='1');");
  sqlite3_stmt* doc = nullptr;
  sqlite3_stmt* text = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO docs VALUES(?, ?, ?)", -1, &doc, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db, "INSERT INTO t(rowid, title, body) VALUES(?, ?, ?)", -1, &text, nullptr) == SQLITE_OK;
  const DWORD count = h.GetRecCount();
  CRecBase record;
  h->InitRecord(record);
  // The loop goes by position, but both rows are keyed by GetNo(), so they carry the record's own
  // number even where it differs from the position.
  for (DWORD order = 1; ok && order <= count; ++order) {
    if (h.LoadRecByOrderTo(order, &record) != DBERROR_NULL) return Fail("read", h.GetError());
    const std::string fields[] = {GbkToUtf8(FieldText(record, "title")), GbkToUtf8(FieldText(record, "body"))};
    const std::string grams[] = {BigramText(fields[0]), BigramText(fields[1])};
    sqlite3_bind_int64(doc, 1, record.GetNo());
    sqlite3_bind_int64(text, 1, record.GetNo());
    for (int f = 0; f < 2; ++f) {
      sqlite3_bind_text(doc, f + 2, fields[f].data(), int(fields[f].size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(text, f + 2, grams[f].data(), int(grams[f].size()), SQLITE_TRANSIENT);
    }
    // The row in t is tried only once the one in docs is in; either failure ends the loop and
    // leaves the transaction uncommitted.
    ok = (sqlite3_step(doc) == SQLITE_DONE && sqlite3_step(text) == SQLITE_DONE) || Fail("insert", sqlite3_errmsg(db));
    sqlite3_reset(doc);
    sqlite3_reset(text);
  }
  sqlite3_finalize(doc);
  sqlite3_finalize(text);
  // The optimize command merges the FTS5 index into one structure. It runs after COMMIT, and not
  // at all if COMMIT fails.
  ok = ok && Exec(db, "COMMIT; INSERT INTO t(t) VALUES('optimize');");
  sqlite3_close(db);
  if (ok) std::printf("hostpages_bases: %u records of %s in %s\n", unsigned(count), base.c_str(), path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "paging" && (argc == 3 || argc == 4)) {
    const std::string dir = argv[2];
    // Text that is no number gives 0, which makes both files with no records.
    const DWORD records = argc == 4 ? DWORD(std::strtoul(argv[3], nullptr, 10)) : 10000;
    // The SQLite file is made only after the native base succeeded. Exit codes: 0 done, 1 failed,
    // 2 wrong usage.
    return MakeNative(dir + "/books.qef", records) && MakeSqlite(dir + "/books.db", records) ? 0 : 1;
  }
  if (mode == "bigrams" && argc == 4) return MakeBigrams(argv[2], argv[3]) ? 0 : 1;
  std::fprintf(stderr, "usage: hostpages_bases paging DIR [records] | bigrams BASE DB\n");
  return 2;
}
