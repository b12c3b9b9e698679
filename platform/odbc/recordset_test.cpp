// CRecordset over both backends: snapshot and forward-only moves, filter,
// sort and parameters, AddNew/Edit/Delete checked with the backend's own
// client, positions after deletions, quoted names, and the refusal of a
// searched change that would touch a row's exact twin.
#include "platform/odbc/recordset.h"

#include <gtest/gtest.h>

#include "platform/odbc/odbctest_fixture.h"

namespace {

using qeltest::OdbcBackend;

// people(id, name, score): the columns bound by name, two optional parameters.
class CPeopleSet : public CRecordset {
 public:
  // m_nFields has to equal the number of output columns that DoFieldExchange names, here id, name
  // and score, and it must be set before Open.
  explicit CPeopleSet(CDatabase* db) : CRecordset(db) { m_nFields = 3; }
  CString GetDefaultSQL() override { return "people"; }
  // SetFieldType decides what the RFX calls after it describe, so the columns come first and the
  // parameters follow the switch to inputParam. Parameters are named only when m_nParams is
  // exactly 2; with 0 or 1 the statement gets none from here.
  void DoFieldExchange(CFieldExchange* pFX) override {
    pFX->SetFieldType(CFieldExchange::outputColumn);
    RFX_Long(pFX, "id", m_id);
    RFX_Text(pFX, "name", m_name, 40);
    RFX_Double(pFX, "score", m_score);
    if (m_nParams == 2) {
      pFX->SetFieldType(CFieldExchange::inputParam);
      // Parameters are matched to the "?" markers by order, not by these names: m_low goes to the
      // first marker and m_skip to the second.
      RFX_Long(pFX, "low", m_low);
      RFX_Text(pFX, "skip", m_skip);
    }
  }
  LONG m_id = 0;
  CString m_name;
  double m_score = 0;
  LONG m_low = 0;
  CString m_skip;
};

class RecordsetTest : public qeltest::OdbcBackendTest {
 protected:
  // The base SetUp may skip the test for a backend, but a skip there returns only from the base
  // function. Without the IsSkipped check this one would go on and fail on the connection.
  void SetUp() override {
    qeltest::OdbcBackendTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(m_db.OpenEx(Connect(), CDatabase::useCursorLib | CDatabase::noOdbcDialog));
  }
  // Row i is (i, 'p<i>', i*10 + 0.5), so row 3 is (3, 'p3', 30.5). Scores rise with the ids, so
  // sorting by score gives the id order, and a count of 0 leaves an empty table.
  void MakePeople(int count) {
    m_db.ExecuteSQL("create table people (id integer primary key, name varchar(40), score double precision)");
    for (int i = 1; i <= count; ++i) {
      CString sql;
      sql.Format("insert into people values (%d, 'p%d', %d.5)", i, i, i * 10);
      m_db.ExecuteSQL(sql);
    }
  }
  // The ids the recordset passes over from where it is, moving on.
  static std::string RestIds(CPeopleSet& rs) {
    std::string ids;
    // The current row is read before the first move, so it is part of the result. The loop leaves
    // the recordset at EOF; started there, it gives an empty string. Each id is followed by a
    // blank, hence the trailing blank in the expected strings.
    while (!rs.IsEOF()) {
      ids += std::to_string(rs.m_id) + " ";
      rs.MoveNext();
    }
    return ids;
  }
  CDatabase m_db;
};

TEST_P(RecordsetTest, SnapshotMovesBothWaysAndTellsTheEnds) {
  MakePeople(4);
  CPeopleSet rs(&m_db);
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select id, name, score from people order by id"));
  EXPECT_TRUE(rs.CanScroll());
  EXPECT_FALSE(rs.IsBOF());
  EXPECT_EQ(rs.m_id, 1);
  EXPECT_EQ(rs.m_name, CString("p1"));
  EXPECT_DOUBLE_EQ(rs.m_score, 10.5);
  EXPECT_EQ(RestIds(rs), "1 2 3 4 ");
  EXPECT_TRUE(rs.IsEOF());
  try {
    // RestIds has already made the one move past row 4 that sets EOF, so this is the second one
    // and has to throw.
    rs.MoveNext();
    FAIL() << "moved past the end twice";
  } catch (const CDBException& e) {
    EXPECT_TRUE(e.IsNoData());
  }
  // EOF lies one step behind the last row, so a single step back lands on row 4 and not on row 3.
  rs.MovePrev();
  EXPECT_EQ(rs.m_id, 4);
  rs.MoveFirst();
  EXPECT_EQ(rs.m_id, 1);
  rs.MovePrev();
  EXPECT_TRUE(rs.IsBOF());
  EXPECT_FALSE(rs.IsEOF());
  rs.MoveLast();
  EXPECT_EQ(rs.m_id, 4);
  // Move without a fetch type is relative to the current row: from row 4 two back is row 2.
  rs.Move(-2);
  EXPECT_EQ(rs.m_id, 2);

  CODBCFieldInfo info;
  ASSERT_EQ(rs.GetODBCFieldCount(), 3);
  rs.GetODBCFieldInfo(1, info);
  EXPECT_EQ(info.m_strName.CompareNoCase("name"), 0);
  // Drivers differ in whether they report a text column as narrow or wide characters, so either
  // type passes.
  EXPECT_TRUE(info.m_nSQLType == SQL_VARCHAR || info.m_nSQLType == SQL_WVARCHAR) << info.m_nSQLType;
  EXPECT_EQ(info.m_nPrecision, 40u);
  // The lookup by name ignores case: the column was selected as "score".
  EXPECT_TRUE(rs.GetODBCFieldInfo("SCORE", info));
  EXPECT_FALSE(rs.GetODBCFieldInfo("nosuch", info));
  EXPECT_EQ(rs.GetTableName(), CString("people"));
  EXPECT_TRUE(rs.CanUpdate());
}

TEST_P(RecordsetTest, ForwardOnlyOnlyMovesOnAndIsReadOnly) {
  MakePeople(3);
  CPeopleSet rs(&m_db);
  ASSERT_TRUE(rs.Open(CRecordset::forwardOnly, "select id, name, score from people order by id",
                      CRecordset::readOnly));
  EXPECT_FALSE(rs.CanUpdate());
  EXPECT_FALSE(rs.CanScroll());
  rs.MoveNext();
  EXPECT_EQ(rs.m_id, 2);
  try {
    rs.MovePrev();
    FAIL() << "a forward-only recordset moved back";
  } catch (const CDBException& e) {
    EXPECT_EQ(e.m_nRetCode, AFX_SQL_ERROR_RECORDSET_FORWARD_ONLY);
  }
  EXPECT_THROW(rs.SetAbsolutePosition(1), CDBException);
  EXPECT_THROW(rs.Edit(), CDBException);
  // The refused calls above must leave the current row alone, so the walk still starts at row 2.
  EXPECT_EQ(RestIds(rs), "2 3 ");

  CPeopleSet empty(&m_db);
  ASSERT_TRUE(empty.Open(CRecordset::forwardOnly, "select id, name, score from people where id > 100"));
  // An empty result has no row on either side, so both ends are reported at once. This is how it
  // differs from having moved past the last row, where only EOF is set.
  EXPECT_TRUE(empty.IsEOF());
  EXPECT_TRUE(empty.IsBOF());
}

TEST_P(RecordsetTest, FilterSortAndTwoParametersThenRequery) {
  MakePeople(6);
  CPeopleSet rs(&m_db);
  // The count must be set before Open because DoFieldExchange looks at it to decide whether to
  // name the parameters.
  rs.m_nParams = 2;
  rs.m_strFilter = "id >= ? AND name <> ?";
  rs.m_strSort = "score DESC";
  rs.m_low = 3;
  rs.m_skip = "p5";
  ASSERT_TRUE(rs.Open());  // the bare table name selects the exchanged columns
  // Ids from 3 up without p5 are 3, 4 and 6; by falling score they come out as 6 4 3.
  EXPECT_EQ(RestIds(rs), "6 4 3 ");
  rs.m_low = 5;
  rs.m_skip = "p6";
  // Requery sends the members' new values: ids from 5 up are 5 and 6, and leaving out p6 keeps
  // only 5.
  ASSERT_TRUE(rs.Requery());
  EXPECT_EQ(RestIds(rs), "5 ");
  // A changed sort is a new statement on requery.
  rs.m_strSort = "id";
  rs.m_low = 1;
  rs.m_skip = "p2";
  ASSERT_TRUE(rs.Requery());
  EXPECT_EQ(RestIds(rs), "1 3 4 5 6 ");
  // A NULL parameter matches nothing under "<>".
  rs.SetParamNull(1);
  ASSERT_TRUE(rs.Requery());
  EXPECT_TRUE(rs.IsEOF());

  // A parameter count that differs from the statement's markers is refused.
  CPeopleSet wrong(&m_db);
  wrong.m_nParams = 1;
  // The filter holds one marker, but with m_nParams at 1 DoFieldExchange names no parameter, so
  // nothing could be bound to it.
  wrong.m_strFilter = "id >= ?";
  EXPECT_THROW(wrong.Open(), CDBException);
  EXPECT_FALSE(wrong.IsOpen());
}

TEST_P(RecordsetTest, AddNewEditDeleteReachTheTable) {
  MakePeople(2);
  CPeopleSet rs(&m_db);
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select id, name, score from people order by id"));
  // AddNew sets the fields to null and Update sends those given a value since. Here that is id and
  // name, while score stays null.
  rs.AddNew();
  rs.m_id = 3;
  rs.m_name = "new";
  EXPECT_TRUE(rs.Update());  // score left out: NULL
  EXPECT_EQ(rs.m_id, 1);     // the current row is back
  // A null score would be hard to tell from an empty text in the query's result, so coalesce turns
  // it into -1.
  EXPECT_EQ(Query("select id, name, coalesce(score, -1) from people where id = 3"), "3|new|-1");

  rs.Edit();
  rs.m_name = "first";
  EXPECT_TRUE(rs.Update());
  EXPECT_EQ(Query("select name, score from people where id = 1"), "first|10.5");
  // The row shows what was written, and edits again by those values.
  rs.MoveNext();
  rs.MovePrev();
  EXPECT_EQ(rs.m_name, CString("first"));
  // A searched change finds its row by the values held for it. After the first edit those must be
  // "first" and not "p1", or this second edit would match no row.
  rs.Edit();
  // The address of the member is the key by which the field is found, so it must be the very
  // member that DoFieldExchange passes.
  rs.SetFieldNull(&rs.m_score);
  EXPECT_TRUE(rs.Update());
  EXPECT_EQ(Query("select count(*) from people where id = 1 and score is null"), "1");
  rs.Edit();
  EXPECT_FALSE(rs.Update());  // nothing changed

  rs.MoveNext();
  EXPECT_EQ(rs.m_id, 2);
  rs.Delete();
  EXPECT_TRUE(rs.IsDeleted());
  // A deleted row stays the current position until the next move, but it can no longer be edited.
  EXPECT_THROW(rs.Edit(), CDBException);
  EXPECT_EQ(Query("select id from people order by id"), "1\n3");

  // The snapshot does not show the added row 3 until the statement runs again; the rows are then 1
  // and 3.
  ASSERT_TRUE(rs.Requery());
  EXPECT_EQ(RestIds(rs), "1 3 ");
}

TEST_P(RecordsetTest, AbsolutePositionInsidePastTheEndAndAfterDeletions) {
  MakePeople(6);
  CPeopleSet rs(&m_db);
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select id, name, score from people order by id"));
  rs.SetAbsolutePosition(4);
  EXPECT_EQ(rs.m_id, 4);
  rs.SetAbsolutePosition(-1);
  EXPECT_EQ(rs.m_id, 6);
  rs.SetAbsolutePosition(-6);
  EXPECT_EQ(rs.m_id, 1);
  rs.SetAbsolutePosition(7);
  EXPECT_TRUE(rs.IsEOF());
  EXPECT_FALSE(rs.IsBOF());
  // With six rows -6 is the first one, so -7 falls before it and gives BOF, just as 7 gave EOF.
  rs.SetAbsolutePosition(-7);
  EXPECT_TRUE(rs.IsBOF());

  rs.SetAbsolutePosition(2);
  rs.Delete();
  // With id 2 gone the rows left are 1 3 4 5 6, so position 4 is now id 5.
  rs.SetAbsolutePosition(4);
  rs.Delete();  // id 5
  // Positions count the rows left: 1 3 4 6.
  struct Case {
    long position;
    LONG id;
  } cases[] = {{1, 1}, {2, 3}, {3, 4}, {4, 6}, {-1, 6}, {-2, 4}, {-4, 1}};
  for (const Case& c : cases) {
    rs.SetAbsolutePosition(c.position);
    ASSERT_FALSE(rs.IsEOF() || rs.IsBOF()) << c.position;
    EXPECT_EQ(rs.m_id, c.id) << c.position;
  }
  // Four rows are left, so position 5 is already past the end, although the driver's cursor was
  // opened over six.
  rs.SetAbsolutePosition(5);
  EXPECT_TRUE(rs.IsEOF());
  rs.MoveFirst();
  EXPECT_EQ(RestIds(rs), "1 3 4 6 ");
  rs.MoveLast();
  // The step back from id 6 has to pass over the deleted id 5 and land on 4.
  rs.MovePrev();
  EXPECT_EQ(rs.m_id, 4);

  ASSERT_TRUE(rs.Requery());
  // The new result holds just 1 3 4 6, so position 3 is id 4 with no deleted rows to pass over.
  rs.SetAbsolutePosition(3);
  EXPECT_EQ(rs.m_id, 4);
  rs.SetAbsolutePosition(5);
  EXPECT_TRUE(rs.IsEOF());
}

// A table and a column whose names hold the quote character and "]".
class COddSet : public CRecordset {
 public:
  explicit COddSet(CDatabase* db) : CRecordset(db) { m_nFields = 2; }
  void DoFieldExchange(CFieldExchange* pFX) override {
    pFX->SetFieldType(CFieldExchange::outputColumn);
    RFX_Long(pFX, "k", m_key);
    // The column name is given bare, without quotes around it or doubling inside; quoting it is
    // left to the recordset's own statements.
    RFX_Text(pFX, "va\"l]ue", m_value, 60);
  }
  LONG m_key = 0;
  CString m_value;
};

TEST_P(RecordsetTest, QuotedNamesAndQuotesInValues) {
  // The CREATE TABLE text is written by the test itself, so its names must be quoted here, while
  // Open and DoFieldExchange get the same names raw.
  CString table = m_db.QuoteName("o\"dd]t");
  CString column = m_db.QuoteName("va\"l]ue");
  m_db.ExecuteSQL("create table " + table + " (k integer, " + column + " varchar(60))");
  COddSet rs(&m_db);
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "o\"dd]t"));  // a bare name selects from it
  EXPECT_TRUE(rs.IsEOF());
  // The value holds a quote, a statement end and a comment mark. It comes back unchanged only if
  // it travels as a bound parameter and not as part of the SQL text.
  const char* tricky = "O'Brien \"x\" ]; drop table t; --";
  rs.AddNew();
  rs.m_key = 1;
  rs.m_value = tricky;
  ASSERT_TRUE(rs.Update());
  ASSERT_TRUE(rs.Requery());
  ASSERT_FALSE(rs.IsEOF());
  EXPECT_EQ(rs.m_value, CString(tricky));
  rs.Edit();
  rs.m_value = "it's";
  ASSERT_TRUE(rs.Update());
  EXPECT_EQ(Query("select k from \"o\"\"dd]t\""), "1");
  ASSERT_TRUE(rs.Requery());
  EXPECT_EQ(rs.m_value, CString("it's"));
  rs.Delete();
  ASSERT_TRUE(rs.Requery());
  EXPECT_TRUE(rs.IsEOF());
}

