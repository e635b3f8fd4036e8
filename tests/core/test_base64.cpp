#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kest/base64.h"
#include "kest/err.h"

namespace {

std::string Encode(const std::string &in, size_t cbOut = 1024, int flag = 0, int *rc = nullptr)
{
    std::vector<char> out(cbOut + 1, 'X');  // never empty: data() is then a real pointer
    int r = KESTEncodingBase64Encode(in.data(), uint32_t(in.size()), out.data(), cbOut, flag);
    if (rc) *rc = r;
    return std::string(out.data(), strnlen(out.data(), cbOut));
}

struct Decoded {
    int rc;
    std::string bytes;
};

Decoded Decode(const std::string &text, size_t cap = 1024)
{
    std::vector<char> out(cap + 1, 0);
    size_t cb = cap;
    int rc = KESTEncodingBase64Decode(text.data(), text.size(), out.data(), &cb);
    return {rc, std::string(out.data(), cb)};
}

// Runs the coreutils base64 program once with the given arguments, feeding it
// input while reading its output.
std::string Peer(const std::vector<const char *> &args, const std::string &input)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return "<pipe failed>";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        std::vector<char *> argv{const_cast<char *>("base64")};
        for (const char *a : args) argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        execv("/usr/bin/base64", argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::string result;
    size_t off = 0;
    int wfd = in[1];
    if (input.empty()) {
        close(wfd);
        wfd = -1;
    }
    for (;;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {wfd, POLLOUT, 0}};
        if (poll(fds, wfd >= 0 ? 2 : 1, 10000) <= 0) break;
        if (wfd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(wfd, input.data() + off, input.size() - off);
            if (n > 0) off += size_t(n);
            if (n < 0 || off == input.size()) {
                close(wfd);
                wfd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buf[8192];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            result.append(buf, size_t(n));
        }
    }
    if (wfd >= 0) close(wfd);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<base64 failed>";
    return result;
}

}  // namespace

TEST(Base64, Rfc4648Vectors)
{
    struct Case {
        const char *plain;
        const char *encoded;
    } cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto &c : cases) {
        int rc = 0;
        EXPECT_EQ(Encode(c.plain, 64, 0, &rc), c.encoded);
        EXPECT_EQ(rc, 1);
        Decoded d = Decode(c.encoded);
        EXPECT_EQ(d.rc, 1) << c.encoded;
        EXPECT_EQ(d.bytes, c.plain);
    }
    std::string all;
    for (int i = 0; i < 64; ++i) all += Base64ValueToChar(i);
    EXPECT_EQ(all, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    EXPECT_EQ(Base64ValueToChar(64 + 3), 'D');
}

