/*
 * Checks that the device node opens, then reads the model from sysfs, so a disk that is listed but
 * cannot be opened fails. Once the output has been cleared, a failed read leaves it all zero;
 * earlier failures leave it as it was.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/plat_blockdev.h"

int KESTDiskLnxDiskGetModel(const char *szDevPath, char *szModel, int cbModel)
{
    if (szDevPath == nullptr || szModel == nullptr || cbModel <= 0) {
        syslog(LOG_ERR, "%s:%d Bad parameters.", KLIB_SRC, __LINE__);
        return -1;
    }
    int fd = KPlatBlockDevOpen(szDevPath, O_RDONLY);
    if (fd < 0) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d Failed to open %s. %d (%s)", KLIB_SRC, __LINE__, szDevPath, err,
               strerror(err));
        return -1;
    }
    // The descriptor served only as the check; the model comes from the text file below.
    close(fd);
    const char *slash = strrchr(szDevPath, '/');
    std::string path = std::string("/sys/block/") + (slash != nullptr ? slash + 1 : szDevPath) +
                       "/device/model";
    FILE *fp = fopen(path.c_str(), "re");
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to open %s", KLIB_SRC, __LINE__, path.c_str());
        return -1;
    }
    memset(szModel, 0, size_t(cbModel));
    // fgets stores at most cbModel - 1 characters, so a long model is cut but terminated. A size
    // of 1 leaves no room for text and counts as a failure.
    bool got = fgets(szModel, cbModel, fp) != nullptr && szModel[0] != '\0';
    fclose(fp);
    if (!got) {
        memset(szModel, 0, size_t(cbModel));
        syslog(LOG_ERR, "%s:%d Failed get disk model", KLIB_SRC, __LINE__);
        return -1;
    }
    // Only the newline goes; blanks that pad the model stay.
    szModel[strcspn(szModel, "\n")] = '\0';
    return 0;
}