TEST_P(RecordsetTest, RowWithAnExactTwinRefusesASearchedChange) {
  // The table has no primary key, which is what lets two identical rows exist.
  m_db.ExecuteSQL("create table twins (id integer, name varchar(40), score double precision)");
  m_db.ExecuteSQL("insert into twins values (1, 'same', 2.5)");
  m_db.ExecuteSQL("insert into twins values (1, 'same', 2.5)");
  m_db.ExecuteSQL("insert into twins values (2, 'other', 2.5)");
  CPeopleSet rs(&m_db);
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select id, name, score from twins order by id"));
  rs.Edit();
  rs.m_name = "changed";
  try {
    rs.Update();
    FAIL() << "updated a row with a twin";
  } catch (const CDBException& e) {
    EXPECT_EQ(e.m_nRetCode, AFX_SQL_ERROR_MULTIPLE_ROWS_AFFECTED);
  }
  EXPECT_THROW(rs.Delete(), CDBException);
  // Both rows still being there under the old name shows that neither the refused update nor the
  // refused delete left a change behind.
  EXPECT_EQ(Query("select count(*) from twins where name = 'same'"), "2");
  // The row without a twin changes.
  rs.SetAbsolutePosition(3);
  rs.Edit();
  rs.m_name = "changed";
  EXPECT_TRUE(rs.Update());
  EXPECT_EQ(Query("select name from twins where id = 2"), "changed");
}

