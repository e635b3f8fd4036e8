/*
 * Writes the names of the disks on one port kind into a text buffer, each followed by a blank, as
 * in "sda sdb ". The text is terminated after each name, and a kind without disks gives an empty
 * string and 0.
 */
#include <cstring>
#include <syslog.h>

#include "external_internal.h"
#include "kest/err.h"

namespace {
struct PortEnumText {
    char *szBuf;
    size_t cbBuf;
    size_t len;
};
}

// Whole "%s " items only: a name that does not fit is left out, never cut.
static void PortEnumAppend(void *ctx, const char *szName)
{
    auto *text = static_cast<PortEnumText *>(ctx);
    size_t n = strlen(szName);
    // The 2 covers the blank and the NUL. With 8 bytes, "sda" fits (0 + 3 + 2), but a following
    // "sdb" needs 4 + 3 + 2 = 9 and is left out.
    if (text->len + n + 2 > text->cbBuf)
        return;
    memcpy(text->szBuf + text->len, szName, n);
    text->len += n;
    text->szBuf[text->len++] = ' ';
    text->szBuf[text->len] = '\0';
}

int KESTExternalDiskPortEnumSimple(DISK_PORT_TYPE type, char *szBuf, int cbBuf)
{
    if (type == DISK_PORT_TYPE_INVALID || szBuf == nullptr || cbBuf <= 0) {
        syslog(LOG_ERR, "%s:%d return buf can not be NULL", KLIB_SRC, __LINE__);
        return -1;
    }
    szBuf[0] = '\0';
    PortEnumText text = {szBuf, size_t(cbBuf), 0};
    return kext::PortDisksEach(KLIB_SRC, type, PortEnumAppend, &text) < 0 ? -1 : 0;
}
