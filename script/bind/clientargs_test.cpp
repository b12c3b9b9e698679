// Every function of the file-transfer, message-server and metadata-search
// modules with Null, numbers, a String and objects of other classes in each
// argument position, and with one required argument fewer: Null or a
// result, never a crash or a sanitizer report. Files stay in a scratch
// folder (also the working folder and drive c:), the message server is the
// fake build, the metadata-search client talks to a fake server that
// answers nothing.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clients/gav/gavfs.h"
#include "clients/ply/testdata/plyfake.h"
#include "clients/ryn/rsfakeserver_test.h"
#include "platform/testsupport.h"
#include "script/bind/bindings.h"
#include "script/bind/clientholders.h"
#include "script/engine/function.h"
#include "script/engine/modules.h"

namespace {

namespace fs = std::filesystem;

// Calls the client modules' script functions with deliberately wrong arguments and checks that
// they return, with Null where the leading object is wrong. The fixture builds a scratch tree,
// points the drive map and the fake message server at it, and undoes both afterwards.
// ClientModuleTables feeds both tests: one compares it with the registered modules, the other
// walks it and replaces one argument at a time. A function added to a table is picked up without a
// change here, but gets an object first only if the word before its dot has a factory.
class ClientArgsTest : public qeltest::InTempDirTest {
 protected:
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    m_savedMap = GetGavDriveMap();
    // With this map c:/files means the files folder made below, so drive paths in the calls stay
    // in the scratch folder.
    SetGavDriveMap({{'C', m_dir.string()}});
    fs::create_directories(Path("files/sub"));
    fs::create_directories(Path("server"));
    std::ofstream(Path("files/a.txt")) << "alpha";
    std::ofstream(Path("server/news.ini")) << "[General]\r\nFormat=data\r\n";
    PlyFakeSetFolder(Path("server"));
  }
  void TearDown() override {
    PlyFakeSetFolder("");
    // The map outlives the fixture, so later tests would otherwise still see drive c: pointing at
    // this test's folder.
    SetGavDriveMap(m_savedMap);
    qeltest::InTempDirTest::TearDown();
  }
  CGavDriveMap m_savedMap;
};

// The values come by copy and the list holds pointers into that copy, so the vector must not grow
// once the pointers are taken.
ScriptValue Call(const BindFunction& f, std::vector<ScriptValue> values, ScriptEnvironment* env) {
  std::vector<ScriptValue*> pointers;
  for (ScriptValue& v : values) pointers.push_back(&v);
  ArgumentList args(pointers);
  return f.function(args, env);
}

// Matches the full name, class word included; null when no table has it.
const BindFunction* Find(const char* name) {
  size_t count = 0;
  const BindModuleTable* tables = ClientModuleTables(count);
  for (size_t m = 0; m < count; ++m)
    for (size_t i = 0; i < tables[m].functionCount; ++i)
      if (std::string(tables[m].functions[i].name) == name) return &tables[m].functions[i];
  return nullptr;
}

TEST_F(ClientArgsTest, EveryModuleIsRegisteredUnderItsName) {
  size_t count = 0;
  const BindModuleTable* tables = ClientModuleTables(count);
  EXPECT_EQ(count, 19u);
  ScriptEnvironment env;
  RegisterAllModules(&env);
  for (size_t m = 0; m < count; ++m) {
    bool listed = false;
    // ModuleTable ends at an entry with a null name, while the client tables carry explicit
    // counts.
    for (int i = 0; ModuleTable[i].name; ++i) listed = listed || std::string(ModuleTable[i].name) == tables[m].module;
    EXPECT_TRUE(listed) << tables[m].module;
    for (size_t i = 0; i < tables[m].functionCount; ++i) {
      // Looking the name up in the environment shows that the module's registration ran, which the
      // listing alone does not.
      ScriptSymbol* symbol = env.Find(tables[m].functions[i].name);
      EXPECT_TRUE(symbol && symbol->IsFunction()) << tables[m].functions[i].name;
    }
  }
}

