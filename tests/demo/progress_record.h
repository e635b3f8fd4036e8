// Where the demo's progress recorder appends each write of the progress file:
// one line "<CLOCK_MONOTONIC seconds>.<nanoseconds> <text written>".
#pragma once

inline constexpr const char kProgressRecord[] = "/run/demo.progress.record";