TEST_P(RecordsetTest, JoinIsNotUpdatableAndBadStatementClosesTheRecordset) {
  MakePeople(2);
  CPeopleSet join(&m_db);
  ASSERT_TRUE(join.Open(CRecordset::snapshot,
                        "select a.id, a.name, b.score from people a, people b where a.id = b.id"));
  // An update needs one table to write to; a statement over two leaves the table name empty, and
  // so the recordset cannot update.
  EXPECT_FALSE(join.CanUpdate());
  EXPECT_TRUE(join.GetTableName().IsEmpty());

  CPeopleSet bad(&m_db);
  try {
    bad.Open(CRecordset::snapshot, "select id, name, score from nosuchtable");
    FAIL() << "opened a statement over a missing table";
  } catch (const CDBException& e) {
    EXPECT_EQ(e.m_strStateNativeOrigin.Left(6), CString("State:"));
    EXPECT_FALSE(e.m_strError.IsEmpty());
  }
  EXPECT_FALSE(bad.IsOpen());
  // Too few columns for the exchanged fields.
  CPeopleSet narrow(&m_db);
  // Three fields are exchanged, but the statement yields just two columns, so Open has to fail.
  EXPECT_THROW(narrow.Open(CRecordset::snapshot, "select id as a, name as b from people"), CDBException);
}

