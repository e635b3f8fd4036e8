// Shared set-up of the installer's flash tests: a simulated flash, an update
// directory, the installer context, and the flash steps of an installation.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../platform/mtd_fixture.h"
#include "harness.h"
#include "kest/plat_time.h"
#include "kest/updt_flash.h"

namespace flashtest {

inline const char *kUpdateDir = "/volume1/upd@te";

// The context of a run on a Quorin (six partitions) or other (eight) unit.
inline void UseLayout(bool quorin)
{
    UPDTContextReset();
    if (quorin)
        UPDTContextSetLayout(gPatchInfoQuorin, 6, gDevMapQuorin, "/dev/mtd5");
    else
        UPDTContextSetLayout(gPatchInfoNotQuorin, 8, gDevMapNotQuorin, "/dev/mtd7");
    strcpy(gUpdt.szUpdateDir, kUpdateDir);
}

inline void PutImage(const std::string &file, const std::string &bytes)
{
    harness::WriteFile(std::string(kUpdateDir) + "/" + file, bytes);
}

// cksum as the appliance's "cksum -o 3": the CRC-32 of the bytes and their
// length, which are just what gzip keeps in its trailer. "-o 3" and "--" are
// taken; any other option fails.
inline void InstallCksum()
{
    harness::FakeAnswer a;
    a.script = "case \"$1\" in -o) [ \"$2\" = 3 ] || exit 1; shift 2 ;; esac\n"
               "if [ \"$1\" = -- ]; then shift; else case \"$1\" in -*) exit 1 ;; esac; fi\n"
               "f=$1\n"
               "[ -r \"$f\" ] || exit 1\n"
               "set -- $(gzip -c < \"$f\" | tail -c 8 | od -An -tu4)\n"
               "echo \"$1 $2 $f\"\n"
               "exit 0";
    harness::InstallFake("/usr/bin/cksum", a);
}

// The FIS directory as the installer reads it.
inline std::vector<unsigned char> ReadFis(const char *dev, int *pCount)
{
    int size = 0;
    *pCount = KESTMTDGetPartitionInfo(dev, nullptr, 0, &size);
    std::vector<unsigned char> fis(size_t(size > 0 ? size : 1));
    if (*pCount > 0 && KESTMTDGetPartitionInfo(dev, fis.data(), size, &size) != *pCount)
        *pCount = -1;
    return fis;
}

// The installer's flash steps, with its exit codes. beforePatch runs between
// the backup and the writing.
inline int RunFlash(const std::function<void()> &beforePatch = {})
{
    int count = 0;
    std::vector<unsigned char> fis = ReadFis(gUpdt.szDevMtdPartition, &count);
    if (count < 0)
        return 18;
    if (UPDTInitPatchInfo(fis.data(), count) != 0)
        return 19;
    if (UPDTBackupOldPartition(fis.data(), count) != 0)
        return 15;
    if (beforePatch)
        beforePatch();
    if (UPDTDoPatch(fis.data(), count) != 0) {
        UPDTRollBack(fis.data(), count);
        return 20;
    }
    return 0;
}

// A syslog line that starts with head and holds tail (the line number between
// them is the code's own business).
inline bool Logged(const std::string &head, const std::string &tail)
{
    for (const std::string &line : harness::SyslogLines())
        if (line.compare(0, head.size(), head) == 0 && line.find(tail, head.size()) != std::string::npos)
            return true;
    return false;
}

inline int LoggedCount(const std::string &text)
{
    int n = 0;
    for (const std::string &line : harness::SyslogLines())
        n += line.find(text) != std::string::npos;
    return n;
}

inline std::string Progress()
{
    return harness::ReadFile("/tmp/update.progress");
}

// Lines of the simulation's call log.
inline std::vector<std::string> MtdCalls()
{
    std::vector<std::string> lines;
    std::string text = harness::ReadFile(KPLAT_DIR "/mtd.calls");
    size_t pos = 0, nl;
    while ((nl = text.find('\n', pos)) != std::string::npos) {
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

inline int CountCalls(const std::string &line)
{
    int n = 0;
    for (const std::string &l : MtdCalls())
        n += l == line;
    return n;
}

}  // namespace flashtest
