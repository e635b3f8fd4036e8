/*
 * Adds the PV names of one group, as vgs prints them, to the caller's list.
 */
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "keststorage/lvm_text.h"
#include "lvm_internal.h"

int KESTLVMVGSbEnumPV(const char *szVgPath, KLIBSZLIST **ppPvs)
{
    if (szVgPath == nullptr || ppPvs == nullptr || !kstor::LvmDevPathOk(szVgPath)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    klvm::Argv argv = {"/sbin/vgs", "--noheading", "-o", "pv_name", szVgPath};
    std::string out;
    if (uint32_t code = klvm::ListingRun(argv, &out); code != 0) {
        syslog(LOG_ERR, "%s:%d Failed to do '%s'", KLIB_SRC, __LINE__, klvm::CommandText(argv).c_str());
        KLIB_ERR(code);
        return -1;
    }
    // A list is made only when the caller brings none; otherwise names are added to it. It stays
    // with the caller even when a push fails.
    if (*ppPvs == nullptr && (*ppPvs = KLIBCSzListAlloc(512)) == nullptr)
        return -1;
    int result = 0;
    klvm::LinesEach(out, [&](std::string_view line) {
        std::string_view name;
        // Lines too short to hold a name are skipped without an error.
        if (result != 0 || !kstor::LvmPvNameLine(line, &name))
            return;
        if (KLIBCSzListPush(ppPvs, std::string(name).c_str()) < 0)
            result = -1;
    });
    return result;
}