TEST_P(RecordsetTest, DirtyMarksChooseTheColumnsWritten) {
  MakePeople(2);
  CPeopleSet rs(&m_db);
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select id, name, score from people order by id"));
  rs.Edit();
  rs.m_name = "kept out";
  rs.m_score = 99.5;
  // The mark must come after the assignment: it overrules the difference between the member and
  // the fetched value. The score has no mark and is still dirty because its value changed.
  rs.SetFieldDirty(&rs.m_name, FALSE);  // marked clean: not written
  EXPECT_FALSE(rs.IsFieldDirty(&rs.m_name));
  EXPECT_TRUE(rs.IsFieldDirty(&rs.m_score));
  ASSERT_TRUE(rs.Update());
  EXPECT_EQ(Query("select name, score from people where id = 1"), "p1|99.5");

  // Without the dirty check only fields marked dirty are written.
  CPeopleSet marked(&m_db);
  ASSERT_TRUE(marked.Open(CRecordset::snapshot, "select id, name, score from people order by id",
                          CRecordset::noDirtyFieldCheck));
  marked.MoveNext();
  marked.Edit();
  marked.m_name = "changed";
  marked.m_score = 1.5;
  marked.SetFieldDirty(&marked.m_score);
  ASSERT_TRUE(marked.Update());
  // The name was changed but not marked, so it stays p2; only the marked score is written.
  EXPECT_EQ(Query("select name, score from people where id = 2"), "p2|1.5");
  marked.AddNew();
  marked.m_id = 3;
  EXPECT_FALSE(marked.Update());  // nothing marked: nothing sent
  marked.AddNew();
  marked.m_id = 3;
  // Passing FALSE still marks the field dirty, so id is sent where the plain assignment above was
  // not enough. Name and score remain null from AddNew.
  marked.SetFieldNull(&marked.m_id, FALSE);  // not null, and so dirty
  ASSERT_TRUE(marked.Update());
  EXPECT_EQ(Query("select count(*) from people where id = 3 and name is null and score is null"), "1");
  EXPECT_TRUE(marked.IsFieldNullable(&marked.m_name));
}

