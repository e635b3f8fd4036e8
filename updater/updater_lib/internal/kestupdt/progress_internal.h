// What the progress and execute helpers share with the installer's sources.
#pragma once
#include <string>

// The locked write of UPDTWriteFileLocked; with blTruncate the file is cut
// after the text, under the same lock.
int UPDTWriteFileLockedEx(const char *szPath, const char *szText, int blWait, bool blTruncate);

// A command shown in a log line: argv joined by blanks.
inline std::string UPDTJoinArgv(const char *const argv[])
{
    std::string cmd;
    for (int i = 0; argv[i] != nullptr; ++i) {
        if (i > 0)
            cmd += ' ';
        cmd += argv[i];
    }
    return cmd;
}
