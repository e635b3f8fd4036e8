#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/share.h"
#include "kest/szlist.h"
#include "kestcore/text_control.h"
#include "share/share_map_internal.h"

namespace {

constexpr char kPairFormat[] = "\t%s=%s\n";

// Share names and GUIDs become "[name]" header lines: a line break or a
// bracket in one would make or end another section.
bool IsHeaderName(std::string_view name)
{
    return !name.empty() && name.size() <= 255 && !ktext::HasControl(name) &&
           name.find_first_of("[]") == std::string_view::npos;
}

bool IsExternalPath(std::string_view path)
{
    return path.starts_with("/volumeUSB") || path.starts_with("/volumeSATA");
}

int SetFailed(int line, const char *szSection, int ret)
{
    syslog(LOG_ERR, "%s:%d Failed to set section on %s:[%s], ret=%d, kesterr=0x%04X", KLIB_SRC, line,
           SZF_SHARE_MAP, szSection, ret, KLIBCErrGet());
    return -1;
}

int AddFailed(int line, const char *szSection, int ret)
{
    syslog(LOG_ERR, "%s:%d Failed to add section on %s:[%s], ret=%d, kesterr=0x%04X", KLIB_SRC, line,
           SZF_SHARE_MAP, szSection, ret, KLIBCErrGet());
    return -1;
}

// The pairs come from smb.conf with one pair of enclosing quotes taken off,
// and the map's reader trims the same way: a value that would come back
// changed bare (a blank at an end, a quote at each end) is written quoted.
bool QuoteWhatWouldNotReadBack(KLIBSZHASH **ppData)
{
    KLIBSZLIST *keys = KLIBCSzListAlloc(1024);
    if (keys == nullptr || KLIBCSzHashEnumKey(*ppData, &keys) < 0) {
        KLIBCSzListFree(keys);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    bool ok = true;
    for (int i = 0; ok && i < keys->nItem; ++i) {
        const char *szValue = KLIBCSzHashGetValue(*ppData, keys->items[i]);
        if (szValue == nullptr || ktext::ReadsBack(szValue)) continue;
        const std::string quoted = '"' + std::string(szValue) + '"';
        ok = KLIBCSzHashSetValue(ppData, keys->items[i], quoted.c_str()) >= 0;
    }
    KLIBCSzListFree(keys);
    return ok;
}

// The map file as a regular file: what else stands there is replaced by an
// empty file.
bool MapFileReady()
{
    struct stat st{};
    if (lstat(SZF_SHARE_MAP, &st) == 0 && S_ISREG(st.st_mode)) return true;
    unlink(SZF_SHARE_MAP);
    if (KLIBCFileTouch(SZF_SHARE_MAP) == 0) return true;
    syslog(LOG_ERR, "%s:%d Failed to create %s, errno=%m", KLIB_SRC, __LINE__, SZF_SHARE_MAP);
    KLIB_ERR(ERR_OPEN_FAILED);
    return false;
}

} // namespace

int KESTShareMapSet(const char *szMapName, const KESTSHARE *pShare, const char *szGuid)
{
    if (szMapName == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const bool renamed = pShare != nullptr && std::strcmp(pShare->szName, szMapName) != 0;
    const std::string cur = renamed ? pShare->szName : szMapName;
    const bool mediaIndex = pShare != nullptr && (pShare->status & KEST_SHARE_ST_MEDIAINDEX) != 0;
    if (!IsHeaderName(szMapName) || !IsHeaderName(cur) || (szGuid != nullptr && !IsHeaderName(szGuid))) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "section name", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }

    kshare::MapHash data, existing, alias;
    if (data.p == nullptr || existing.p == nullptr || alias.p == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d Failed to allocate hash, errno=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }

    int ret = KLIBCFileGetSection(SZF_SMB_CONF, cur.c_str(), &data.p);
    if (ret <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get %s from /usr/kest/etc/smb.conf, ret=%d, errno=0x%04X", KLIB_SRC,
               __LINE__, cur.c_str(), ret, KLIBCErrGet());
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    if (KLIBCSzHashSetValue(&data.p, "display name", cur.c_str()) < 0 || !QuoteWhatWouldNotReadBack(&data.p))
        return -1;

    bool external = false;
    if (const char *szPath = KLIBCSzHashGetValue(data.p, "path")) {
        external = IsExternalPath(szPath);
        if (!external && ShareMapIsNeeded(szMapName, nullptr) == 0) return 0; // internal: no entry
    }
    if (!MapFileReady()) return -1;

    // The key: the GUID the share section is kept under, else the name.
    std::string guid = szGuid != nullptr ? szGuid : "";
    if (guid.empty() && external) {
        if (kshare::MapSectionRead(szMapName, existing) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get section[%s] from %s, kesterr=0x%04X", KLIB_SRC, __LINE__,
                   szMapName, SZF_SHARE_MAP, KLIBCErrGet());
            return -1;
        }
        if (const char *szOld = KLIBCSzHashGetValue(existing.p, "guid")) {
            if (!IsHeaderName(szOld)) {
                KLIB_ERR(ERR_BAD_FORMAT);
                return -1;
            }
            guid = szOld;
        }
    }
    if (!guid.empty() && KLIBCSzHashSetValue(&alias.p, "guid", guid.c_str()) < 0) return -1;
    const std::string key = guid.empty() ? std::string(szMapName) : guid;

