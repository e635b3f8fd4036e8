#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/str.h"
#include "kest/szhash.h"
#include "kest/szlist.h"
#include "log_internal.h"

namespace kestlog {
namespace {

// Event id text -> template, whole sections loaded on a miss. The texts differ per
// language, so the cache holds one language (and folder) at a time.
KLIBSZHASH *g_cache = nullptr;
char g_cacheOf[1024] = "";

// Adds the pairs of one section to the cache; false when the file has no such
// section (or it is empty). The section is read on its own: a count taken over the
// whole cache could not tell a missing section from one read before.
bool LoadSection(const char *path, const char *section)
{
    KLIBSZHASH *pairs = KLIBCSzHashAlloc(1024);
    KLIBSZLIST *keys = KLIBCSzListAlloc(512);
    bool ok = pairs && keys && KLIBCFileGetSection(path, section, &pairs) > 0 &&
              KLIBCSzHashEnumKey(pairs, &keys) > 0;
    for (int i = 0; ok && i < keys->nItem; ++i) {
        const char *k = KLIBCSzListGet(keys, i);
        ok = KLIBCSzHashSetValue(&g_cache, k, KLIBCSzHashGetValue(pairs, k)) >= 0;
    }
    KLIBCSzListFree(keys);
    KLIBCSzHashFree(pairs);
    return ok;
}

// The event's template inside the cache (valid until the cache changes), or NULL
// when there is none. quiet: no log lines for a missing section or key.
const char *Template(uint32_t eventId, const char *lang, const char *textsDir, bool quiet)
{
    if (!KLIB_ARG_OK(LanguageOk(lang)) || !KLIB_ARG_OK(KLIB_NULL != textsDir))
        return nullptr;
    char key[9], section[9], path[1024];
    snprintf(key, sizeof key, "%lX", static_cast<unsigned long>(eventId));
    snprintf(section, sizeof section, "%lX", static_cast<unsigned long>(eventId & ~0xFFFFFu));
    int n = snprintf(path, sizeof path, "%s%s/events", textsDir, lang);
    if (n < 0 || size_t(n) >= sizeof path) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }

    if (!g_cache) {
        g_cache = KLIBCSzHashAlloc(2048);
        if (!g_cache) {
            syslog(LOG_ERR, "malloc event hash failed");
            return nullptr;
        }
        snprintf(g_cacheOf, sizeof g_cacheOf, "%s", path);
    } else if (strcmp(g_cacheOf, path) != 0) {
        KLIBCSzHashClear(g_cache);
        snprintf(g_cacheOf, sizeof g_cacheOf, "%s", path);
    }

    const char *value = KLIBCSzHashGetValue(g_cache, key);
    if (!value) {
        if (!LoadSection(path, section)) {
            if (!quiet)
                syslog(LOG_ERR, "section %s not found in %s", section, path);
            return nullptr;
        }
        value = KLIBCSzHashGetValue(g_cache, key);
        if (!value) {
            KLIBCSzHashSetValue(&g_cache, key, "");
            if (!quiet)
                syslog(LOG_ERR, "event %s not found in %s", key, section);
            return nullptr;
        }
    }
    return *value ? value : nullptr;
}

}  // namespace

char *EventText(uint32_t eventId, const char *lang, const char *const args[4], const char *textsDir)
{
    const char *tpl = Template(eventId, lang, textsDir, false);
    if (!tpl)
        return nullptr;
    size_t size = strlen(tpl) + 1;
    for (int i = 0; i < 4; ++i)
        size += args[i] ? strlen(args[i]) : 0;
    if (size > size_t(INT32_MAX)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    char *text = static_cast<char *>(calloc(size, 1));
    if (!text) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    memcpy(text, tpl, strlen(tpl));
    static const char *const placeholders[4] = {"@1", "@2", "@3", "@4"};
    for (int i = 0; i < 4; ++i) {
        if (args[i] && *args[i])
            KLIBCStrReplace(text, placeholders[i], args[i], nullptr, int(size));
    }
    return text;
}

const char *LevelText(int level, const char *lang, const char *textsDir)
{
    static char text[12];
    uint32_t id = 0x11000000u | uint32_t(level >= 1 && level <= 3 ? level : 0);
    const char *tpl = Template(id, lang, textsDir, true);
    snprintf(text, sizeof text, "%s", tpl ? tpl : "Unknown");
    return text;
}

void EventCacheFree()
{
    KLIBCSzHashFree(g_cache);
    g_cache = nullptr;
    g_cacheOf[0] = '\0';
}

}  // namespace kestlog
