/*
 * Gets the workgroup name from the first line of a small file. The parser returns a view into the
 * text, so the text must outlive it; the reader then copies that view into the caller's buffer.
 */
#include <syslog.h>

#include <cstring>
#include <string>

#include "kest/err.h"
#include "kest/win.h"
#include "win_internal.h"

// Only the line end goes: the last character of a name without one stays.
int kwin::WorkgroupFileName(std::string_view text, std::string_view *name)
{
    std::string_view line = text.substr(0, text.find('\n'));
    // The name starts after the first blank and keeps later ones: "a B C" gives "B C". No blank
    // returns 1, nothing after it returns 2.
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return 1;
    *name = line.substr(blank + 1);
    return name->empty() ? 2 : 0;
}

int WINIReadADSWorkgroup(char *szBuf, int cbBuf)
{
    if (szBuf == nullptr || cbBuf < 1) return -1;
    std::string text;
    if (!kwin::ReadSmallFile(SZF_WIN_WORKGROUP, &text)) {
        syslog(LOG_ERR, "can't open workgroup file (2)\n");
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
    std::memset(szBuf, 0, size_t(cbBuf));
    if (text.empty()) {
        syslog(LOG_ERR, "%s(%d) can't get workgroup information\n", __func__, __LINE__);
        return -1;
    }
    std::string_view name;
    int r = kwin::WorkgroupFileName(text, &name);
    if (r == 1) {
        syslog(LOG_ERR, "%s(%d) get workgroup fail\n", __func__, __LINE__);
        return -1;
    }
    // Leaves one zeroed byte as terminator; a cbBuf of 1 therefore empties the name and fails
    // below.
    name = name.substr(0, size_t(cbBuf) - 1);
    if (r == 2 || name.empty()) {
        syslog(LOG_ERR, "can't get workgroup name from file (1)\n");
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
    std::memcpy(szBuf, name.data(), name.size());
    return 0;
}
