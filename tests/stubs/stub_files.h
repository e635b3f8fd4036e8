// File helpers of the stand-in libraries under tests/stubs: their calls and
// controls are plain files under KPLAT_DIR.
#pragma once

#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kest/plat_time.h"

namespace stubfiles {

inline std::string ReadAll(const std::string &path)
{
    std::string s;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    close(fd);
    return s;
}

// The file's non-empty lines.
inline std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> out;
    std::istringstream in(ReadAll(path));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

// Replaces the file whole (through a new file renamed over it).
inline void WriteAll(const std::string &path, const std::string &text)
{
    mkdir(KPLAT_DIR, 0755);
    std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
    rename(tmp.c_str(), path.c_str());
}

inline void Append(const std::string &path, const std::string &line)
{
    mkdir(KPLAT_DIR, 0755);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
}

// The value of "key=" in a control file.
inline bool Control(const std::string &path, const std::string &key, std::string *value)
{
    for (const auto &line : Lines(path))
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            *value = line.substr(key.size() + 1);
            return true;
        }
    return false;
}

}  // namespace stubfiles
