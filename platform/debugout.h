// The debugger output of the original platform: OutputDebugStringA hands a
// text to one process-wide sink. There is no debugger to read it here, so
// the sink is empty by default (the text goes nowhere); a program or a test
// that wants the lines installs its own sink.
#pragma once

#include "platform/types.h"

// Receives each text as passed (zero-terminated); calls are serialised, so
// a sink needs no lock of its own. `context` is the one given with it.
typedef void (*DEBUG_OUTPUT_SINK)(void* context, const char* text);

// Passes `text` to the sink, if one is installed; a null text is ignored.
void OutputDebugStringA(LPCSTR text);

// Installs `sink` (null: none) with its context and returns the sink that was
// installed before. Once this returns, no call reaches the old sink.
DEBUG_OUTPUT_SINK SetDebugOutputSink(DEBUG_OUTPUT_SINK sink, void* context);
