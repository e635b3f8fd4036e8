/*
 * Reads the stored KDC file and hands its entries back as one joined list, returning 1, or -1 on
 * failure.
 */
#include <syslog.h>

#include <cstring>
#include <new>

#include "kest/err.h"
#include "kest/win.h"
#include "win_internal.h"

int KESTWinIGetKDCIP(char *szKDC, int cbKDC)
{
    if (szKDC == nullptr || cbKDC <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        std::string text, list;
        if (!kwin::ReadSmallFile(SZF_WIN_KDC_IP, &text)) {
            syslog(LOG_ERR, "%s(%d) open %s failed", KLIB_SRC, __LINE__, SZF_WIN_KDC_IP);
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        // From here a failure leaves an empty string; an unreadable file leaves szKDC untouched.
        std::memset(szKDC, 0, size_t(cbKDC));
        if (kwin::KdcListJoin(text, size_t(cbKDC), &list) == 0) {
            KLIB_ERR(ERR_NOT_FOUND);
            return -1;
        }
        // The copy relies on KdcListJoin keeping the list and its NUL within cbKDC.
        std::memcpy(szKDC, list.c_str(), list.size() + 1);
        return 1;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
