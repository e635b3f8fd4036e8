/*
 * Reads the live state of a bond from the kernel: members from sysfs, then the mode, and for mode
 * 1 whether a partner was found. A name that is not a bond is no error; it returns 0 with mode 0,
 * which KESTNetLinkAggrSet takes as "no such bond".
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <syslog.h>

#include "bond_internal.h"
#include "kest/err.h"
#include "kest/szlist.h"
#include "net_internal.h"

// The first line of a small file into buf: 0, ERR_OPEN_FAILED or ERR_READ_FAILED.
static uint32_t FirstLine(const char *szPath, char *buf, int cb)
{
    FILE *fp = std::fopen(szPath, "re");
    if (fp == nullptr) return ERR_OPEN_FAILED;
    // An empty file is not an error: fgets returns null without ferror, and the caller's zeroed
    // buffer stays empty.
    bool ok = std::fgets(buf, cb, fp) != nullptr || !std::ferror(fp);
    std::fclose(fp);
    return ok ? 0 : ERR_READ_FAILED;
}

// No partner unless /proc/net/bonding/<bond> names one.
static int NoPartner(const char *szName)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/net/bonding/%s", szName);
    FILE *fp = std::fopen(path, "re");
    // An unreadable status file counts as no partner, without failing the outer call.
    if (fp == nullptr) {
        KLIB_ERR(ERR_DEVICE_NOT_FOUND);
        return 1;
    }
    // The whole file: with many members it outgrows any small buffer.
    std::string text;
    // Reading stops once the text reaches 1 MiB, so the total stays below that plus one 4096-byte
    // block.
    char buf[4096];
    size_t n;
    while (text.size() < (1u << 20) && (n = std::fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
    std::fclose(fp);
    return kbond::PartnerFromText(text) ? 0 : 1;
}

int KESTNetLinkAggrGet(const char *szName, KESTLINKAGGR *pAggr)
{
    if (!knet::IfNameValid(szName) || pAggr == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    *pAggr = KESTLINKAGGR{};
    std::snprintf(pAggr->szName, sizeof pAggr->szName, "%s", szName);
    KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
    if (pList == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // No members file or no members: not a bond.
    int count = KESTNetLinkAggrPhyGet(szName, &pList);
    int rc = 0;
    // Members are added one by one, which sorts them and refuses duplicates; a member beyond the
    // limit fails with ERR_BOND_FULL.
    for (int i = 0; i < count && rc == 0; ++i) rc = KESTNetLinkAggrOptSlaveAdd(pAggr, KLIBCSzListGet(pList, i));
    KLIBCSzListFree(pList);
    if (rc != 0) return -1;
    // Covers both -1 from a missing members file and 0 for an empty one.
    if (count <= 0) return 0;
    char path[96], line[128] = {};
    std::snprintf(path, sizeof path, "/sys/class/net/%s/bonding/mode", szName);
    if (uint32_t e = FirstLine(path, line, sizeof line)) {
        KLIB_ERR(e);
        return -1;
    }
    pAggr->mode = kbond::ModeParse(line);
    // An unsupported mode is only logged. The call still succeeds, with the members filled in and
    // mode 0.
    if (pAggr->mode == 0) {
        line[std::strcspn(line, "\n")] = '\0';
        syslog(LOG_ERR, "%s:%d Non-supported bonding mode [%s]", KLIB_SRC, __LINE__, line);
    }
    // For other modes fNoPartner keeps its initial zero.
    if (pAggr->mode == 1) pAggr->fNoPartner = NoPartner(szName);
    return 0;
}
