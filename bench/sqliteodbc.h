// The SQLite table the ODBC benchmarks read through unixODBC and the SQLite
// ODBC driver: where the driver lies and the rows of table t.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// The driver's library; empty when it is not installed.
inline std::string FindDriver() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                        "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so"})
    if (access(p, R_OK) == 0) return p;
  return std::string();
}

// Rows `from` to `to` of t(id, qty, price, name), inside the caller's
// transaction: qty id % 100, price (id % 1000) / 4, name "name" and id % 977.
inline void InsertRows(sqlite3* db, int from, int to) {
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "insert into t values(?, ?, ?, ?)", -1, &insert, nullptr);
  for (int i = from; i <= to; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "name%d", i % 977);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, i % 100);
    sqlite3_bind_double(insert, 3, (i % 1000) / 4.0);
    sqlite3_bind_text(insert, 4, name, -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
}
