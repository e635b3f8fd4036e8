// The record of a space deletion (see space_internal.h): written before the
// first step, read back by the rerun and by the next map dump, which finish
// what a killed run left, and removed once the map no longer names the space.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/lvm.h"
#include "kest/raid.h"
#include "kest/space.h"
#include "kestcore/file_rewrite.h"
#include "keststorage/lvm_text.h"
#include "keststorage/raid_text.h"
#include "space_internal.h"

namespace {

constexpr const char *kFolder = "/etc/space";
constexpr const char *kPrefix = "space_delete";
constexpr const char *kMagic = "kest-space-delete 1";

// Device paths only: no blank, line break or "..", so a line reads back as written.
bool DevOk(const std::string &s) { return !s.empty() && kstor::LvmDevPathOk(s); }

bool UuidOk(const std::string &s)
{
    if (s.empty() || s.size() >= 64)
        return false;
    for (char c : s)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '-' || c == '.'))
            return false;
    return true;
}

std::string RecordPath(const char *szDevice)
{
    std::string name = szDevice;
    for (char &c : name)
        if (c == '/')
            c = '_';
    return std::string(kFolder) + "/" + kPrefix + name;
}

// "lock_" and the record's name, beside it.
std::string LockPathOf(const std::string &record)
{
    return std::string(kFolder) + "/lock_" + record.substr(strlen(kFolder) + 1);
}

std::string LockPath(const char *szDevice) { return LockPathOf(RecordPath(szDevice)); }

// Closes a hold. Once the record is gone nothing is left to hold: the lock
// file goes too, while held and only when the name still is the held file
// (a waiter then finds the name gone or replaced and opens it again).
void ReleaseAt(const std::string &record, int fd)
{
    if (fd < 0)
        return;
    const std::string lock = LockPathOf(record);
    struct stat st{}, held{}, named{};
    if (lstat(record.c_str(), &st) != 0 && errno == ENOENT && fstat(fd, &held) == 0 &&
        lstat(lock.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
        S_ISREG(named.st_mode) && unlink(lock.c_str()) != 0)
        syslog(LOG_ERR, "%s:%d Failed to remove %s, errno=%m", KLIB_SRC, __LINE__, lock.c_str());
    close(fd);
}

bool Parse(const std::string &text, const char *szDevice, kspace::DeleteRecord *r)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kMagic)
        return false;
    bool ended = false;
    while (std::getline(in, line)) {
        if (ended)
            return false;
        std::istringstream l(line);
        std::string key, a, b, rest;
        l >> key >> a >> b >> rest;
        if (!rest.empty())
            return false;
        if (key == "space" && DevOk(a) && b.empty())
            r->device = a;
        else if (key == "vg" && UuidOk(a) && DevOk(b))
            r->vgUuid = a, r->vgPath = b;
        else if (key == "array" && DevOk(a) && UuidOk(b))
            r->arrays.emplace_back(a, b);
        else if (key == "member" && DevOk(a) && b.empty())
            r->members.push_back(a);
        else if (key == "disks" && a.empty())
            r->disks = true;
        else if (key == "end" && a.empty())
            ended = true;
        else
            return false;
    }
    // A record cut short lacks its last line.
    return ended && r->device == szDevice;
}

// The recorded members whose md super block still reports uuid.
std::vector<std::string> Reporting(const std::string &uuid, const std::vector<std::string> &members)
{
    std::vector<std::string> out;
    for (const std::string &dev : members) {
        RAID_SB sb = {};
        if (KESTRAIDSuperblockGet(dev.c_str(), &sb) == 1 && uuid == sb.uuid)
            out.push_back(dev);
    }
    return out;
}

// 1 when the recorded array runs with this uuid, 0 not, -1 cannot be told.
int Running(const std::string &path, const std::string &uuid)
{
    int rc = KESTRAIDIsDetected(path.c_str());
    if (rc <= 0)
        return rc == 0 || KLIBCErrGet() == ERR_OPEN_FAILED ? 0 : -1;
    char got[64] = "";
    rc = KESTRAIDUUIDGet(path.c_str(), got, sizeof got);
    if (rc < 0)
        return -1;
    // Another array under the number now: not the one recorded.
    return rc == 1 && uuid == got ? 1 : 0;
}

KLIBSZLIST *ListOf(const std::vector<std::string> &items)
{
    KLIBSZLIST *l = KLIBCSzListAlloc(0);
    for (const auto &s : items)
        if (l != nullptr && KLIBCSzListPush(&l, s.c_str()) < 0) {
            KLIBCSzListFree(l);
            return nullptr;
        }
    return l;
}

