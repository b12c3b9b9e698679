// The stand-in server's older mode, which the older client build is tested
// against: files always over a data connection, archive file records
// without their time block (bytes worked out by hand), sizes checked.
#include <gtest/gtest.h>

#include "clients/gav/gavpeer_fixture.h"
#include "clients/net/netsocket.h"

using namespace gavtest;

namespace {

std::string BE32(uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 255);
  return s;
}

class GavOlderPeerTest : public GavPeerTest {
 protected:
  CGavPeer::MODE Mode() const override { return CGavPeer::MODE_OLDER; }

  // One request on a connection of the test's own, as the older build keeps one.
  CCheckedMsg Ask(const CCheckedMsg& request) {
    if (m_control.m_hSocket == INVALID_SOCKET) {
      EXPECT_EQ(m_control.CreateStream(), 0);
      EXPECT_EQ(m_control.Connect("127.0.0.1", m_peer->Port()), 0);
    }
    CCheckedMsg reply;
    EXPECT_GT(request.Send(m_control), 0);
    EXPECT_GT(reply.Receive(m_control), 0);
    return reply;
  }
  // The data connection of a granting reply: the id, then `send`, then
  // everything the server sends until it closes.
  std::string Data(const CCheckedMsg& reply, const std::string& send) {
    int32_t port = 0;
    EXPECT_TRUE(reply.GetValue("__gav_port", port));
    CNetSocket data;
    EXPECT_EQ(data.CreateStream(), 0);
    EXPECT_EQ(data.Connect("127.0.0.1", port), 0);
    const std::string head = reply.GetValue("__gav_id") + send;
    EXPECT_EQ(data.SendAll(head.data(), static_cast<int>(head.size()), 0), static_cast<int>(head.size()));
    winsock::shutdown(data.m_hSocket, SD_SEND);
    std::string got;
    char buffer[4096];
    for (int n; (n = winsock::recv(data.m_hSocket, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
    return got;
  }
  CNetSocket m_control;
};

TEST_F(GavOlderPeerTest, ServesTheOlderRecords) {
  // A small file still goes over a data connection, with no "filetime".
  WriteFile(Server("small.txt"), "hello");
  CCheckedMsg request;
  request.SetValue("command", "downloadex2");
  request.SetValue("filename", "c:/small.txt");
  request.SetValue("compress", false);
  CCheckedMsg reply = Ask(request);
  EXPECT_EQ(reply.GetValue("success"), "1");
  EXPECT_EQ(reply.GetValue("length"), "5");
  EXPECT_FALSE(reply.ExistValue("filetime"));
  EXPECT_EQ(reply.GetValue("__gav_id").size(), static_cast<size_t>(CGavPeer::ID_LENGTH));
  EXPECT_EQ(Data(reply, ""), "hello");

  // A root holding only folder d with one empty file: three records, the
  // file's without a time block.
  fs::create_directories(Server("tree/d"));
  WriteFile(Server("tree/d/f"), "");
  request = CCheckedMsg();
  request.SetValue("command", "downloaddir");
  request.SetValue("dir", "c:/tree");
  request.SetValue("compress", false);
  reply = Ask(request);
  const std::string archive = BE32(2) + BE32(1) + "." + BE32(2) + BE32(1) + "d" + BE32(1) + BE32(3) + "d/f" +
                              BE32(0) + BE32(0);
  EXPECT_EQ(Data(reply, ""), std::string("E") + BE32(static_cast<uint32_t>(archive.size())) + archive);

  // An upload of an older tree; no "total_size" is needed.
  request = CCheckedMsg();
  request.SetValue("command", "uploaddir");
  request.SetValue("dir", "c:/up");
  request.SetValue("compress", false);
  reply = Ask(request);
  const std::string upload = BE32(2) + BE32(1) + "." + BE32(1) + BE32(5) + "x.txt" + BE32(0) + BE32(3) + "abc";
  Data(reply, std::string("E") + BE32(static_cast<uint32_t>(upload.size())) + upload);
  ASSERT_TRUE(m_peer->WaitTransfers(3, 5000));
  EXPECT_TRUE(m_peer->Transfers()[2].complete);
  EXPECT_EQ(ReadFile(Server("up/x.txt")), "abc");

  // "filesize" is checked against what arrived.
  request = CCheckedMsg();
  request.SetValue("command", "uploadex2");
  request.SetValue("filename", "c:/f.bin");
  request.SetValue("compress", false);
  request.SetValue("filesize", static_cast<int64_t>(4));
  reply = Ask(request);
  EXPECT_EQ(reply.GetValue("allow"), "1");
  Data(reply, "abc");
  ASSERT_TRUE(m_peer->WaitTransfers(4, 5000));
  EXPECT_TRUE(m_peer->Transfers()[3].broken);
  EXPECT_FALSE(fs::exists(Server("f.bin")));
  EXPECT_EQ(m_peer->Accepts(), 1);
}

}  // namespace
