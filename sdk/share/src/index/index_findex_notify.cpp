/*
 * Sends one fixed-size request to the file-index daemon over a Unix stream socket and waits for
 * its four-byte status. The request is complete before the socket is opened; connect, send and
 * read then form one chain in which the first failure sets its own error code and skips the rest.
 * Once the socket is open, control always reaches the single close at the end.
 */
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/index.h"
#include "index/index_internal.h"

namespace {

constexpr size_t kRequestSize = 500;
// The name starts at byte 4, so the longest one ends at 496 and the zeroed tail of the 500 bytes
// still terminates it.
constexpr size_t kNameMax = 492;
constexpr time_t kTimeoutSec = 10;

// Whole write or whole read of n bytes, retried on interruption; false otherwise.
template <class Fn> bool Whole(Fn fn, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = fn(done);
        if (r < 0 && errno == EINTR) continue;
        // Zero from a read means the peer closed early; an expired timeout comes back as -1 with
        // EAGAIN, so it fails here as well.
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

} // namespace

int KESTFindexNotify(const char *szShareName, int operation)
{
    if (!IndexSupportFlagsLoad()) {
        KLIB_ERR(ERR_NOT_SUPPORTED);
        return -1;
    }
    unsigned char req[kRequestSize] = {};
    int32_t op = operation;
    std::memcpy(req, &op, sizeof op); // the daemon reads it in the machine's byte order
    if (szShareName != nullptr) std::memcpy(req + 4, szShareName, strnlen(szShareName, kNameMax));

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    // A daemon that never answers must not hang the caller (share deletion).
    struct timeval tv = {kTimeoutSec, 0};
    // Set before connect, because the send timeout bounds that call too on Linux.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    struct sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, SZF_FINDEX_SOCKET, sizeof SZF_FINDEX_SOCKET);
    int ret = -1;
    int32_t status = 0;
    unsigned char reply[4];
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(sa_family_t) + sizeof SZF_FINDEX_SOCKET - 1) !=
        0) {
        KLIB_ERR(ERR_OPEN_FAILED);
    } else if (!Whole([&](size_t done) { return send(fd, req + done, sizeof req - done, MSG_NOSIGNAL); },
                      sizeof req)) {
        KLIB_ERR(ERR_WRITE_FAILED);
    } else if (!Whole([&](size_t done) { return read(fd, reply + done, sizeof reply - done); }, sizeof reply)) {
        KLIB_ERR(ERR_READ_FAILED);
    } else {
        std::memcpy(&status, reply, sizeof status);
        // A complete reply can still mean failure: a negative status gives -1, with no error code
        // set here.
        ret = status < 0 ? -1 : 0;
    }
    close(fd);
    return ret;
}
