/*
 * Tells whether a block device belongs to the card reader named in SZF_CARDREADER, by resolving
 * its sysfs device link and comparing the start of that path; any failure counts as no.
 */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kest/usb.h"
#include "keststorage/usb_text.h"

int USBDevIsCardReader(const char *szName)
{
    if (szName == nullptr || !kusb::PlainName(szName))
        return 0;
    std::string link = std::string("/sys/block/") + szName + "/device";
    char real[PATH_MAX];
    // The length check keeps real + 4 below within the string.
    if (realpath(link.c_str(), real) == nullptr || strlen(real) < 4)
        return 0;
    FILE *fp = fopen(SZF_CARDREADER, "re");
    if (fp == nullptr)
        return 0;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len = getline(&line, &cap, fp);
    fclose(fp);
    if (len > 0 && line[len - 1] == '\n')
        line[--len] = '\0';
    // The file names the reader's device without the leading "/sys".
    int rc = len > 0 && strncmp(real + 4, line, size_t(len)) == 0 ? 1 : 0;
    free(line);
    return rc;
}
