/*
 * Converts two code page keys to language codes, then drops codepage_apple.
 */
#include "system/system_step.h"

int UpgradeCodePage(void)
{
    UpgradeCodePageByKey("codepage");
    UpgradeCodePageByKey("codepage_mediaservice");
    updtstep::InfoKeyRemove("codepage_apple");
    UPDT_STEP_ERR("%s", __func__);
    return 0;
}
