/*
 * Writes each image marked for update to the boot partition and then, last, a checksum list made
 * of the update's lines for just those images. Each start is noted in gUpdt before its write, and
 * KESTBootRestoreImages puts back only what is noted there. With blKeepList set, the update's list
 * is not read and the installed one stays.
 */
#include <cstring>
#include <strings.h>
#include <syslog.h>

#include "kest/updt_cksum.h"
#include "updt_boot_internal.h"
#include "updt_cksum_internal.h"

using namespace updt_boot;

namespace {

// The update's list lines whose path field is the image's name (ASCII case
// ignored); false when there are none.
bool LinesOf(const std::string &list, const char *szFile, std::string *pOut)
{
    bool found = false;
    size_t pos = 0;
    while (pos < list.size()) {
        // A last line without a newline still counts; the copy gets one.
        size_t end = list.find('\n', pos);
        std::string_view line(list.data() + pos, (end == std::string::npos ? list.size() : end) - pos);
        pos = end == std::string::npos ? list.size() : end + 1;
        std::string_view rest = line;
        updt_cksum::NextWord(rest, 15);
        updt_cksum::NextWord(rest, 15);
        std::string_view path = updt_cksum::NextWord(rest, 255);
        // The lengths must agree first: comparing only the path's own length would let a path
        // "zIm" match the image "zImage".
        if (!path.empty() && path.size() == strlen(szFile) && strncasecmp(path.data(), szFile, path.size()) == 0) {
            pOut->append(line);
            pOut->push_back('\n');
            found = true;
        }
    }
    return found;
}

// Why the install failed, for the installer's line.
void BlameInstall(const std::string &what, int err)
{
    updt_check::SetFault(UPDT_ERR_INSTALL, updt_check::WithErrno(what, err));
}

}  // namespace

int KESTBootInstallImages(int blKeepList)
{
    memset(gUpdt.afBootStarted, 0, sizeof gUpdt.afBootStarted);
    gUpdt.fBootListReplaced = 0;
    // After a killed run any image may differ from the kept backup already.
    if (gUpdt.fBootBaselineKept) {
        for (int i = 0; i < gUpdt.patchCount; ++i)
            gUpdt.afBootStarted[i] = gUpdt.patchInfo[i].fneedupdate == 1;
        gUpdt.fBootListReplaced = 1;
    }
    const std::string listPath = updt_check::InUpdateDir(CKSUM_LIST_NAME);
    std::string updateList, newList;
    const bool haveList = blKeepList || ReadWhole(listPath, &updateList);
    // Taken at once, since later calls may change errno before the failure is reported.
    const int listErr = haveList ? 0 : errno;
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        const UPDTPATCHINFO &row = gUpdt.patchInfo[i];
        // The list is never copied as an image; it is written at the end from the lines gathered
        // here.
        if (row.fneedupdate != 1 || strcmp(row.file, CKSUM_LIST_NAME) == 0)
            continue;
        if (!blKeepList && (!haveList || !LinesOf(updateList, row.file, &newList))) {
            if (haveList)
                BlameInstall(std::string("the checksum of image ") + row.file + " is not in " + listPath, 0);
            else
                BlameInstall("the update's checksum list " + listPath + " cannot be read", listErr);
            syslog(LOG_ERR, "%s:%d Fail to get checksum. [/bin/grep -i %s %s >> /tmp/%s.tmp]", KLIB_SRC, __LINE__,
                   row.file, CKSUM_LIST_NAME, CKSUM_LIST_NAME);
            return -1;
        }
        // Set before the write, so that an image whose replacement fails halfway is restored too.
        gUpdt.afBootStarted[i] = 1;
        if (!ReplaceFile(updt_check::InUpdateDir(row.file), OnBoot(row.file))) {
            BlameInstall("writing image " + updt_check::InUpdateDir(row.file) + " to " + OnBoot(row.file) + " failed",
                         errno);
            syslog(LOG_ERR, "%s:%d fail to install patch.", KLIB_SRC, __LINE__);
            return -1;
        }
    }
    if (blKeepList)
        return 0;
    // Noted before the write for the same reason: a list that failed midway must be put back.
    gUpdt.fBootListReplaced = 1;
    if (!WriteList(newList)) {
        BlameInstall("writing the checksum list " + OnBoot(CKSUM_LIST_NAME) + " failed", errno);
        syslog(LOG_ERR, "%s:%d Cmd [/bin/cp -f /tmp/%s.tmp %s/%s] fail, ret = %d [%m]", KLIB_SRC, __LINE__,
               CKSUM_LIST_NAME, UPDT_BOOT_MOUNT, CKSUM_LIST_NAME, -1);
        return -1;
    }
    return 0;
}
