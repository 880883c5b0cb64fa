// A trace of one start: named moments on the monotonic clock, for finding
// where the time to the first page goes. Off unless the environment
// variable TAVO_START_TRACE names a file; then every mark appends one line
// to it: the clock in microseconds (CLOCK_MONOTONIC, the clock other
// programs on the machine can compare with) and the mark's words.
#pragma once

#include <string_view>

namespace tavo::desktop {

// Whether marks are written. Read once from the environment; false for
// good after trace_end().
bool tracing();

// Appends "<microseconds> <what>"; line breaks in `what` become blanks.
// Any thread; a failed write is dropped.
void trace_mark(std::string_view what);

// The start is over: later marks write nothing.
void trace_end();

}  // namespace tavo::desktop
