/*
 * Turns a hash of stored settings into a newly allocated S3 backup record. RecordNew supplies the
 * struct and the task id text, the field getters copy the settings across with a fallback for
 * each, and one check at the end catches a failed string. The caller releases the record with
 * KESTNetBkpS3ConfFree.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backup_internal.h"
#include "kest/err.h"

KESTNETBKPS3CONF *kbkp::S3Build(const char *szName, const KLIBSZHASH *pHash, const char *szStem)
{
    char taskId[kStemSize + 16];
    auto *p = static_cast<KESTNETBKPS3CONF *>(RecordNew(sizeof(KESTNETBKPS3CONF), szName, pHash, szStem, taskId, sizeof taskId));
    if (p == nullptr) return nullptr;
    p->iLastBkpStatus = IntField(pHash, "last_bkp_status", -1);
    p->iSsh = IntField(pHash, "ssh", 0);
    p->iIncrBkp = IntField(pHash, "incrbkp", 0);
    p->iMetadataBkp = IntField(pHash, "metadatabkp", 1);
    p->iKestEaBkp = IntField(pHash, "kesteabkp", 1);
    p->iRRS = IntField(pHash, "RRS", 0);
    // Each string must come from malloc, because KESTNetBkpS3ConfFree hands it to std::free.
    p->szName = strdup(szName);
    p->szAccessKey = StrField(pHash, "accesskey", "");
    p->szSecretKey = StrField(pHash, "secretkey", "");
    p->szLastBkpTime = StrField(pHash, "last_bkp_time", "");
    p->szBucketName = StrField(pHash, "bucket_name", "");
    p->szBkpFolders = StrField(pHash, "bkp_folders", "");
    p->szBkpApps = StrField(pHash, "bkp_apps", "");
    p->szDestDirectory = StrField(pHash, "dest_directory", szStem);
    p->szTaskId = StrField(pHash, "task_id", taskId);
    p->iMaxConfVersion = IntField(pHash, "maxConfVersion", 1);
    // All nine strings are assigned before this check, so the free function meets only valid or
    // null pointers.
    if (!p->szName || !p->szAccessKey || !p->szSecretKey || !p->szLastBkpTime || !p->szBucketName ||
        !p->szBkpFolders || !p->szBkpApps || !p->szDestDirectory || !p->szTaskId) {
        KESTNetBkpS3ConfFree(p);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return p;
}
