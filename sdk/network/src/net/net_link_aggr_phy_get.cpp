#include <cstdio>
#include <string>

#include "bond_internal.h"
#include "kest/err.h"
#include "kest/szlist.h"
#include "net_internal.h"

int KESTNetLinkAggrPhyGet(const char *szName, KLIBSZLIST **ppList)
{
    if (!knet::IfNameValid(szName) || ppList == nullptr || *ppList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char path[96];
    std::snprintf(path, sizeof path, "/sys/class/net/%s/bonding/slaves", szName);
    FILE *fp = std::fopen(path, "re");
    if (fp == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    // One line: 32 names of at most 15 characters and their blanks fit.
    char line[1024] = {};
    bool read = std::fgets(line, sizeof line, fp) != nullptr || !std::ferror(fp);
    std::fclose(fp);
    if (!read) {
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    std::string_view names[KNET_BOND_MAX_SLAVE + 1];
    int n = kbond::SlavesSplit(line, names, KNET_BOND_MAX_SLAVE + 1);
    // One name past the limit is enough for the caller to refuse the bond.
    for (int i = 0; i < n && i <= KNET_BOND_MAX_SLAVE; ++i) {
        char name[sizeof line];
        std::snprintf(name, sizeof name, "%.*s", static_cast<int>(names[i].size()), names[i].data());
        if (KLIBCSzListPush(ppList, name) < 0) return -1;
    }
    return n < KNET_BOND_MAX_SLAVE + 1 ? n : KNET_BOND_MAX_SLAVE + 1;
}
