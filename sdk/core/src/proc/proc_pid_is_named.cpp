/*
 * Compares a process's kernel command name with szName exactly; a pid without a readable comm
 * entry gives false.
 */
#include <cstdio>
#include <cstring>

#include "kestcore/proc_run.h"

bool kproc::PidIsNamed(int pid, const char *szName)
{
    if (pid < 1 || szName == nullptr) return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
    FILE *fp = std::fopen(path, "re");
    if (fp == nullptr) return false;
    char name[32] = {};
    bool read = std::fgets(name, sizeof name, fp) != nullptr;
    std::fclose(fp);
    if (!read) return false;
    // The kernel ends comm with a newline, which would defeat strcmp.
    name[std::strcspn(name, "\n")] = '\0';
    return std::strcmp(name, szName) == 0;
}
