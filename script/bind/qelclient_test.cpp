// Logins and clients in pages: a page over HTTP through the page host on a
// native base, the argument rules of every function, holder lifetimes and
// the trace lines.
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "platform/debugout.h"
#include "platform/host/hostserver.h"
#include "platform/testsupport.h"
#include "script/bind/qelmodules.h"
#include "script/engine/function.h"
#include "script/engine/modules.h"
#include "script/lib/libtest.h"

namespace {

// Gives each test its own folder with a freshly written books.qef, so a test may change or delete
// rows without touching the next one. SetUp runs once per test and not per case: the table-driven
// tests below run all their cases against the same file, in order.
class QelClientTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    // A native base of four books, titles a, b, b, c.
    CClientDB h;
    // The asserts here are fatal: if the base can't be made, gtest skips the test body instead of
    // letting every page fail for the same reason.
    ASSERT_EQ(h.Create(Path("books.qef").c_str()), DBERROR_NULL) << h.GetError();
    // The order of the two AddField calls matters: title becomes field 1 and author field 2, and
    // both the loop below and the pages that ask for a field by number rely on it.
    h.AddField("title", 'C', 40, 0, 1);
    h.AddField("author", 'C', 0, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    // The two b rows differ only in author. A search for title = 'b' therefore gives 2 records,
    // and a second search inside that result for author = 'z' narrows it to 1.
    const char* rows[][2] = {{"a", "x"}, {"b", "y"}, {"b", "z"}, {"c", "x"}};
    for (auto& row : rows) {
      // A new record for each row, prepared from the base's own structure before its fields are
      // set. Field orders count from 1, hence i + 1 in the loop.
      CRecBase record;
      h->InitRecord(record);
      for (WORD i = 0; i < 2; ++i)
        record.ModifyFieldStringByOrder(WORD(i + 1), const_cast<char*>(row[i]), DWORD(std::strlen(row[i])));
      ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
    }
    // The rows must be on disk before the test opens the file by its path. The client h then goes
    // out of scope with SetUp, so the table count that TheLastReferenceClosesTheBase checks starts
    // from none.
    ASSERT_EQ(h.Flush(), DBERROR_NULL);
  }
  // A page string literal holding the path of a file of the test folder.
  std::string Quoted(const std::string& name) { return "\"" + Path(name) + "\""; }
};

TEST_F(QelClientTest, PageOverHttpOnANativeBase) {
  const std::string site = m_dir.string();
  // The stream is a temporary, destroyed at the end of this statement, so the page is complete and
  // closed before the server reads it. The page names its base as plain books.qef, unlike the
  // other tests, which pass full paths; page, base and document root share one folder.
  std::ofstream(Path("books.jy"), std::ios::binary)
      << "[% c = Client.New(); write(Client.IsClosed(c) + \",\" + Client.GetMaxRecNo(c) + \"|\");\n"
         "write(Client.Open(c, \"books.qef\") + \",\" + Client.GetRecCount(c) + \",\" + Client.GetTitle(c) + \"|\");\n"
         "r = Client.New(); write(Client.Search(c, \"\", \"title = 'b'\", 0, r) + \",\" + Client.GetRecCount(r) + "
         "\",\" + Client.GetTitle(c) + \",\" + Client.GetFieldCount(r) + \"|\");\n"
         "q = Client.New(); write(Client.Open(q, \"books.qef\", 0, \"\", \"title = 'c'\") + \",\" + "
         "Client.GetRecCount(q) + \"|\");\n"
         "write(Client.Close(r) + \",\" + Client.Close(c) + \",\" + Client.IsClosed(c) + \"|\");\n"
         "m = Client.New(); write(Client.Open(m, \"none/missing.qef\") + \",\" + Client.IsClosed(m)); %]";
  // Port 0 lets the system pick a free port, so parallel runs don't collide; the client below asks
  // the server which one it got. Pages ending in .jy are handed to the engine library.
  const std::string ini = "[Server]\nAddress=127.0.0.1\nPort=0\nDocumentRoot=" + site + "\n[VirtualRoots]\n/site=" +
                          site + "\n[Extensions]\n.jy=" + QEL_ENGINE_LIBRARY + "\n";
  CHostConfig config;
  std::string error;
  ASSERT_TRUE(config.Parse(ini, site, error)) << error;
  CHostServer server(config);
  ASSERT_TRUE(server.Start(error)) << error;
  httplib::Client client("127.0.0.1", server.Port());
  auto answer = client.Get("/site/books.jy");
  // A request that never got an answer leaves the result empty, so this must stop the test before
  // the result is dereferenced.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // One part per write, split by bars. A new client is closed (1) and has top number 1; opening
  // gives 0, 4 records and the title; the search gives 0, 2 hits, the source's title and 2 fields;
  // opening with a filter on 'c' gives 0 and 1 record; both closes give 0 and the client is closed
  // again; a missing base gives 8 and leaves its client closed.
  EXPECT_EQ(answer->body, "1,1|0,4,books|0,2,books,2|0,1|0,0,1|8,1");
  server.Stop();
}

