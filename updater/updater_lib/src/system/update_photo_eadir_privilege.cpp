#include "kest/updt.h"
#include "system/system_step.h"

int UpdatePhotoEadirPrivilege(void)
{
    // The media indexer writes here as a member of the owning group; nobody
    // else may rewrite or plant the files it trusts (no 777).
    static const char *const kArgv[] = {"/usr/bin/find", "/var/services/photo/", "-type", "d", "-name", "@eaDir",
                                        "-exec", "/bin/chmod", "-R", "u=rwX,g=rwX,o=rX", "{}", ";", nullptr};
    if (UPDTExecuteArgv(kArgv) != 0)
        return -1;
    UPDT_STEP_ERR("%s", __func__);
    return 0;
}
