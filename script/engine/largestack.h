// Runs a piece of work on a worker thread with a large stack and waits for
// it. Page runs recurse as deep as the page's nesting (up to the parser's
// limits), deeper than a host thread's stack may allow.
#pragma once

#include <cstddef>
#include <functional>

// Stack reserved for a page run; only the pages touched are used.
constexpr size_t PAGE_RUN_STACK = 256u * 1024u * 1024u;

// Runs work on a thread with the given stack and waits for it: for page
// runs a kept worker (made when none is idle), for another size a new
// thread. When no such thread can be made, runs it on the calling thread.
// work must not throw.
void RunOnLargeStack(const std::function<void()>& work, size_t stackSize = PAGE_RUN_STACK);
// Ends the idle page-run workers (engine shut-down; no run may be going on).
void StopLargeStackWorkers();
