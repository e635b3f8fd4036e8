#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/iscsi.h"
#include "kest/szhash.h"
#include "kest/szlist.h"
#include "kest/updt_iscsi.h"
#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kestcore/file_state.h"
#include "kestshare/iscsi_sections.h"
#include "step/step_log.h"

namespace {

const char kOld[] = UPDT_ISCSI_OLD_CONF;
// The default ACL entry of every migrated target: the maker's naming
// authority with the unique part "default.acl".
const char kDefaultAcl[] = "iqn.2000-01.com.kest:default.acl";
const int kDefaultAclAuthority = 3;
// The credential fields hold 63 characters; a longer one is not cut.
const size_t kCredMax = 63;
const char kNewDir[] = "/usr/kest/etc";

const char *const kRequired[] = {"tid",          "name",         "enabled",       "rootpath",     "bytes",
                                 "authen",       "username",     "password",      "mutual",       "mutual_username",
                                 "mutual_password", "hdr_chksum", "data_chksum", "send_seg_bytes", "recv_seg_bytes"};

// The four new files, in the order they are published: those that may hold
// sections of before first; the target file, whose presence tells a migrated
// unit, last.
enum { kLun, kAcl, kMapping, kTarget, kNewFiles };
struct NewFile {
    const char *path;
    const char *tmp;
    bool fPrivate;  // holds the CHAP secrets
};
const NewFile kNew[kNewFiles] = {
    {ISCSI_LUN_CONF, ISCSI_LUN_CONF ".migrating", false},
    {ISCSI_ACL_CONF, ISCSI_ACL_CONF ".migrating", false},
    {ISCSI_MAPPING_CONF, ISCSI_MAPPING_CONF ".migrating", false},
    {ISCSI_TARGET_CONF, ISCSI_TARGET_CONF ".migrating", true},
};
const char kFormat[] = "\t%s=%s\n";

struct Run {
    KLIBSZHASH *hash = nullptr;   // one old section
    KLIBSZHASH *pairs = nullptr;  // one new section
    int maxTargets = 0;
    int nameIndex = 1;  // runs across the whole run
    bool failed = false;
    std::vector<int> tids;              // targets this run writes
    std::set<std::string> names;        // and their names
    std::string text[kNewFiles];        // the new sections of each file
    std::set<std::string> written[kNewFiles];  // and their names
    std::string oldState;               // the old file as this run read it (OldState)
};

// The state of the old file a run migrates, as its mark records it.
std::string OldState(const struct stat &st)
{
    char sz[160];
    snprintf(sz, sizeof sz, "%llu %llu %lld %lld %ld %lld %ld\n", (unsigned long long)st.st_dev,
             (unsigned long long)st.st_ino, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
             (long)st.st_mtim.tv_nsec, (long long)st.st_ctim.tv_sec, (long)st.st_ctim.tv_nsec);
    return sz;
}

// Whether the mark is that of a run over this very old file: the files it
// published are then its own, to be done again. An old file written since
// (a restored backup, a downgraded build's) is another: the files in place
// may hold changes made after that run. A mark without a state (an earlier
// build's) is taken as it was.
bool MarkFits(const struct stat &oldSt)
{
    std::string mark;
    kfile::LineReader in;
    std::string_view line;
    if (in.Open(UPDT_ISCSI_MIGRATE_MARK) && in.Next(&line))
        mark.assign(line);
    if (mark.empty())
        return true;
    unsigned long long dev = 0, ino = 0;
    long long size = 0, msec = 0, csec = 0;
    long mnsec = 0, cnsec = 0;
    if (sscanf(mark.c_str(), "%llu %llu %lld %lld %ld %lld %ld", &dev, &ino, &size, &msec, &mnsec, &csec, &cnsec) != 7)
        return false;
    struct stat was = oldSt;
    was.st_dev = dev_t(dev);
    was.st_ino = ino_t(ino);
    was.st_size = off_t(size);
    was.st_mtim = {time_t(msec), mnsec};
    was.st_ctim = {time_t(csec), cnsec};
    return kfile::SameState(was, oldSt);
}

void SyncDir(const char *szDir)
{
    if (int dir = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

// The CHAP secrets are root's alone: a file that holds them (the old file
// before it becomes the backup, the backup an earlier run left, a target file
// an older build wrote 0644) is closed to others. Only a regular file is
// touched, never through a link.
void CloseSecrets(const char *szPath)
{
    int fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 &&
        fchmod(fd, st.st_mode & 07700) != 0)
        UPDT_STEP_ERR("Failed to close %s to others, errno=%d", szPath, errno);
    close(fd);
}

// The end of a run: the mark of an unfinished one goes.
void EndRun()
{
    if (unlink(UPDT_ISCSI_MIGRATE_MARK) == 0)
        SyncDir(kNewDir);
}

// One section as the add functions write it, after the text so far.
bool AppendSection(std::string *pText, const char *szSection, const KLIBSZHASH *pHash)
{
    char *buf = nullptr;
    size_t cb = 0;
    FILE *fp = open_memstream(&buf, &cb);
    if (fp == nullptr)
        return false;
    bool ok = KLIBCSzHash2File(fp, szSection, pHash, kFormat) == 0;
    ok = std::fclose(fp) == 0 && ok;
    if (ok)
        pText->append(buf, cb);
    std::free(buf);
    return ok;
}

bool IsWritten(std::string_view line, const std::set<std::string> &names)
{
    if (!kfile::IsSectionLine(line))
        return false;
    for (const std::string &name : names)
        if (kfile::MatchSection(line, name))
            return true;
    return false;
}

// The new file: what the file holds now without the sections this run writes
// (a section of the same name is replaced, as the add functions replace it;
// the rerun of a stopped run so finds what it published before), then the
// sections, each appended as the add functions append one.
bool WriteNew(FILE *out, const char *szPath, const std::string &text, const std::set<std::string> &names)
{
    kfile::LineReader in;
    bool data = false, newline = true, skip = false;
    if (in.Open(szPath)) {
        std::string_view line;
        while (in.Next(&line)) {
            if (kfile::IsSectionLine(line))
                skip = IsWritten(line, names);
            if (skip)
                continue;
            if (!kfile::Put(out, line))
                return false;
            data = true;
            newline = line.back() == '\n';
        }
        if (in.Failed())
            return false;
    } else if (errno != ENOENT) {
        return false;
    }
    // A new or empty file starts with an empty line; a last line without its
    // newline gets one before the first header.
    if ((!data || !newline) && !kfile::Put(out, "\n"))
        return false;
    return kfile::Put(out, text);
}

// The new files written whole under their temporary names, then renamed over
// the files one after the other, with the mark of an unfinished run on disk
// in between: 0, or -1 with nothing renamed (or, after a failed rename, the
// mark kept so that the next run does the rest).
int Publish(Run &run, bool unfinished)
{
    kfile::FileRewrite rw[kNewFiles];
    bool any = false;
    for (int f = 0; f < kNewFiles; ++f) {
        if (run.text[f].empty())
            continue;
        any = true;
        uint32_t e = rw[f].BeginFixed(kNew[f].path, kNew[f].tmp, kNew[f].fPrivate);
        if (e == 0 && !WriteNew(rw[f].Out(), kNew[f].path, run.text[f], run.written[f]))
            e = ERR_WRITE_FAILED;
        if (e == 0)
            e = rw[f].Seal();
        if (e != 0) {
            UPDT_STEP_ERR("Failed to write %s, errno=0X%X", kNew[f].tmp, e);
            return -1;  // the writers remove their temporary files
        }
    }
    if (!any)
        return 0;
    if (!unfinished && kfile::CreateNew(UPDT_ISCSI_MIGRATE_MARK, 0600, run.oldState) != 0) {
        UPDT_STEP_ERR("Failed to write %s, errno=0X%X", UPDT_ISCSI_MIGRATE_MARK, ERR_OPEN_FAILED);
        return -1;
    }
    bool published = false;
    for (int f = 0; f < kNewFiles; ++f) {
        if (run.text[f].empty())
            continue;
        if (rw[f].RenameSealed() != 0) {
            UPDT_STEP_ERR("Failed to Re-Name %s to %s", kNew[f].tmp, kNew[f].path);
            if (!published && !unfinished)
                EndRun();  // nothing replaced: the unit is as it was
            return -1;
        }
        published = true;
    }
    SyncDir(kNewDir);
    return 0;
}

bool Yes(const char *sz) { return strcmp(sz, "yes") == 0; }

// Copies a text cut to the field.
template <size_t N>
void Put(char (&field)[N], const char *sz)
{
    snprintf(field, N, "%s", sz);
}

// An old target the new files cannot hold as it is: the run publishes
// nothing and fails, and the old file stays until every target can be carried.
void Refused(Run &run, const char *szSection, int tid, const char *szWhy)
{
    UPDT_STEP_ERR("Failed, target %s (tid %d) in %s cannot be carried: %s; %s kept, nothing migrated", szSection, tid,
                  kOld, szWhy, kOld);
    run.failed = true;
}

// The next free "Target-%d": 1 taken into szName, -1 names ran out. A
// target file stops the step before it starts (or is this run's own, from a
// run stopped before its end), so the names taken are this run's.
int NextName(Run &run, const char *szIqn, char *szName, size_t cbName)
{
    for (;; ++run.nameIndex) {
        if (run.nameIndex > run.maxTargets) {
            UPDT_STEP_ERR("Failed to generate Target Name for %s in %s, targetNameIndex:%d exceed max_targets:%d",
                          szIqn, kOld, run.nameIndex, run.maxTargets);
            return -1;
        }
        snprintf(szName, cbName, "Target-%d", run.nameIndex);
        if (run.names.count(szName) == 0)
            return 1;
    }
}

// One old section into a target, its LUN, mapping and default ACL entry: 0
// done or skipped, -1 names ran out.
int MigrateSection(Run &run, const char *szSection, int index)
{
    KLIBCSzHashClear(run.hash);
    if (KLIBCFileGetSection(kOld, szSection, &run.hash) <= 0) {
        UPDT_STEP_ERR("Failed to get section '%s' of %s, errno=0X%X", szSection, kOld, KLIBCErrGet());
        return 0;
    }
    const KLIBSZHASH *h = run.hash;
    for (size_t k = 0; k < sizeof kRequired / sizeof *kRequired; ++k) {
        if (KLIBCSzHashGetValue(h, kRequired[k]) == nullptr) {
            UPDT_STEP_ERR("Failed to get %s in %s, the %d section %d item is NULL, errno=0X%X", kRequired[k], kOld,
                          index, int(k), KLIBCErrGet());
            return 0;
        }
    }
    auto get = [h](const char *szKey) { return KLIBCSzHashGetValue(h, szKey); };
    auto opt = [h](const char *szKey, const char *szDefault) {
        const char *sz = KLIBCSzHashGetValue(h, szKey);
        return sz != nullptr ? sz : szDefault;
    };
    int tid = atoi(get("tid"));
    bool seen = false;
    for (int t : run.tids)
        seen = seen || t == tid;
    // A tid used twice would replace the first target and its LUN.
    if (tid < 1 || tid > ISCSI_TID_MAX || seen) {
        UPDT_STEP_ERR("Failed, In-Valid tid %d, for %s in %s", tid, szSection, kOld);
        return 0;
    }
    ISCSI_TARGET target{};
    ISCSI_LUN lun{};
    int named = NextName(run, get("name"), target.name, sizeof target.name);
    if (named <= 0)
        return named;

    target.tid = tid;
    target.enabled = strcasecmp(get("enabled"), "yes") == 0;
    target.hdr_chksum = Yes(get("hdr_chksum"));
    target.data_chksum = Yes(get("data_chksum"));
    Put(target.iqn, get("name"));
    target.recv_seg_bytes = uint32_t(strtoul(get("recv_seg_bytes"), nullptr, 10));
    target.send_seg_bytes = uint32_t(strtoul(get("send_seg_bytes"), nullptr, 10));
    target.max_sessions = uint32_t(strtoul(opt("max_sessions", "1"), nullptr, 10));
    if (strcasecmp(get("authen"), "no") != 0) {
        target.auth_type = strcasecmp(get("mutual"), "no") == 0 ? ISCSI_AUTH_CHAP : ISCSI_AUTH_MUTUAL_CHAP;
        const char *creds[] = {get("username"), get("password"), get("mutual_username"), get("mutual_password")};
        for (int c = 0; c < (target.auth_type == ISCSI_AUTH_CHAP ? 2 : 4); ++c) {
            if (strlen(creds[c]) > kCredMax) {
                // Cut, the secret would change and the initiator could no longer log in.
                UPDT_STEP_ERR("Failed, CHAP credential longer than %d characters for %s in %s", int(kCredMax),
                              szSection, kOld);
                Refused(run, szSection, tid, "a CHAP credential longer than 63 characters");
                return 0;
            }
        }
        Put(target.username, creds[0]);
        Put(target.password, creds[1]);
        if (target.auth_type == ISCSI_AUTH_MUTUAL_CHAP) {
            Put(target.mutual_username, creds[2]);
            Put(target.mutual_password, creds[3]);
        }
    }
    lun.lid = tid;
    lun.pre_alloc = Yes(opt("pre_alloc", "no"));
    lun.bytes = strtoull(get("bytes"), nullptr, 10);
    Put(lun.name, get("name"));
    Put(lun.rootpath, get("rootpath"));
    if (lun.rootpath[0] == '\0' || strncmp(lun.rootpath, "/dev", 4) == 0) {
        lun.dev_type = ISCSI_DEV_BLOCK;
    } else if (strncmp(lun.rootpath, "/volume", 7) == 0) {
        lun.dev_type = ISCSI_DEV_FILE;
    } else {
        UPDT_STEP_ERR("unknown device type: [%s]", lun.rootpath);
        return 0;
    }
    int mapped = atoi(opt("lun", "0"));

    // The four sections are checked as the add functions check them before
    // any is kept: a section is migrated whole or not at all.
    char names[kNewFiles][iscsi::kSectionName];
    std::string text[kNewFiles];
    auto section = [&](int f, int r) {
        if (r > 0 && !AppendSection(&text[f], names[f], run.pairs))
            r = -1;
        return r;
    };
    int refused = kTarget;
    int r = section(kTarget, iscsi::TargetSection(target, names[kTarget], &run.pairs));
    if (r == 0) {
        UPDT_STEP_ERR("Failed to Update target tid:%d, iqn:%s", tid, target.iqn);
    } else if (r > 0 && (r = section(refused = kAcl, iscsi::AclSection(tid, kDefaultAcl, kDefaultAclAuthority,
                                                                        names[kAcl], &run.pairs))) == 0) {
        UPDT_STEP_ERR("Failed to Update acl of target tid:%d", tid);
    } else if (r > 0 && (r = section(refused = kLun, iscsi::LunSection(lun, names[kLun], &run.pairs))) == 0) {
        UPDT_STEP_ERR("Failed to Update lun lid:%d name:%s", tid, lun.name);
    } else if (r > 0 && (r = section(refused = kMapping,
                                     iscsi::MappingSection(tid, tid, mapped, names[kMapping], &run.pairs))) == 0) {
        UPDT_STEP_ERR("Failed to Update mapping lun lid:%d to target tid:%d as mapped_lun:%d", tid, tid, mapped);
    }
    if (r < 0) {
        UPDT_STEP_ERR("Out of memory for %s in %s", szSection, kOld);
        return -1;
    }
    if (r == 0) {
        static const char *const kWhy[kNewFiles] = {
            "a value the LUN writer refuses (name or root path)", "a value the ACL writer refuses",
            "a value the mapping writer refuses",
            ("a value the target writer refuses (in its IQN, or a CHAP name or secret: '[', ']', a '\\' at the end, "
             "a blank at an end, or an IQN character other than letters, digits, '.', '-' and ':')")};
        Refused(run, szSection, tid, kWhy[refused]);
        return 0;
    }
    for (int f = 0; f < kNewFiles; ++f) {
        run.text[f] += text[f];
        run.written[f].insert(names[f]);
    }
    run.tids.push_back(tid);
    run.names.insert(target.name);
    return 0;
}

int Migrate()
{
    CloseSecrets(UPDT_ISCSI_OLD_CONF_BAK);
    CloseSecrets(ISCSI_TARGET_CONF);
    // A run stopped before its end left this mark: the files it published are
    // its own, and it is done again from the old file.
    struct stat st, oldSt;
    bool unfinished = lstat(UPDT_ISCSI_MIGRATE_MARK, &st) == 0;
    if (KLIBCFileIsRegular(kOld) != 1 || lstat(kOld, &oldSt) != 0) {
        if (!unfinished)
            return -1;
        EndRun();  // stopped after the old file was renamed: all is done
        return 0;
    }
    if (unfinished && !MarkFits(oldSt)) {
        UPDT_STEP_ERR("%s was written after the run that left %s: the files in place are kept", kOld,
                      UPDT_ISCSI_MIGRATE_MARK);
        EndRun();
        unfinished = false;
    }
    if (!unfinished && (KLIBCFileIsRegular(ISCSI_TARGET_CONF) == 1 || KLIBCFileIsRegular(ISCSI_MAPPING_CONF) == 1))
        return -1;
    KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
    if (pList == nullptr) {
        UPDT_STEP_ERR("Failed to KLIBCSzListAlloc, errno=0X%X", KLIBCErrGet());
        return -1;
    }
    Run run;
    run.oldState = OldState(oldSt);
    int ret = 0;
    if (KLIBCFileEnumSection(kOld, &pList) < 0) {
        UPDT_STEP_ERR("Failed to KLIBCFileEnumSection %s, errno=0X%X", kOld, KLIBCErrGet());
        ret = -1;
    } else if ((run.hash = KLIBCSzHashAlloc(1024)) == nullptr || (run.pairs = KLIBCSzHashAlloc(1024)) == nullptr) {
        UPDT_STEP_ERR("Failed to KLIBCSzListAlloc, errno=0X%X", KLIBCErrGet());
        ret = -1;
    }
    char szMax[32] = "";
    if (ret == 0 && KLIBCFileGetKeyValue(SZF_KEST_INFO, "max_iscsitrgs", szMax, sizeof szMax, 0) < 0) {
        UPDT_STEP_ERR("Failed to get max_iscsitrgs from %s", SZF_KEST_INFO);
        ret = -1;
    }
    if (ret == 0) {
        char *end = nullptr;
        long max = strtol(szMax, &end, 10);
        if (szMax[0] < '0' || szMax[0] > '9' || *end != '\0' || max <= 0 || max > INT_MAX) {
            UPDT_STEP_ERR("INVALID VALUE max_iscsitrgs:%d", atoi(szMax));
            ret = -1;
        }
        run.maxTargets = int(max);
    }
    for (int i = 0; ret == 0 && i < pList->nItem; ++i)
        ret = MigrateSection(run, KLIBCSzListGet(pList, i), i);
    // A target left out would be lost for good: the next run finds a target
    // file and stops. Nothing is published, the old file stays.
    if (ret == 0 && run.failed)
        ret = -1;
    if (ret == 0)
        ret = Publish(run, unfinished);
    // The old file goes last, once every new file is in place; its secrets
    // are closed to others once it has the backup's name (a rerun after a kill
    // in between closes it at its start). Closed before, its changed ctime
    // would no longer fit the mark, and the rerun would keep it for good.
    if (ret == 0) {
        if (rename(kOld, UPDT_ISCSI_OLD_CONF_BAK) != 0) {
            UPDT_STEP_ERR("Failed to Re-Name %s to %s", kOld, UPDT_ISCSI_OLD_CONF_BAK);
        } else {
            CloseSecrets(UPDT_ISCSI_OLD_CONF_BAK);
            SyncDir("/etc");
        }
    }
    if (ret == 0)
        EndRun();
    KLIBCSzListFree(pList);
    KLIBCSzHashFree(run.hash);
    KLIBCSzHashFree(run.pairs);
    return ret;
}

}  // namespace

int UpdateMigrateISCSIConf(void)
{
    int err = Migrate();
    UPDT_STEP_ERR("%s, err=%d", __func__, err);
    return err;
}
