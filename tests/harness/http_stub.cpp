/*
 * Serves canned HTTP/1.1 replies on a loopback port, plain or over TLS, and records the requests
 * that arrive. The constructor binds the socket and starts a thread running Serve, which takes one
 * connection per reply in list order, parses the request through Conn and answers it. The request
 * list is filled by that thread without a lock, so Requests joins the thread before reading it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "harness.h"

namespace harness {
namespace {

// One connection, plain or TLS.
struct Conn {
    int fd = -1;
    // Null means plain HTTP; Fill and Write choose their calls by it. Serve, not this struct,
    // frees it and closes fd.
    SSL* ssl = nullptr;
    std::string buf;  // read, not yet used

    bool Fill()
    {
        char b[4096];
        pollfd p{fd, POLLIN, 0};
        // Bytes that OpenSSL has already decrypted no longer show on the socket, so polling while
        // some are pending could wait 10 seconds for nothing.
        if (ssl == nullptr || SSL_pending(ssl) == 0) {
            if (poll(&p, 1, 10000) <= 0) return false;
        }
        int n = ssl ? SSL_read(ssl, b, sizeof b) : int(read(fd, b, sizeof b));
        if (n <= 0) return false;
        buf.append(b, size_t(n));
        return true;
    }
    bool Write(const std::string& s)
    {
        size_t off = 0;
        // A socket may take only part of the data, so the loop goes on from the first unsent byte.
        while (off < s.size()) {
            int n = ssl ? SSL_write(ssl, s.data() + off, int(s.size() - off))
                        : int(write(fd, s.data() + off, s.size() - off));
            if (n <= 0) return false;
            off += size_t(n);
        }
        return true;
    }
    // The next line without its CRLF.
    bool Line(std::string* line)
    {
        size_t at;
        while ((at = buf.find("\r\n")) == std::string::npos)
            if (!Fill()) return false;
        *line = buf.substr(0, at);
        buf.erase(0, at + 2);
        return true;
    }
    // Appends to out rather than replacing it, which lets ReadRequest gather chunks into one body;
    // bytes beyond n stay in buf for the next read.
    bool Bytes(size_t n, std::string* out)
    {
        while (buf.size() < n)
            if (!Fill()) return false;
        out->append(buf, 0, n);
        buf.erase(0, n);
        return true;
    }
};

bool ReadRequest(Conn* c, HttpRequest* req)
{
    if (!c->Line(&req->line)) return false;
    std::string h;
    long length = 0;
    bool chunked = false, expect = false;
    while (c->Line(&h) && !h.empty()) {
        req->headers.push_back(h);
        if (strncasecmp(h.c_str(), "Content-Length:", 15) == 0) length = strtol(h.c_str() + 15, nullptr, 10);
        if (strncasecmp(h.c_str(), "Transfer-Encoding:", 18) == 0 && h.find("chunked") != std::string::npos)
            chunked = true;
        if (strncasecmp(h.c_str(), "Expect:", 7) == 0 && h.find("100-continue") != std::string::npos) expect = true;
    }
    // A client that sent this header may hold its body back until the interim reply comes, so it
    // must go out before the body is read.
    if (expect && !c->Write("HTTP/1.1 100 Continue\r\n\r\n")) return false;
    if (!chunked) return c->Bytes(size_t(length), &req->body);
    for (;;) {
        std::string size;
        if (!c->Line(&size)) return false;
        // Sizes are hexadecimal: "1a" reads 26 bytes of body, then the 2 bytes of CRLF that close
        // the chunk. Size 0 ends the body, leaving one more line to consume.
        unsigned long n = strtoul(size.c_str(), nullptr, 16);
        if (n == 0) return c->Line(&size);
        std::string crlf;
        if (!c->Bytes(n, &req->body) || !c->Bytes(2, &crlf)) return false;
    }
}

}  // namespace

HttpStub::HttpStub(std::vector<Reply> replies, const std::string& tls) : replies_(std::move(replies)), tls_(tls)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left 0, so the kernel picks a free one at bind and getsockname reports which.
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("HttpStub: cannot listen on 127.0.0.1");
    port_ = ntohs(a.sin_port);
    thread_ = new std::thread([this] { Serve(); });
}

HttpStub::~HttpStub()
{
    Requests();
    if (fd_ >= 0) close(fd_);
}

// Blocks until Serve has ended: every reply used up, or 10 seconds without a new connection. Later
// calls find no thread and return the same list.
std::vector<HttpRequest> HttpStub::Requests()
{
    if (thread_ != nullptr) {
        auto* t = static_cast<std::thread*>(thread_);
        t->join();
        delete t;
        thread_ = nullptr;
    }
    return requests_;
}

void HttpStub::Serve()
{
    SSL_CTX* ctx = nullptr;
    if (!tls_.empty()) {
        std::string base = SourceDir() + "/tests/data/tls/" + tls_;
        ctx = SSL_CTX_new(TLS_server_method());
        if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, (base + ".crt").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, (base + ".key").c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(ctx);
            return;
        }
    }
    // A connection whose handshake or request fails still uses up its reply, and leaves no entry
    // in the list.
    for (const Reply& reply : replies_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        Conn c;
        c.fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c.fd < 0) break;
        bool ok = true;
        if (ctx != nullptr) {
            c.ssl = SSL_new(ctx);
            SSL_set_fd(c.ssl, c.fd);
            ok = SSL_accept(c.ssl) == 1;
            // OpenSSL's error queue belongs to the thread, so a failed handshake's entries would
            // otherwise linger into the next connection.
            ERR_clear_error();
        }
        HttpRequest req;
        if (ok && ReadRequest(&c, &req)) {
            requests_.push_back(req);
            c.Write("HTTP/1.1 " + std::to_string(reply.status) + " Stub\r\nContent-Length: " +
                    std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
        }
        if (c.ssl != nullptr) {
            SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
        }
        close(c.fd);
    }
    SSL_CTX_free(ctx);
}

// Call before the client under test loads its roots from this path; one that has already read them
// will not notice the change.
void TrustTestCa()
{
    WriteFile("/etc/ssl/certs/ca-certificates.crt", ReadFile(SourceDir() + "/tests/data/tls/ca.crt"));
}

}  // namespace harness
