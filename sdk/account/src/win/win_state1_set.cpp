#include <string>

#include "kest/err.h"
#include "kest/win.h"
#include "win_internal.h"

int WINIState1Set(const char *szStep, const char *szState)
{
    if (szStep == nullptr || szState == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string line;
    try {
        // A state may be an outside text (kinit's line): one line only.
        std::string_view state(szState);
        line.append(szStep).append("=").append(state.substr(0, state.find_first_of("\r\n"))).append("\n");
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // One rewrite: an observer never sees the file empty.
    if (kwin::WriteWhole(SZF_WIN_JOIN_STATE, line) != 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    return 0;
}
