/*
 * Looks up a group by name or by gid through a table of the C library's reentrant functions, and
 * copies the answer into strings the caller owns. The group file is probed before the lookup, so a
 * file that cannot be opened is reported as an error and does not pass for a group that is absent.
 * The table is handed out by reference, so its entries can be replaced for the whole process.
 */
#include <syslog.h>

#include <cerrno>
#include <new>
#include <vector>

#include "account_nss.h"
#include "kest/err.h"
#include "kestcore/file_lines.h"

kacct::NssTable &kacct::Nss()
{
    static NssTable table = {::getgrnam_r, ::getgrgid_r, ::getgrouplist, ::getpwnam_r};
    return table;
}

bool kacct::NssFileReady(const char *szFile)
{
    kfile::Fd fd(kfile::OpenReadNoLink(szFile));
    // A missing file counts as ready: the lookup then simply finds nothing in it.
    if (fd.get() >= 0 || errno == ENOENT) return true;
    syslog(LOG_ERR, "%s:%d Failed to open %s (%m)", KLIB_SRC, __LINE__, szFile);
    KLIB_ERR(ERR_BAD_FILE_TYPE);
    return false;
}

// A non-null szName decides the lookup, else gid does. Returns 1 when found, 0 when absent, -1
// with the error record set.
int kacct::NssGroupGet(const char *szName, uint32_t gid, NssGroup *pOut)
{
    if (!NssFileReady("/etc/group")) return -1;
    std::vector<char> buf;
    struct group gr, *pgr = nullptr;
    // 64 KB doubled at most 12 times: a group of many members is still found.
    int r = NssGrow(
        [&](char *b, size_t n) {
            int e = szName != nullptr ? Nss().getgrnam_r(szName, &gr, b, n, &pgr)
                                      : Nss().getgrgid_r(gid_t(gid), &gr, b, n, &pgr);
            // A call without a match returns 0 and leaves pgr null; -1 keeps that case apart from
            // the positive errno values.
            return e != 0 ? e : pgr == nullptr ? -1 : 0;
        },
        &buf, 64 * 1024, 13);
    if (r == 3 && szName != nullptr)
        syslog(LOG_ERR, "%s:%d getgrnam_r failed. [%s]. Too many buffer needed.", KLIB_SRC, __LINE__, szName);
    else if (r == 3)
        syslog(LOG_ERR, "%s:%d getgrgid_r failed. [%u]. Too many buffer needed.", KLIB_SRC, __LINE__, gid);
    if (r == 1) return 0;
    if (r != 0) {
        KLIB_ERR(r == 2 ? ERR_CHILD_FAILED : ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The pointers in gr lead into buf, so the fields must be copied before buf goes out of scope.
    try {
        pOut->name = gr.gr_name != nullptr ? gr.gr_name : "";
        pOut->passwd = gr.gr_passwd != nullptr ? gr.gr_passwd : "";
        pOut->gid = uint32_t(gr.gr_gid);
        pOut->members.clear();
        for (char **m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) pOut->members.emplace_back(*m);
        return 1;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
