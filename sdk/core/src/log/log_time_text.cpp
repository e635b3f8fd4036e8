/*
 * Formats a time as local date and time in one static buffer, which the next call overwrites;
 * failure gives "".
 */
#include <cstdio>
#include <ctime>

#include "log_internal.h"

namespace kestlog {

const char *TimeText(time_t t)
{
    static char text[101];
    struct tm tm;
    if (!localtime_r(&t, &tm) || strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm) == 0)
        text[0] = '\0';
    return text;
}

}  // namespace kestlog
