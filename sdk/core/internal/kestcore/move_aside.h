// Entries of a world-writable folder (/tmp) that another user put where this
// system keeps its own (a folder, link or file in place of a lock file, a
// mount point or a status file) are renamed to a new name beside them, so that
// a fresh entry can be made; the old one stays for whoever looks into it.
#pragma once
#include <sys/stat.h>
#include <time.h>

namespace kfile {

// Now on CLOCK_MONOTONIC, in ns: the clock the publish deadlines below use.
inline long long MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Renames szFrom (below fromDir) to szTo (below toDir, AT_FDCWD for either)
// only where nothing is at szTo, on every kernel: 0, or -1 with errno (EEXIST
// when szTo is taken). Where the kernel lacks the no-replace rename, a
// non-folder is hard-linked and its old name removed (without links: an
// empty file of ours made at szTo exclusively is renamed over), and a folder
// replaces an empty folder of ours made at szTo. What such a move killed
// half-way left is finished by the same move run again, on either kernel: a
// szTo that already is szFrom's file, an empty 0700 folder of this user's at
// szTo, an empty file at szTo that a record beside it speaks for.
int RenameNoReplaceAt(int fromDir, const char *szFrom, int toDir, const char *szTo);
// The same; pfnBeforeLink(ctx) is called just before the fallback gives a
// file its new name beside the old one, so that a caller who must find such a
// move again after a kill can record it first.
int RenameNoReplaceAt(int fromDir, const char *szFrom, int toDir, const char *szTo, void (*pfnBeforeLink)(void *),
                      void *ctx);
// The fallback's link is finished by renaming the old name to
// ".<old name>" kParkedSuffix and unlinking that only when it still is the
// file moved; a move killed between the two leaves it as a second name of
// the new one, which the same move run again removes.
inline constexpr char kParkedSuffix[] = ".kest-moved";
// Without hard links the fallback records ".<new name>" kPlaceholderSuffix
// beside the new name before it makes its placeholder there, and removes it
// after the rename: a move killed in between, run again, replaces the
// placeholder its record speaks for.
inline constexpr char kPlaceholderSuffix[] = ".kest-placeholder";

// Renames what is at szPath to "<szPath>.<8 hex digits>" (never over another
// entry) and logs the move under szSrc with szWhy: true when moved.
bool MoveAside(const char *szPath, const char *szSrc, const char *szWhy);
// The same for an entry that stood at szName and was swapped to szPath (an
// exchange put ours at szName in one call): renamed to "<szName>.<8 hex
// digits>" and logged as szName's.
bool MoveAside(const char *szPath, const char *szName, const char *szSrc, const char *szWhy);

// An existing folder accepted as ours: a directory (never a link) owned by
// root, whose mode is then set to 0755. False otherwise (errno set); what
// another user put there (a folder, link or file) is moved aside first
// (logged under szSrc), and errno is then ENOENT.
bool RootDirAccept(const char *szPath, const char *szSrc);
// The folder made or accepted as above, by root without the name ever being
// free (see RootDirPublishWithin): true, or false with errno. Another
// process than root's: a foreign entry moved aside for a fresh one.
bool RootDirMake(const char *szPath, const char *szSrc);

// Root's folder being taken over from a user: root's, at this mode, until
// it is replaced by a whole one. No root process uses it meanwhile.
inline constexpr mode_t kRootDirTakeOverMode = 0700;
// A folder of root's, found at the name, that root may use as it stands.
inline bool RootDirTrusted(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) != kRootDirTakeOverMode;
}
// Root's folder szPath (0755), filled by pfnFill (may be null) in a private
// folder "<szPrivPrefix>.<pid>.XXXXXX" beside it, is put at the name
// without the name ever being free, against users who plant there as fast
// as it would be freed: renamed there, else exchanged with what a user put
// (renameat2), else (old kernel) a user's folder is taken over in place
// and emptied aside; a link or file is moved aside and the rename tried
// again until deadline (CLOCK_MONOTONIC ns). Root's publishers of the same
// name take turns on the root-only file szSerial. What a user put there
// goes to "<szPath>.<hex>", still theirs, logged under szSrc as szWhy
// (null: "was not root's (uid N)"); an empty folder of theirs only with
// keepEmpty, else the rename replaces it. True when a trusted folder is at
// the name (another root process's counts).
struct RootDirPublish {
    const char *szPath;
    const char *szPrivPrefix;
    const char *szSerial;
    const char *szSrc;
    const char *szWhy;
    bool keepEmpty;
    bool (*pfnFill)(int dirFd, void *ctx);
    void *ctx;
};
bool RootDirPublishWithin(const RootDirPublish &p, long long deadline);

// Removes the folder szName of the folder dirFd, with the entries in it, when
// it is one a process of this user made for itself there (mkdtemp): a folder,
// never a link, of this user's, that nobody else may write. What a killed
// process left. True when removed.
bool RemoveOwnFolder(int dirFd, const char *szName);

} // namespace kfile
