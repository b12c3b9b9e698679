// Large-stack worker thread for page runs, through the platform's threads.
#include "script/engine/largestack.h"

#include "platform/handle.h"
#include "platform/thread.h"

namespace {

DWORD Trampoline(LPVOID parameter) {
  (*static_cast<const std::function<void()>*>(parameter))();
  return 0;
}

}  // namespace

void RunOnLargeStack(const std::function<void()>& work, size_t stackSize) {
  HANDLE thread = CreateThread(nullptr, stackSize, Trampoline, const_cast<std::function<void()>*>(&work), 0, nullptr);
  if (!thread) {
    work();
    return;
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
