/*
 * Turns a USB device name into its bus and device numbers, by reading the name's value from
 * SZF_USBTAB and parsing the last two parts of that path. The outputs are written only after both
 * parts have parsed.
 */
#include <charconv>
#include <cstring>
#include <string_view>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/usb.h"

// A whole decimal number.
static bool Decimal(std::string_view text, int *pValue)
{
    // from_chars accepts a minus sign and stops at the first non-digit, so "-1" and "12a" have to
    // be refused by the tests below.
    auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), *pValue);
    return !text.empty() && text[0] != '-' && ec == std::errc() && stop == text.data() + text.size();
}

int KESTUSBIGetNumByName(const char *szName, int *pBus, int *pDevice)
{
    if (szName == nullptr || pBus == nullptr || pDevice == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char szValue[255];
    if (KLIBCFileGetKeyValue(SZF_USBTAB, szName, szValue, sizeof szValue, 0) <= 0) {
        syslog(LOG_ERR, "%s(%d): fail to get the value for key [%s]", __func__, __LINE__, szName);
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    // ".../<bus>/<device>"
    std::string_view value(szValue);
    // For "x/001/004" last is 5 and before is 1, giving device 4 and bus 1. A slash at position 0
    // is singled out because nothing can precede it.
    size_t last = value.rfind('/');
    size_t before = last == std::string_view::npos || last == 0 ? std::string_view::npos
                                                                : value.rfind('/', last - 1);
    int bus = 0, device = 0;
    if (before == std::string_view::npos || !Decimal(value.substr(last + 1), &device) ||
        !Decimal(value.substr(before + 1, last - before - 1), &bus)) {
        syslog(LOG_ERR, "%s(%d): format error, szValue = [%s]", __func__, __LINE__, szValue);
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    *pBus = bus;
    *pDevice = device;
    return 0;
}
