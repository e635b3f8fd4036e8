/*
 * Builds a LUN structure from the pairs of one section. Required keys, path length and device type
 * are checked before anything is allocated, so no later step can fail and no error path has to
 * free the structure. On success the caller owns it.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"

int ISCSILunStructCreate(const KLIBSZHASH *pHash, ISCSI_LUN **ppLun)
{
    if (pHash == nullptr || ppLun == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // bkp_obj and vaai_support are not required, so a section without them is not refused here.
    for (const char *key : {"lid", "name", "rootpath", "bytes", "pre_alloc"}) {
        if (KLIBCSzHashGetValue(pHash, key) == nullptr) {
            KLIB_ERR(ERR_NOT_FOUND);
            syslog(LOG_ERR, "%s:%d Failed to get %s in %s, errno=0X%X", KLIB_SRC, __LINE__, key, ISCSI_LUN_CONF,
                   KLIBCErrGet());
            return -1;
        }
    }
    const char *root = KLIBCSzHashGetValue(pHash, "rootpath");
    // A cut path would name another file: such a LUN is refused as a whole.
    if (strlen(root) >= sizeof(ISCSI_LUN::rootpath)) {
        KLIB_ERR(ERR_BAD_FORMAT);
        syslog(LOG_ERR, "%s:%d root path too long: %zu bytes", KLIB_SRC, __LINE__, strlen(root));
        return -1;
    }
    int devType = 0;
    // The type comes from the path's prefix alone: /dev/sdb is a block device, /volume1/lun a
    // file, and /tmp/lun is refused. An empty path counts as a block device.
    if (root[0] == '\0' || strncmp(root, "/dev", 4) == 0)
        devType = ISCSI_DEV_BLOCK;
    else if (strncmp(root, "/volume", 7) == 0)
        devType = ISCSI_DEV_FILE;
    else {
        KLIB_ERR(ERR_BAD_FORMAT);
        syslog(LOG_ERR, "%s:%d unknown device type: [%s]", KLIB_SRC, __LINE__, root);
        return -1;
    }
    auto *l = static_cast<ISCSI_LUN *>(calloc(1, sizeof(ISCSI_LUN)));
    if (l == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d Failed to calloc, errno=%m", KLIB_SRC, __LINE__);
        return -1;
    }
    auto value = [&](const char *key) { return KLIBCSzHashGetValue(pHash, key); };
    l->lid = iscsi::ToInt32(value("lid"));
    l->pre_alloc = iscsi::IsYes(value("pre_alloc"));
    l->bkp_obj = iscsi::ToInt32(value("bkp_obj"));
    l->vaai_support = iscsi::IsYes(value("vaai_support"));
    l->bytes = iscsi::ToUint64(value("bytes"));
    // A name longer than its field is cut, unlike the root path, which was measured above and
    // fits.
    snprintf(l->name, sizeof l->name, "%s", value("name"));
    snprintf(l->rootpath, sizeof l->rootpath, "%s", root);
    l->dev_type = devType;
    iscsi::ListInit(&l->link);
    *ppLun = l;
    return 0;
}
