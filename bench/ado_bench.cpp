// A 100,000-row SELECT walked by a JYScript page (Connection and Recordset
// objects over unixODBC and the SQLite ODBC driver, run with RunScript and no
// request) beside the same walk with SQLite's C API and with PHP CLI's PDO
// SQLite, on one database file; and the same walk with plain ODBC calls
// through the same driver, the floor that the driver sets. Every walk reads all four columns of every
// row and must give the same checksum; rows per second of each and the
// ratios are printed. Each side is the best of a few runs.
// Usage: ado_bench [rows]
#include "bench/benchclock.h"
#include "bench/sqliteodbc.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/odbc/odbcapi.h"
#include "script/engine/extension.h"
#include "script/engine/function.h"
#include "script/engine/modules.h"
#include "script/engine/pagerun.h"

namespace {

constexpr int RUNS = 3;

std::string g_written;
ScriptValue Capture(ArgumentList& args, ScriptEnvironment*) {
  if (args.Count() > 0) g_written += args[0].ToString();
  return ScriptValue();
}

bool MakeDatabase(const std::string& file, int rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "create table t(id integer, qty integer, price double, name varchar(20)); begin;", nullptr,
               nullptr, nullptr);
  InsertRows(db, 1, rows);
  bool ok = sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Checksum of a walk: rows, the ids XORed, the sum of qty, the sum of price
// and the total length of the names (each within a script Integer).
std::string Checksum(long long rows, long long ids, long long ints, double prices, long long lengths) {
  char text[160];
  std::snprintf(text, sizeof text, "%lld,%lld,%lld,%.2f,%lld", rows, ids, ints, prices, lengths);
  return text;
}

bool WalkPage(const std::string& dsn, std::string& sum, double& seconds) {
  std::string page =
      "[% c = Connection.New(); Connection.Open(c, \"" + dsn + "\");"
      "rs = Connection.Execute(c, \"select id, qty, price, name from t\");"
      "n = 0; ids = 0; ints = 0; prices = 0.0; lengths = 0;"
      "while (Recordset.IsEOF(rs) == 0) {"
      "  ids = ids ^ Recordset.GetField(rs, 0); ints += Recordset.GetField(rs, \"qty\");"
      "  prices += Recordset.GetField(rs, 2); lengths += Len(Recordset.GetField(rs, 3));"
      "  n++; Recordset.MoveNext(rs); }"
      "write(n + \",\" + ids + \",\" + ints + \",\" + prices + \",\" + lengths); %]";
  ScriptEnvironment env;
  DefineFunction("write", Capture, &env, true);
  RegisterAllModules(&env);
  g_written.clear();
  double start = Now();
  RunScript(page, "", nullptr, &env, "");
  seconds = Now() - start;
  // The page prints the float with six decimals; compare on two.
  long long rows = 0, ids = 0, ints = 0, lengths = 0;
  double prices = 0;
  if (std::sscanf(g_written.c_str(), "%lld,%lld,%lld,%lf,%lld", &rows, &ids, &ints, &prices, &lengths) != 5)
    return false;
  sum = Checksum(rows, ids, ints, prices, lengths);
  return true;
}

bool WalkSqlite(const std::string& file, std::string& sum, double& seconds) {
  double start = Now();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "select id, qty, price, name from t", -1, &select, nullptr);
  long long rows = 0, ids = 0, ints = 0, lengths = 0;
  double prices = 0;
  while (sqlite3_step(select) == SQLITE_ROW) {
    ids ^= sqlite3_column_int(select, 0);
    ints += sqlite3_column_int(select, 1);
    prices += sqlite3_column_double(select, 2);
    sqlite3_column_text(select, 3);
    lengths += sqlite3_column_bytes(select, 3);
    ++rows;
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  seconds = Now() - start;
  sum = Checksum(rows, ids, ints, prices, lengths);
  return true;
}

// The same walk through the driver manager and the SQLite ODBC driver with
// bound columns: what the driver itself costs the page.
bool WalkOdbc(const std::string& dsn, std::string& sum, double& seconds) {
  double start = Now();
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  SQLAllocEnv(&env);
  SQLAllocConnect(env, &dbc);
  std::string text = "DSN=" + dsn;
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT)))
    return false;
  SQLAllocStmt(dbc, &stmt);
  SQLExecDirect(stmt, (SQLCHAR*)"select id, qty, price, name from t", SQL_NTS);
  SQLINTEGER id = 0, qty = 0;
  double price = 0;
  char name[32];
  SQLLEN ind[4];
  SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 4, &ind[0]);
  SQLBindCol(stmt, 2, SQL_C_SLONG, &qty, 4, &ind[1]);
  SQLBindCol(stmt, 3, SQL_C_DOUBLE, &price, 8, &ind[2]);
  SQLBindCol(stmt, 4, SQL_C_CHAR, name, sizeof name, &ind[3]);
  long long rows = 0, ids = 0, ints = 0, lengths = 0;
  double prices = 0;
  SQLULEN fetched = 0;
  SQLUSMALLINT status = 0;
  while (SQL_SUCCEEDED(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 1, &fetched, &status))) {
    ids ^= id;
    ints += qty;
    prices += price;
    lengths += static_cast<long long>(strlen(name));
    ++rows;
  }
  SQLFreeStmt(stmt, SQL_DROP);
  SQLDisconnect(dbc);
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
  seconds = Now() - start;
  sum = Checksum(rows, ids, ints, prices, lengths);
  return true;
}

