/*
 * Parses leading decimal digits with strtol; 3000000000 becomes INT_MAX.
 */
#include <climits>
#include <cstdlib>

#include "ftputil_settings.h"

int kftp::DecimalValue(const char *sz)
{
    long v = std::strtol(sz, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}
