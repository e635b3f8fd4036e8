/*
 * Puts a "rocommunity ... localhost" line into snmpd.conf. UpdateSNMPLocalCommunity looks at
 * runsnmpd to choose whether the present content is kept, and WriteCommunity builds the whole new
 * text before it starts any output. It returns early when the file already says what is wanted, so
 * repeated runs neither grow nor rewrite it.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/updt_security.h"
#include "kestcore/file_rewrite.h"
#include "step/step_log.h"

namespace {

// The community from the factory defaults: one printable word, else the default.
std::string Community()
{
    char sz[128];
    if (KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, UPDT_SNMP_LOCAL_COMMUNITY_KEY, sz, sizeof sz, 0) <= 1)
        return UPDT_SNMP_LOCAL_COMMUNITY_DEF;
    // A blank or line feed inside the value would split it into further words or directives of the
    // configuration line.
    for (const char *p = sz; *p; ++p)
        if (*p <= ' ' || *p == 0x7f)
            return UPDT_SNMP_LOCAL_COMMUNITY_DEF;
    return sz;
}

// With snmpd on, the line is added after a line feed unless it is there;
// otherwise the file becomes the line alone.
int WriteCommunity(bool keep)
{
    const std::string line = "rocommunity " + Community() + " localhost";
    kfile::FileRewrite rw;
    uint32_t e = rw.Open(UPDT_SNMPD_CONF, true);
    // Only a missing file may be made anew; one that cannot be opened for another reason is left
    // alone.
    if (e != 0 && !rw.Missing()) {
        UPDT_STEP_ERR("Failed to open %s (%m)", UPDT_SNMPD_CONF);
        return -1;
    }
    std::string content = keep ? "\n" + line + "\n" : line + "\n";
    if (e == 0) {
        kfile::LineReader in(rw.Source());
        std::string_view l;
        std::string old;
        while (in.Next(&l)) {
            old.append(l);
            // Compared without the line feed, so the line is also found at the end of a file that
            // lacks one.
            if (keep && l.substr(0, l.find('\n')) == line)
                return 0;
        }
        if (in.Failed())
            return -1;
        // Without snmpd the entire file must equal the one line; anything besides it leads to a
        // rewrite.
        if (!keep && old == content)
            return 0;
        if (keep)
            content = old + content;
        e = rw.Begin();
    } else {
        e = rw.BeginNew(UPDT_SNMPD_CONF, 0644);
    }
    if (e != 0)
        return -1;
    if (!kfile::Put(rw.Out(), content)) {
        rw.Abort();
        return -1;
    }
    return rw.Commit() == 0 ? 0 : -1;
}

}  // namespace

int UpdateSNMPLocalCommunity(void)
{
    bool keep = KLIBCFileCheckKeyValue(SZF_KEST_INFO, "runsnmpd", "yes", 0) == 1;
    if (WriteCommunity(keep) != 0) {
        UPDT_STEP_ERR("fail to open [%s]! errno=%d/%m", UPDT_SNMPD_CONF, errno);
        return -1;
    }
    return 0;
}
