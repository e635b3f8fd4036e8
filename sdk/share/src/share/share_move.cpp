#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/copy.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/proc.h"
#include "kest/share.h"
#include "share_move_internal.h"

namespace {

constexpr size_t kMoveNameMax = 491;

struct MoveCtx {
    std::string src, dst, name, staging, staged;
    bool database = false;
    KESTCOPYOPT opt{};
    const KESTCOPYOPT *pOpt = nullptr;
};

// The checks every stage makes of its paths. 0, or -1 with the error record set.
int MoveCheck(const char *szSrc, const char *szDst, bool mountAtDstOk, MoveCtx *ctx, bool copyOnly = false)
{
    if (szSrc == nullptr || szDst == nullptr || !kshmove::PathOk(szSrc) || !kshmove::PathOk(szDst) ||
        kshmove::PathInside(szSrc, szDst) || kshmove::PathInside(szDst, szSrc)) {
        syslog(LOG_ERR, "%s:%d Parameters error.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    ctx->src = szSrc;
    ctx->dst = szDst;
    ctx->name = ctx->dst.substr(ctx->dst.rfind('/') + 1);
    if (ctx->name.size() > kMoveNameMax) {
        syslog(LOG_ERR, "%s:%d Bad parameters: %s", KLIB_SRC, __LINE__, szDst);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The source is removed with rm -Rf at the end, which stops at no mount.
    // Stage 1 only copies (a decryption copies the mounted clear view).
    if (copyOnly) return 0;
    if (KESTFSHasMountPoint(szSrc) != 0 || (!mountAtDstOk && KESTFSHasMountPoint(szDst) != 0)) {
        syslog(LOG_ERR, "%s:%d A mount lies at or below %s or %s", KLIB_SRC, __LINE__, szSrc, szDst);
        KLIB_ERR(ERR_NOT_ALLOWED);
        return -1;
    }
    return 0;
}

// The staging folder and the staged copy's path of the destination. 0, -1.
int MoveStaging(MoveCtx *ctx, bool needWritable)
{
    int writable = 0;
    if (kshmove::StagingDirOf(ctx->dst.c_str(), &ctx->staging, &writable) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get volume info = %s, kesterr=[0x%04X]", KLIB_SRC, __LINE__,
               ctx->dst.c_str(), KLIBCErrGet());
        KLIB_ERR(ERR_VOLUME_INFO);
        return -1;
    }
    if (needWritable && !writable) {
        syslog(LOG_ERR, "%s:%d %s is crashed", KLIB_SRC, __LINE__, ctx->dst.c_str());
        KLIB_ERR(ERR_READ_ONLY);
        return -1;
    }
    if (ctx->dst == ctx->staging || kshmove::PathInside(ctx->dst, ctx->staging)) {
        syslog(LOG_ERR, "%s:%d Parameters error.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    ctx->staged = ctx->staging + "/" + ctx->name;
    ctx->database = ctx->name == "mysql" && ctx->dst.find("@database") != std::string::npos;
    return 0;
}

// The caller's options with the move flag cleared and the ACL copy set.
void MoveOptions(MoveCtx *ctx, const KESTCOPYOPT *pOpt)
{
    if (pOpt == nullptr) return;
    ctx->opt = *pOpt;
    ctx->opt.move = 0;
    ctx->opt.copyAcl = 1;
    ctx->pOpt = &ctx->opt;
}

// The staged copy's folder, made afresh by this process (0700) after what
// stood at its name went: the staging folder is open to every user, and a
// folder, file or link one of them put there would otherwise become the
// copy's target or stop every copy to that name. Nobody else can remove or
// rename it there (the staging folder is sticky). 0, -1.
int MoveStagedMake(const std::string &staged)
{
    for (int tries = 0; tries < 3; ++tries) {
        struct stat st;
        if (lstat(staged.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode) ? SHAREIRemoveDir(staged.c_str(), 0) < 0 : unlink(staged.c_str()) != 0)
                return -1;
        }
        if (mkdir(staged.c_str(), 0700) == 0) return 0;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

int MoveToTmp(MoveCtx *ctx, const kshmove::StagedHook *pMade = nullptr)
{
    if (MoveStaging(ctx, true) != 0) return -1;
    if (kshmove::StagingDirMake(ctx->staging) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir = %s, kesterr=[0x%04X]", KLIB_SRC, __LINE__, ctx->staging.c_str(),
               KLIBCErrGet());
        KLIB_ERR(ERR_MKDIR_FAILED);
        return -1;
    }
    if (MoveStagedMake(ctx->staged) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to clean share at path : %s, kesterr=[0x%04X]", KLIB_SRC, __LINE__,
               ctx->staged.c_str(), KLIBCErrGet());
        KLIB_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    struct stat made;
    if (pMade != nullptr && (lstat(ctx->staged.c_str(), &made) != 0 || (*pMade)(ctx->staged, made) != 0)) {
        rmdir(ctx->staged.c_str());
        return -1;
    }
    if (KESTCopyDirectory(ctx->src.c_str(), ctx->staged.c_str(), ctx->pOpt) != 0) {
        const unsigned code = KLIBCErrGet();
        if (SHAREIRemoveDir(ctx->staged.c_str(), 0) < 0)
            syslog(LOG_ERR, "%s:%d Failed to remove the dir which path =%s and type = [0]", KLIB_SRC, __LINE__,
                   ctx->staged.c_str());
        syslog(LOG_ERR, "%s:%d Failed to copy share to other volume:%s, szDestPath:%s, kesterr=[0x%04X]", KLIB_SRC,
               __LINE__, ctx->src.c_str(), ctx->staged.c_str(), code);
        KLIB_ERR(ERR_COPY_FAILED);
        return -1;
    }
    // The copy's folder gets the source folder's own mode, as a copy it made would.
    struct stat st;
    if (stat(ctx->src.c_str(), &st) == 0) {
        const int fd = open(ctx->staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || fchmod(fd, st.st_mode & 07777) != 0)
            syslog(LOG_ERR, "%s:%d Failed to chmod %s, errno=%d/%m", KLIB_SRC, __LINE__, ctx->staged.c_str(), errno);
        if (fd >= 0) close(fd);
    }
    return 0;
}

int MoveFromTmp(MoveCtx *ctx, bool removeSource = true)
{
    if (MoveStaging(ctx, false) != 0) return -1;
    kshmove::PlaceJob job{ctx->src.c_str(), ctx->staged.c_str(), ctx->dst.c_str(), ctx->staging, removeSource,
                          ctx->database, false};
    return kshmove::PlaceStaged(job);
}

int MoveTmpRemove(MoveCtx *ctx)
{
    if (MoveStaging(ctx, false) != 0) return -1;
    if (SHAREIRemoveDir(ctx->staged.c_str(), 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path =%s and type = [0]", KLIB_SRC, __LINE__,
               ctx->staged.c_str());
        return -1;
    }
    return 0;
}

// 1 when the folder holds no entry, 0 when it does, -1 when it cannot be read.
int MoveDirEmpty(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    int empty = 1;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = 0;
            break;
        }
    }
    closedir(d);
    return empty;
}

// Removes every entry of a folder this call filled. 0, -1.
int MoveDirClear(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    int rc = 0;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const std::string path = dir + "/" + e->d_name;
        if (KLIBCProcExec("/bin/rm", "-Rf", "--", path.c_str(), nullptr) != 0) rc = -1;
    }
    closedir(d);
    return rc == 0 && MoveDirEmpty(dir) == 1 ? 0 : -1;
}

int MoveDirect(MoveCtx *ctx, bool removeSource = true)
{
    if (MoveStaging(ctx, true) != 0) return -1;
    // Only a missing or empty destination: a failed copy is then undone by
    // emptying it, and nothing that was there is lost.
    struct stat st;
    const bool made = lstat(ctx->dst.c_str(), &st) != 0;
    if (!made && (!S_ISDIR(st.st_mode) || MoveDirEmpty(ctx->dst) != 1)) {
        syslog(LOG_ERR, "%s:%d %s exists and is no empty folder", KLIB_SRC, __LINE__, ctx->dst.c_str());
        KLIB_ERR(ERR_EXISTS);
        return -1;
    }
    if (KESTCopyDirectory(ctx->src.c_str(), ctx->dst.c_str(), ctx->pOpt) != 0) {
        const unsigned code = KLIBCErrGet();
        const bool cleared = MoveDirClear(ctx->dst) == 0 && (!made || rmdir(ctx->dst.c_str()) == 0);
        if (!cleared && lstat(ctx->dst.c_str(), &st) == 0)
            syslog(LOG_ERR, "%s:%d Failed to remove the dir which path=%s and type = [0]", KLIB_SRC, __LINE__,
                   ctx->dst.c_str());
        syslog(LOG_ERR, "%s:%d Failed to copy share to other volume:%s, szDestPath:%s, kesterr=[0x%04X]", KLIB_SRC,
               __LINE__, ctx->src.c_str(), ctx->dst.c_str(), code);
        KLIB_ERR(ERR_COPY_FAILED);
        return -1;
    }
    if (!removeSource) return 0;
    char moved[4096];
    if (KESTShareMove2Tmp(ctx->src.c_str(), moved, sizeof moved) != 0) {
        syslog(LOG_ERR, "%s:%d Move %s to @tmp failed. kesterr=0x%04x", KLIB_SRC, __LINE__, ctx->src.c_str(),
               KLIBCErrGet());
        if (SHAREIRemoveDir(ctx->src.c_str(), 0) < 0) {
            // The copy is whole at the destination; the source stays too.
            syslog(LOG_ERR, "%s:%d Failed to remove the dir which path=%s and type = [0]", KLIB_SRC, __LINE__,
                   ctx->src.c_str());
            KLIB_ERR(ERR_REMOVE_FAILED);
            return -1;
        }
        return 0;
    }
    if (SHAREIRemoveDir(moved, 0) < 0) {
        // The copy is whole; what is left of the source is named here.
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path=%s and type = [0]", KLIB_SRC, __LINE__, moved);
        KLIB_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    return 0;
}

} // namespace

int kshmove::PlaceFromTmp(const char *szSrc, const char *szDst, bool removeSource)
{
    MoveCtx ctx;
    if (MoveCheck(szSrc, szDst, false, &ctx) != 0) return -1;
    return MoveFromTmp(&ctx, removeSource);
}

int kshmove::StageCopy(const char *szSrc, const char *szDst, const KESTCOPYOPT *pOpt, const StagedHook &made)
{
    MoveCtx ctx;
    if (MoveCheck(szSrc, szDst, false, &ctx, true) != 0) return -1;
    MoveOptions(&ctx, pOpt);
    return MoveToTmp(&ctx, &made);
}

int kshmove::CopyDirect(const char *szSrc, const char *szDst, const KESTCOPYOPT *pOpt)
{
    MoveCtx ctx;
    if (MoveCheck(szSrc, szDst, true, &ctx) != 0) return -1;
    if (ctx.src == ctx.dst) {
        syslog(LOG_ERR, "%s:%d Parameters error.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    MoveOptions(&ctx, pOpt);
    return MoveDirect(&ctx, false);
}

int KESTShareMove(const char *szSrc, const char *szDst, int type, const KESTCOPYOPT *pOpt)
{
    MoveCtx ctx;
    switch (type) {
    case KEST_SHARE_MOVE_TO_TMP:
        if (MoveCheck(szSrc, szDst, false, &ctx, true) != 0) return -1;
        MoveOptions(&ctx, pOpt);
        return MoveToTmp(&ctx);
    case KEST_SHARE_MOVE_FROM_TMP:
        if (MoveCheck(szSrc, szDst, false, &ctx) != 0) return -1;
        return MoveFromTmp(&ctx);
    case KEST_SHARE_MOVE_WHOLE:
        if (MoveCheck(szSrc, szDst, false, &ctx) != 0) return -1;
        MoveOptions(&ctx, pOpt);
        if (MoveToTmp(&ctx) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to Copy share's data to @tmp: oldpath = %s , newpath = %s, errno=0x%X\n",
                   KLIB_SRC, __LINE__, szSrc, szDst, KLIBCErrGet());
            return -1;
        }
        if (MoveFromTmp(&ctx) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to move share's data from @tmp: oldpath = %s , newpath = %s, errno=0x%X\n",
                   KLIB_SRC, __LINE__, szSrc, szDst, KLIBCErrGet());
            // With source = destination a kept staged copy may be the only whole one.
            if (ctx.src != ctx.dst) {
                const unsigned code = KLIBCErrGet();
                MoveTmpRemove(&ctx);
                KLIB_ERR(code);
            }
            return -1;
        }
        return 0;
    case KEST_SHARE_MOVE_TMP_REMOVE:
        if (szDst == nullptr || !kshmove::PathOk(szDst)) {
            syslog(LOG_ERR, "%s:%d Parameters error.", KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        ctx.dst = szDst;
        ctx.name = ctx.dst.substr(ctx.dst.rfind('/') + 1);
        return MoveTmpRemove(&ctx);
    case KEST_SHARE_MOVE_DIRECT:
        // The destination may be a mount point (an encrypted folder's view).
        if (MoveCheck(szSrc, szDst, true, &ctx) != 0) return -1;
        if (ctx.src == ctx.dst) {
            // The copy would land in its own source, which then goes.
            syslog(LOG_ERR, "%s:%d Parameters error.", KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        MoveOptions(&ctx, pOpt);
        return MoveDirect(&ctx);
    default:
        return -1;
    }
}
