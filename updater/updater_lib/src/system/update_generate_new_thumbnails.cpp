#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "kestcore/file_rewrite.h"
#include "system/system_step.h"

namespace {

// Appends "R:<target>" unless the queue holds that line already: what the
// indexer queued since stays, and a rerun queues nothing twice. false (logged)
// when something other than a regular file is at the name: a FIFO opened for
// reading and writing would never end the read.
bool QueueTarget(const char *szQueue, std::string_view target)
{
    int fd = kfile::OpenRegular(szQueue, O_RDWR | O_APPEND | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT)
        fd = open(szQueue, O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == ENOENT || errno == EEXIST)
            return true;
        UPDT_STEP_ERR("Failed to open %s (%m)", szQueue);
        return false;
    }
    UPDT_STEP_ERR("Ready write [%s]", szQueue);
    const std::string want = "R:" + std::string(target);
    bool queued = false;
    {
        kfile::LineReader in(fd);
        std::string_view line;
        while (!queued && in.Next(&line))
            queued = kfile::StripNewline(line) == want;
        if (in.Failed()) {
            close(fd);
            return true;
        }
    }
    if (queued) {
        close(fd);
        return true;
    }
    kfile::InPlaceWrite w;
    bool endsWithNewline = true;
    if (w.Append(fd, &endsWithNewline) != 0)
        return true;
    if (!endsWithNewline)
        kfile::Put(w.Out(), "\n");
    kfile::Put(w.Out(), want + "\n");
    w.Finish();
    return true;
}

}  // namespace

int UpdateGenerateNewThumbnails(void)
{
    char szTarget[1024];
    ssize_t len = readlink(UPDT_PHOTO_LINK, szTarget, sizeof szTarget - 1);
    int ret = 0;
    if (len < 0 && errno == ENOENT) {
        UPDT_STEP_ERR("Not found %s, skip Generate New Thumbnails", UPDT_PHOTO_LINK);
    } else if (len < 0) {
        UPDT_STEP_ERR("Fail to readlink, err=%m");
        ret = -1;
    } else {
        szTarget[len] = '\0';
        if (!QueueTarget(UPDT_THUMB_QUEUE, szTarget))
            ret = -1;
        if (!QueueTarget(UPDT_FLV_QUEUE, szTarget))
            ret = -1;
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
