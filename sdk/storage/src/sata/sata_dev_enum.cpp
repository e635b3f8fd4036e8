/*
 * Tells whether the SATA table file has an entry: 1 at the first line whose first word is longer
 * than one character, otherwise 0, also when the file cannot be opened.
 */
#include <cstdio>
#include <cstring>

#include "kest/err.h"
#include "kest/sata.h"
#include "kest/usb.h"

int KESTSATADevEnum(void)
{
    FILE *fp = std::fopen(SZF_SATATAB, "re");
    if (fp == nullptr) return 0;
    int found = 0;
    char line[1024];
    bool lineStart = true; // a line longer than the buffer comes in pieces
    while (!found && std::fgets(line, sizeof line, fp) != nullptr) {
        const size_t len = std::strlen(line);
        if (lineStart && std::strcspn(line + std::strspn(line, " =\t\n"), " =\t\n") > 1) found = 1;
        lineStart = len > 0 && line[len - 1] == '\n';
    }
    // A read error returns 0 as well; only the error code sets it apart.
    if (!found && std::ferror(fp)) KLIB_ERR(ERR_READ_FAILED);
    std::fclose(fp);
    return found;
}
