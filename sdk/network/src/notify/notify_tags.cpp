/*
 * Collects the values that replace tags in a notification text. SetBuiltinTags writes the host,
 * address, URL and time values into the caller's hash, and HashTags later turns such a hash into
 * the pair list that one filling pass works from. For mail, the external address from kestinfo, or
 * the name the DDNS tool prints, joins the URL list. The hash is the only state handed on, so the
 * built-in tags must be set before the pairs are read out.
 */
#include <arpa/inet.h>
#include <cstring>
#include <syslog.h>

#include "kestcore/proc_run.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/net.h"
#include "kest/time.h"
#include "kest/szlist.h"
#include "notify_internal.h"

namespace {

constexpr size_t kListMax = 256; // the address and URL lists

// Appends within the list's 256 bytes, as a bounded format into it would.
void AppendBounded(std::string *list, std::string_view s)
{
    // One byte of the 256 stays free, as for a closing NUL: a list of 250 bytes takes at most 5
    // more, so an entry can be cut in the middle.
    if (list->size() < kListMax - 1) list->append(s.substr(0, kListMax - 1 - list->size()));
}

// A key's value, or `fallback` when the key is absent or cannot be read.
std::string KeyOr(const char *szFile, const char *szKey, int cb, const char *fallback)
{
    std::string buf(size_t(cb), '\0');
    // A result of 0 takes the fallback as well, while ExternalUrl gives up only on a negative
    // result and tests for empty values itself.
    if (KLIBCFileGetKeyValue(szFile, szKey, buf.data(), cb, 0) <= 0) return fallback;
    // Cuts the string at its first NUL; without this the unused rest of the cb bytes would stay
    // part of the value.
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// The first line the DDNS tool prints; false when it could not be run.
bool DdnsHost(std::string *host)
{
    kproc::RunSpec job;
    job.szProg = "/usr/kest/sbin/kestddnsinfo";
    job.argv = {"kestddnsinfo", "--get-hostname"};
    job.ulSec = 10;
    job.cbMax = 511;
    kproc::RunResult r = kproc::RunCapture(job);
    if (r.status < 0 || r.status == 255) {
        syslog(LOG_ERR, "%s:%d failed to popen 'kestddnsinfo --get-hostname', errno=%m", KLIB_SRC, __LINE__);
        return false;
    }
    // Output without a line break is taken whole, because substr accepts npos as a length.
    host->assign(r.out.substr(0, r.out.find('\n')));
    return true;
}

// ", http://host:port/" of the external address, or "".
std::string ExternalUrl()
{
    char ip[1024] = {}, port[16] = {};
    if (KLIBCFileGetKeyValue(knotify::kKestInfo, "external_host_ip", ip, sizeof ip, 0) < 0 ||
        KLIBCFileGetKeyValue(knotify::kKestInfo, "external_port_zem_http", port, sizeof port, 0) < 0)
        return "";
    std::string host = ip, usePort = port;
    if (KLIBCFileCheckKeyValue(knotify::kKestInfo, "ddns_update", "yes", 0) == 1) {
        std::string ddns;
        // The tool is run even when external_host_ip has a value, and its failure drops the
        // external URL altogether; its name is used only where that address is empty.
        if (!DdnsHost(&ddns)) return "";
        if (host.empty()) host = ddns;
        if (usePort.empty()) usePort = KeyOr(knotify::kKestInfo, "admin_port", 1024, "5000");
    } else {
        if (host.empty()) return "";
        if (usePort.empty()) usePort = KeyOr(knotify::kKestInfo, "admin_port", 16, "5000");
    }
    return ", http://" + host + ":" + usePort + "/";
}

bool LocalDateTime(std::string *date, std::string *time)
{
    KESTTIMEDATE td {};
    if (KESTTimeDateGet(&td) != 0) return false;
    char d[48], t[48];
    std::snprintf(d, sizeof d, "%d/%02d/%02d", td.iYear, td.iMonth, td.iDay);
    std::snprintf(t, sizeof t, "%02d:%02d:%02d", td.iHour, td.iMinute, td.iSecond);
    *date = d;
    *time = t;
    return true;
}

} // namespace

namespace knotify {

bool HashTags(const KLIBSZHASH *pHash, TagList *tags)
{
    KLIBSZLIST *keys = KLIBCSzListAlloc(512);
    if (keys == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    // The loop stops at the first key without a value, so after false the tag list may already
    // hold the pairs before it. The key list is freed on both outcomes.
    bool ok = KLIBCSzHashEnumKey(pHash, &keys) >= 0;
    for (int i = 0; ok && i < keys->nItem; ++i) {
        const char *value = KLIBCSzHashGetValue(pHash, keys->items[i]);
        if (value == nullptr) ok = false;
        else tags->emplace_back(keys->items[i], value);
    }
    KLIBCSzListFree(keys);
    if (!ok) KLIB_ERR(ERR_NOT_FOUND);
    return ok;
}

int SetBuiltinTags(KLIBSZHASH **ppHash, Channel channel)
{
    bool mail = channel == Channel::kMail;
    char company[256] = {};
    if (KLIBCFileGetKeyValue(kKestInfoDefaults, "mailfrom", company, sizeof company, 0) < 0)
        std::snprintf(company, sizeof company, "Tovra Box");
    std::string adminPort = mail ? KeyOr(kKestInfo, "admin_port", 16, "5000") : "5000";

    KLIBNETIFINFO entries[8] = {};
    int n = KLIBNetGetInterfaceInfo(entries, 8, KNET_IF_LOGICAL);
    if (n < 0) return -1;
    std::string addrs, urls;
    // The bound of 8 keeps the index inside entries whatever count the call returned.
    for (int i = 0; i < n && i < 8; ++i) {
        unsigned int addr = 0, mask = 0;
        char dotted[INET_ADDRSTRLEN] = {};
        if (NetIfAddrGet(entries[i].szName, &addr, &mask) <= 0 ||
            inet_ntop(AF_INET, &addr, dotted, sizeof dotted) == nullptr || std::strcmp(dotted, "0.0.0.0") == 0)
            continue;
        AppendBounded(&addrs, std::string(dotted) + ", ");
        AppendBounded(&urls, "http://" + std::string(dotted) + ":" + adminPort + "/, ");
    }
    for (std::string *list : {&addrs, &urls})
        if (!list->empty()) list->resize(list->size() >= 2 ? list->size() - 2 : 0);
    // Must follow the trimming: ExternalUrl brings its own ", " in front and ends in "/", which
    // the trimming would otherwise cut off.
    if (mail) AppendBounded(&urls, ExternalUrl());

    std::string date, time;
    if (!LocalDateTime(&date, &time)) {
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    const std::pair<const char *, std::string> builtins[] = {
        {"%COMPANY_NAME%", company}, {"%HOSTNAME%", ShortHostname()}, {"%IP_ADDR%", addrs},
        {"%HTTP_URL%", urls},        {"%DATE%", date},                {"%TIME%", time},
    };
    // Stops at the first failure, leaving the tags set before it in the caller's hash.
    for (const auto &[key, value] : builtins)
        if (KLIBCSzHashSetValue(ppHash, key, value.c_str()) < 0) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
    return 0;
}

} // namespace knotify
