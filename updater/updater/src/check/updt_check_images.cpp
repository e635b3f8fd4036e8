/*
 * Checks the images an update carries before they are written. UPDTCheckImages walks the patch
 * table in gUpdt and requires each image that is present to be a non-empty regular file named in
 * the checksum list; one ListVerify pass then compares the listed files with their checksums.
 * Images that are absent are skipped, and with none present the list is not read at all. A refusal
 * returns UPDT_ERR_INIT_PATCH with errno and the fault text set.
 */
#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/updt_cksum.h"
#include "updt_boot_internal.h"
#include "updt_check_internal.h"
#include "updt_cksum_internal.h"

// The update's checksum list, when it is a regular file (a FIFO would keep
// the reader waiting).
static bool ReadList(std::string *pText)
{
    const std::string path = updt_check::InUpdateDir(CKSUM_LIST_NAME);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        // lstat() succeeded, so errno has to be set by hand for the caller, which reports it as
        // the cause.
        errno = EINVAL;
        return false;
    }
    return updt_boot::ReadWhole(path, pText);
}

// Refuses, before anything is written, an update whose images would leave the
// unit unable to boot: an empty or cut image, or one that is not a file.
int UPDTCheckImages(void)
{
    using updt_check::SetFault;
    std::string list;
    bool listRead = false, any = false;
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        const char *file = gUpdt.patchInfo[i].file;
        if (file == nullptr)
            continue;
        struct stat st;
        // lstat() does not follow links, so an image that is a symbolic link is refused below even
        // if its target is a good file.
        if (lstat(updt_check::InUpdateDir(file).c_str(), &st) != 0) {
            if (errno == ENOENT)
                continue;  // not in the update: the partition keeps its image
            // Saved at once, because logging and building the text may change errno before it is
            // handed back.
            const int err = errno;
            syslog(LOG_ERR, "%s:%d cannot examine image [%s], errno = %d", KLIB_SRC, __LINE__, file, err);
            const std::string what = "the update's image " + updt_check::InUpdateDir(file) + " cannot be examined";
            SetFault(UPDT_ERR_INIT_PATCH, updt_check::WithErrno(what, err));
            errno = err;
            return UPDT_ERR_INIT_PATCH;  // errno is the cause
        }
        if (!S_ISREG(st.st_mode) || st.st_size == 0) {
            syslog(LOG_ERR, "%s:%d image [%s] is empty or not a regular file", KLIB_SRC, __LINE__, file);
            errno = S_ISREG(st.st_mode) ? ENODATA : EINVAL;
            SetFault(UPDT_ERR_INIT_PATCH, "the update's image " + updt_check::InUpdateDir(file) +
                                              (S_ISREG(st.st_mode) ? " is empty" : " is not a regular file"));
            return UPDT_ERR_INIT_PATCH;
        }
        // The list is read when the first present image is met and kept for the later ones. A
        // failed read returns, so listRead becomes true only after a success.
        if (!listRead && !ReadList(&list)) {
            const int err = errno;
            syslog(LOG_ERR, "%s:%d fail to read %s of the update", KLIB_SRC, __LINE__, CKSUM_LIST_NAME);
            SetFault(UPDT_ERR_INIT_PATCH, updt_check::WithErrno(
                "the update's checksum list " + updt_check::InUpdateDir(CKSUM_LIST_NAME) + " cannot be read", err));
            errno = err;
            return UPDT_ERR_INIT_PATCH;  // errno is the cause
        }
        listRead = true;
        // ListVerify looks only at files the list names, so an image left out of the list would
        // otherwise pass unchecked.
        if (!updt_cksum::ListNames(list, file)) {
            syslog(LOG_ERR, "%s:%d image [%s] is not in %s", KLIB_SRC, __LINE__, file, CKSUM_LIST_NAME);
            errno = EBADMSG;
            SetFault(UPDT_ERR_INIT_PATCH, std::string("the update's image ") + file + " is not listed in " +
                                              updt_check::InUpdateDir(CKSUM_LIST_NAME));
            return UPDT_ERR_INIT_PATCH;
        }
        any = true;
    }
    std::string failed;
    // With false the list may lack its closing "#" line, though one that is present must still
    // match the sums.
    const int rc = any ? updt_cksum::ListVerify(updt_check::UpdateDir(), false, &failed) : CKSUM_OK;
    if (rc != CKSUM_OK) {
        syslog(LOG_ERR, "%s:%d the images do not match %s (0x%04X) at [%s]", KLIB_SRC, __LINE__, CKSUM_LIST_NAME, rc,
               failed.c_str());
        errno = EBADMSG;
        const std::string list = updt_check::InUpdateDir(CKSUM_LIST_NAME);
        // The name stays empty when no single file is to blame, for example after an empty line or
        // a trailer with wrong sums.
        if (failed.empty())
            SetFault(UPDT_ERR_INIT_PATCH, "the update's checksum list " + list + " is damaged");
        else
            SetFault(UPDT_ERR_INIT_PATCH, "the update's file " + updt_check::InUpdateDir(failed.c_str()) +
                                              " does not match its checksum in " + list + " (tampered or damaged)");
        return UPDT_ERR_INIT_PATCH;
    }
    return UPDT_OK;
}