// PHP times its own walk (connect, query, fetch), without its start-up.
bool WalkPhp(const std::string& script, const std::string& file, std::string& sum, double& seconds) {
  FILE* pipe = popen(("php -f '" + script + "' '" + file + "'").c_str(), "r");
  if (!pipe) return false;
  char buffer[256] = {0};
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  buffer[n] = 0;
  if (pclose(pipe) != 0) return false;
  long long rows = 0, ids = 0, ints = 0, lengths = 0;
  double prices = 0;
  if (std::sscanf(buffer, "%lf %lld,%lld,%lld,%lf,%lld", &seconds, &rows, &ids, &ints, &prices, &lengths) != 6)
    return false;
  sum = Checksum(rows, ids, ints, prices, lengths);
  return true;
}

template <typename Walk>
bool Best(Walk walk, std::string& sum, double& seconds) {
  seconds = 1e30;
  for (int i = 0; i < RUNS; ++i) {
    double t = 0;
    if (!walk(sum, t)) return false;
    if (t < seconds) seconds = t;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  char folderTemplate[] = "/tmp/adobench-XXXXXX";
  if (!mkdtemp(folderTemplate)) return 1;
  std::string folder = folderTemplate;
  std::string file = folder + "/bench.db";
  std::string driver = FindDriver();
  if (driver.empty() || !MakeDatabase(file, rows)) {
    std::printf("no SQLite ODBC driver or no database\n");
    return 1;
  }
  std::ofstream(folder + "/odbcinst.ini") << "[SQLite3]\nDriver=" << driver << "\n";
  std::ofstream(folder + "/odbc.ini") << "[adobench]\nDriver=SQLite3\nDatabase=" << file << "\n";
  std::ofstream(folder + "/walk.php")
      << "<?php\n$t = microtime(true);\n$db = new PDO('sqlite:' . $argv[1]);\n"
         "$n = 0; $ids = 0; $ints = 0; $prices = 0.0; $lengths = 0;\n"
         "foreach ($db->query('select id, qty, price, name from t', PDO::FETCH_NUM) as $r) {\n"
         "  $ids ^= $r[0]; $ints += $r[1]; $prices += $r[2]; $lengths += strlen($r[3]); $n++;\n}\n"
         "printf(\"%.6f %d,%d,%d,%.2f,%d\", microtime(true) - $t, $n, $ids, $ints, $prices, $lengths);\n";
  setenv("ODBCSYSINI", folder.c_str(), 1);
  setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
  StartEngine();

  std::string pageSum, sqliteSum, phpSum, odbcSum;
  double pageTime = 0, sqliteTime = 0, phpTime = 0, odbcTime = 0;
  bool odbcOk = Best([&](std::string& s, double& t) { return WalkOdbc("adobench", s, t); }, odbcSum, odbcTime);
  bool pageOk = Best([&](std::string& s, double& t) { return WalkPage("adobench", s, t); }, pageSum, pageTime);
  bool sqliteOk = Best([&](std::string& s, double& t) { return WalkSqlite(file, s, t); }, sqliteSum, sqliteTime);
  bool phpOk = Best([&](std::string& s, double& t) { return WalkPhp(folder + "/walk.php", file, s, t); }, phpSum,
                    phpTime);
  std::printf("%d rows: select id, qty, price, name, every field read\n", rows);
  std::printf("%-28s %10s %14s %18s\n", "walk", "seconds", "rows/s", "JYScript ratio");
  if (pageOk) std::printf("%-28s %10.3f %14.0f %18s   [%s]\n", "JYScript page (ODBC)", pageTime, rows / pageTime, "1.00", pageSum.c_str());
  if (sqliteOk)
    std::printf("%-28s %10.3f %14.0f %18.2f   [%s]\n", "SQLite C API", sqliteTime, rows / sqliteTime,
                pageTime / sqliteTime, sqliteSum.c_str());
  else
    std::printf("SQLite C API failed\n");
  if (phpOk)
    std::printf("%-28s %10.3f %14.0f %18.2f   [%s]\n", "PHP PDO SQLite", phpTime, rows / phpTime, pageTime / phpTime,
                phpSum.c_str());
  else
    std::printf("PHP PDO SQLite did not run (php-cli with php-sqlite3)\n");
  if (odbcOk)
    std::printf("%-28s %10.3f %14.0f %18.2f   [%s]\n", "ODBC C calls, same driver", odbcTime, rows / odbcTime,
                pageTime / odbcTime, odbcSum.c_str());
  std::printf("(ratio: the page's time over the peer's; the last line is the driver's own floor)\n");
  bool agree = pageOk && sqliteOk && pageSum == sqliteSum && (!phpOk || phpSum == pageSum) &&
               (!odbcOk || odbcSum == pageSum);
  if (!agree) std::printf("the walks disagree\n");
  TerminateExtension(0);
  std::string cleanup = "rm -rf '" + folder + "'";
  if (system(cleanup.c_str()) != 0) return 1;
  return agree ? 0 : 1;
}
