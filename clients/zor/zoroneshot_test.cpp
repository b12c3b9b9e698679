// The one-shot functions: the whole-number rates of Access.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "clients/net/checkedmsg.h"
#include "clients/zor/zorclient.h"
#include "clients/zor/zortest.h"

namespace {

TEST_F(ZorTest, OneShotAccessSendsWholeRates) {
  Answer("access", "", "1.25");
  EXPECT_EQ(::Access("", Port(), "l1", "r2", 7, 2, -8, 3, 9, 4, 0.5), 1.25);
  std::vector<CCheckedMsg> requests = m_peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::map<std::string, std::string> expected = {
      {"command", "access"},   {"object", ""},          {"login_id", "l1"},     {"rid", "r2"},
      {"browse", "7"},         {"browse_k", "2.000000"}, {"download", "-8"},    {"download_k", "3.000000"},
      {"upload", "9"},         {"upload_k", "4.000000"}, {"discount", "0.500000"}};
  EXPECT_EQ(requests[0].Pairs(), expected);
  EXPECT_EQ(::Access("127.0.0.1", FreePort(), "l1", "r2", 7, 2, -8, 3, 9, 4, 0.5), 0.0);
}

}  // namespace
