// Start-up services of the bindings: server defaults from the engine's
// configuration file, with the built-in defaults for what it lacks.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/testsupport.h"
#include "script/bind/bindings.h"

namespace {

class ServicesTest : public qeltest::TempDirTest {};

TEST_F(ServicesTest, ServerDefaultsFromTheIni) {
  std::string ini = Path("JYScript.ini");
  std::ofstream(ini) << "[ZORServer]\r\naddress = 10.1.2.3\r\nport=4321\r\n[smtpserver]\r\nport=2525\r\n";
  ReadZORServerSettings(ini);
  ReadSMTPServerSettings(ini);
  ReadPOP3ServerSettings(ini);
  ReadPLYServerSettings(Path("missing.ini"));
  ReadRYNServerSettings(ini);
  EXPECT_EQ(GetZORServerDefaults().address, "10.1.2.3");
  EXPECT_EQ(GetZORServerDefaults().port, 4321);
  EXPECT_EQ(GetSMTPServerDefaults().address, "127.0.0.1");
  EXPECT_EQ(GetSMTPServerDefaults().port, 2525);
  EXPECT_EQ(GetPOP3ServerDefaults().port, 110);
  EXPECT_EQ(GetPLYServerDefaults().port, 1235);
  EXPECT_EQ(GetRYNServerDefaults().port, 1002);
}

TEST(DictionaryLockTest, MadeAtStartFreedAtStop) {
  InitDictionaryLock();
  EXPECT_TRUE(HasDictionaryLock());
  FreeDictionary();
  EXPECT_FALSE(HasDictionaryLock());
  FreeDictionary();  // a second stop does nothing
}

}  // namespace
