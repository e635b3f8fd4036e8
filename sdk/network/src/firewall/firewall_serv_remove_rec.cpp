#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>

#include "firewall_internal.h"
#include "kestcore/file_rewrite.h"
#include "kestcore/file_sections.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/firewall.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

#define FW_LOG(fmt, ...)                                                                              \
    syslog(LOG_ERR, "%s:%d " fmt "[0x%04X %s:%d]", "firewall_serv_remove_rec.c", __LINE__, ##__VA_ARGS__, \
           KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine())

namespace {

enum class Walk { Ok, Failed, Fatal };

struct DirList {
    struct dirent **names = nullptr;
    int n = 0;
    ~DirList()
    {
        for (int i = 0; i < n; ++i) std::free(names[i]);
        std::free(names);
    }
};

// One occurrence of a section (nth, from 0: the first, the one readers read):
// Ok when it needed no change or was changed. A header may be repeated; no
// reader reads a later occurrence, but one would come back if a tool dropped
// the first alone, so each loses the service too, from its own list.
Walk RuleUpdate(const char *szPath, const char *szSection, int nth, const char *szServ)
{
    KLIBSZHASH *pHash = KLIBCSzHashAlloc(1024);
    if (pHash == nullptr) {
        FW_LOG("failed to KLIBCSzHashAlloc");
        return Walk::Fatal;
    }
    Walk w = Walk::Ok;
    int nFields = kfile::GetSectionAt(szPath, szSection, nth, &pHash);
    const char *ports = nullptr;
    if (nFields <= 0) {
        // A later occurrence may have gone with the first.
        if (nth == 0)
            FW_LOG("failed to KLIBCFileGetSection, path: %s, section name: %s, nFields: %d", szPath, szSection,
                   nFields);
    } else if (std::strncmp(szSection, "RULE", 4) != 0) {
        // not a rule
    } else if ((ports = KLIBCSzHashGetValue(pHash, "ports")) == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
    } else {
        kfile::Buf rebuilt;
        switch (kfw::PortsRebuild(ports, szServ, &rebuilt)) {
        case kfw::Ports::NoNames:
            FW_LOG("failed to strtok [%s]", ports);
            break;
        case kfw::Ports::NoMemory:
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            FW_LOG("strdup for [%s] error! ", ports);
            break;
        case kfw::Ports::Rebuilt:
            if (KLIBCSzHashSetValue(&pHash, "ports", rebuilt.c_str()) < 0 ||
                kfile::ModifySectionAt(szPath, szSection, nth, pHash, 1, "%s=%s\n") != 1) {
                FW_LOG("failed to set ports of [%s] in %s", szSection, szPath);
                w = Walk::Failed;
            }
            break;
        case kfw::Ports::Emptied:
            // The first takes every occurrence with it, so none takes its place.
            if ((nth == 0 ? KLIBCFileRemoveSection(szPath, szSection)
                          : kfile::ModifySectionAt(szPath, szSection, nth, nullptr, 0, nullptr)) != 1) {
                FW_LOG("failed to remove [%s] from %s", szSection, szPath);
                w = Walk::Failed;
            }
            break;
        default:
            break;
        }
    }
    KLIBCSzHashFree(pHash);
    return w;
}

Walk ProfileUpdate(const char *szPath, const char *szServ)
{
    KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
    if (pList == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        FW_LOG("Failed to KLIBCSzListAlloc");
        return Walk::Fatal;
    }
    Walk w = Walk::Ok;
    int n = KLIBCFileEnumSection(szPath, &pList);
    if (n < 0) {
        FW_LOG("Failed to KLIBCFileEnumSection");
        w = Walk::Failed;
    } else if (n == 0) {
        // Logged and skipped: the later profiles still lose the service.
        FW_LOG("No sections in firewall configure file!");
    }
    for (int i = 0; i < n && w != Walk::Fatal; ++i) {
        const char *name = KLIBCSzListGet(pList, i);
        if (name == nullptr) {
            FW_LOG("section name is NULL");
            continue;
        }
        // A repeated header is the same rule to every reader (they read its
        // first occurrence): its name is handled once, every occurrence then.
        int nOccur = 1;
        bool repeat = false;
        for (int j = 0; j < n && !repeat; ++j) {
            const char *other = KLIBCSzListGet(pList, j);
            if (j == i || other == nullptr || std::strcmp(other, name) != 0) continue;
            repeat = j < i;
            ++nOccur;
        }
        if (repeat) continue;
        Walk r = RuleUpdate(szPath, name, 0, szServ);
        // The later ones from the last, so that a removal leaves the numbers
        // of those before it.
        for (int nth = nOccur - 1; nth >= 1 && r != Walk::Fatal; --nth) {
            Walk later = RuleUpdate(szPath, name, nth, szServ);
            if (later != Walk::Ok) r = later;
        }
        if (r != Walk::Ok) w = r;
    }
    KLIBCSzListFree(pList);
    return w;
}

}  // namespace

int KESTFirewallServRemoveRec(const char *szServ)
{
    if (szServ == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    DirList dir;
    dir.n = scandir(SZD_FIREWALL, &dir.names, nullptr, alphasort);
    if (dir.n < 0) {
        dir.n = 0;
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    int result = 0, entries = 0;
    for (int i = 0; i < dir.n; ++i) {
        const char *name = dir.names[i]->d_name;
        // A rewrite's temporary file (one a killed run left, or one of a
        // rewrite running now) is no profile.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || kfile::IsRewriteTemp(name)) continue;
        ++entries;
        char path[4096];
        struct stat st{};
        if (std::snprintf(path, sizeof path, "%s/%s", SZD_FIREWALL, name) >= static_cast<int>(sizeof path)) {
            result = -1;
            continue;
        }
        if (stat(path, &st) != 0) {
            // Gone since the listing (a rewrite's leftover removed): nothing to change there.
            if (errno == ENOENT && lstat(path, &st) != 0 && errno == ENOENT) continue;
            FW_LOG("stat [%s] failed", path);
            result = -1;
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        Walk w = ProfileUpdate(path, szServ);
        if (w == Walk::Fatal) return -1;
        if (w == Walk::Failed) result = -1;
    }
    if (entries == 0) {
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    return result;
}
