// A flash run's baseline: its backup of every original partition and of the
// FIS directory (UPDT_BACKUP_DIR), its plan, and the unfinished-run mark
// beside it, in root's own folder (updt_saved_dir_internal.h), outside the
// update folder: the user interface replaces the update folder, often with
// another build's update, and a killed run's baseline must outlive it.
//
// The plan ("plan" in the backup) lists each partition the run is to write
// with its new place and data length and the MD5 of its old content and of
// its new data; "new_<name>" beside it holds the data it writes there.
//
// The journal ("journal" beside them, made after the mark and so outside its
// list) records what the run did to the flash: "begin write <name>" before the
// first change to a partition, "end write <name>" once its data and entry read
// back; "rollback" when the run turns back, and "begin restore <name>" / "end
// restore <name>" around each restore. Each record is synced before the
// operation it announces, so a later run knows which partition a kill may
// have left in any state, and which ones are done or untouched.
//
// The mark is written once the backup is whole and synced, before the first
// change to the flash; it lists every saved file with its checksum, so that a
// later run trusts only a backup that is still the one that was marked.
#pragma once
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/proc.h"
#include "kest/updt.h"
#include "kest/updt_flash.h"
#include "updt_internal.h"
#include "updt_saved_dir_internal.h"
#include "updt_unfinished_internal.h"

namespace updt_baseline {

inline std::string SavedDir()
{
    return updt_saved::Dir();
}

inline std::string Dir()
{
    return SavedDir() + "/" UPDT_BACKUP_DIR;
}

inline std::string PlanPath()
{
    return Dir() + "/plan";
}

// The data the run writes into a partition of its plan.
inline std::string NewDataPath(const char *szPart)
{
    return Dir() + "/new_" + szPart;
}

// The old data a group update holds of a partition it moves without an
// image. Its plan then reads "group 1" and lists, for each, the new place,
// the data length and the data's MD5: "<start> <size> <data length> <md5>
// <name>"; then each partition written from the update's images, with "-"
// for the MD5. A group update keeps no other baseline.
inline std::string HeldPath(const char *szPart)
{
    return Dir() + "/held_" + szPart;
}

inline const char kHeldPlanHead[] = "group 1\n";

inline std::string MarkPath()
{
    return Dir() + ".unfinished";
}

// Root's own folder (or file), no link, that no one else may write or read.
inline bool RootOwned(const std::string &path, bool fDir)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (fDir ? !S_ISDIR(st.st_mode) : (!S_ISREG(st.st_mode) || st.st_nlink != 1))
        return false;
    return st.st_uid == 0 && (st.st_mode & 077) == 0;
}

// Anything under the name goes, without following a link; none is fine.
inline bool RemoveAny(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    return KLIBCProcExec("/bin/rm", "-rf", path.c_str(), nullptr, nullptr) == 0;
}

// Moves what stands under `path` to "<path>.untrusted" (an older one goes).
inline bool MoveAsideOne(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    const std::string aside = path + ".untrusted";
    return RemoveAny(aside) && rename(path.c_str(), aside.c_str()) == 0;
}

// The folders above dir that are missing, made as root's (0755: /var/lib
// serves the whole system). false with errno.
inline bool MakeParents(const std::string &dir)
{
    for (size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
        const std::string parent = dir.substr(0, pos);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// The saved folder as root's own, made with its parents when missing;
// anything else under its name is moved aside first. false with errno.
inline bool Prepare()
{
    const std::string saved = SavedDir();
    if (RootOwned(saved, true))
        return true;
    if (!MoveAsideOne(saved) || !MakeParents(saved))
        return false;
    if (mkdir(saved.c_str(), 0700) != 0 || chown(saved.c_str(), 0, 0) != 0 || chmod(saved.c_str(), 0700) != 0)
        return false;
    // The new folder's own entry must survive a power cut with what goes in it.
    const size_t slash = saved.rfind('/');
    if (!updt_unfinished::SyncDir(slash == 0 || slash == std::string::npos ? std::string("/") : saved.substr(0, slash)))
        return false;
    return RootOwned(saved, true);
}

// A mark is there (whatever it is: a planted one counts, and is refused later).
inline bool MarkFound()
{
    struct stat st;
    return lstat(MarkPath().c_str(), &st) == 0 || errno != ENOENT;
}

// The MD5 of bytes, as 32 lower-case hex digits ("" when it fails).
inline std::string Md5Hex(const void *pData, size_t cb)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(pData, cb, md, &n, EVP_md5(), nullptr) != 1 || n != 16)
        return "";
    char hex[33];
    for (unsigned i = 0; i < n; ++i)
        snprintf(hex + 2 * i, 3, "%02x", md[i]);
    return hex;
}

// A saved file of the baseline, root's own, read whole (a partition is a few
// MB at most). false when it is not or cannot be read.
inline bool ReadSaved(const std::string &name, std::string *pData)
{
    const std::string path = Dir() + "/" + name;
    if (!RootOwned(path, false))
        return false;
    int fd = UPDTOpenRegular(path.c_str());
    if (fd < 0)
        return false;
    pData->clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        pData->append(buf, size_t(n));
    close(fd);
    return n == 0;
}

// One line of the mark: the file's MD5 and length, then its name (which may
// hold blanks).
inline bool MarkLine(const std::string &name, std::string *pLine)
{
    std::string data;
    if (!ReadSaved(name, &data))
        return false;
    const std::string md5 = Md5Hex(data.data(), data.size());
    if (md5.empty())
        return false;
    *pLine = md5 + " " + std::to_string(data.size()) + " " + name + "\n";
    return true;
}

