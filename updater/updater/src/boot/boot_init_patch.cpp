/*
 * Decides for each row of the patch table whether its image is to be written, and stores in
 * datalen the room counted for it; the space check and the install both go by fneedupdate
 * afterwards. An image found in the update folder sets it to 1. A missing one clears it, and fails
 * the run only when the row is required.
 */
#include <syslog.h>
#include <unistd.h>

#include "updt_boot_internal.h"

using namespace updt_boot;

int KESTBootInitPatch(void)
{
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        UPDTPATCHINFO &row = gUpdt.patchInfo[i];
        const std::string image = updt_check::InUpdateDir(row.file);
        struct stat st;
        if (access(image.c_str(), F_OK) != 0) {
            // Not in the update: the installed copy stays and keeps its room.
            row.fneedupdate = 0;
            if (row.frequired == 1) {
                syslog(LOG_ERR, "%s:%d Lake of %s for upgrade", KLIB_SRC, __LINE__, row.file);
                return -1;
            }
            const std::string installed = OnBoot(row.file);
            if (stat(installed.c_str(), &st) == 0) {
                row.datalen = Allocated(st);
            } else if (errno == ENOENT) {
                // Neither in the update nor installed, so it counts for no room.
                row.datalen = 0;
            } else {
                syslog(LOG_ERR, "%s:%d Failed to stat file %s", KLIB_SRC, __LINE__, installed.c_str());
                return -1;
            }
            continue;
        }
        // Unlike access above, lstat does not follow a link, so even a link to a good image is
        // refused below.
        if (lstat(image.c_str(), &st) != 0) {
            syslog(LOG_ERR, "%s(%d): failed to stat file %s", "KESTBootInitPatch", __LINE__, image.c_str());
            return -1;
        }
        // A FIFO or a device would be read without end, a link could name anything.
        if (!S_ISREG(st.st_mode)) {
            syslog(LOG_ERR, "%s(%d): %s is not a regular file", "KESTBootInitPatch", __LINE__, image.c_str());
            return -1;
        }
        row.fneedupdate = 1;
        row.datalen = Allocated(st);
    }
    return 0;
}
