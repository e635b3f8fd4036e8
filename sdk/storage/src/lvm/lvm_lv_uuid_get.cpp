/*
 * Reads the UUID of a logical volume from lvs. Only the first output line is used, and the blanks
 * around it are cut off.
 */
#include <cstdio>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "keststorage/lvm_text.h"
#include "lvm_internal.h"

int KESTLVMLVUUIDGet(const char *szLvDevice, char *szUuid, int cbUuid)
{
    if (szLvDevice == nullptr || szUuid == nullptr || cbUuid <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!kstor::LvmDevPathOk(szLvDevice)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    klvm::Argv argv = {"/sbin/lvs", "--noheading", "-o", "lv_uuid", szLvDevice};
    std::string out;
    if (uint32_t code = klvm::ListingRun(argv, &out); code != 0) {
        syslog(LOG_ERR, "%s:%d Failed to do '%s', errno=%m", KLIB_SRC, __LINE__, klvm::CommandText(argv).c_str());
        KLIB_ERR(code);
        return -1;
    }
    std::string_view line(out);
    // Without a newline find gives npos, and substr then keeps the whole text.
    line = line.substr(0, line.find('\n'));
    size_t first = line.find_first_not_of(" \t\r\v\f");
    size_t last = line.find_last_not_of(" \t\r\v\f");
    // An empty or blank line has no first character to keep. The test must come before the length
    // below is computed from these positions.
    if (first == std::string_view::npos) {
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    // For "  abc" first is 2 and last is 4, so the length is 4 + 1 - 2 = 3.
    line = line.substr(first, last + 1 - first);
    snprintf(szUuid, size_t(cbUuid), "%.*s", int(line.size()), line.data());
    return 0;
}