TEST_F(QelClientTest, BaseFunctionsInAPage) {
  // The result of Open is kept in the page variable r, so that the case with the bare expression r
  // can check it is 0.
  const std::string open = "c = Client.New(); r = Client.Open(c, " + Quoted("books.qef") + ");";
  // A client with no base behind it. The cases using it pin down which functions answer Null
  // without a base and which answer a plain 0.
  const std::string none = "c = Client.New();";
  struct Case {
    std::string setup, expression, expected;
  };
  // A Null that is passed still counts as an argument: GetExtRootPathByOrder(c) is Null for want
  // of one, while the same call with Null added gives an empty string. Code 9 marks a refused
  // call, such as a search into its own source or Open on an open client, and a refusal leaves the
  // old base in place: after the failed Open of none.qef the count is still 4.
  const Case cases[] = {
      {"", "Client.IsClosed(Client.New())", "Integer:1"},
      {"", "Client.GetMaxRecNo(Client.NewClient())", "Integer:1"},
      {none, "Client.GetTitle(c)", "Null:"},
      {none, "Client.GetFullPath(c)", "Null:"},
      {none, "Client.CanUpdate(c)", "Null:"},
      {none, "Client.SaveSetting(c)", "Null:"},
      {none, "Client.SaveAsWithTextIndex(c, " + Quoted("x.qef") + ")", "Null:"},
      {none, "Client.GetBrowseCount(c)", "Integer:0"},
      {none, "Client.GetFieldCount(c)", "Integer:0"},
      {none, "Client.IsSearchEnd(c) + Client.GetTableCount(c) + Client.GetTotalHitNum(c)", "Integer:0"},
      {none, "Client.ResultFileName(c)", "Null:"},
      {none, "Client.HasIndex(c, 1)", "Null:"},
      {none, "Client.SetSortType(c, SORT_CURNO)", "Null:"},
      {open, "Client.SetSortType(c, SORT_CURNO, Null)", "Integer:0"},
      {none, "Client.GetSearchExp(c)", "Null:"},
      {none, "Client.GetExtRootPathByOrder(c)", "Null:"},
      {none, "Client.GetExtRootPathByOrder(c, Null)", "String:"},
      {open, "Client.Search(c, \"\", \"title = 'b'\", 0, c)", "Integer:9"},
      {open, "r", "Integer:0"},
      {open, "Client.GetFieldCount(c)", "Integer:2"},
      {open, "Client.GetTotalRec(c)", "Integer:4"},
      {open, "Client.IsClosed(c)", "Integer:0"},
      {open, "Client.CanUpdate(c)", "Integer:1"},
      {open, "Client.GetTitle(c)", "String:books"},
      {open + " Client.SetTitle(c, \"mine\");", "Client.GetTitle(c)", "String:mine"},
      {open, "Client.Search(c, \"\", \"title = 'b'\", Null, Client.New())", "Integer:0"},
      {open + " d = Client.New(); Client.Search(c, \"\", \"title = 'b'\", 0, d);", "Client.GetRecCount(d)",
       "Integer:2"},
      {open, "Client.Search(c, \"\", \"title = 'b'\", 0, Connect.New())", "Null:"},
      {open, "Client.Close(c, Null)", "Integer:0"},
      // An open base is closed before the client opens or creates another.
      {open, "Client.Open(c, " + Quoted("books.qef") + ")", "Integer:9"},
      {open + " Client.Open(c, " + Quoted("none.qef") + ");", "Client.GetRecCount(c)", "Integer:4"},
      {open, "Client.Create(c, " + Quoted("new.qef") + ")", "Integer:9"},
      {open + " Client.Close(c);", "Client.Open(c, " + Quoted("books.qef") + ")", "Integer:0"},
      {"", "Client.Open(\"books.qef\", \"books.qef\")", "Null:"},
      {"", "Client.Open(Connect.New(), \"books.qef\")", "Null:"},
      {"", "Client.New(Client.New())", "Null:"},
      {"", "Connect.IsRemote(Connect.New())", "Integer:0"},
      {"", "Connect.IsRemote(Client.New())", "Null:"},
      {"", "Connect.Login(Connect.New(), \"127.0.0.1\")", "Null:"},
      {"", "Connect.Login(Connect.New(), \"\", 0)", "Integer:0"},
  };
  // Show runs the setup, evaluates the expression and gives its type and value joined by a colon,
  // so Integer:0 and Null: can't be mistaken for each other.
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.expression;
}

