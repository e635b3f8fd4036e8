// Reading an event back from an event log.
#pragma once
#include <cstdint>

namespace klog {

// Whether the event log of the class holds an event of this id whose first
// two texts are these: 1 it does, 0 it does not, -1 the log cannot be read.
// For a writer that must not log an event twice when it finishes what a
// killed run began.
int EventLogged(int logClass, uint32_t eventId, const char *szArg1, const char *szArg2);

} // namespace klog
