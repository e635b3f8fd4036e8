// The host build of /lib/libexportent.so: setexportent reads the whole file,
// getexportent hands out one entry at a time in a record it owns, and
// endexportent forgets them.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exports_parse.h"
#include "kest/plat_exportent.h"

namespace {

// The entries of the last setexportent; g_next is the index of the one to hand out next.
std::vector<kexports::Entry> g_entries;
size_t g_next = 0;
// One record serves each call, and its pointers lead into the strings below, so a result holds
// only until the next getexportent.
KPLAT_EXPORTENT g_record;
std::string g_client, g_mountpoint, g_fsloc, g_uuid;

} // namespace

extern "C" {

__attribute__((visibility("default"))) void setexportent(const char *szFile, const char *szMode)
{
    // Cleared before the checks, so a refused mode or an unreadable file leaves no entries and
    // getexportent returns null.
    g_entries.clear();
    g_next = 0;
    if (szFile == nullptr || szMode == nullptr || std::strcmp(szMode, "r") != 0) return;
    std::ifstream in(szFile, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    g_entries = kexports::Parse(text.str());
}

__attribute__((visibility("default"))) KPLAT_EXPORTENT *getexportent(int, int)
{
    if (g_next >= g_entries.size()) return nullptr;
    const kexports::Entry &e = g_entries[g_next++];
    // Zeroing keeps the optional pointers null for an entry without a mount point, location or
    // fsid text, whatever the previous entry had.
    std::memset(&g_record, 0, sizeof g_record);
    g_client = e.client;
    g_record.e_hostname = g_client.data();
    // The parser limits paths to 1027 bytes, so with the NUL they fit the 1028-byte field uncut.
    std::snprintf(g_record.e_path, sizeof g_record.e_path, "%s", e.path.c_str());
    g_record.e_flags = e.flags;
    g_record.e_anonuid = e.anonuid;
    g_record.e_anongid = e.anongid;
    g_record.e_fsid = e.fsid;
    if (e.hasMountpoint) {
        g_mountpoint = e.mountpoint;
        g_record.e_mountpoint = g_mountpoint.data();
    }
    g_record.e_fslocmethod = e.fslocMethod;
    if (e.fslocMethod != 0) {
        g_fsloc = e.fslocData;
        g_record.e_fslocdata = g_fsloc.data();
    }
    if (e.hasUuid) {
        g_uuid = e.uuid;
        g_record.e_uuid = g_uuid.data();
    }
    return &g_record;
}

__attribute__((visibility("default"))) void endexportent(void)
{
    g_entries.clear();
    g_next = 0;
}

} // extern "C"