TEST_F(QelClientTest, FieldsAndRecordsOfTheBase) {
  const std::string open = "c = Client.New(); Client.Open(c, " + Quoted("books.qef") + ");";
  struct Case {
    std::string setup, expression, expected;
  };
  // The lookups have two forms. Without a holder they return a new object, or Null if nothing is
  // found; with a holder from NewField or NewRecord they fill it and return an integer. The
  // unknown name "nope" gives Null in the first form but 0 in the second, so that 0 does not prove
  // the field exists. A holder of the wrong class gives Null. The cases that add, delete and pack
  // work on one shared file, so think of the earlier ones before reordering them.
  const Case cases[] = {
      {open, "TypeName(Client.GetFieldByName(c, \"title\"))", "String:Object"},
      {open, "Client.GetFieldByName(c, \"nope\")", "Null:"},
      {open, "Client.GetFieldByName(c, \"nope\", Client.NewField(c))", "Integer:0"},
      {open, "Client.GetFieldByName(c, \"title\", \"x\")", "Null:"},
      {open, "TypeName(Client.GetFieldByOrder(c, 2))", "String:Object"},
      {open, "Client.GetFieldByOrder(c, 9)", "Null:"},
      {open, "Client.GetFieldByOrder(c, 1, Client.NewField(c))", "Integer:0"},
      {open, "TypeName(Client.GetFieldByNo(c, 1))", "String:Object"},
      {open, "Client.GetFieldByOrder(c, 1, Client.NewRecord(c))", "Null:"},
      {"c = Client.New();", "Client.NewField(c)", "Null:"},
      {"c = Client.New();", "Client.GetFieldByOrder(c, 1)", "Null:"},
      {open, "TypeName(Client.GetRecordByOrder(c, 1))", "String:Object"},
      {open, "TypeName(Client.GetRecordByOrder(c, 1, 8))", "String:Object"},
      {open, "Client.GetRecordByOrder(c, 9)", "Null:"},
      {open, "Client.GetRecordByOrder(c, 1, Client.NewRecord(c), 8)", "Integer:0"},
      {open, "Client.GetRecordByNo(c, 2, Client.NewRecord(c))", "Integer:0"},
      {open, "Client.GetRecordByNo(c, 2, Client.NewField(c))", "Null:"},
      {open + " r = Client.GetRecordByOrder(c, 2); Client.AddRecordByOrder(c, 0, r);", "Client.GetTotalRec(c)",
       "Integer:5"},
      {open, "Client.DeleteRecordByOrder(c, 1)", "Integer:0"},
      {open + " Client.DeleteRecordByOrder(c, 1); Client.Pack(c);", "Client.GetTotalRec(c)", "Integer:3"},
      {open, "Client.AddRecordByOrder(c, 0, \"r\")", "Null:"},
      {open, "Client.ModifyRecordByNo(c, 1, 1)", "Null:"},
  };
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.expression;
}

