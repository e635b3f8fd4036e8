#include "kest/file.h"
#include "kest/log.h"
#include "kest/system.h"
#include "kest/updt_network.h"
#include "step/step_log.h"

namespace {

// 1 same, 0 different, -1 when either side is unknown.
int KestLogSame(int oldValue, int newValue)
{
    if (oldValue < 0 || newValue < 0)
        return -1;
    return oldValue == newValue ? 1 : 0;
}

}  // namespace

int MigrateCheckKestLog(void)
{
    static const int kClasses[] = {1, 2, 3, 5, 6, 8, 7};
    char szPlatform[32] = "";
    int oldEndian = -1, newEndian = -1, oldAlign = -1, newAlign = -1;
    // This table runs at every boot, and nothing makes the old root on a unit
    // that never moved: without the old platform nothing else is asked.
    if (KESTSystemPlatformGet(UPDT_OLD_PATCH_INFO "/kestinfo.conf", szPlatform, sizeof szPlatform) == 0) {
        oldEndian = KESTSystemEndianGet(UPDT_OLD_PATCH_INFO, szPlatform);
        newEndian = KESTSystemEndianGet(nullptr, nullptr);
        oldAlign = KESTSystemMaxAlignGet(UPDT_OLD_PATCH_INFO, szPlatform);
        newAlign = KESTSystemMaxAlignGet(nullptr, nullptr);
    }
    int sameEndian = KestLogSame(oldEndian, newEndian);
    UPDT_STEP_ERR("(%s) orginal endian: %d, new endian: %d", "IsSameEndian", oldEndian, newEndian);
    int sameAlign = KestLogSame(oldAlign, newAlign);
    UPDT_STEP_ERR("(%s) org alignment: %d(%s), new alignment: %d", "IsSameMaxAlign", oldAlign, szPlatform, newAlign);
    if (sameEndian == 1 && sameAlign == 1) {
        UPDT_STEP_ERR("[%s] Endian and Alignment of platforms are the same !! Preserve old syslog file.", __func__);
        return 0;
    }
    // The logs go only on proof that the platforms differ.
    if (sameEndian < 0 || sameAlign < 0) {
        UPDT_STEP_ERR("[%s] Platforms cannot be compared (endian: %d, align: %d) !! Preserve old syslog file.",
                      __func__, sameEndian, sameAlign);
        return 0;
    }
    UPDT_STEP_ERR("[%s] Endian or Alignment of platforms are not the same !! Clean old syslog file (endian: %d, "
                  "align: %d).",
                  __func__, sameEndian, sameAlign);
    for (int logClass : kClasses) {
        char szPath[64] = "";
        if (KESTLogFileGet1(logClass, szPath, sizeof szPath) != 0) {
            UPDT_STEP_ERR("failed to found file path for [%d] ", logClass);
            continue;
        }
        KLIBCFileUnlink(szPath);
        UPDT_STEP_ERR("unlink [%s]", szPath);
    }
    return 0;
}
