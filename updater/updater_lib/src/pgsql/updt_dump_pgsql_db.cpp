#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/fs.h"
#include "kest/szlist.h"
#include "kestcore/random.h"
#include "pgsql/pgsql_step.h"

namespace {

const char *const kDatabases[] = {"photo", "download", "surveillance", "roundcubemail"};

// The dump folder, 0700, opened without following a link in its place.
int OpenDumpDir(const std::string &dir)
{
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        UPDT_STEP_ERR("Failed to mkdir %s, errno=%m", dir.c_str());
        return -1;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fchmod(fd, 0700) != 0) {
        UPDT_STEP_ERR("Failed to open %s, errno=%m", dir.c_str());
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// The half dumps a killed run left: "<database>.sql.tmp" and eight hex
// digits, our own regular files. The folder is ours and 0700, so nobody else
// made them; a dump running now is no other run of this step.
void RemoveKilledDumps(int dirFd)
{
    struct stat dir{};
    int fd = dup(dirFd);
    DIR *d = fd >= 0 && fstat(fd, &dir) == 0 && dir.st_uid == geteuid() ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0) close(fd);
        return;
    }
    rewinddir(d);
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        for (const char *szDb : kDatabases) {
            const std::string stem = std::string(szDb) + ".sql.tmp";
            struct stat st{};
            if (name.size() == stem.size() + 8 && name.compare(0, stem.size(), stem) == 0 &&
                name.find_first_not_of("0123456789abcdef", stem.size()) == std::string::npos &&
                fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                st.st_uid == geteuid())
                unlinkat(dirFd, name.c_str(), 0);
        }
    }
    closedir(d);
}

// A new file of ours in the folder, its name into name.
int CreateTemp(int dirFd, const char *szDb, std::string &name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string rnd = kfile::RandomHex(8);
        if (rnd.empty()) return -1;
        name = std::string(szDb) + ".sql.tmp" + rnd;
        int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// One database into <name>.sql, which only a whole dump replaces: a failing
// dump (the new build's tools on the old data) must not destroy the last good one.
void DumpOne(int dirFd, const std::string &dir, const char *szDb)
{
    std::string tmp;
    int fd = CreateTemp(dirFd, szDb, tmp);
    if (fd < 0) {
        UPDT_STEP_ERR("Failed to create a dump file in %s, errno=%m", dir.c_str());
        return;
    }
    kproc::RunSpec job;
    job.szProg = "/usr/kest/pgsql/bin/pg_dump";
    job.argv = {job.szProg, "-C", "-o", "-U", "admin", szDb};
    job.fdOut = fd;
    kproc::RunResult r = kproc::RunCapture(job);
    bool ok = r.status == 0 && fsync(fd) == 0;
    close(fd);
    std::string final = std::string(szDb) + ".sql";
    if (ok && renameat(dirFd, tmp.c_str(), dirFd, final.c_str()) == 0) return;
    UPDT_STEP_ERR("Failed to dump %s into %s/%s, status=%d", szDb, dir.c_str(), final.c_str(), r.status);
    unlinkat(dirFd, tmp.c_str(), 0);
}

}  // namespace

int UPDTDumpPgSqlDB(void)
{
    FS_PATH_FILTER filter = {"/volume", 0};
    KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
    if (pList == nullptr || KESTFSPathEnum(&filter, &pList) != 0) {
        UPDT_STEP_ERR("Failed to enumerate file system path, errno=%d \n", KLIBCErrGet());
        KLIBCSzListFree(pList);
        return -1;
    }
    if (pList->nItem <= 0) {
        KLIBCSzListFree(pList);
        return 0;
    }
    std::string dir = std::string(KLIBCSzListGet(pList, 0)) + "/" UPDT_PGSQL_DUMP_DIR;
    KLIBCSzListFree(pList);
    int dirFd = OpenDumpDir(dir);
    if (dirFd < 0) return -1;
    RemoveKilledDumps(dirFd);
    for (const char *szDb : kDatabases)
        DumpOne(dirFd, dir, szDb);
    close(dirFd);
    updtpgsql::ReindexAll();
    return 0;
}