// A result searched without 0x2000 reads its source client's base: a page
// that closes the source first finds the result (and one searched from it)
// closed, never a crash; closed first, or made with 0x2000, it reads on.
TEST_F(QelClientTest, AResultClosesWithTheBaseItReads) {
  const std::string open = "c = Client.New(); Client.Open(c, " + Quoted("books.qef") + ");";
  const std::string search = open + " r = Client.New(); Client.Search(c, \"\", \"title = 'b'\", 0, r);";
  const std::string sourceFirst = search + " Client.Close(c);";
  // A chain of two results: s is searched from r, which is searched from c. Closing c has to reach
  // s through r, which is why the case below adds both IsClosed answers and expects 2.
  const std::string inner = search + " s = Client.New(); Client.Search(r, \"\", \"author = 'z'\", 0, s); Client.Close(c);";
  // 8192 is the 0x2000 named above, in decimal: this result keeps its records after its source is
  // closed.
  const std::string own = open + " r = Client.New(); Client.Search(c, \"\", \"title = 'b'\", 8192, r); Client.Close(c);";
  struct Case {
    std::string setup, expression, expected;
  };
  // The record holder x is made while the base is still open. Reading into it after the close
  // gives the integer 2, where the form without a holder gives Null. In the last case record 2 of
  // the result is the second b row, so its field 2 is z.
  const Case cases[] = {
      {sourceFirst, "Client.GetRecordByOrder(r, 1)", "Null:"},
      {sourceFirst, "Client.GetRecCount(r)", "Integer:0"},
      {sourceFirst, "Client.IsClosed(r)", "Integer:1"},
      {sourceFirst, "Client.Close(r)", "Integer:0"},
      {inner, "Client.GetRecordByOrder(s, 1)", "Null:"},
      {inner, "Client.IsClosed(r) + Client.IsClosed(s)", "Integer:2"},
      {search + " x = Client.NewRecord(r); Client.Close(c);", "Client.GetRecordByOrder(r, 1, x)", "Integer:2"},
      {search + " Client.Close(r);", "TypeName(Client.GetRecordByOrder(c, 1))", "String:Object"},
      {search + " Client.Close(r); Client.Close(c);", "Client.IsClosed(c)", "Integer:1"},
      {own, "Client.GetRecCount(r)", "Integer:2"},
      {own, "Record.FieldValueByOrder(Client.GetRecordByOrder(r, 2), 2)", "String:z"},
  };
  // The setup is printed too, because several cases share one expression and differ only in what
  // ran before it.
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.setup << c.expression;
}

// Saving beside the base: a base without a full-text index saves plainly.
TEST_F(QelClientTest, SaveAsWithoutATextIndexIsAPlainSaveAs) {
  const std::string page = "[% c = Client.New(); write(Client.Open(c, " + Quoted("books.qef") +
                           ")); write(Client.SaveAsWithTextIndex(c, " + Quoted("copy.qef") +
                           ")); d = Client.New(); write(Client.Open(d, " + Quoted("copy.qef") +
                           ")); write(Client.GetTotalRec(d)); %]";
  // One digit for each write: open 0, save 0, open of the copy 0, then the 4 records found in the
  // copy.
  EXPECT_EQ(libtest::Run(page), "0004");
  EXPECT_FALSE(std::filesystem::exists(Path("copy_a")));
}

// With a full-text index the index goes beside the copy, at the target's
// stem or at the path given; a plain save-as writes the base only.
TEST_F(QelClientTest, SaveAsWithATextIndexWritesTheIndexAtTheStem) {
  // The copies go to a folder of their own, so an .inx file found there comes from the save and
  // not from the index of the source base.
  std::filesystem::create_directory(Path("out"));
  const std::string open = "[% c = Client.New(); write(Client.Open(c, " + Quoted("books.qef") + ")); ";
  // The writes in turn: open 0, the empty field list nothing, last number 0, index on fields 1 and
  // 2 0, completion 0, last number 4. The index stays on disk, and the later pages, which each
  // open the base anew, depend on it.
  EXPECT_EQ(libtest::Run(open + "write(Client.CreateFullTextIndexByNo(c, \"\")); write(Client.TextIndex_LastNo(c)); "
                                "write(Client.CreateFullTextIndexByNo(c, \"1,2\")); write(Client.CompleteTextIndex(c));"
                                " write(Client.TextIndex_LastNo(c)); %]"),
            "00004");  // the empty list gives Null, written as nothing
  EXPECT_EQ(libtest::Run(open + "write(Client.SaveAsWithTextIndex(c, " + Quoted("out/copy.qef") + ")); %]"), "00");
  EXPECT_TRUE(std::filesystem::exists(Path("out/copy.qef")));
  EXPECT_TRUE(std::filesystem::exists(Path("out/copy.inx")));
  // With an index path given, the index takes that name and nothing is written at the stem of
  // two.qef. The trailing Null and empty string fill optional arguments.
  EXPECT_EQ(libtest::Run(open + "write(Client.SaveAsWithTextIndex(c, " + Quoted("out/two.qef") + ", " +
                         Quoted("out/index") + ", Null, \"\")); %]"),
            "00");
  EXPECT_TRUE(std::filesystem::exists(Path("out/index.inx")));
  EXPECT_FALSE(std::filesystem::exists(Path("out/two.inx")));
  // This must come last, since it deletes the index that the two saves above need. Open, delete
  // and save give the three zeros.
  EXPECT_EQ(libtest::Run(open + "write(Client.DeleteTextIndex(c)); write(Client.SaveAsWithTextIndex(c, " +
                         Quoted("out/plain.qef") + ")); %]"),
            "000");
  EXPECT_TRUE(std::filesystem::exists(Path("out/plain.qef")));
  EXPECT_FALSE(std::filesystem::exists(Path("out/plain.inx")));
}

