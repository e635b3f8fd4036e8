// A one-shot file indexer at /tmp/fileindexd.sck: a child that takes one
// connection, keeps the request in /tmp/indexer.request and answers as told.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "kest/index.h"

namespace sharetest {

// The socket listens before the fork, so a client can connect as soon as the constructor returns.
// If the socket setup fails, pid_ stays -1 and nothing is waited for.
class Indexer {
public:
    enum Answer { kZero, kMinusOne, kTwoBytes, kClose };
    explicit Indexer(Answer answer)
    {
        unlink(SZF_FINDEX_SOCKET);
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, SZF_FINDEX_SOCKET);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 1) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            int c = accept(s, nullptr, nullptr);
            std::string req;
            char buf[1024];
            // A stream may deliver the request in pieces; one shorter than 500 bytes ends only
            // when the client stops sending.
            while (req.size() < 500) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, size_t(n));
            }
            // Stored before answering, so the file is there once the client sees the reply.
            harness::WriteFile("/tmp/indexer.request", req);
            int32_t status = answer == kZero ? 0 : -1;
            if (answer == kZero || answer == kMinusOne) (void)!write(c, &status, 4);
            if (answer == kTwoBytes) (void)!write(c, &status, 2);
            close(c);
            // Skips the exit handlers inherited from the test process.
            _exit(0);
        }
        close(s);
    }
    ~Indexer()
    {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    std::string Request()
    {
        // The child's exit means the request file is complete; this blocks until a client has
        // connected.
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        // Keeps the destructor from waiting for a child already reaped.
        pid_ = -1;
        return harness::ReadFile("/tmp/indexer.request");
    }

private:
    pid_t pid_ = -1;
};

} // namespace sharetest
