/*
 * Adds a service to, or removes it from, a database's line in nsswitch.conf: action 1 adds, 0
 * removes, and other values leave existing lines alone. The file is first created from its default
 * if it is not there as a regular file, then the line is found, changed in memory and written
 * back. A request that needs no change succeeds without rewriting the line.
 */
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <new>
#include <string>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/ldap.h"
#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "ldap_internal.h"

// /etc/nsswitch.conf from its default, written in-process; false when it
// cannot be had.
static bool LdapNssCopyDefault()
{
    syslog(LOG_ERR, "%s:%d File %s is not found, trying to copy from %s", KLIB_SRC, __LINE__, SZF_NSSWITCH_CONF,
           SZF_NSSWITCH_CONF_DEF);
    kfile::LineReader in;
    std::string text;
    bool ok = in.Open(SZF_NSSWITCH_CONF_DEF);
    std::string_view line;
    while (ok && in.Next(&line)) text.append(line);
    // The target is created only after the default was read to its end without error, so a partial
    // read never becomes the live file.
    ok = ok && !in.Failed() && kfile::CreateNew(SZF_NSSWITCH_CONF, 0644, text) == 0;
    if (!ok) {
        syslog(LOG_ERR, "%s:%d File %s is not found", KLIB_SRC, __LINE__, SZF_NSSWITCH_CONF_DEF);
        KLIB_ERR(ERR_NOT_EXIST);
    }
    return ok;
}

// The first line beginning "db:" (its line end cut); false with *pfFound false
// when there is none, false on a read failure.
static bool LdapNssFindLine(const std::string &prefix, std::string *line, bool *pfFound)
{
    *pfFound = false;
    kfile::LineReader in;
    if (!in.Open(SZF_NSSWITCH_CONF)) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    }
    std::string_view l;
    // The prefix includes the colon and must start the line, so "group:" matches neither
    // "group_x:" nor an indented line.
    while (in.Next(&l))
        if (l.substr(0, prefix.size()) == prefix) {
            // Copied because the view belongs to the reader, which ends with this function.
            line->assign(kfile::StripNewline(l));
            *pfFound = true;
            return true;
        }
    if (in.Failed()) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return false;
    }
    // Reaching the end is a success: the caller learns of an absent line from *pfFound, and takes
    // a false return as a failure.
    return true;
}

static int LdapNssSetWord(const char *szDatabase, const char *szService, int action)
{
    struct stat st;
    if ((stat(SZF_NSSWITCH_CONF, &st) != 0 || !S_ISREG(st.st_mode)) && !LdapNssCopyDefault()) return -1;
    const std::string prefix = std::string(szDatabase) + ":";
    std::string line, changed;
    bool found = false;
    if (!LdapNssFindLine(prefix, &line, &found)) return -1;
    if (!found) {
        // A database without a line gets one; removing from it changes nothing.
        if (action != 1) return 0;
        // For "group" and "ldap" the new line is "group: ldap".
        const std::string added = prefix + " " + szService;
        return KLIBCFileAddLine(SZF_NSSWITCH_CONF, nullptr, added.c_str(), KLIB_FILE_INSERT_AFTER) == 1 ? 0 : -1;
    }
    // The word helpers return whether the line changed; false, as for an unknown action, leads to
    // the early success below.
    bool change = action == 1 ? kldap::NssAddWord(line, szService, &changed)
                : action == 0 ? kldap::NssRemoveWord(line, szService, &changed)
                              : false;
    if (!change) return 0;
    return KLIBCFileSetLine(SZF_NSSWITCH_CONF, prefix.c_str(), changed.c_str(), KLIB_FILE_MATCH_START) == 1 ? 0 : -1;
}

int KESTLDAPNssSet(const char *szDatabase, const char *szService, int action)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szDatabase)) return -1;
    if (szService == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "NULL != szService", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The strings built below may throw; the exception is turned into an error code here and does
    // not reach the caller.
    try {
        return LdapNssSetWord(szDatabase, szService, action);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
