// The ODBC base over a SQLite table through unixODBC and the SQLite ODBC
// driver, beside one SELECT of the same rows through the same driver with
// plain ODBC calls (the floor the driver sets):
//   - a keyed walk of every record (each read one parameterised requery of
//     the main recordset), against one "select ... order by id";
//   - the rebuild of every key block (ConvertDBData) and the take-in of rows
//     added by another program (CheckDBConsistency), per 10,000 rows,
//     against the same SELECT per 10,000 rows;
//   - the cross-check: a base made by us gets 10,000 records, some modified
//     and deleted, is reopened, and its table read with SQLite's C API must
//     hold exactly the records of a std::map model.
// Every walk sums the ids, quantities, prices and name lengths; the sums of
// each pair must agree.
// Usage: odbcbase_bench [rows]   (default 100,000)
#include "bench/benchclock.h"
#include "bench/sqliteodbc.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "dbcore/base/basedefs.h"
#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "platform/odbc/odbcapi.h"
#include "query/odbc/odbcbase.h"

namespace {

struct Sum {
  long long rows = 0, ids = 0, ints = 0, lengths = 0;
  double prices = 0;
  std::string Text() const {
    char text[128];
    std::snprintf(text, sizeof text, "%lld,%lld,%lld,%.2f,%lld", rows, ids, ints, prices, lengths);
    return text;
  }
};

// Rows `from` to `to` of t in one transaction.
void InsertRowsAtOnce(sqlite3* db, int from, int to) {
  sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
  InsertRows(db, from, to);
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
}

// One SELECT through the driver with plain ODBC calls.
bool SelectOdbc(const char* where, Sum& sum, double& seconds) {
  const double start = Now();
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=odbcbench", SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT)))
    return false;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  const std::string sql = std::string("select id, qty, price, name from t ") + where + " order by id";
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) return false;
  SQLINTEGER id = 0, qty = 0;
  double price = 0;
  char name[32];
  SQLLEN ind[4];
  SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 4, &ind[0]);
  SQLBindCol(stmt, 2, SQL_C_SLONG, &qty, 4, &ind[1]);
  SQLBindCol(stmt, 3, SQL_C_DOUBLE, &price, 8, &ind[2]);
  SQLBindCol(stmt, 4, SQL_C_CHAR, name, sizeof name, &ind[3]);
  sum = Sum();
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    sum.ids += id;
    sum.ints += qty;
    sum.prices += price;
    sum.lengths += static_cast<long long>(strlen(name));
    ++sum.rows;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  seconds = Now() - start;
  return true;
}

CRDFieldContent* V(CRecBase& rec, const char* name) { return rec.ByName(name).GetFirstValue(); }

// Every record of the base in record order.
bool WalkBase(CODBC& base, Sum& sum, double& seconds) {
  const double start = Now();
  sum = Sum();
  CRecBase rec;
  for (DWORD pos = 1; pos <= base.GetRecCount(); ++pos) {
    if (base.LoadRecByOrderTo(pos, &rec, 0) != DBERROR_NULL) {
      std::printf("record %u: %s\n", unsigned(pos), base.GetError());
      return false;
    }
    sum.ids += V(rec, "id")->AsInt();
    sum.ints += V(rec, "qty")->AsInt();
    sum.prices += V(rec, "price")->AsDouble();
    sum.lengths += V(rec, "name")->GetLength();
    ++sum.rows;
  }
  seconds = Now() - start;
  return true;
}

void Row(const char* what, double ours, double peer, double per, const Sum& a, const Sum& b) {
  std::printf("%-38s %10.3f %12.3f %8.2f   %s\n", what, ours * per, peer * per, ours / peer,
              a.Text() == b.Text() ? "sums agree" : ("SUMS DIFFER " + a.Text() + " / " + b.Text()).c_str());
}

