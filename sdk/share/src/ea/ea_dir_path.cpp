/*
 * Builds the path of the working folder that lies beside an entry or, when fileForm is 0, of the
 * entry's own folder inside it.
 */
#include <cerrno>
#include <cstring>

#include "ea_split.h"
#include "kest/ea.h"
#include "kest/err.h"

int KESTEADirPath(int fileForm, const char *szPath, char *szOut, int outSize)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath) || !KLIB_ARG_OK(KLIB_NULL != szOut) || !KLIB_ARG_OK('\0' != *szPath)) {
        errno = ENOENT;
        return -1;
    }
    eapath::Split sp = eapath::SplitPath(szPath);
    const std::string_view dir(KESTEA_DIR_NAME);
    // Must match the writes below; the 1 is the slash before the name.
    size_t len = sp.parent.size() + dir.size() + (fileForm ? 0 : 1 + sp.name.size());
    // Room for the terminator too: a result cut by one names another folder.
    if (!eapath::Fits(len, outSize)) {
        KLIB_ERR(ERR_NAME_TOO_LONG);
        errno = ENAMETOOLONG;
        return -1;
    }
    eapath::Writer w(szOut);
    w << sp.parent << dir;
    if (!fileForm) w << "/" << sp.name;
    return 0;
}
