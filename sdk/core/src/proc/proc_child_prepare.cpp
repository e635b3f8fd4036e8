#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "kest/file_lock.h"
#include "proc_internal.h"

void kproc::ChildPrepare(bool fOnlyPath, bool fKeepCwd)
{
    ChildNullStdio();
    KLIBCFileLockCloseAll();
    setsid();
    if (!fKeepCwd && chdir("/") != 0) {
        // Nothing better to do: the program then runs where the caller was.
    }
    if (fOnlyPath) {
        const char *szPath = getenv("PATH");
        std::string path = szPath ? szPath : "";
        clearenv();
        if (szPath) {
            setenv("PATH", path.c_str(), 1);
        }
    }
}
