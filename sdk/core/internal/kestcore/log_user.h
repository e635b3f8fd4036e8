// The user name an event-log record carries.
#pragma once
#include <sys/types.h>

#include <cstddef>

namespace klog {

// A user's name by uid from the user database: true and the name, false when
// the database does not know the uid.
using UserNameLookup = bool (*)(uid_t uid, char *szName, size_t cbName);

// The accounts library stands above the core: it sets its lookup here when
// its objects start (a program without it names users through the name
// service alone).
void EventUserLookupSet(UserNameLookup fn);

// The name of the uid: through the lookup set above, else, and always for
// uid 0, through getpwuid_r. False (buffer "") when neither knows it.
bool EventUserName(uid_t uid, char *szName, size_t cbName);

} // namespace klog
