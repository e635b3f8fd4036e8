// What a killed "sed -i" leaves beside the files it edits.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace updtweb {

// sed -i writes its result to "sedXXXXXX" in the edited file's folder and
// renames it over the file: killed in between, the temporary stays for good.
// A step's run first removes those of the folder it edits: root's regular
// files of that name, never through a link.
inline void RemoveSedLeftovers(const char *szDir)
{
    DIR *dir = opendir(szDir);
    if (dir == nullptr) return;
    const int fd = dirfd(dir);
    while (const struct dirent *e = readdir(dir)) {
        const char *name = e->d_name;
        if (std::strncmp(name, "sed", 3) != 0 || std::strlen(name) != 9) continue;
        bool pattern = true;
        for (const char *p = name + 3; *p != '\0'; ++p)
            if (!std::isalnum(static_cast<unsigned char>(*p))) pattern = false;
        struct stat st;
        if (!pattern || fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0)
            continue;
        unlinkat(fd, name, 0);
    }
    closedir(dir);
}

} // namespace updtweb
