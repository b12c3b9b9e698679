// A connected pair of local stream sockets as two CNetSockets, for tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "clients/net/netsocket.h"

struct CNetPair {
  CNetSocket near;
  CNetSocket far;
  CNetPair() {
    SOCKET pair[2];
    EXPECT_EQ(winsock::socketpair(pair), 0);
    near.m_hSocket = pair[0];
    far.m_hSocket = pair[1];
  }
  void Write(const std::string& bytes) {
    ASSERT_EQ(far.SendAll(bytes.data(), (int)bytes.size(), 0), (int)bytes.size());
  }
};

// Bytes from a list of byte values, as the tables write them.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back((char)v);
  return out;
}
