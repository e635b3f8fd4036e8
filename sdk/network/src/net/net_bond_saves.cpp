#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "bond_internal.h"
#include "kest/err.h"
#include "kestcore/file_rewrite.h"

void kbond::IfcfgPath(const char *szName, char *buf) { std::snprintf(buf, kPathSize, SZF_NET_IFCFG_FMT, szName); }

uint32_t kbond::CopyFile(const char *szSrc, const char *szDst)
{
    kfile::Fd src(kfile::OpenRead(szSrc));
    struct stat st{};
    if (src.get() < 0 || fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ERR_OPEN_FAILED;
    kfile::FileRewrite rw;
    if (uint32_t e = rw.BeginReplace(szDst, st.st_mode & 07777)) return e;
    char buf[8192];
    ssize_t n;
    while ((n = read(src.get(), buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !kfile::Put(rw.Out(), std::string_view(buf, static_cast<size_t>(n)))) {
            rw.Abort();
            return n < 0 ? ERR_READ_FAILED : ERR_WRITE_FAILED;
        }
    }
    return rw.Commit();
}

bool kbond::SaveAdd(Saves *s, const char *szPath)
{
    for (int i = 0; i < s->n; ++i)
        if (std::strcmp(s->entries[i].path, szPath) == 0) return true;
    if (s->n >= static_cast<int>(sizeof s->entries / sizeof s->entries[0])) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        SavesDrop(s);
        return false;
    }
    Saves::Entry &e = s->entries[s->n];
    std::snprintf(e.path, sizeof e.path, "%s", szPath);
    char saved[kPathSize + 8];
    std::snprintf(saved, sizeof saved, "%s.saved", szPath);
    struct stat st{};
    // A ".saved" copy still there is the original of a change that never
    // finished: it stays the original, whatever that change left in the file.
    if (lstat(saved, &st) == 0 && S_ISREG(st.st_mode)) {
        e.missing = false;
        ++s->n;
        return true;
    }
    e.missing = lstat(szPath, &st) != 0 && errno == ENOENT;
    if (!e.missing) {
        if (uint32_t err = CopyFile(szPath, saved)) {
            KLIB_ERR(err);
            SavesDrop(s);
            return false;
        }
    }
    ++s->n;
    return true;
}

void kbond::SavesDrop(Saves *s)
{
    for (int i = 0; i < s->n; ++i) {
        if (s->entries[i].missing) continue;
        char saved[kPathSize + 8];
        std::snprintf(saved, sizeof saved, "%s.saved", s->entries[i].path);
        unlink(saved);
    }
    s->n = 0;
}

void kbond::SavesRestore(Saves *s)
{
    for (int i = 0; i < s->n; ++i) {
        const Saves::Entry &e = s->entries[i];
        if (e.missing) {
            unlink(e.path);
            continue;
        }
        char saved[kPathSize + 8];
        std::snprintf(saved, sizeof saved, "%s.saved", e.path);
        rename(saved, e.path);
    }
    s->n = 0;
}

bool kbond::SaveBond(Saves *s, const KESTLINKAGGR *pAggr)
{
    char path[kPathSize];
    IfcfgPath(pAggr->szName, path);
    if (!SaveAdd(s, path)) return false;
    for (int i = 0; i < pAggr->cSlave && i < KNET_BOND_MAX_SLAVE; ++i) {
        if (pAggr->szSlave[i][0] == '\0') continue;
        IfcfgPath(pAggr->szSlave[i], path);
        if (!SaveAdd(s, path)) return false;
    }
    return true;
}

int kbond::SavesEnd(Saves *s, int rc)
{
    if (rc == 0) {
        SavesDrop(s);
        return 0;
    }
    SavesRestore(s);
    return -1;
}
