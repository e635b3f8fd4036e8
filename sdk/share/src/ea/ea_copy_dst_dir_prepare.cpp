#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "ea_at.h"
#include "kest/ea.h"
#include "kest/err.h"

int eaCopyDstDirPrepare(int fileForm, const char *szPath, char *szOut, int outSize)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath) || !KLIB_ARG_OK(KLIB_NULL != szOut)) {
        return -1;
    }
    if (KESTEADirPath(fileForm, szPath, szOut, outSize) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get EA path of %s.\n", KLIB_SRC, __LINE__, szPath);
        return -1;
    }
    struct stat st;
    char *slash = std::strrchr(szOut, '/');
    if (!fileForm && slash != nullptr) {
        // The entry's folder is reached through @eaDir: that must be a real folder too.
        *slash = '\0';
        bool linked = lstat(szOut, &st) == 0 && !S_ISDIR(st.st_mode);
        *slash = '/';
        if (linked) {
            syslog(LOG_ERR, "%s:%d %s is not a working folder, left alone.", KLIB_SRC, __LINE__, szOut);
            KLIB_ERR(ERR_MKDIR_FAILED);
            return -1;
        }
    }
    if (lstat(szOut, &st) != 0) return KESTEAMkdir(fileForm ? 0 : 1, szOut);
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        // A link here would carry root's writes elsewhere; a file is no folder.
        syslog(LOG_ERR, "%s:%d %s is not a working folder, left alone.", KLIB_SRC, __LINE__, szOut);
        KLIB_ERR(ERR_MKDIR_FAILED);
        return -1;
    }
    if (fileForm) return 0;
    // The entry's folder starts empty: what it held belonged to another file.
    eaat::Fd eaDir;
    if (slash != nullptr) {
        *slash = '\0';
        eaDir.Reset(open(szOut[0] ? szOut : "/", eaat::kDirFlags));
        *slash = '/';
    }
    if (eaDir.get() < 0 || eaat::RemoveTreeAt(eaDir.get(), slash + 1) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to rm -rf %s.\n", KLIB_SRC, __LINE__, szOut);
        KLIB_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    return KESTEAMkdir(0, szOut);
}
