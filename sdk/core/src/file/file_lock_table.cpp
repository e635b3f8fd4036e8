/*
 * Holds the state that taking, checking and closing locks share: the row table, the streams kept
 * between holds, and the folder's generation count. Lock functions walk the rows up to the zero
 * bit, so the row order settles the order of taking. A held row's stream sits in the table, and a
 * kept one in gKept under the same index.
 */
#include "file_lock_table.h"
#include "kestcore/move_aside.h"

#include <fcntl.h>
#include <unistd.h>

namespace klib_lock {

// The order is the order of taking, not of the bits; the names are the
// appliance's own, spelling included.
KLIBFILELOCK gLockTable[] = {
    {nullptr, "/tmp/lock/lock_kestinfo", 0x800u, 0, 0},
    {nullptr, "/tmp/lock/lock_pw", 0x10u, 0, 0},
    {nullptr, "/tmp/lock/lock_gr", 0x20u, 0, 0},
    {nullptr, "/tmp/lock/lock_rc", 0x80u, 0, 0},
    {nullptr, "/tmp/lock/lock_host", 0x100u, 0, 0},
    {nullptr, "/tmp/lock/lock_smb", 0x40u, 0, 0},
    {nullptr, "/tmp/lock/lock_exports", 0x200u, 0, 0},
    {nullptr, "/tmp/lock/lock_nw", 0x400u, 0, 0},
    {nullptr, "/tmp/lock/lock_apple", 0x1000u, 0, 0},
    {nullptr, "/tmp/lock/lock_snmp", 0x2000u, 0, 0},
    {nullptr, "/tmp/lock/lock_win", 0x4000u, 0, 0},
    {nullptr, "/tmp/lock/lock_tapebkp", 0x8000u, 0, 0},
    {nullptr, "/tmp/lock/lock_connect", 0x10000u, 0, 0},
    {nullptr, "/tmp/lock/lock_usbidmap", 0x20000u, 0, 0},
    {nullptr, "/tmp/lock/lock_duseruid", 0x40000u, 0, 0},
    {nullptr, "/tmp/lock/lock_dusergid", 0x80000u, 0, 0},
    {nullptr, "/tmp/lock/lock_fstab", 0x100000u, 0, 0},
    {nullptr, "/tmp/lock/lock_hotswap", 0x200000u, 0, 0},
    {nullptr, "/tmp/lock/lock_space", 0x400000u, 0, 0},
    {nullptr, "/tmp/lock/lock_ttys1", 0x800000u, 0, 0},
    {nullptr, "/tmp/lock/lock_srvmgr", 0x1000000u, 0, 0},
    {nullptr, "/tmp/lock/lock_kestmount", 0x2000000u, 0, 0},
    {nullptr, "/tmp/lock/lock_lunbkptask", 0x4000000u, 0, 0},
    {nullptr, "/tmp/lock/lock_lunbkp_env", 0x8000000u, 0, 0},
    {nullptr, "/tmp/lock/lock_pkg", 0x10000000u, 0, 0},
    {nullptr, "/tmp/lock/lock_ftp_currlog", 0x20000000u, 0, 0},
    {nullptr, "/tmp/lock/lock_sshd_refernce", 0x40000000u, 0, 0},
    {nullptr, "/tmp/lock/lock_sftp_currlog", 0x80000000u, 0, 0},
    {nullptr, nullptr, 0u, 0, 0},
};

// Sized from the table, so a new row gets its slot without a change here.
KeptFile gKept[sizeof gLockTable / sizeof gLockTable[0]];
unsigned gDirGeneration = 0;

// Streams of held rows aren't touched: TakeRow empties the slot when it hands its stream out.
void CloseKept()
{
    for (KeptFile &k : gKept) {
        if (k.fp != nullptr) {
            std::fclose(k.fp);
            k.fp = nullptr;
        }
    }
}

// Expects the stat of the name itself, not of a link's target; a link then fails the directory
// test.
bool LockDirTrusted(const struct stat &st)
{
    if (!S_ISDIR(st.st_mode)) return false;
    if (geteuid() == 0) return kfile::RootDirTrusted(st);
    return st.st_uid == 0 || st.st_uid == geteuid();
}

int OpenTrustedDir()
{
    const int dfd = open(kLockDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // The check runs on the opened descriptor, so swapping the name afterwards can't change which
    // folder the caller gets. The caller closes it.
    if (dfd >= 0 && fstat(dfd, &st) == 0 && LockDirTrusted(st)) return dfd;
    if (dfd >= 0) close(dfd);
    return -1;
}

} // namespace klib_lock