// A recordset without a connection opens its own from its default connect string.
class COwnConnectionSet : public CPeopleSet {
 public:
  // The base is constructed before m_connect is set, so the connect string can be asked for only
  // after construction, when Open needs it.
  explicit COwnConnectionSet(std::string connect) : CPeopleSet(nullptr), m_connect(std::move(connect)) {}
  CString GetDefaultConnect() override { return m_connect.c_str(); }
  std::string m_connect;
};

TEST_P(RecordsetTest, OpensItsOwnConnectionWhenGivenNone) {
  MakePeople(2);
  // The table was made through m_db, while this recordset uses a second connection, so both must
  // be opened with the same connect string.
  COwnConnectionSet rs(Connect());
  ASSERT_TRUE(rs.Open(CRecordset::forwardOnly, "select id, name, score from people order by id"));
  EXPECT_EQ(RestIds(rs), "1 2 ");
  rs.Close();
  // After Close the recordset has to connect afresh. What follows the first FROM is a parenthesis
  // and not a name, so no table is found to update.
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select id, name, score from (select * from people) x order by id"));
  EXPECT_EQ(rs.m_id, 1);
  EXPECT_FALSE(rs.CanUpdate());  // no one table named after FROM
}

// Every test above runs once for each backend listed, so its SQL must be valid on both.
INSTANTIATE_TEST_SUITE_P(Backends, RecordsetTest, ::testing::Values(OdbcBackend::sqlite, OdbcBackend::postgres),
                         qeltest::OdbcBackendParamName);

}  // namespace