TEST_F(ClientArgsTest, EveryFunctionTakesWrongArgumentsQuietly) {
  CFakeRSServer server;  // closes every connection at its first request
  ASSERT_TRUE(server.Start());
  ScriptEnvironment env;
  DefineVariable(JY_BASE_PATH, ScriptValue(m_dir.string() + "/"), &env, true);
  // The name must be in one of the tables, since the result of Find is dereferenced unchecked.
  auto make = [&](const char* name, std::vector<ScriptValue> values) { return Call(*Find(name), values, &env); };
  auto gv = [&] { return make("GVClient.New", {ScriptValue(""), ScriptValue("c:/files")}); };
  // Made here, as a transfer of a test call may empty the folders.
  auto entry = [] {
    // Allocated with calloc because CFindDataHolder releases its record with free; new would not
    // match.
    auto* e = static_cast<GvFindEntry*>(calloc(1, sizeof(GvFindEntry)));
    e->size = 5;
    memset(e->name, 'n', sizeof e->name);  // no zero: reads stop at the field's end
    return e;
  };
  auto listing = [&] {
    auto* find = new CPLYFileFind;
    find->AddFind(entry(), -1);
    return ObjectResult(new CFileFindHolder(find, true));
  };
  auto record = [&] { return ObjectResult(new CFindDataHolder(entry(), true)); };
  auto info = [] {
    auto* i = static_cast<tagFileInfo*>(calloc(1, sizeof(tagFileInfo)));
    // This is 5 * 2^30, above the 4294967295 that 32 bits can hold, so code returning the length
    // meets a value too big for a script integer.
    i->length = 5368709120ll;
    return ObjectResult(new CGAVFileInfoHolder(i, true));
  };
  // The result of Connect is not looked at: the client object is returned either way, and only its
  // being an object is checked later.
  auto ply = [&] {
    ScriptValue p = make("PLYClient.New", {});
    make("PLYClient.Connect", {p});
    return p;
  };
  // The port is read when the factory runs, so the server must have started before; each use opens
  // a connection of its own.
  auto ry = [&] {
    ScriptValue c = make("RYClient.New", {});
    make("RYClient.Connect", {c, ScriptValue("127.0.0.1"), ScriptValue(int32_t(server.Port()))});
    return c;
  };
  auto engine = [] {
    auto* e = new CEngineInfo;
    CRYField field;
    field.Parse("Title,t,1,T,char,,[a,0]|[b,1]");
    e->Insert(field);
    // The sections get both kinds of entry, parsed definitions here and plain texts for the last
    // two.
    CRYFFieldDef def;
    def.Parse("title,t,char,100");
    e->InsertFieldDef(CEngineInfo::SECTION_BRIEF, def);
    e->InsertFieldDef(CEngineInfo::SECTION_DETAIL, def);
    e->InsertFieldDef(CEngineInfo::SECTION_AD, std::string("ad"));
    e->InsertFieldDef(CEngineInfo::SECTION_LOGIC, std::string("AND"));
    return ObjectResult(new CRYEngineInfoHolder(e, true));
  };
  auto fieldDef = [] {
    auto* d = new CRYFFieldDef;
    d->Parse("n,d,t,abc,v");
    return ObjectResult(new CRYFieldDefHolder(d, true));
  };
  auto field = [] {
    auto* f = new CRYField;
    f->Parse("Title,t,1,T,char,,[a,0]|[b,1]");
    return ObjectResult(new CRYFieldHolder(f, true));
  };
  auto fieldSet = [] {
    auto* s = new CRYFieldSet;
    CCommField one;
    one.Parse("a,1");
    // The same field goes in twice, so lookups by name meet a duplicate.
    s->AppendFields(std::vector<CCommField>{one, one});
    return ObjectResult(new CRYFieldSetHolder(s, true));
  };
  auto http = [] {
    auto* h = new CRYHttpInfo;
    h->Headers = {{"A", "b"}};
    // Must come from new[], as CRYHttpInfo frees it with delete[]. The zero in the middle makes a
    // read as C text give 1 character where ContentLength says 3.
    h->Content = new char[4]{'a', '\0', 'c', '\0'};
    h->ContentLength = 3;
    return ObjectResult(new CRYHttpInfoHolder(h, true));
  };
  auto meta = [] {
    auto* m = new tagMetaInfo;
    m->EngineCount = RS_MAX_ENGINES;
    // Slots count from 1 up to and including RS_MAX_ENGINES, and each slot holds its own number as
    // engine and as handle.
    for (int n = 1; n <= RS_MAX_ENGINES; ++n) m->Engines[n] = m->SearchHandles[n] = n;
    return ObjectResult(new CRYInfoHolder(m, true));
  };
  auto rec = [] {
    auto* r = new CRYFRecord;
    r->SetField("a", "1");
    r->SetInnerFieldCount(4);
    return ObjectResult(new CRYRecordHolder(r, true));
  };
  auto recSet = [] {
    auto* s = new CRYRecordSet;
    CRYFRecord r;
    r.SetField("a", "1");
    s->AppendRecords({r, r});
    return ObjectResult(new CRYRecordSetHolder(s, true));
  };
  auto item = [] {
    auto* i = new CRYResultItem;
    tagSearchResult result;
    result.Content = "x y";
    i->Init(result);
    return ObjectResult(new CRYResultItemHolder(i, true));
  };
  auto resultSet = [] {
    auto* s = new CRYResultSet;
    tagSearchResult results[2];
    // Only the first result gets a URL; the second stays as constructed, so readers meet both a
    // filled and an unfilled one.
    results[0].URL = "u";
    s->AppendResults(2, results);
    return ObjectResult(new CRYResultSetHolder(s, true));
  };
  auto schInfo = [] { return ObjectResult(new CRYSchInfoHolder(new tagSearchInfo, true)); };
  auto schStatus = [] { return ObjectResult(new CRYSchStatusHolder(new tagSearchStatus, true)); };
  // The object each class word of the function names takes first.
  const std::map<std::string, std::function<ScriptValue()>> selves = {
      {"PLYClient", ply},       {"PLYFileFind", listing},   {"finddata", record},      {"GVClient", gv},
      {"GAVFileFind", listing}, {"GAVFileInfo", info},      {"RYClient", ry},          {"RYEngineInfo", engine},
      {"RYFieldDef", fieldDef}, {"RYField", field},         {"RYFieldSet", fieldSet},  {"RYHttpInfo", http},
      {"RYInfo", meta},         {"RYRecord", rec},          {"RYRecordSet", recSet},   {"RYResultItem", item},
      {"RYResultSet", resultSet}, {"RYSchInfo", schInfo},   {"RYSchStatus", schStatus},
  };
  size_t count = 0;
  const BindModuleTable* tables = ClientModuleTables(count);
  const std::string path = Path("gen.txt");
  size_t calls = 0;
  for (size_t m = 0; m < count; ++m) {
    for (size_t i = 0; i < tables[m].functionCount; ++i) {
      const BindFunction& f = tables[m].functions[i];
      const std::string name = f.name;
      const std::string word = name.substr(0, name.find('.'));
      // Constructors and the two named transfer functions are called without a leading object.
      // GVClient.New, for example, has a factory for its word but still gets a text first.
      const bool takesObject = selves.count(word) && name.find(".New") == std::string::npos &&
                               name != "GVClient.GetFile" && name != "GVClient.PutFile";
      // Right fillers: the object first, then texts (a scratch path).
      // (The metadata-search client's address stays a loopback number: no
      // name is ever looked up.)
      const bool connect = name == "RYClient.Connect";
      // Builds a new object on each use, so a call that closes or changes its object cannot affect
      // the next one.
      auto fill = [&](int n) {
        std::vector<ScriptValue> values;
        for (int k = 0; k < n; ++k)
          values.push_back(k == 0 && takesObject ? selves.at(word)() : ScriptValue(connect ? "127.0.0.1" : path));
        return values;
      };
      // With required at 1 this is a call with no arguments at all. Functions without a leading
      // object are left out, as nothing here demands Null of them.
      if (takesObject && f.required > 0) {
        EXPECT_TRUE(Call(f, fill(f.required - 1), &env).IsNull()) << name << " one argument fewer";
      }
      // Without this check a factory that gave Null would make the Null results expected below
      // pass for the wrong reason.
      ASSERT_TRUE(!takesObject || selves.at(word)().IsObject()) << name;
      // Two places past the required ones reach optional arguments: with required at 2, four
      // positions times nine wrong values give 36 calls.
      const int positions = f.required + 2;
      for (int p = 0; p < positions; ++p) {
        // The order matters to the checks below: indexes 0 to 6 are not objects, 7 is a result
        // item and 8 is an object of another class for words other than GVClient.
        std::vector<ScriptValue> wrongs = {ScriptValue(),           ScriptValue(int32_t(7)),   ScriptValue(int32_t(-1)),
                                           ScriptValue(INT32_MAX),  ScriptValue(INT32_MIN),    ScriptValue("x"),
                                           ScriptValue("*"),        item(),                    gv()};
        // The replacement is also of another class than a result item, so the check on the last
        // entry still holds.
        if (word == "RYResultItem") wrongs.back() = meta();
        for (size_t w = 0; w < wrongs.size(); ++w) {
          // Position 1 is the address. Only Null at index 0 is tried there, as the other values
          // could be read as a host name.
          if (connect && p == 1 && w > 0) continue;
          std::vector<ScriptValue> values = fill(positions);
          values[p] = wrongs[w];
          const ScriptValue result = Call(f, values, &env);
          ++calls;
          // Covers indexes 0 to 6 of 9. The result item at 7 is left out because it is the right
          // class for RYResultItem functions.
          if (p == 0 && takesObject && w + 2 < wrongs.size()) {
            EXPECT_TRUE(result.IsNull()) << name << " with wrong " << w;
          }
          // GVClient is excepted because the last entry is a proper client for its functions. In
          // later positions a call need only return, whatever its result.
          if (p == 0 && takesObject && w + 1 == wrongs.size() && word != "GVClient") {
            EXPECT_TRUE(result.IsNull()) << name << " with an object of another class";
          }
        }
      }
    }
  }
  // Empty tables would skip the loops and pass without testing anything; this makes that case
  // fail.
  EXPECT_GT(calls, 0u);
  server.Stop();
}

}  // namespace
