/*
 * Reads a saved HTTP header file into memory and returns the status of its final response, or -1
 * with the error record set.
 */
#include <cstdio>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "kestcore/file_lines.h"
#include "kest/err.h"
#include "kest/pushservice.h"
#include "notify_internal.h"

int get_curl_status(const char *szHeaderFile)
{
    if (szHeaderFile == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::Fd fd(kfile::OpenRead(szHeaderFile));
    if (fd.get() < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::string text;
    char buf[4096];
    // The size is tested before each read, so the text can reach 65535 + 4096 bytes. A read error
    // after the first bytes simply ends the text.
    ssize_t n;
    while (text.size() < 65536 && (n = read(fd.get(), buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    if (text.empty()) {
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    int status = -1;
    std::string rest;
    if (!knotify::HttpStatus(text, &status, &rest)) {
        syslog(LOG_ERR, "%s(%s:%d): HTTP status parse error: %s\n", "get_curl_status", KLIB_SRC, __LINE__,
               rest.c_str());
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    return status;
}
