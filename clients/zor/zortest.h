// A rights-server stand-in with a client pointed at it, for the zorclient tests.
#pragma once

#include <gtest/gtest.h>

#include "clients/net/clientsettings.h"
#include "clients/testpeer/rightspeer.h"
#include "clients/zor/zorclient.h"

// "无法连接到服务器" as GBK bytes.
const char GBK_NO_CONNECTION[] = "\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xB5\xBD\xB7\xFE\xCE\xF1\xC6\xF7";

class ZorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = GetClientSettings();
    CClientSettings s = m_saved;
    s.m_dwBadHeadPause = 50;
    s.m_dwConnectTimeout = 2000;
    SetClientSettings(s);
    ASSERT_TRUE(m_peer.Start());
  }
  void TearDown() override {
    m_peer.Stop();
    SetClientSettings(m_saved);
  }
  // A reply of `result` (and `error`, when given) to every request of the call.
  void Answer(const char* command, const char* object, const std::string& result, const char* error = nullptr) {
    m_peer.SetHandler(command, object, [result, error](const CCheckedMsg&, CCheckedMsg& reply) {
      reply.SetValue("result", result);
      if (error != nullptr) reply.SetValue("error", error);
    });
  }
  unsigned short Port() const { return (unsigned short)m_peer.Port(); }
  // A loopback port where nothing listens.
  static unsigned short FreePort() {
    CNetSocket s;
    s.CreateStream();
    s.Bind(0, "127.0.0.1");
    const char* address = nullptr;
    int port = 0;
    s.GetSockName(address, port);
    return (unsigned short)port;
  }

  CClientSettings m_saved;
  CRightsPeer m_peer;
};
