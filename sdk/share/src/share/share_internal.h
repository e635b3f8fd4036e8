// Inside the share component: the packed record's layout and its check.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "kest/bdb.h"
#include "kest/share.h"

namespace kacct {
struct ValidLists;
}

namespace kshare {

// The packed value: a zero word, then the record image with the 52-byte head
// of 32-bit words in the host's byte order (the store lives in /tmp and is
// rebuilt at boot), then the string area.
constexpr size_t kImageHead = 52;
constexpr size_t kValueHead = 4 + kImageHead; // where the string area starts
constexpr size_t kStrings = 6;
// Offsets of the words in the value.
constexpr size_t kOffStr = 4; // six string offsets, counted from the image start
constexpr size_t kOffType = 28;
constexpr size_t kOffBrowseable = 32;
constexpr size_t kOffFtp = 36;
constexpr size_t kOffStatus = 40;
constexpr size_t kOffValueLen = 44; // in place of the record's cbAlloc
constexpr size_t kOffImageLen = 48;
constexpr size_t kOffEncKey = 52;

inline uint32_t LoadWord(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void StoreWord(uint8_t *p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Keys are the names upper-cased as UTF-8, at most 491 bytes.
constexpr int kKeySize = 492;
// The key of a name in szKey (kKeySize bytes): its length, or -1 with the
// error record set (ERR_NAME_TOO_LONG when it does not fit).
int MakeKey(const char *szName, char *szKey);

// The default store in /tmp must be a regular file of this user with one link
// and no group or other write bit: anyone could plant one there. Whatever else
// stands at the name is renamed aside (logged). True when something was moved.
bool MoveForeignStoreAside();
// The same rule for the file an open store reads (its descriptor, whatever
// the name holds now); a foreign one is logged. True when ours.
bool StoreIsOurs(const KLIBBDB *pBdb);

// The store built again from smb.conf and opened into *ppDb, the replaced
// file marked so that other processes reopen. 1, or -1 with the error record.
int RebuildInto(KESTSHAREDB **ppDb);

// ShareAllocFromConf with the lists checked against accounts opened by the
// caller: a build opens them once for all its shares.
KESTSHARE *AllocFromConf(const char *szName, const KLIBSZHASH *pSection, kacct::ValidLists *pAccounts);
// ShareDBSetOne with a share section's lists checked against those accounts
// (NULL: opened for this section alone).
int SetOne(KESTSHAREDB *pDb, KLIBSZLIST *pList, KLIBSZHASH *pHash, const char *szName, int type,
           kacct::ValidLists *pAccounts);

// A comma-separated access list as smb.conf holds it: entries with a blank
// or ';' between double quotes (appended to *out), and back (one pair of
// enclosing quotes and the blanks around each entry dropped). An entry
// holding a '"' cannot be written.
void ListToConf(std::string_view list, std::string *out);
std::string ListFromConf(std::string_view list);

// Whether the text begins with the path component `name`: followed by '/'
// or its end ("#recycle2" is not "#recycle").
inline bool BeginsWithComponent(std::string_view rest, std::string_view name)
{
    return rest.substr(0, name.size()) == name && (rest.size() == name.size() || rest[name.size()] == '/');
}

// Whether a path, given as the rest below its share's folder, lies in a
// recycle bin: the share's own, or in a homes share a user's or a domain
// user's ("@DH-<domain>/<n>/<user>/#recycle").
bool RecycleRestIsInBin(std::string_view rest, bool fHomes);

// The path of a share's own file in its @eaDir folder (KESTEAPath, folder
// form): the length written, or -1. Bad arguments are logged and recorded
// under the caller's source name and line, with the condition text (szOutArg
// for a NULL buffer).
int EAFilePathGet(const char *szSrc, int line, const char *szName, const char *szFile, const char *szOutArg,
                  char *szOut, int cbOut);

} // namespace kshare

// 0 when the bytes are a well-formed packed record (every length, offset and
// terminator in place); -1 with ERR_BAD_FORMAT (ERR_BAD_PARAMETERS for NULL).
int ShareDBPackCheck(const void *pValue, size_t cbValue);
