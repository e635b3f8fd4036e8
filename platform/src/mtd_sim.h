// The host simulation of MTD partitions (see kest/plat_mtd.h for its files).
#pragma once
#include <string>
#include <sys/types.h>

#include "kest/plat_mtd.h"

namespace kplat::mtd {

// A descriptor of a simulated partition, as KPlatMtdOpen left it.
struct SimFd {
    std::string path;
    int accmode = 0;     // O_RDONLY, O_WRONLY or O_RDWR as asked
    bool armed = false;  // the fault control file existed at open
    bool locked = false; // lock state, kept current by SetLock
    off_t pos = 0;
    uint64_t size = 0;   // partition size, kept current by SetPartSize
};

// True when path is served by the simulation.
bool IsSimulated(const char *szPath);
int Open(const char *szPath, int flags);
// False when fd is not a simulated descriptor.
bool Lookup(int fd, SimFd *pOut);
int Close(int fd);

ssize_t Read(int fd, const SimFd &s, void *pBuf, size_t cb);
ssize_t Write(int fd, const SimFd &s, const void *pBuf, size_t cb);
int GetInfo(int fd, const SimFd &s, struct mtd_info_user *pInfo);
int Erase(int fd, const SimFd &s, uint32_t start, uint32_t length);
int SetLock(int fd, const SimFd &s, uint32_t start, uint32_t length, bool fLock);
int SetPartSize(int fd, const SimFd &s, const KESTMTDPARTSIZE *pArg);
int SetFisEntry(int fd, const SimFd &s, const KESTMTDFISINFO *pArg);

}  // namespace kplat::mtd
