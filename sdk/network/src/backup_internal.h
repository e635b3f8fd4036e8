// Helpers of the backup task sources: the record builders with a given host
// stem, the reader over one file, and the section writer of the set-one
// functions.
#pragma once
#include <cstdint>

#include "kest/backup.h"
#include "kest/szhash.h"

namespace kbkp {

constexpr int kStemSize = 79;
// Destination types of local tasks by their stored text (exact case).
inline constexpr const char *kDestTypes[] = {"internal", "usb", "esata", "usbbkp", "esatabkp"};
// The key-line format of the writers.
constexpr const char *kLineFormat = "\t%s=\"%s\"\n";

// Records built from a section's keys with the host stem given; NULL with
// ERR_OUT_OF_MEMORY or ERR_BAD_PARAMETERS.
KESTNETBKPCONF *NetBuild(const char *szName, const KLIBSZHASH *pHash, const char *szStem);
KESTNETBKPS3CONF *S3Build(const char *szName, const KLIBSZHASH *pHash, const char *szStem);
KESTLOCALBKPCONF *LocalBuild(const char *szName, const KLIBSZHASH *pHash, const char *szStem);

// The common start of the builders: arguments checked (ERR_BAD_PARAMETERS),
// a zeroed record of cb bytes (ERR_OUT_OF_MEMORY), the default task id
// "<stem>_0" into szTaskId. NULL on failure.
void *RecordNew(size_t cb, const char *szName, const KLIBSZHASH *pHash, const char *szStem, char *szTaskId,
                size_t cbTaskId);
// The common start of the alloc functions: arguments checked, then the host
// stem into szStem (kStemSize bytes); false (logged) on failure.
bool AllocStem(const char *szName, const KLIBSZHASH *pHash, char *szStem);

// A heap copy of the key's value, or of def when absent; NULL when memory ran out.
char *StrField(const KLIBSZHASH *pHash, const char *szKey, const char *szDef);
// The key's value as strtol reads it (text that is no number: 0), or def when absent.
int32_t IntField(const KLIBSZHASH *pHash, const char *szKey, int32_t def);

// Every task of szFile into a new array; the records come from the public
// alloc functions when szStem is NULL, else from the builders with that stem.
// The count, or -1 (nothing left allocated).
int ConfRead(const char *szFile, int type, const char *szStem, void ***pppConf);

// A task name the writers take: 1 to KEST_BKP_NAME_MAX characters, no ']'
// and no line break.
bool NameValid(const char *szName);

// One write of a set-one function: the old section's keys (when it exists),
// the written keys set over them, then an add or a replace.
struct SectionWrite {
    KLIBSZHASH *pHash = nullptr;
    bool fReplace = false;  // the old name heads a section
    bool fTaken = false;    // the new name heads a section
    bool fMissing = false;  // the file does not exist
    bool fOom = false;
    bool fSecret = false;   // the task holds a pass code or secret key
    SectionWrite() = default;
    SectionWrite(const SectionWrite &) = delete;
    SectionWrite &operator=(const SectionWrite &) = delete;
    ~SectionWrite() { KLIBCSzHashFree(pHash); }
};
// 0, or -1 with the error record set.
int SectionLoad(const char *szFile, const char *szOldName, const char *szName, SectionWrite *w);
// A NULL value is written empty.
void SectionSet(SectionWrite *w, const char *szKey, const char *szValue);
void SectionSetInt(SectionWrite *w, const char *szKey, int32_t value);
// Adds or replaces the section; 0 or -1 (logged under category).
int SectionCommit(const char *szFile, const char *szOldName, const char *szName, SectionWrite *w, int category);

}  // namespace kbkp
