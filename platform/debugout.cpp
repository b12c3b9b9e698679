// The process-wide sink behind OutputDebugStringA.
#include "platform/debugout.h"

#include <mutex>

namespace {

std::mutex g_sinkLock;
DEBUG_OUTPUT_SINK g_sink = nullptr;
void* g_sinkContext = nullptr;

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  // The lock is held while the sink runs, so a sink must not call either function here: the mutex
  // is not recursive. It also keeps each sink paired with its own context.
  std::lock_guard<std::mutex> guard(g_sinkLock);
  if (g_sink != nullptr) g_sink(g_sinkContext, text);
}

DEBUG_OUTPUT_SINK SetDebugOutputSink(DEBUG_OUTPUT_SINK sink, void* context) {
  std::lock_guard<std::mutex> guard(g_sinkLock);
  DEBUG_OUTPUT_SINK old = g_sink;
  g_sink = sink;
  g_sinkContext = context;
  return old;
}