// Every function with Null, an Integer, a String and an object of another
// class in each argument position, and with one required argument fewer.
TEST_F(QelClientTest, EveryFunctionTakesWrongArgumentsQuietly) {
  struct Module {
    const BindFunction* table;
    size_t count;
    bool client;  // first argument a client (else a login)
  } modules[] = {{QELGlobalFunctions, QELGlobalFunctionCount, false},
                 {QELConnectFunctions, QELConnectFunctionCount, false},
                 {QELClientFunctions, QELClientFunctionCount, true}};
  ScriptEnvironment env;
  RegisterAllModules(&env);
  // Calls the bound function directly, with no script text between, so the number of arguments is
  // exactly the size of the vector. The pointers refer to this lambda's own copy, which lives
  // until the call returns.
  auto call = [&](const BindFunction& f, std::vector<ScriptValue> values) {
    std::vector<ScriptValue*> pointers;
    for (ScriptValue& v : values) pointers.push_back(&v);
    ArgumentList args(pointers);
    return f.function(args, &env);
  };
  // Relies on the first entry of the client table, and likewise of the login table below, being
  // the function that makes a new object from no arguments. Keep those entries first.
  auto client = [&] { return call(QELClientFunctions[0], {}); };
  auto login = [&] { return call(QELConnectFunctions[0], {}); };
  const std::string path = Path("gen.qef");
  for (const Module& m : modules)
    for (size_t i = 0; i < m.count; ++i) {
      const BindFunction& f = m.table[i];
      // The global table is recognised by its address as the first array element, because its
      // functions take no client or login. This needs the loop variable m to be a reference and
      // the global table to stay first.
      const bool takesObject = f.required > 0 && &m != &modules[0];
      // The right filler of each position: the object first, a text else.
      auto fill = [&](int n) {
        // Objects are made anew for every call, so a function that closes or changes its client
        // can't affect the next one.
        std::vector<ScriptValue> values;
        for (int k = 0; k < n; ++k)
          values.push_back(k == 0 && takesObject ? (m.client ? client() : login())
                                                 : ScriptValue(m.client ? path : std::string()));
        return values;
      };
      if (f.required > 0) {
        EXPECT_TRUE(call(f, fill(f.required - 1)).IsNull()) << f.name << " one argument fewer";
      }
      // Two positions beyond the required ones, to reach optional arguments as well: a function
      // requiring 1 argument is called with 3, and each of the three is replaced in turn.
      const int positions = f.required + 2;
      for (int p = 0; p < positions; ++p) {
        std::vector<ScriptValue> wrongs = {ScriptValue(), ScriptValue(int32_t(7)), ScriptValue("x"),
                                           m.client ? login() : client()};
        // A login's server position reaches the network: loopback only.
        if (std::string(f.name) == "Connect.Login" && p == 1)
          wrongs = {ScriptValue(), ScriptValue("127.0.0.1")};
        for (ScriptValue& wrong : wrongs) {
          std::vector<ScriptValue> values = fill(positions);
          values[p] = wrong;
          const ScriptValue result = call(f, values);
          // Only a wrong object in first place must give Null. In other positions a wrong value
          // may fall back to a default, so there just the kind of the result is checked.
          if (p == 0 && takesObject) {
            EXPECT_TRUE(result.IsNull()) << f.name << " kind " << wrong.Kind();
          }
          // An object is accepted only from functions with .New in their name. The clients passed
          // in are new and have no base, so lookups have no field or record to hand out.
          EXPECT_TRUE(result.Kind() == VK_NULL || result.Kind() == VK_INTEGER || result.Kind() == VK_STRING ||
                      (result.Kind() == VK_OBJECT && std::string(f.name).find(".New") != std::string::npos))
              << f.name;
        }
      }
    }
}

