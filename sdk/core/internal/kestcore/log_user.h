// The user name an event-log record carries.
#pragma once
#include <sys/types.h>

#include <cstddef>

namespace klog {

// The name of the uid: through the user database when the program links the
// accounts library (its lookup is a weak reference here), else, and always
// for uid 0, through getpwuid_r. False (buffer "") when neither knows it.
bool EventUserName(uid_t uid, char *szName, size_t cbName);

} // namespace klog
