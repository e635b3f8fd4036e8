// The pieces the share move, the folder remover and the copy to another
// volume share: one path check, the staging folder, unique names inside it,
// and the placing of a staged copy.
#pragma once
#include <functional>
#include <string>
#include <sys/stat.h>

struct _tag_KESTCOPYOPT_;

namespace kshmove {

// A path these functions may touch: absolute, no empty, "." or ".."
// component, a volume first and at least one component after it, and no link
// on the way (realpath gives it back unchanged; for a part still to be made,
// the nearest existing folder above it). With linkAtEndOk a link standing at
// the path itself is judged as a missing entry (a new share's folder
// replaces it). The error record is left alone.
bool PathOk(const char *szPath, bool linkAtEndOk = false);
// True when inner lies below outer (equal paths are not inside).
bool PathInside(const std::string &inner, const std::string &outer);

// "<mount path of the volume holding szPath>/@tmp" into *pDir. 0, or -1 with
// ERR_VOLUME_INFO set (the lookup failed, or the path is not on that mount).
int StagingDirOf(const char *szPath, std::string *pDir, int *pWritable);
// Makes the staging folder when it is missing: 01777 whatever the umask, so
// others may create entries there but cannot rename or remove ours. An
// existing folder is kept as it is; a link or another entry fails. 0, or -1
// with ERR_MKDIR_FAILED (ERR_NO_SPACE, ERR_READ_ONLY).
int StagingDirMake(const std::string &dir);
// Renames from to "<base>", "<base>-1" ... "<base>-999", never replacing an
// entry. 0 with the name taken in *pTaken; -1 with errno of the last try
// (ERANGE when a name with its NUL would not fit cbLimit bytes).
int RenameUnique(const std::string &from, const std::string &base, size_t cbLimit, std::string *pTaken);

// Puts the staged copy of src at dst (see the placing rules in share_move_place.cpp).
struct PlaceJob {
    const char *src;        // the folder the copy was made of
    const char *staged;     // the copy, inside stagingDir
    const char *dst;        // where it goes
    std::string stagingDir; // on dst's file system
    bool removeSource;      // remove src after placing (when it is not dst)
    bool database;          // the database folder: 0700, no ACL copy
    bool external;          // log texts of the copy to another volume
};
// 0 placed. -1 with the destination as it was and the source whole: the
// staged copy is removed, except when src is dst and the old folder could not
// be put back, when both stay and are logged.
int PlaceStaged(const PlaceJob &job);
// KESTShareMove's type 2 (the staged copy of dst put in place) with the
// source kept when !removeSource. 0, -1.
int PlaceFromTmp(const char *szSrc, const char *szDst, bool removeSource);
// KESTShareMove's type 1 (src copied to dst's staged name in @tmp) with
// `made` called once the staged folder is made afresh (its path and what
// lstat reads of it), before anything is copied in: the caller records its
// identity, so that a take-back after a kill removes that folder and nothing
// a user made at its name (@tmp is open to every user). `made` failing (-1,
// error record set) removes the empty folder and fails. 0, -1.
using StagedHook = std::function<int(const std::string &staged, const struct stat &st)>;
int StageCopy(const char *szSrc, const char *szDst, const struct _tag_KESTCOPYOPT_ *pOpt, const StagedHook &made);
// KESTShareMove's type 8 with the source kept: a copy straight into a
// missing or empty destination (emptied again when the copy fails). 0, -1.
int CopyDirect(const char *szSrc, const char *szDst, const struct _tag_KESTCOPYOPT_ *pOpt);

} // namespace kshmove
