#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kest/err.h"
#include "kest/net.h"

// strtol saturated to the int range, as the appliance's 32-bit strtol gives it.
static int SepNumber(const char *p, char **end)
{
    long v = std::strtol(p, end, 0);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int KESTNetSepIP(const char *szIP, int aIP[4])
{
    if (!KLIB_ARG_OK(KLIB_NULL != szIP) || !KLIB_ARG_OK(KLIB_NULL != aIP)) return 0;
    // A longer text would be cut, and what follows the cut never checked.
    char buf[32];
    if (strnlen(szIP, sizeof buf) >= sizeof buf) {
        KLIB_ERR(ERR_BAD_IP_ADDRESS);
        return 0;
    }
    std::strcpy(buf, szIP);
    const char *p = buf;
    for (int i = 0; i < 4; ++i) {
        char *end = nullptr;
        aIP[i] = SepNumber(p, &end);
        if (i < 3 ? *end != '.' : *end != '\0') {
            KLIB_ERR(ERR_BAD_IP_ADDRESS);
            return i;
        }
        p = end + 1;
    }
    return 4;
}
