// Forwarding event texts to the local syslog daemon's socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "harness.h"
#include "kest/err.h"
#include "kest/log.h"
#include "kest/plat_time.h"
#include "log_file_reader.h"

namespace {

const std::string kConn = "/var/log/kestconn.log";
constexpr unsigned kLogin = 0x11800D14;

// A daemon stand-in listening on the forwarding socket.
class Daemon {
public:
    // A constructor cannot return a failure, so the outcome goes into ok_, which tests check
    // before sending. The old path is unlinked because bind fails on one that exists. Only a
    // stream socket needs listen; a datagram socket is ready once bound.
    explicit Daemon(int type) : type_(type)
    {
        harness::WriteFile("/var/run/.keep", "");
        unlink(KEST_SYSLOG_SOCKET);
        fd_ = socket(AF_UNIX, type, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, KEST_SYSLOG_SOCKET);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
              (type != SOCK_STREAM || listen(fd_, 4) == 0);
    }
    ~Daemon()
    {
        close(fd_);
        // Closing a Unix socket leaves its path behind, so it is removed here.
        unlink(KEST_SYSLOG_SOCKET);
    }
    bool ok() const { return ok_; }

    // What one client sent ("" when nothing came in time; a sender that sent has
    // done so before its call returned).
    std::string Receive(int waitMs = 1000)
    {
        pollfd p{fd_, POLLIN, 0};
        // On a listening stream socket, readable means that a connection is waiting. With waitMs 0
        // this just looks, which is enough to show that a finished call sent nothing.
        if (poll(&p, 1, waitMs) != 1)
            return "";
        char buf[4096];
        if (type_ == SOCK_DGRAM) {
            // One recv takes one whole datagram, and the buffer is larger than the 1024 bytes of a
            // message.
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            return n > 0 ? std::string(buf, size_t(n)) : "";
        }
        int c = accept(fd_, nullptr, nullptr);
        std::string all;
        ssize_t n;
        // A stream has no message borders, so this reads until the client closes its end. Data
        // sent before accept is still delivered, even if the client has already gone.
        while ((n = read(c, buf, sizeof buf)) > 0)
            all.append(buf, size_t(n));
        close(c);
        return all;
    }

private:
    int type_;
    int fd_ = -1;
    bool ok_ = false;
};

// The line of a message: up to its NUL padding, which must fill it to 1024 bytes.
std::string Line(const std::string &msg)
{
    if (msg.size() != 1024)
        return "<wrong size " + std::to_string(msg.size()) + ">";
    std::string line = msg.substr(0, msg.find('\0'));
    if (msg.find_first_not_of('\0', line.size()) != std::string::npos)
        return "<no NUL padding>";
    return line;
}

class LogForward : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        // This glibc global holds the program's name. The literal outlives the test, so the
        // pointer stays valid, but nothing may write through it.
        program_invocation_name = const_cast<char *>("evtest");
        // Fixes the time at 1700000000, which is the 2023-11-14T22:13:20 in the expected lines.
        harness::WriteFile(KPLAT_DIR "/clock", "1700000000");
        harness::WriteFile("/etc/kestsyslog.conf", "server_enable=yes\n");
        harness::WriteFile(std::string(KEST_LOG_TEXTS_DIR) + "enu/events",
                           harness::ReadFile(harness::SourceDir() + "/tests/data/eventlog/texts/enu/events"));
        unlink(kConn.c_str());
    }
};

TEST_F(LogForward, EventTextReachesTheDaemon)
{
    // The sender is not told the socket type, so it has to cope with a daemon of either kind. Each
    // pass logs one event, which makes two records at the end.
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        Daemon daemon(type);
        ASSERT_TRUE(daemon.ok());
        ASSERT_EQ(KESTLogSet1(3, 1, kLogin, "alice", "10.0.0.5", nullptr, nullptr), 0);
        EXPECT_EQ(Line(daemon.Receive()), "<14>2023-11-14T22:13:20 Connection User [alice] logged in from [10.0.0.5].")
            << type;
    }
    EXPECT_EQ(logfile::Read(kConn).recs.size(), 2u);
}

// Control characters of an argument are escaped: one message, one line.
TEST_F(LogForward, ArgumentLineBreaksAreEscaped)
{
    Daemon daemon(SOCK_DGRAM);
    ASSERT_TRUE(daemon.ok());
    ASSERT_EQ(KESTLogSet1(3, 1, kLogin, "eve].\n<14>2023-11-14T22:13:20 Connection User [admin", "10.0.0.5\r\t",
                          nullptr, nullptr),
              0);
    const std::string got = Line(daemon.Receive());
    EXPECT_EQ(got, "<14>2023-11-14T22:13:20 Connection User [eve].\\x0A<14>2023-11-14T22:13:20 Connection User "
                   "[admin] logged in from [10.0.0.5\\x0D\\x09].");
    EXPECT_EQ(got.find_first_of("\r\n\t"), std::string::npos);
    // The record keeps the argument as given.
    EXPECT_EQ(logfile::Read(kConn).recs.back().args[1], "10.0.0.5\r\t");
}