// The 10,000-record cross-check: our adds, modifies and deletes, then the
// table read with SQLite's own API.
bool CrossCheck(const std::string& folder, const std::string& file, double& seconds) {
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::map<int, std::string> model;
  const double start = Now();
  {
    CODBC base;
    CODIInfo info;
    info.m_dsn.m_strName = "odbcbench";
    info.m_strTable = "made";
    info.m_strInfoPath = (folder + "/made.ODI").c_str();
    if (base.Create(reinterpret_cast<const char*>(&info), 0, nullptr) != DBERROR_NULL) return false;
    base.AddField("id", 'I', 10, 0, 0);
    base.AddField("name", 2, 20, 0, 1);
    base.GetFieldByName("id")->SetKey(1);
    if (base.Save(0, nullptr) != DBERROR_NULL) {
      std::printf("save: %s\n", base.GetError());
      return false;
    }
    while (model.size() < 10000) {
      const int id = static_cast<int>(random() % 2000000000) - 1000000000;
      if (model.count(id)) continue;
      const std::string name = "n" + std::to_string(random() % 100000);
      CRecBase rec;
      base.InitRecord(rec);
      V(rec, "id")->SetInt(id);
      V(rec, "name")->SetData(name.c_str(), static_cast<DWORD>(name.size()));
      if (base.AddRecordByOrder(0, &rec, 0) != DBERROR_NULL) {
        std::printf("add: %s\n", base.GetError());
        return false;
      }
      model[id] = name;
    }
    for (DWORD no = 1; no <= 10000; no += 10) {
      CRecBase rec;
      if (base.LoadRecByNoTo(no, &rec, 0) != DBERROR_NULL) return false;
      const int id = V(rec, "id")->AsInt();
      if (no % 20 == 1) {
        const std::string name = "changed" + std::to_string(no);
        V(rec, "name")->SetData(name.c_str(), static_cast<DWORD>(name.size()));
        if (base.ModifyRecordByNo(no, 0, &rec, 0) != DBERROR_NULL) return false;
        model[id] = name;
      } else {
        if (base.DeleteRecordByNo(no, 0, nullptr) != DBERROR_NULL) return false;
        model.erase(id);
      }
    }
  }
  {
    CODBC again;
    if (again.Open((folder + "/made.ODI").c_str(), 0, nullptr, nullptr) != DBERROR_NULL ||
        again.GetTotalRec() != model.size()) {
      std::printf("reopen: %s\n", again.GetError());
      return false;
    }
  }
  seconds = Now() - start;
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "select id, name from made order by id", -1, &select, nullptr);
  auto it = model.begin();
  bool same = true;
  size_t rows = 0;
  while (sqlite3_step(select) == SQLITE_ROW) {
    ++rows;
    const int id = sqlite3_column_int(select, 0);
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
    if (it == model.end() || it->first != id || it->second != (name ? name : "")) same = false;
    if (it != model.end()) ++it;
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  same = same && it == model.end();
  std::printf("cross-check (seed %u): 10000 added, 500 modified, 500 deleted, reopened with %zu records; "
              "sqlite3 reads %zu rows: %s\n",
              seed, model.size(), rows, same ? "they match" : "THEY DIFFER");
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  char folderTemplate[] = "/tmp/odbcbench-XXXXXX";
  if (!mkdtemp(folderTemplate)) return 1;
  const std::string folder = folderTemplate;
  const std::string file = folder + "/bench.db";
  const std::string driver = FindDriver();
  sqlite3* db = nullptr;
  if (driver.empty() || sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    std::printf("no SQLite ODBC driver or no database\n");
    return 1;
  }
  sqlite3_exec(db, "create table t(id integer primary key, qty integer, price double, name varchar(20))", nullptr,
               nullptr, nullptr);
  InsertRowsAtOnce(db, 1, rows);
  std::ofstream(folder + "/odbcinst.ini") << "[SQLite3]\nDriver=" << driver << "\n";
  std::ofstream(folder + "/odbc.ini") << "[odbcbench]\nDriver=SQLite3\nDatabase=" << file << "\n";
  setenv("ODBCSYSINI", folder.c_str(), 1);
  setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);

  int status = 0;
  Sum ours, peer;
  double rebuild = 0, walk = 0, check = 0, select = 0, selectNew = 0;
  CODBC base;
  CODIInfo info;
  info.m_dsn.m_strName = "odbcbench";
  info.m_strTable = "t";
  info.m_strInfoPath = (folder + "/t.ODI").c_str();
  if (base.Create(reinterpret_cast<const char*>(&info), DB_OPEN_DENYWRITE, nullptr) != DBERROR_NULL) {
    std::printf("create: %s\n", base.GetError());
    return 1;
  }
  // The rebuild of every key block: a base over the existing table.
  double start = Now();
  if (base.Save(DB_OPEN_CONVERT, nullptr) != DBERROR_NULL || base.GetTotalRec() != DWORD(rows)) {
    std::printf("rebuild: %s\n", base.GetError());
    return 1;
  }
  rebuild = Now() - start;
  if (!SelectOdbc("", peer, select)) return 1;
  std::printf("%d rows, SQLite through unixODBC and the SQLite ODBC driver\n", rows);
  std::printf("%-38s %10s %12s %8s\n", "", "ours s", "SELECT s", "ratio");
  Sum none;
  std::printf("%-38s %10.3f %12.3f %8.2f\n", "rebuild (ConvertDBData) /10,000", rebuild * 10000 / rows,
              select * 10000 / rows, rebuild / select);
  if (!WalkBase(base, ours, walk)) return 1;
  Row("keyed walk, whole base", walk, select, 1, ours, peer);

  // Rows of another program: the last tenth of the table again.
  const int added = rows / 10 > 0 ? rows / 10 : 1;
  InsertRowsAtOnce(db, rows + 1, rows + added);
  start = Now();
  if (base.CheckDBConsistency(0) != DBERROR_NULL || base.GetTotalRec() != DWORD(rows + added)) {
    std::printf("check: %s (%u records)\n", base.GetError(), unsigned(base.GetTotalRec()));
    return 1;
  }
  check = Now() - start;
  const std::string where = "where id > " + std::to_string(rows);
  if (!SelectOdbc(where.c_str(), peer, selectNew)) return 1;
  std::printf("%-38s %10.3f %12.3f %8.2f   (%d rows taken in)\n", "take-in (CheckDBConsistency) /10,000",
              check * 10000 / added, selectNew * 10000 / added, check / selectNew, added);
  base.Close(0);
  sqlite3_close(db);

  double cross = 0;
  if (!CrossCheck(folder, file, cross)) status = 1;
  std::printf("cross-check run: %.3f s\n", cross);
  std::string command = "rm -rf '" + folder + "'";
  if (system(command.c_str()) != 0) status = 1;
  return status;
}
