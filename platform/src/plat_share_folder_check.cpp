/*
 * Issues system call 413, or off the appliance logs the arguments and returns the number in the
 * control file syscall413.
 */
#include "kest/plat_syscall.h"

#include <cerrno>
#include <charconv>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "plat_sim.h"

int KPlatShareFolderCheck(const char *szPath, int a, int b)
{
#ifdef KEST_APPLIANCE
    return int(syscall(413, szPath, a, b));
#else
    kplat::AppendControl("syscall413.calls",
                         std::string(szPath != nullptr ? szPath : "(null)") + " " + std::to_string(a) + " " +
                             std::to_string(b));
    auto text = kplat::ReadControl("syscall413");
    if (!text) {
        errno = ENOSYS;
        return -1;
    }
    int value = 0;
    auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    (void)p;
    // A leading number is enough, so "1" with a newline parses. Unlike in SimulatedSyscall, the
    // number is the return value, not an errno.
    if (ec != std::errc()) {
        errno = EINVAL;
        return -1;
    }
    return value;
#endif
}
