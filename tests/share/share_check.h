// What a share test reads back: the stored record, the sections testparm
// reads from smb.conf, and the end of the background removals.
#pragma once
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "harness.h"
#include "kest/share.h"

namespace sharetest {

// "name|path|status" of the stored share; "" when there is none.
inline std::string StoredShare(const char *name)
{
    KESTSHARE *p = nullptr;
    std::string out;
    if (KESTShareGet(name, &p) >= 0 && p != nullptr) {
        char st[16];
        std::snprintf(st, sizeof st, "%x", p->status);
        out = std::string(p->szName) + "|" + p->szPath + "|" + st;
    }
    KESTShareFree(p);
    return out;
}

// The share sections testparm reads from smb.conf, as "[name] path" lines.
inline std::string TestparmShares()
{
    std::string out, section;
    FILE *f = popen("testparm -s " SZF_SMB_CONF " 2>/dev/null", "r");
    char line[1024];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == ' ')) l.pop_back();
        size_t start = l.find_first_not_of(" \t");
        l = start == std::string::npos ? "" : l.substr(start);
        if (l.size() > 2 && l[0] == '[') section = l;
        if (l.rfind("path = ", 0) == 0 && section != "[global]") out += section + " " + l.substr(7) + "\n";
    }
    if (f != nullptr) pclose(f);
    return out;
}

// Reaps the test's children (the background removal among them); false
// when one still runs after the wait.
inline bool WaitChildren(int waitMs = 10000)
{
    for (int i = 0; i <= waitMs / 10; ++i) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == ECHILD) return true;
        if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace sharetest
