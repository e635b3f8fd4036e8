/*
 * Looks up one key in a configuration file, reading line by line and stopping at the first line
 * that carries it. Returns 1 when found, 0 when the file was read to its end without it, and -1 on
 * an error; callers rely on 0 and -1 being distinct.
 */
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kest/err.h"
#include "kest/ldap.h"
#include "kestcore/file_lines.h"
#include "ldap_internal.h"

int KESTLDAPInfoGetFromConf(const char *szConfFile, const char *szKey, char *szVal, int cbVal)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szConfFile) || !KLIB_ARG_OK(KLIB_NULL != szKey) ||
        !KLIB_ARG_OK(KLIB_NULL != szVal) || !KLIB_ARG_OK(0 < cbVal))
        return -1;
    if (std::strlen(szKey) > 1023) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::LineReader in;
    if (!in.Open(szConfFile)) {
        KLIB_ERR(errno == ENOENT ? ERR_NOT_EXIST : ERR_OPEN_FAILED);
        return -1;
    }
    // The key is a whole word: "base" never answers from a "basedn" line.
    std::string_view line, value;
    while (in.Next(&line))
        if (kldap::ConfKeyLine(line, szKey, &value)) {
            // The value is a view with a length, hence the precision; one longer than the buffer
            // is cut and still returns 1.
            std::snprintf(szVal, size_t(cbVal), "%.*s", int(value.size()), value.data());
            return 1;
        }
    // Next also ends the loop on a read error, so this must be ruled out before the key is
    // reported absent.
    if (in.Failed()) {
        KLIB_ERR(in.OutOfMemory() ? ERR_OUT_OF_MEMORY : ERR_READ_FAILED);
        return -1;
    }
    KLIB_ERR(ERR_NOT_FOUND);
    return 0;
}
