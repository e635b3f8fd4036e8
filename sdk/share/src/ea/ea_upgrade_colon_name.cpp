/*
 * Renames one working file in an entry's folder so that the last ':' of its suffix becomes '@'.
 * Each folder is opened relative to the one above it, and the rename uses the last descriptor. The
 * result is 0 when renamed, 1 when the new name is taken, 2 when nothing is there to convert, -1
 * on error.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include "ea_at.h"
#include "kest/ea.h"
#include "kest/err.h"

int eaUpgradeColonName(const char *szPath, const char *szSuffix)
{
    // A '/' would reach past the entry's folder.
    if (!KLIB_ARG_OK(KLIB_NULL != szPath) || !KLIB_ARG_OK(KLIB_NULL != szSuffix) ||
        !KLIB_ARG_OK(KLIB_NULL == std::strchr(szSuffix, '/')) || !KLIB_ARG_OK('\0' != *szSuffix)) {
        return -1;
    }
    char oldPath[4096];
    if (KESTEAPath(0, szPath, szSuffix, oldPath, sizeof oldPath) != 0) return -1;
    std::string newName(szSuffix);
    // "KESTa:b:c" becomes "KESTa:b@c". Without a ':' both names are equal, so an existing file
    // yields 1.
    size_t colon = newName.rfind(':');
    if (colon != std::string::npos) newName[colon] = '@';

    eaat::Fd parent, eaDir, entryDir;
    std::string name;
    unsigned err = 0;
    if (int rc = eaat::OpenParentForUpgrade(szPath, &parent, &name, &err)) {
        if (rc < 0) KLIB_ERR(err);
        return rc;
    }
    eaDir.Reset(eaat::OpenDirAt(parent.get(), KESTEA_DIR_NAME));
    if (eaDir.get() >= 0) entryDir.Reset(eaat::OpenDirAt(eaDir.get(), name.c_str()));
    if (entryDir.get() < 0) return 2; // no older folder, or a link in its place
    if (eaat::ExistsAt(entryDir.get(), newName.c_str())) return 1;
    if (!eaat::ExistsAt(entryDir.get(), szSuffix)) return 2;
    if (kfile::RenameNoReplaceAt(entryDir.get(), szSuffix, entryDir.get(), newName.c_str()) != 0) {
        if (errno == EEXIST) return 1;
        KLIB_ERR(ERR_RENAME_FAILED);
        return -1;
    }
    return 0;
}
