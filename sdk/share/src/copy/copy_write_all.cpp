/*
 * Writes a whole buffer, carrying on after short or interrupted writes; the result is len or -1,
 * never a partial count.
 */
#include <cerrno>
#include <unistd.h>

#include "kest/copy.h"

int copyWriteAll(int fd, const void *buf, int len)
{
    if (fd < 0 || buf == nullptr || len < 0) return -1;
    int done = 0;
    while (done < len) {
        ssize_t n = write(fd, static_cast<const char *>(buf) + done, static_cast<size_t>(len - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Gives callers that map errno a definite reason.
            if (n == 0) errno = ENOSPC;
            return -1;
        }
        done += static_cast<int>(n);
    }
    return len;
}