// The group, when it still exists. 0, -1.
int GroupGone(const kspace::DeleteRecord &r)
{
    if (r.vgUuid.empty())
        return 0;
    LVM_VG_SB_LIST *vgs = nullptr;
    if (KESTLVMVGSbEnum(&vgs) < 0)
        return -1;
    LVM_VG_SB_KEY key = {r.vgUuid.c_str(), nullptr};
    LVM_VG_SB *vg = nullptr;
    int rc = 0;
    if (KESTLVMVGSbListSearch(vgs, &key, &vg) == 1 && vg != nullptr) {
        syslog(LOG_ERR, "%s:%d [Info] remove the group %s of the deleted space %s", KLIB_SRC, __LINE__, vg->path,
               r.device.c_str());
        rc = KESTLVMRemove(vg->path, vg->pvs);
    } else {
        // A run killed between the group's removal and its PVs' left their
        // labels: only on the recorded arrays themselves, never on a new
        // array that took the number since.
        for (const auto &a : r.arrays)
            if (Running(a.first, a.second) == 1)
                (void)KESTLVMPVRemove(a.first.c_str());
        // And its device nodes and folder, which go after the PVs: only
        // while no group of that name exists (one made since keeps its own).
        bool named = false;
        for (LVM_VG_SB_LIST *n = vgs; n != nullptr && !named; n = n->next)
            named = n->pSb != nullptr && r.vgPath == n->pSb->path;
        if (!r.vgPath.empty() && !named && kstor::LvmVgPathOk(r.vgPath.c_str()))
            KESTLVMRemoveDev(r.vgPath.c_str());
    }
    KESTLVMVGSbListFree(vgs);
    return rc;
}

// One recorded array. 0 once nothing of it is left, -1.
int ArrayGone(const std::string &path, const std::string &uuid, const std::vector<std::string> &members)
{
    int running = Running(path, uuid);
    std::vector<std::string> parts = Reporting(uuid, members);
    if (running < 0)
        return -1;
    if (running == 0 && parts.empty())
        return 0;
    // The storage super blocks of its disks go while the md ones still tell
    // which disks are the space's.
    std::set<std::string> disks;
    for (const auto &p : parts) {
        char disk[64] = "";
        if (KESTDiskPartitionNumRemove(p.c_str(), disk, sizeof disk) == 0)
            disks.insert(disk);
    }
    if (KLIBSZLIST *l = ListOf(std::vector<std::string>(disks.begin(), disks.end())); l != nullptr) {
        if (!disks.empty() && KESTSpaceDiskBlockRemove(l) != 0)
            syslog(LOG_ERR, "%s:%d failed to remove kest block of the disks of %s", KLIB_SRC, __LINE__, path.c_str());
        KLIBCSzListFree(l);
    }
    if (running == 1) {
        KESTLVMRmLVPath(path.c_str());
        if (KESTRAIDStop(path.c_str()) != 0)
            return -1;
    }
    for (const auto &p : parts)
        if (KESTRAIDCleanSuperblockOne(p.c_str()) != 0)
            return -1;
    if (KLIBSZLIST *l = ListOf(parts); l != nullptr) {
        if (!parts.empty())
            KESTLVMVGRemoveAll(l);
        KLIBCSzListFree(l);
    }
    if (Running(path, uuid) != 0 || !Reporting(uuid, parts).empty()) {
        syslog(LOG_ERR, "%s:%d the array %s (%s) is still there", KLIB_SRC, __LINE__, path.c_str(), uuid.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

namespace kspace {

int DeleteRecordRead(const char *szDevice, DeleteRecord *pRecord)
{
    const std::string path = RecordPath(szDevice);
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) {
        if (errno == ENOENT)
            return 0;
        syslog(LOG_ERR, "%s:%d Failed to open %s, errno=%m", KLIB_SRC, __LINE__, path.c_str());
        return -1;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20))
        text.append(buf, n);
    bool bad = ferror(f) != 0;
    fclose(f);
    *pRecord = DeleteRecord{};
    if (bad || !Parse(text, szDevice, pRecord)) {
        // An older build's or a damaged record never blocks: kept aside for
        // whoever looks, and the deletion runs from what the disks say.
        syslog(LOG_ERR, "%s:%d the deletion record %s does not read: set aside", KLIB_SRC, __LINE__, path.c_str());
        rename(path.c_str(), (path + ".bad").c_str());
        *pRecord = DeleteRecord{};
        return -1;
    }
    return 1;
}

int DeleteRecordWrite(DeleteRecord *pRecord)
{
    DeleteRecord old;
    if (DeleteRecordRead(pRecord->device.c_str(), &old) == 1) {
        for (const auto &a : old.arrays) {
            bool known = false;
            for (const auto &b : pRecord->arrays)
                known = known || b.second == a.second;
            if (!known)
                pRecord->arrays.push_back(a);
        }
        for (const auto &m : old.members) {
            bool known = false;
            for (const auto &n : pRecord->members)
                known = known || n == m;
            if (!known)
                pRecord->members.push_back(m);
        }
        if (pRecord->vgUuid.empty())
            pRecord->vgUuid = old.vgUuid, pRecord->vgPath = old.vgPath;
        pRecord->disks = pRecord->disks || old.disks;
    }
    std::string text = std::string(kMagic) + "\nspace " + pRecord->device + "\n";
    bool ok = DevOk(pRecord->device);
    if (!pRecord->vgUuid.empty()) {
        ok = ok && UuidOk(pRecord->vgUuid) && DevOk(pRecord->vgPath);
        text += "vg " + pRecord->vgUuid + " " + pRecord->vgPath + "\n";
    }
    for (const auto &a : pRecord->arrays) {
        ok = ok && DevOk(a.first) && UuidOk(a.second);
        text += "array " + a.first + " " + a.second + "\n";
    }
    for (const auto &m : pRecord->members) {
        ok = ok && DevOk(m);
        text += "member " + m + "\n";
    }
    if (pRecord->disks)
        text += "disks\n";
    text += "end\n";
    if (!ok) {
        syslog(LOG_ERR, "%s:%d cannot record the deletion of %s", KLIB_SRC, __LINE__, pRecord->device.c_str());
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    mode_t old_mask = umask(077);
    int made = mkdir(kFolder, 0700);
    umask(old_mask);
    if (made != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir : %s , errno=%m", KLIB_SRC, __LINE__, kFolder);
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    const std::string path = RecordPath(pRecord->device.c_str());
    kfile::FileRewrite rw;
    uint32_t e = rw.BeginReplace(path.c_str(), 0600);
    if (e == 0) {
        fwrite(text.data(), 1, text.size(), rw.Out());
        e = ferror(rw.Out()) ? ERR_WRITE_FAILED : rw.Commit();
        if (e != 0)
            rw.Abort();
    }
    if (e != 0) {
        syslog(LOG_ERR, "%s:%d Failed to write %s, errno=%m", KLIB_SRC, __LINE__, path.c_str());
        KLIB_ERR(e);
        return -1;
    }
    return 0;
}

int DeleteRecordHold(const char *szDevice, bool fWait)
{
    // A file of its own: the record is replaced whole by each write, and a
    // lock on a replaced record would hold nothing.
    const std::string path = LockPath(szDevice);
    mode_t old_mask = umask(077);
    (void)mkdir(kFolder, 0700);
    umask(old_mask);
    for (;;) {
        int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        int rc;
        do
            rc = flock(fd, LOCK_EX | (fWait ? 0 : LOCK_NB));
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            close(fd);
            return -1;
        }
        // The holder before may have removed the file while this one waited
        // on it: held only while the name still is this file.
        struct stat held{}, named{};
        if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        close(fd);
    }
}

void DeleteRecordRelease(const char *szDevice, int fd)
{
    ReleaseAt(RecordPath(szDevice), fd);
}

void DeleteRecordLocksSweep()
{
    DIR *d = opendir(kFolder);
    if (d == nullptr)
        return;
    const std::string prefix = std::string("lock_") + kPrefix;
    std::vector<std::string> records;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0)
            records.push_back(std::string(kFolder) + "/" + name.substr(5));
    }
    closedir(d);
    for (const std::string &record : records) {
        struct stat st{};
        if (lstat(record.c_str(), &st) == 0 || errno != ENOENT)
            continue;
        int fd = open(LockPathOf(record).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd); // held: a deletion is running
            continue;
        }
        ReleaseAt(record, fd);
    }
}

