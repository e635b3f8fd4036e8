#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>

#include "kest/err.h"
#include "kest/log.h"
#include "kest/share.h"

namespace {

constexpr size_t kEncNameMax = 142; // longer names do not fit once encrypted
constexpr unsigned kEventDirTooLong = 0x11800D14;
constexpr unsigned kEventFileTooLong = 0x11800D15;

} // namespace

int ShareEncPathLengthCheck(const char *szPath, const struct stat *pSt, int typeFlag, struct FTW *pFtw)
{
    if (szPath == nullptr || pSt == nullptr || pFtw == nullptr) return 0;
    // Walked with FTW_PHYS: a link is judged by its own name, as a file.
    const bool dir = typeFlag == FTW_D || typeFlag == FTW_DNR || typeFlag == FTW_DP;
    const bool file = typeFlag == FTW_F || typeFlag == FTW_SL || typeFlag == FTW_SLN;
    if (!dir && !file) return 0;
    if (std::strlen(szPath + pFtw->base) <= kEncNameMax) return 0;
    KESTLogSet1(1, 3, dir ? kEventDirTooLong : kEventFileTooLong, szPath, "", "", "");
    KLIB_ERR(ERR_NAME_TOO_LONG);
    return 1;
}
