/*
 * Gives snmpd.conf a rocommunity6 line with the same arguments as its first rocommunity line.
 * AddIPv6Community copies the file line by line while collecting the line to add, and commits the
 * copy only if there is one and no rocommunity6 stood there before. A second run therefore changes
 * nothing. A missing file gives -1.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "kest/err.h"
#include "kest/updt_security.h"
#include "kestcore/file_rewrite.h"
#include "security/deny_records.h"
#include "step/step_log.h"

namespace {

// The first word of a line and what follows its first blank.
std::string_view FirstWord(std::string_view line, std::string_view *pRest)
{
    // The cut is at the very first blank, so an indented line yields an empty word and matches no
    // directive.
    size_t cut = line.find_first_of(" \t");
    *pRest = cut == std::string_view::npos ? std::string_view() : line.substr(cut + 1);
    return line.substr(0, cut);
}

// The n-th word (from 0) of blank-separated text; empty when there is none.
std::string_view Word(std::string_view text, int n)
{
    size_t at = 0;
    for (int i = 0;; ++i) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string_view::npos)
            return {};
        size_t end = text.find_first_of(" \t", at);
        if (i == n)
            return text.substr(at, end == std::string_view::npos ? end : end - at);
        if (end == std::string_view::npos)
            return {};
        at = end;
    }
}

// Whether the source is an IPv4 address or network: snmpd refuses it in a
// rocommunity6 line, and leaving it out would open the community to all.
bool IsIPv4Source(std::string_view source)
{
    std::string_view addr = source.substr(0, source.find('/'));
    return updtdeny::IsDottedQuad(addr);
}

int AddIPv6Community()
{
    kfile::FileRewrite rw;
    if (rw.Start(UPDT_SNMPD_CONF, true) != 0) {
        UPDT_STEP_ERR("Failed to open %s (%m)", UPDT_SNMPD_CONF);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    kfile::LineReader in(rw.Source());
    std::string_view line;
    std::string add;
    bool found = false, has6 = false, ok = true, lastNl = true;
    while (ok && in.Next(&line)) {
        ok = kfile::Put(rw.Out(), line);
        lastNl = !line.empty() && line.back() == '\n';
        std::string_view text = line.substr(0, line.find('\n')), rest;
        std::string_view word = FirstWord(text, &rest);
        // Checked on every line, before the skip below, so a rocommunity6 standing after the first
        // rocommunity is seen too.
        has6 = has6 || word == "rocommunity6";
        if (word != "rocommunity" || found)
            continue;
        // Set even when the source turns out to be IPv4: later rocommunity lines are not tried in
        // its stead.
        found = true;
        // The rest of the line starts with the community, so word 1 is the source.
        std::string_view source = Word(rest, 1);
        if (IsIPv4Source(source))
            UPDT_STEP_ERR("rocommunity source [%.*s] is IPv4, no rocommunity6 line added", int(source.size()),
                          source.data());
        else
            add = "rocommunity6 " + std::string(rest) + "\n";
    }
    if (!ok || in.Failed()) {
        KLIB_ERR(ok ? ERR_READ_FAILED : ERR_WRITE_FAILED);
        return -1;
    }
    if (add.empty() || has6)
        return 0;
    // Without this, a last line lacking its line feed would run together with the added one.
    if (!lastNl)
        ok = kfile::Put(rw.Out(), "\n");
    if (!ok || !kfile::Put(rw.Out(), add) || rw.Commit() != 0) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateSNMPConfigforIPv6(void)
{
    struct stat st;
    int ret = stat(UPDT_SNMPD_CONF, &st) != 0 ? -1 : AddIPv6Community();
    UPDT_STEP_ERR("%s, err=%d", __func__, ret);
    return ret;
}
