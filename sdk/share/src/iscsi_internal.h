// What the iSCSI sources share: the storage-lock guard, list links, the one
// section writer and remover, the text checks, and the numbers of the files.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>

#include "kest/iscsi.h"
#include "kest/space.h"

namespace iscsi {

constexpr int kLockSeconds = 10;

// A storage lock held for one scope; released on every path once taken.
class Lock {
public:
    explicit Lock(uint32_t id) : sem_(KESTSpaceLock(id, kLockSeconds)) {}
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    ~Lock()
    {
        if (sem_ >= 0) KESTSpaceUnlock(sem_);
    }
    bool Held() const { return sem_ >= 0; }

private:
    int sem_;
};

// One of the four files: its path, lock and the word its lock text uses.
struct File {
    const char *path;
    uint32_t lockId;
    const char *lockWhat; // "target" or "action"
    bool secret;          // holds the CHAP secrets
};
inline constexpr File kTargetFile = {ISCSI_TARGET_CONF, SPACE_LOCK_ISCSI_TRG_CONF, "target", true};
inline constexpr File kLunFile = {ISCSI_LUN_CONF, SPACE_LOCK_ISCSI_LUN_CONF, "action", false};
inline constexpr File kMappingFile = {ISCSI_MAPPING_CONF, SPACE_LOCK_ISCSI_MAPPING_CONF, "action", false};
inline constexpr File kAclFile = {ISCSI_ACL_CONF, SPACE_LOCK_ISCSI_ACL_CONF, "action", false};

// Takes the file's lock; a failure is logged "failed to lock iscsi ..." with
// the error record under szSrc.
bool TakeLock(const char *szSrc, const File &file, Lock *pLock);

inline void ListInit(ISCSI_LIST *pHead) { pHead->next = pHead->prev = pHead; }
inline void ListAppend(ISCSI_LIST *pHead, ISCSI_LIST *pLink)
{
    pLink->prev = pHead->prev;
    pLink->next = pHead;
    pHead->prev->next = pLink;
    pHead->prev = pLink;
}
inline void ListUnlink(ISCSI_LIST *pLink)
{
    pLink->prev->next = pLink->next;
    pLink->next->prev = pLink->prev;
    pLink->next = pLink->prev = pLink;
}
// Frees every record of the list (records are single heap blocks holding the
// link at linkOffset); the head is left empty.
void ListFree(ISCSI_LIST *pHead, size_t linkOffset);

// Adds or replaces one section, as every add function does: lock, a hash that
// fill() fills, the section replaced when it has pairs, else appended (the file
// created first; the target file 0600 by an exclusive create). 0 or -1, logged
// under szSrc.
int PutSection(const char *szSrc, const File &file, const char *szSection,
               const std::function<bool(KLIBSZHASH **ppHash)> &fill);
// Removes one section under the file's lock; a missing file or section is
// success. 0 or -1.
int DropSection(const char *szSrc, const File &file, const char *szSection);

// A text of a record that goes into a "\t%s=%s\n" line: terminated inside its
// field, no control character, no '[' or ']', and reading back as written.
bool TextOk(const char *sz, size_t cbField);
// An initiator name also becomes part of a section name: not empty, no blank.
bool InitiatorOk(const char *sz);
// "iqn.", "eui." or "naa.", then letters, digits, '.', '-' and ':'.
bool IqnOk(const char *sz, size_t cbField);

// Decimal as strtol reads it: 0 without digits, clamped to the type.
int32_t ToInt32(const char *sz);
uint32_t ToUint32(const char *sz);
uint64_t ToUint64(const char *sz);
// "yes", ignoring case.
bool IsYes(const char *sz);

// The loading of one file (its lock already held): one read split into
// sections, each section's pairs given to make(), which appends a record when
// it matches (1), passes it over (0) or fails (-1). No regular file: 0. The
// list's count, or -1 with the list freed.
struct LoadTexts {
    const char *enumFail;  // "%s:%d Failed to enum ...' sections, errno=0X%X"
    const char *allocFail; // "%s:%d Failed to alloc ... %s, errno=0X%X"
};
int LoadFile(const char *szSrc, const char *szPath, const LoadTexts &texts, ISCSI_LIST *pHead, int32_t *pCount,
             size_t linkOffset, const std::function<int(const KLIBSZHASH *pHash)> &make);

} // namespace iscsi

namespace iscsi {

inline bool InList(int32_t v, const int32_t *p, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        if (p[i] == v)
            return true;
    return false;
}

// The section's key holds exactly the text (byte compare); a missing key or
// text does not match.
inline bool KeyEquals(const KLIBSZHASH *pHash, const char *szKey, const char *szWant)
{
    const char *v = KLIBCSzHashGetValue(pHash, szKey);
    return v != nullptr && szWant != nullptr && std::strcmp(v, szWant) == 0;
}

// The key's number equals want; a missing key does not match.
inline bool NumberEquals(const KLIBSZHASH *pHash, const char *szKey, int32_t want)
{
    const char *v = KLIBCSzHashGetValue(pHash, szKey);
    return v != nullptr && ToInt32(v) == want;
}

} // namespace iscsi