// The number in front follows the syslog rule of facility times 8 plus severity: level 1 gives 1 *
// 8 + 6 = 14, level 2 gives 12 and level 3 gives 11. Other levels give 7, and a class without a
// name leaves its tag empty, hence the two spaces before the t.
TEST_F(LogForward, PriorityAndTagFollowLevelAndClass)
{
    Daemon daemon(SOCK_DGRAM);
    ASSERT_TRUE(daemon.ok());
    struct Case {
        int cls, level;
        const char *line;
    } cases[] = {
        {1, 2, "<12>2023-11-14T22:13:20 System t"},     {2, 3, "<11>2023-11-14T22:13:20 System t"},
        {3, 1, "<14>2023-11-14T22:13:20 Connection t"}, {4, 1, "<14>2023-11-14T22:13:20 CurrentConnection t"},
        {5, 1, "<14>2023-11-14T22:13:20 Backup t"},     {6, 1, "<14>2023-11-14T22:13:20 UsbCopy t"},
        {7, 1, "<14>2023-11-14T22:13:20 NetworkBackup t"}, {8, 9, "<7>2023-11-14T22:13:20  t"},
        {0, 0, "<7>2023-11-14T22:13:20  t"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(KESTLogSyslogSend(c.cls, c.level, "t"), 0);
        EXPECT_EQ(Line(daemon.Receive()), c.line);
    }
    // A long text is cut to the message size.
    ASSERT_EQ(KESTLogSyslogSend(1, 1, std::string(2000, 'x').c_str()), 0);
    std::string msg = daemon.Receive();
    ASSERT_EQ(msg.size(), 1024u);
    // Of the 2000 characters 1023 at most can go out, since the last byte stays NUL.
    EXPECT_EQ(msg[1022], 'x');
    EXPECT_EQ(msg[1023], '\0');
}

TEST_F(LogForward, Failures)
{
    // No daemon: the event is kept, the call reports the failed forwarding.
    ASSERT_EQ(KESTLogSet1(3, 1, kLogin, "a", "b", nullptr, nullptr), -1);
    EXPECT_EQ(logfile::Read(kConn).recs.size(), 1u);
    EXPECT_TRUE(harness::SyslogContains("Fail to send syslog to remote server."));
    bool connectLogged = false;
    for (const auto &l : harness::SyslogLines())
        connectLogged |= l.find("Error connecting to target server: ") != std::string::npos;
    EXPECT_TRUE(connectLogged);

    // No text for the event: written, not sent.
    Daemon daemon(SOCK_DGRAM);
    ASSERT_TRUE(daemon.ok());
    // A daemon is listening now, so the -1 comes from the missing text alone.
    ASSERT_EQ(KESTLogSet1(3, 1, 0x11899999, "a", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(logfile::Read(kConn).recs.size(), 2u);
    EXPECT_TRUE(harness::SyslogContains("Fail to convert event key."));
    EXPECT_EQ(daemon.Receive(0), "");

    // Forwarding switched off.
    harness::WriteFile("/etc/kestsyslog.conf", "server_enable=no\n");
    // The same unknown event now succeeds: with forwarding off its text is not needed. The changed
    // setting takes effect on the next call in the same process.
    ASSERT_EQ(KESTLogSet1(3, 1, 0x11899999, "a", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(daemon.Receive(0), "");

    // Arguments.
    KLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(KESTLogSyslogSend(1, 1, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
    // Just the tag is missing, so the refusal can be pinned on it.
    KESTSYSLOGMSG msg{1, 6, "stamp", nullptr, "text"};
    KLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(KESTLogSyslogSocketWrite(0, &msg), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
    EXPECT_EQ(KESTLogSyslogSocketWrite(0, nullptr), -1);
    // With the tag filled in the message is complete, and the call gets as far as sending, which
    // fails because a stream socket needs a connection first.
    int unconnected = socket(AF_UNIX, SOCK_STREAM, 0);
    msg.szTag = "tag";
    EXPECT_EQ(KESTLogSyslogSocketWrite(unconnected, &msg), -1);
    close(unconnected);
    bool sendLogged = false;
    for (const auto &l : harness::SyslogLines())
        sendLogged |= l.find("Fail to send syslog message to socket: ") != std::string::npos;
    EXPECT_TRUE(sendLogged);
}

}  // namespace
