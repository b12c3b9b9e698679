/*
 * Checks that texts reach an installed sink in order, that a null text or one sent without a sink
 * is dropped, and that calls from several threads do not overlap. Each test collects into a local
 * vector passed as the sink's context. The sink is removed before that vector goes away.
 */
#include "platform/debugout.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

void Collect(void* context, const char* text) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

TEST(DebugOutput, NoSinkByDefaultThenLinesInOrder) {
  OutputDebugStringA("nobody hears this\n");  // no sink: nothing happens
  std::vector<std::string> lines;
  EXPECT_EQ(SetDebugOutputSink(Collect, &lines), nullptr);
  OutputDebugStringA("one\n");
  OutputDebugStringA(nullptr);
  OutputDebugStringA("two\n");
  EXPECT_EQ(SetDebugOutputSink(nullptr, nullptr), &Collect);
  OutputDebugStringA("after\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n"}));
}

TEST(DebugOutput, CallsFromManyThreadsAreSerialised) {
  std::vector<std::string> lines;  // no lock: the sink is called one at a time
  SetDebugOutputSink(Collect, &lines);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) OutputDebugStringA("x");
    });
  for (std::thread& t : threads) t.join();
  SetDebugOutputSink(nullptr, nullptr);
  EXPECT_EQ(lines.size(), 2000u);
}

}  // namespace