int DeleteRecordDrop(const char *szDevice)
{
    const std::string path = RecordPath(szDevice);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, "%s:%d Failed to remove %s, errno=%m", KLIB_SRC, __LINE__, path.c_str());
        return -1;
    }
    int dir = open(kFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

std::vector<std::string> DeleteRecordDevices()
{
    // The device is the one the record names: names cannot be turned back.
    std::vector<std::string> out;
    DIR *d = opendir(kFolder);
    if (d == nullptr)
        return out;
    const size_t prefix = strlen(kPrefix);
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix, kPrefix) != 0 || name.size() <= prefix || name[prefix] != '_' ||
            name.find('.') != std::string::npos)
            continue;
        FILE *f = fopen((std::string(kFolder) + "/" + name).c_str(), "re");
        if (f == nullptr)
            continue;
        char line[256] = "", dev[256] = "";
        if (fgets(line, sizeof line, f) != nullptr && fgets(line, sizeof line, f) != nullptr &&
            sscanf(line, "space %255s", dev) == 1 && RecordPath(dev) == std::string(kFolder) + "/" + name)
            out.push_back(dev);
        else
            out.push_back(""); // read below as the damaged record it is
        fclose(f);
        if (out.back().empty()) {
            out.pop_back();
            syslog(LOG_ERR, "%s:%d the deletion record %s does not read: set aside", KLIB_SRC, __LINE__, name.c_str());
            std::string path = std::string(kFolder) + "/" + name;
            rename(path.c_str(), (path + ".bad").c_str());
        }
    }
    closedir(d);
    return out;
}

int DeleteRecordFinish(const DeleteRecord &record)
{
    if (GroupGone(record) != 0) {
        syslog(LOG_ERR, "%s:%d failed to remove the group of %s", KLIB_SRC, __LINE__, record.device.c_str());
        return -1;
    }
    for (const auto &a : record.arrays)
        if (ArrayGone(a.first, a.second, record.members) != 0) {
            syslog(LOG_ERR, "%s:%d failed to remove %s (%s) of %s", KLIB_SRC, __LINE__, a.first.c_str(),
                   a.second.c_str(), record.device.c_str());
            return -1;
        }
    return 0;
}

}  // namespace kspace
