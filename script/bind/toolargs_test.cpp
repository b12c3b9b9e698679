// Every function of the rights-server, mail and news modules with Null, an
// Integer, a String and an object of another class in each argument
// position, and with one required argument fewer: Null or a result, never a
// crash or a sanitizer report. Files land in a scratch folder, requests go
// to the rights-server stand-in, the mail clients to a dead loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "clients/net/clientsettings.h"
#include "clients/testpeer/rightspeer.h"
#include "platform/testsupport.h"
#include "script/bind/bindings.h"
#include "script/bind/toolholders.h"
#include "script/engine/function.h"

namespace {

class ToolArgsTest : public qeltest::TempDirTest {};

TEST_F(ToolArgsTest, EveryFunctionTakesWrongArgumentsQuietly) {
  CRightsPeer peer;
  ASSERT_TRUE(peer.Start());
  std::ofstream(Path("JYScript.ini")) << "[ZORServer]\r\nport=" << peer.Port() << "\r\n";
  ReadZORServerSettings(Path("JYScript.ini"));
  std::ofstream(Path("p.ini")) << "[General]\r\nFormat=data\r\n";
  const int32_t down = qeltest::FreeLoopbackPort();

  ScriptEnvironment env;
  DefineVariable(JY_BASE_PATH, ScriptValue(m_dir.string() + "/"), &env, true);
  auto call = [&](const BindFunction& f, std::vector<ScriptValue> values) {
    std::vector<ScriptValue*> pointers;
    for (ScriptValue& v : values) pointers.push_back(&v);
    ArgumentList args(pointers);
    return f.function(args, &env);
  };
  auto make = [&](const BindFunction* table, std::vector<ScriptValue> values) { return call(table[0], values); };
  const ScriptValue host("127.0.0.1"), port(down);
  auto zor = [&] { return make(ZORFunctions, {host, ScriptValue(int32_t(peer.Port()))}); };
  auto message = [&] { return make(MailMessageFunctions, {}); };
  auto pop3 = [&] { return make(POP3Functions, {host, port}); };
  auto smtp = [&] { return make(SMTPFunctions, {host, port}); };
  auto news = [&] { return make(NewsContentFunctions, {ScriptValue(Path("p.ini"))}); };
  auto item = [&] { return make(NewsMessageFunctions, {}); };
  struct Module {
    const BindFunction* table;
    size_t count;
    std::function<ScriptValue()> self, other;
  } modules[] = {
      {ZORFunctions, ZORFunctionCount, zor, message},
      {MailMessageFunctions, MailMessageFunctionCount, message, item},
      {POP3Functions, POP3FunctionCount, pop3, news},
      {SMTPFunctions, SMTPFunctionCount, smtp, news},
      {NewsContentFunctions, NewsContentFunctionCount, news, zor},
      {NewsMessageFunctions, NewsMessageFunctionCount, item, pop3},
  };
  const std::string path = Path("gen.txt");
  for (const Module& m : modules) {
    ASSERT_TRUE(m.self().IsObject());
    for (size_t i = 0; i < m.count; ++i) {
      const BindFunction& f = m.table[i];
      const std::string name = f.name;
      const bool isNew = name.find(".New") != std::string::npos;
      const bool takesObject = !isNew && name.find('.') != std::string::npos && f.required > 0;
      // Right fillers: the module's object first, a scratch path, then an item
      // (the news functions take one in their later positions).
      auto fill = [&](int n) {
        std::vector<ScriptValue> values;
        for (int k = 0; k < n; ++k) values.push_back(k == 0 && takesObject ? m.self() : ScriptValue(path));
        return values;
      };
      if (takesObject) {
        EXPECT_TRUE(call(f, fill(f.required - 1)).IsNull()) << name << " one argument fewer";
      }
      const int positions = f.required + 2;
      for (int p = 0; p < positions; ++p) {
        ScriptValue wrongs[] = {ScriptValue(), ScriptValue(int32_t(7)), ScriptValue("x"), m.other(), item()};
        for (ScriptValue& wrong : wrongs) {
          std::vector<ScriptValue> values = fill(positions);
          values[p] = wrong;
          const ScriptValue result = call(f, values);
          if (p == 0 && takesObject && &wrong != &wrongs[4]) {
            EXPECT_TRUE(result.IsNull()) << name << " kind " << wrong.Kind();
          }
          EXPECT_TRUE(result.Kind() != VK_OBJECT || isNew || name == "POP3.RecvMail" || name == "NewsContent.GetNews" ||
                      name == "NewsContent.RemoveNews")
              << name;
        }
      }
    }
  }
  peer.Stop();
  ReadZORServerSettings(Path("none.ini"));
}

}  // namespace