TEST(Base64, EncoderNeverCutsItsOutput)
{
    // "foobar" needs 8 characters and the NUL.
    int rc = -1;
    KLIBCErrSetCode(0);
    EXPECT_EQ(Encode("foobar", 8, 0, &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(Encode("foobar", 9, 0, &rc), "Zm9vYmFy");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(Encode("", 0, 0, &rc), "");
    EXPECT_EQ(rc, 0) << "not even room for the NUL";

    char out[8];
    EXPECT_EQ(KESTEncodingBase64Encode(nullptr, 1, out, sizeof out, 0), 0);
    EXPECT_EQ(KESTEncodingBase64Encode("a", 1, nullptr, 8, 0), 0);

    // The static buffer holds 3072 bytes: 767 groups, 2301 input bytes.
    std::string max(2301, '\x7f');
    char *s = SzBase64EncodeOneLine(max.data(), uint32_t(max.size()));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(strlen(s), 3068u);
    KLIBCErrSetCode(0);
    std::string over(2302, '\x7f');
    EXPECT_EQ(SzBase64EncodeOneLine(over.data(), uint32_t(over.size())), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(SzBase64EncodeOneLine(nullptr, 3), nullptr);
}

TEST(Base64, StopAtNulAndStringForms)
{
    // A group that starts with a zero byte ends the input; a zero inside a group does not.
    std::string bytes("abc\0ef", 6);
    EXPECT_EQ(Encode(bytes, 64, 1), "YWJj");
    EXPECT_EQ(Encode(bytes, 64, 0), "YWJjAGVm");
    EXPECT_EQ(Encode(std::string("a\0b\0", 4), 64, 1), "YQBi");

    // Callers pass the length with the NUL: a length multiple of 3 encodes the text alone.
    std::string abc = SzBase64EncodeOneLineStr("abc", 4);
    EXPECT_EQ(abc, SzBase64EncodeOneLine("abc", 3));
    EXPECT_EQ(abc, "YWJj");
    EXPECT_STREQ(SzBase64EncodeOneLineStr("a", 2), "YQA=");
    EXPECT_STREQ(SzBase64EncodeOneLineStr("ab", 3), "YWIA");
    EXPECT_EQ(Decode("YQA=").bytes, std::string("a\0", 2));

    // One shared buffer: the second result overwrites the first.
    char *first = SzBase64EncodeOneLine("one", 3);
    std::string copy = first;
    char *second = SzBase64EncodeOneLine("two", 3);
    EXPECT_EQ(first, second);
    EXPECT_NE(copy, std::string(first));
    EXPECT_STREQ(first, "dHdv");
}

TEST(Base64, DecoderEdges)
{
    struct Case {
        const char *text;
        size_t cap;
        int rc;
        std::string bytes;
    } cases[] = {
        {"YWJj", 16, 1, "abc"},
        {"YWI=", 16, 1, "ab"},
        {"YWI", 16, 0, "ab"},          // unpadded final group: decoded, reported incomplete
        {"YQ", 16, 0, "a"},
        {"YQ==", 16, 1, "a"},
        {"Y", 16, 0, ""},
        {"", 16, 1, ""},
        {"YWJj\nYWJj", 16, 0, "abc"},  // a line break stops decoding
        {"YW Jj", 16, 0, "a"},
        {"YWJj", 2, 0, "ab"},          // no room for the third byte
        {"YWJj", 0, 0, ""},
        {"YQ=A", 16, 0, "a"},          // '=' then not '='
        {"YQ==YWJj", 16, 0, "a"},      // padding only in the final group
        {"YWI=YWJj", 16, 0, "ab"},
        {"YQ=", 16, 0, "a"},
        {"=QID", 16, 0, ""},
        {"YW*j", 16, 0, "a"},
        {"YWJ\xC3", 16, 0, "ab"},
        {"YR==", 16, 1, "a"},          // leftover bits of a padded group are not examined
    };
    for (const auto &c : cases) {
        Decoded d = Decode(c.text, c.cap);
        EXPECT_EQ(d.rc, c.rc) << c.text;
        EXPECT_EQ(d.bytes, c.bytes) << c.text;
    }

    // NULL arguments change nothing.
    char out[4] = {'x', 'x', 'x', 'x'};
    size_t cb = 4;
    EXPECT_EQ(KESTEncodingBase64Decode(nullptr, 4, out, &cb), 0);
    EXPECT_EQ(KESTEncodingBase64Decode("YWJj", 4, nullptr, &cb), 0);
    EXPECT_EQ(KESTEncodingBase64Decode("YWJj", 4, out, nullptr), 0);
    EXPECT_EQ(cb, 4u);
    EXPECT_EQ(out[0], 'x');
}

TEST(Base64, RoundTripsWithCoreutils)
{
    // Random byte strings of every length 0..300. Starting a program is slow
    // here, so the peer runs once per direction over all of them.
    std::mt19937 rng(1234);
    std::vector<std::string> pieces;
    std::string all, padded;
    for (size_t len = 0; len <= 300; ++len) {
        std::string bytes(len, '\0');
        for (auto &b : bytes) b = char(rng() & 0xFF);
        pieces.push_back(bytes);
        all += bytes;
        // Each piece padded with zero bytes to whole groups, so the peer's
        // encoding of the concatenation splits into the pieces' encodings.
        padded += bytes + std::string((3 - len % 3) % 3, '\0');
    }

    std::string theirs = Peer({"-w", "0"}, padded);
    std::string ours;
    size_t pos = 0;
    for (const std::string &bytes : pieces) {
        size_t len = bytes.size(), cch = (len + 2) / 3 * 4;
        ASSERT_LE(pos + cch, theirs.size()) << theirs;
        std::string chunk = theirs.substr(pos, cch);
        pos += cch;
        // Zero padding bytes become '=' in a standalone encoding.
        if (len % 3 == 1) chunk.replace(cch - 2, 2, "==");
        if (len % 3 == 2) chunk.replace(cch - 1, 1, "=");
        std::string mine = Encode(bytes, 512);
        ASSERT_EQ(mine, chunk) << "length " << len;
        Decoded d = Decode(chunk, 512);
        ASSERT_EQ(d.rc, 1) << "length " << len;
        ASSERT_EQ(d.bytes, bytes) << "length " << len;
        ours += mine + "\n";
    }
    EXPECT_EQ(pos, theirs.size());

    // The peer decodes our encodings, padding and all, back to the same bytes.
    std::string back = Peer({"-d"}, ours);
    ASSERT_EQ(back.size(), all.size());
    EXPECT_TRUE(back == all);
}
