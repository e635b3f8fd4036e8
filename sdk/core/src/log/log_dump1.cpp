#include "kest/log.h"
#include "log_internal.h"

int KESTLogDump1(int logClass, const char *szOutput, const char *szLang)
{
    // A refused class leaves the path empty, and the dump then fails.
    char path[32] = "";
    KESTLogFileGet1(logClass, path, sizeof path);
    int r = kestlog::DumpFile(path, szOutput ? szOutput : "./output", szLang ? szLang : "enu",
                              KEST_LOG_TEXTS_DIR);
    kestlog::EventCacheFree();
    return r;
}