inline std::string JournalPath()
{
    return Dir() + "/journal";
}

// The length of the journal's whole records: up to its last newline, where
// a NUL ends it first (a power cut may leave a record cut short, or zeros
// where its bytes never reached the disk). What follows was never acted on.
inline size_t WholeRecords(const std::string &text)
{
    const size_t nul = text.find('\0');
    const size_t nl = text.rfind('\n', nul == std::string::npos ? std::string::npos : nul);
    return nl == std::string::npos ? 0 : nl + 1;
}

// Appends one record to the journal with a single write, synced (with the
// folder when the journal is new) before the caller acts on it. A torn record
// a power cut left at its end is cut off first, so that this one starts a
// line of its own and the journal still reads. A run without a mark keeps no
// baseline (a group update) and has nothing to record into.
inline bool Journal(const std::string &record)
{
    if (!MarkFound())
        return true;
    const std::string path = JournalPath(), line = record + "\n";
    bool made = false;
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        made = true;
    }
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 077) == 0 &&
              st.st_size < (1 << 20);
    if (ok && st.st_size > 0) {
        std::string text(size_t(st.st_size), '\0');
        ok = pread(fd, text.data(), text.size(), 0) == ssize_t(text.size());
        const size_t whole = ok ? WholeRecords(text) : 0;
        if (ok && whole != text.size())
            ok = ftruncate(fd, off_t(whole)) == 0 && fdatasync(fd) == 0;
    }
    ok = ok && write(fd, line.data(), line.size()) == ssize_t(line.size()) && fdatasync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok && (!made || updt_unfinished::SyncDir(Dir()));
}

// Marks the run unfinished, after its backup is whole: written beside and
// renamed into place, so that a kill leaves no mark or a whole one. false.
inline bool Mark()
{
    std::string text = "unfinished\n";
    DIR *d = opendir(Dir().c_str());
    if (d == nullptr)
        return false;
    bool ok = true;
    int files = 0;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string line;
        ok = ok && MarkLine(e->d_name, &line);
        text += line;
        ++files;
    }
    closedir(d);
    if (!ok || files == 0 || !updt_unfinished::SyncDir(Dir()))
        return false;
    const std::string tmp = MarkPath() + ".new";
    if (!RemoveAny(tmp))
        return false;
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), MarkPath().c_str()) == 0;
    if (!ok)
        unlink(tmp.c_str());
    return ok && updt_unfinished::SyncDir(SavedDir());
}

enum class Found { kNone, kTrusted, kUntrusted };

// What an earlier run left: no mark; a mark whose backup is trusted (the mark,
// the folders and every listed file root's own, and each file's checksum as
// the mark says); or one that is not, with the reason in *pWhy.
inline Found Check(std::string *pWhy)
{
    if (!MarkFound())
        return Found::kNone;
    auto refuse = [pWhy](const std::string &why) {
        *pWhy = why;
        return Found::kUntrusted;
    };
    for (const std::string &dir : {SavedDir(), Dir()}) {
        struct stat st;
        if (lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return refuse(dir + " is not a folder");
    }
    if (!RootOwned(SavedDir(), true) || !RootOwned(Dir(), true))
        return refuse("the folders are not root's own");
    if (!RootOwned(MarkPath(), false))
        return refuse("the mark is not root's own file");
    int fd = UPDTOpenRegular(MarkPath().c_str());
    if (fd < 0)
        return refuse("the mark cannot be read");
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 65536)
        text.append(buf, size_t(n));
    close(fd);
    static const char kHead[] = "unfinished\n";
    if (n != 0 || text.compare(0, sizeof kHead - 1, kHead) != 0)
        return refuse("the mark is not whole");
    int files = 0;
    for (size_t pos = sizeof kHead - 1; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            return refuse("the mark is cut");
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t b1 = line.find(' '), b2 = b1 == std::string::npos ? b1 : line.find(' ', b1 + 1);
        if (b2 == std::string::npos)
            return refuse("the mark is damaged");
        const std::string name = line.substr(b2 + 1);
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return refuse("the mark names no saved file");
        std::string now;
        if (!MarkLine(name, &now) || now != line + "\n")
            return refuse("saved file [" + name + "] is not the one marked");
        ++files;
    }
    return files > 0 ? Found::kTrusted : refuse("the mark lists no saved file");
}

// A baseline that is not trusted is kept for a look, under other names, and
// never used.
inline bool MoveAside()
{
    if (!RootOwned(SavedDir(), true))
        return MoveAsideOne(SavedDir());
    return MoveAsideOne(MarkPath()) && MoveAsideOne(Dir()) && updt_unfinished::SyncDir(SavedDir());
}

// What MoveAside leaves: one copy at most (a newer one replaces it), never
// put back. Its room is counted free by the analysis and taken back before a
// new baseline is saved, and it goes once a run ends well.
inline const char *const kAsideNames[] = {".untrusted", "/" UPDT_BACKUP_DIR ".untrusted",
                                          "/" UPDT_BACKUP_DIR ".unfinished.untrusted"};

// Removes the copy set aside; none is fine. false when some stays.
inline bool RemoveAside()
{
    bool ok = true;
    for (const char *name : kAsideNames)
        ok = RemoveAny(SavedDir() + name) && ok;
    return ok;
}

// Removes the mark; none is fine. false with errno.
inline bool Clear()
{
    if (unlink(MarkPath().c_str()) != 0 && errno != ENOENT)
        return false;
    return updt_unfinished::SyncDir(SavedDir()) || errno == ENOENT;
}

}  // namespace updt_baseline
