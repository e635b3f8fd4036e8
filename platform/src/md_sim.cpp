// Host simulation of md arrays: a sparse file for the array and a key=value
// state file beside it. Test equipment.
#include "md_sim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_sim.h"

namespace kplat::md {

namespace {

// The arrays open through KPlatMdOpen. A query reads the state file once per
// open, as a real array answers from its driver, instead of once per request.
struct Open {
    Sim sim;
    dev_t dev;
    ino_t ino;
};
std::mutex g_lock;
std::map<int, Open> g_open;

}  // namespace

void Remember(int fd, const Sim &s)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_open[fd] = Open{s, st.st_dev, st.st_ino};
}

void Forget(int fd)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_open.erase(fd);
}

bool LoadPath(const std::string &path, Sim *pSim)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    auto text = ReadPath(path + ".mdsim");
    if (!text)
        return false;
    pSim->path = path;
    pSim->bytes = uint64_t(st.st_size);
    pSim->keys.clear();
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            pSim->keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

bool LoadFd(int fd, Sim *pSim)
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = g_open.find(fd);
        if (it != g_open.end()) {
            // A descriptor closed without KPlatMdClose may be another file now.
            struct stat st;
            if (fstat(fd, &st) == 0 && st.st_dev == it->second.dev && st.st_ino == it->second.ino) {
                *pSim = it->second.sim;
                return true;
            }
            g_open.erase(it);
        }
    }
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    return LoadPath(std::string(path, size_t(n)), pSim);
}

long long Number(const Sim &s, const char *key, long long def)
{
    auto it = s.keys.find(key);
    if (it == s.keys.end() || it->second.empty())
        return def;
    return strtoll(it->second.c_str(), nullptr, 0);
}

int Check(const Sim &s, const char *op)
{
    long long err = Number(s, (std::string("fail_") + op).c_str(), 0);
    if (err > 0) {
        errno = int(err);
        return -1;
    }
    if (strcmp(op, "open") != 0 && Number(s, "running", 1) == 0) {
        errno = ENODEV;
        return -1;
    }
    return 0;
}

}  // namespace kplat::md