// Dropping the last reference closes the base: the manager's open tables
// fall back to none, and the file opens deny-all.
TEST_F(QelClientTest, TheLastReferenceClosesTheBase) {
  const std::string p = Quoted("books.qef");
  ScriptEnvironment env;
  // The environment is set up by hand, not through libtest::Run, because the variable d must
  // survive from the first script to the second.
  DefineFunction("write", libtest::CaptureWrite, &env, true);
  RegisterAllModules(&env);
  libtest::Captured().clear();
  // Two variables share one client here. Setting c to Null leaves d holding it, so the table still
  // counts as open after the script ends.
  RunScript("[% c = Client.New(); write(Client.Open(c, " + p + ")); d = c; c = Null; %]", "", nullptr, &env, "");
  EXPECT_EQ(libtest::Captured(), "0");
  EXPECT_EQ(dbManage.OpenTableCount(), 1u);
  RunScript("[% d = Null; %]", "", nullptr, &env, "");
  EXPECT_EQ(dbManage.OpenTableCount(), 0u);
  // A deny-all open gives 0 only if nobody else has the file open, which confirms the release at
  // the file itself and not just in the manager's count.
  EXPECT_EQ(libtest::Run("[% e = Client.New(); write(Client.Open(e, " + p + ", DB_OPEN_DENYALL)); %]"), "0");
}

// A client that owns its login: either holder may go first; the login is
// deleted once (the sanitizer sees a second delete) and stays usable.
TEST_F(QelClientTest, AnOwnedLoginIsDeletedOnce) {
  const std::string p = Quoted("books.qef");
  // The 1 passed to New makes the client own the login. Here the page's login variable goes first,
  // and the client must still open the base (0) and count 4 records.
  EXPECT_EQ(libtest::Run("[% k = Connect.New(); c = Client.New(k, 1); k = Null; write(Client.Open(c, " + p +
                         ")); write(Client.GetTotalRec(c)); c = Null; %]"),
            "04");
  // The opposite order: the owning client goes first, and the login must still answer through k.
  EXPECT_EQ(libtest::Run("[% k = Connect.New(); c = Client.New(k, 1); write(Client.Open(c, " + p +
                         ")); c = Null; write(Connect.IsRemote(k)); k = Null; %]"),
            "00");
  // Two clients on one login, of which only d owns it. Dropping k and the client that doesn't own
  // it must leave d working; it answers 1, as it never opened a base.
  EXPECT_EQ(libtest::Run("[% k = Connect.New(); c = Client.New(k); d = Client.New(k, 1); k = Null; c = Null;"
                         " write(Client.IsClosed(d)); %]"),
            "1");
}

std::mutex g_traceLock;
std::vector<std::string> g_trace;
// The text is copied into a string, so the caller's buffer need not outlive the call.
void TraceSink(void*, const char* text) {
  std::lock_guard<std::mutex> hold(g_traceLock);
  g_trace.push_back(text);
}

TEST_F(QelClientTest, NewAndOpenWriteTheirTraceLines) {
  // The sink is global to the process. The old one is put back before the comparison, so later
  // tests don't write into this list.
  DEBUG_OUTPUT_SINK old = SetDebugOutputSink(TraceSink, nullptr);
  g_trace.clear();
  libtest::Run("[% c = Client.New(); Client.Open(c, " + Quoted("books.qef") + "); Client.GetTitle(c); %]");
  SetDebugOutputSink(old, nullptr);
  // The whole list is compared, so order counts, and GetTitle must add no line of its own.
  EXPECT_EQ(g_trace, (std::vector<std::string>{"inline_QEL_Client_New", "inline_QEL_Client_Open"}));
}

}  // namespace
