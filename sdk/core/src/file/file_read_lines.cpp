/*
 * Passes a text file to a list the caller has already allocated, one fgets piece per item.
 */
#include <cstdio>
#include <unistd.h>

#include "kestcore/file_lines.h"

#include "kest/err.h"
#include "kest/file.h"
#include "kest/szlist.h"

int KLIBCFileReadLines(const char *szFile, KLIBSZLIST **ppList)
{
    if (szFile == nullptr || ppList == nullptr || *ppList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int fd = kfile::OpenRead(szFile);
    FILE *fp = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (fp == nullptr) {
        if (fd >= 0) close(fd);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    // A line longer than the buffer comes as several items.
    char piece[1024];
    int result = 0;
    // A line of 1500 characters and its newline arrives as 1023 characters, then 478.
    while (fgets(piece, sizeof piece, fp) != nullptr) {
        if (KLIBCSzListPush(ppList, piece) < 0) {
            result = -1;
            break;
        }
    }
    // fgets returns null both at the end and on a read error; pieces pushed before a failure are
    // not taken back.
    if (result == 0 && ferror(fp)) result = -1;
    fclose(fp);
    return result;
}