    int found = kshare::MapSectionRead(key.c_str(), existing);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get section[%s] from %s, kesterr=0x%04X", KLIB_SRC, __LINE__, key.c_str(),
               SZF_SHARE_MAP, KLIBCErrGet());
        return -1;
    }

    // "indexed" stays once set, and a new section gets it too.
    const char *szIndexed = KLIBCSzHashGetValue(existing.p, "indexed");
    if ((mediaIndex || (szIndexed != nullptr && std::strcmp(szIndexed, "yes") == 0)) &&
        KLIBCSzHashSetValue(&data.p, "indexed", "yes") < 0)
        return -1;

    if (found == 0) {
        const std::string &name = guid.empty() ? cur : guid;
        ret = KLIBCFileAddSection(SZF_SHARE_MAP, name.c_str(), data.p, kPairFormat);
        // A section of that name left behind (or an empty one) is replaced:
        // appending would fail on it every time.
        if (ret == 0) ret = KLIBCFileSetSection(SZF_SHARE_MAP, name.c_str(), nullptr, data.p, kPairFormat);
        if (ret <= 0) return AddFailed(__LINE__, name.c_str(), ret);
        if (guid.empty() || guid == cur) return 0;
        ret = KLIBCFileRemoveSection(SZF_SHARE_MAP, cur.c_str());
        if (ret >= 0) ret = KLIBCFileAddSection(SZF_SHARE_MAP, cur.c_str(), alias.p, kPairFormat);
        return ret > 0 ? 0 : AddFailed(__LINE__, cur.c_str(), ret);
    }

    // A stale section of the new name goes first (never the one being kept).
    if (renamed && cur != key && KLIBCFileRemoveSection(SZF_SHARE_MAP, cur.c_str()) < 0)
        return SetFailed(__LINE__, cur.c_str(), -1);
    const char *szNewName = renamed ? cur.c_str() : nullptr;
    if (!guid.empty() && guid != szMapName) {
        ret = KLIBCFileSetSection(SZF_SHARE_MAP, guid.c_str(), nullptr, data.p, kPairFormat);
        if (ret <= 0) return SetFailed(__LINE__, guid.c_str(), ret);
        ret = KLIBCFileSetSection(SZF_SHARE_MAP, szMapName, szNewName, alias.p, kPairFormat);
        // The alias may be missing (a GUID given for the first time on a
        // share whose section is already under it): it is added.
        if (ret == 0) ret = KLIBCFileAddSection(SZF_SHARE_MAP, cur.c_str(), alias.p, kPairFormat);
        return ret > 0 ? 0 : SetFailed(__LINE__, szMapName, ret);
    }
    ret = KLIBCFileSetSection(SZF_SHARE_MAP, szMapName, szNewName, data.p, kPairFormat);
    return ret > 0 ? 0 : SetFailed(__LINE__, szMapName, ret);
}
