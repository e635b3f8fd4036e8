// The file-index queue, the file indexer's socket, the media indexer, the
// recycle-bin test and the share-path helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "indexer_stub.h"
#include "share_helpers.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/index.h"
#include "kest/plat_time.h"
#include "kest/share.h"

using namespace sharetest;

namespace {

// Each share stands for one case: docs has file indexing only, photo has media indexing too, plain
// has neither, other lies on a second volume. The folder of v123 is called v, unlike the share.
// homes has no flags, so indexing there depends on the personal settings alone.
const char kSmbConf[] = "[docs]\n\tpath=/volume1/docs\n\tfileindex=yes\n"
                        "[photo]\n\tpath=/volume1/photo\n\tfileindex=yes\n\tmediaindex=yes\n"
                        "[plain]\n\tpath=/volume1/plain\n"
                        "[other]\n\tpath=/volume2/other\n\tfileindex=yes\n"
                        "[v123]\n\tpath=/volume123/v\n\tfileindex=yes\n"
                        "[homes]\n\tpath=/volume1/homes\n";

// A queue lies on the share's own volume, under @eaDir and the name of the share's folder. The
// v123 queue shows that the folder name counts and not the share name.
const std::string kDocsQueue = "/volume1/@eaDir/docs/KEST@file_index_queue";
const std::string kOtherQueue = "/volume2/@eaDir/other/KEST@file_index_queue";
const std::string kV123Queue = "/volume123/@eaDir/v/KEST@file_index_queue";

// The appliance: the shares, their working folders, and the capabilities.
void MakeAppliance(const std::string &defaults = "supportfileindex=\"yes\"\nsupportphoto=\"yes\"\n")
{
    // Rewrites the configuration but removes no queue, so a test that runs this repeatedly has to
    // unlink the queues itself.
    harness::WriteFile(SZF_SMB_CONF, kSmbConf);
    harness::WriteFile(SZF_DEF_KESTINFO, defaults);
    for (const char *dir : {"/volume1/docs", "/volume1/photo", "/volume1/plain", "/volume2/other", "/volume123/v",
                            "/volume1/homes", "/volume1/@eaDir/docs", "/volume1/@eaDir/photo",
                            "/volume2/@eaDir/other", "/volume123/@eaDir/v"})
        MakeDir(dir);
    harness::InstallFake(SZF_KESTINDEX);
    // The support flags are read once per process and remembered. Without this reset, the defaults
    // just written would have no effect after the first question.
    KESTIndexSupportCacheReset();
}

// Gives one string per line of the sleep record, such as "s 1". The record is a file, so it also
// shows the sleeps of a forked child.
std::vector<std::string> Sleeps()
{
    std::vector<std::string> v;
    std::string text = harness::ReadFile(KPLAT_DIR "/sleeps");
    for (size_t b = 0, e; b < text.size(); b = e + 1) {
        e = text.find('\n', b);
        // A last line without its line break still counts as a line.
        if (e == std::string::npos) e = text.size();
        v.push_back(text.substr(b, e - b));
    }
    return v;
}

} // namespace

TEST(FindexAdd, QueueLines)
{
    // A queue line is a letter for the mode, a colon and the path relative to the share: mode 2 on
    // /volume1/docs/d/a.txt gives "d:d/a.txt". Capital A and D stand for whole trees. A rename
    // inside one share puts the new name before the old one. Mode 8 queues "R:" for the whole
    // share, whatever path below it was given.
    struct Case {
        const char *what;
        int mode;
        const char *path, *old;
        // The companion is the queue's name with .tmp added. A pending "R:" in either file, in
        // upper or lower case, makes another one needless.
        const char *presetQueue, *presetTmp; // docs queue and its companion before the call
        unsigned err;                        // 0: not checked
        const char *docs, *other, *v123;     // the queues afterwards
    } cases[] = {
        {"added", 1, "/volume1/docs/a.txt", nullptr, "", "", 0, "a:a.txt\n", "", ""},
        {"deleted", 2, "/volume1/docs/d/a.txt", nullptr, "", "", 0, "d:d/a.txt\n", "", ""},
        {"added tree", 3, "/volume1/docs/d", nullptr, "", "", 0, "A:d\n", "", ""},
        {"updated", 5, "/volume1/docs/a", nullptr, "", "", 0, "U:a\n", "", ""},
        {"deleted tree", 6, "/volume1/docs/a", nullptr, "", "", 0, "D:a\n", "", ""},
        {"mode 7 writes nothing", 7, "/volume1/docs/a", nullptr, "x:y\n", "", 0, "x:y\n", "", ""},
        {"appended to what is there", 1, "/volume1/docs/b", nullptr, "a:a\n", "", 0, "a:a\na:b\n", "", ""},
        {"rename inside a share", 4, "/volume1/docs/b.txt", "/volume1/docs/a.txt", "", "", 0, "N:b.txt:a.txt\n", "",
         ""},
        {"rename with ':' in the names", 4, "/volume1/docs/b:1", "/volume1/docs/a:1", "", "", 0, "N:b:1:a:1\n", "", ""},
        {"into the recycle bin", 4, "/volume1/docs/#recycle/a.txt", "/volume1/docs/a.txt", "", "", 0, "D:a.txt\n", "",
         ""},
        {"out of the recycle bin", 4, "/volume1/docs/a.txt", "/volume1/docs/#recycle/a.txt", "", "", 0, "A:a.txt\n",
         "", ""},
        {"both in the recycle bin", 4, "/volume1/docs/#recycle/b", "/volume1/docs/#recycle/a", "", "",
         ERR_BAD_PARAMETERS, "", "", ""},
        {"rename without the old path", 4, "/volume1/docs/b", nullptr, "", "", ERR_BAD_PARAMETERS, "", "", ""},
        {"in the recycle bin", 1, "/volume1/docs/#recycle/a", nullptr, "", "", ERR_BAD_PARAMETERS, "", "", ""},
        {"the recycle bin itself", 1, "/volume1/docs/#recycle", nullptr, "", "", ERR_BAD_PARAMETERS, "", "", ""},
        {"#recycle2 is no recycle bin", 1, "/volume1/docs/#recycle2/x", nullptr, "", "", 0, "a:#recycle2/x\n", "", ""},
        {"#recycle0 neither", 1, "/volume1/docs/#recycle0", nullptr, "", "", 0, "a:#recycle0\n", "", ""},
        {"@eaDir", 1, "/volume1/docs/@eaDir/x", nullptr, "", "", ERR_BAD_PARAMETERS, "", "", ""},
        {".DS_Store", 1, "/volume1/docs/d/.DS_Store", nullptr, "", "", ERR_BAD_PARAMETERS, "", "", ""},
        {"the queue itself", 1, "/volume1/docs/KEST@file_index_queue", nullptr, "", "", ERR_BAD_PARAMETERS, "", "",
         ""},
        {"/volume1/ too short", 1, "/volume1/", nullptr, "", "", ERR_BAD_PARAMETERS, "", "", ""},
        {"/volume12/ too short", 1, "/volume12/", nullptr, "", "", ERR_BAD_PARAMETERS, "", "", ""},
        {"/volume123/ too short", 1, "/volume123/", nullptr, "", "", ERR_BAD_PARAMETERS, "", "", ""},
        {"no volume number", 1, "/volumeX/docs/a", nullptr, "", "", ERR_BAD_PARAMETERS, "", "", ""},
        {"a volume number with a leading zero", 1, "/volume01/docs/a", nullptr, "", "", ERR_BAD_PARAMETERS, "", "", ""},
        {"volume 0", 1, "/volume0/docs/a", nullptr, "", "", ERR_BAD_PARAMETERS, "", "", ""},
        {"a three-digit volume", 1, "/volume123/v/x", nullptr, "", "", 0, "", "", "a:x\n"},
        {"a share without indexing", 1, "/volume1/plain/a", nullptr, "", "", ERR_NOT_INDEXED, "", "", ""},
        {"no share", 1, "/volume1/none/a", nullptr, "", "", ERR_NOT_INDEXED, "", "", ""},
        {"a line break", 1, "/volume1/docs/a\nd:/etc", nullptr, "", "", ERR_BAD_PARAMETERS, "", "", ""},
        {"a line break in the old path", 4, "/volume1/docs/a", "/volume1/docs/b\nR:", "", "", ERR_BAD_PARAMETERS, "",
         "", ""},
        {"rename between shares", 4, "/volume2/other/b", "/volume1/docs/a", "", "", 0, "D:a\n", "A:b\n", ""},
        {"into another share's recycle bin", 4, "/volume2/other/#recycle/a", "/volume1/docs/a", "", "", 0, "D:a\n", "",
         ""},
        {"out of another share's recycle bin", 4, "/volume2/other/a", "/volume1/docs/#recycle/a", "", "", 0, "",
         "A:a\n", ""},
        {"from a share without indexing", 4, "/volume2/other/b", "/volume1/plain/a", "", "", 0, "", "A:b\n", ""},
        {"from no share", 4, "/volume1/docs/b", "/volume9/x/a", "", "", 0, "A:b\n", "", ""},
        {"whole share", 8, "/volume1/docs/x", nullptr, "", "", 0, "R:\n", "", ""},
        {"whole share pending in the queue", 8, "/volume1/docs/x", nullptr, "a:1\nR:\n", "", 0, "a:1\nR:\n", "", ""},
        {"whole share pending, other case", 8, "/volume1/docs/x", nullptr, "r:\n", "", 0, "r:\n", "", ""},
        {"whole share pending in .tmp", 8, "/volume1/docs/x", nullptr, "a:1\n", "R:\n", 0, "a:1\n", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the same state: the configuration is written anew, and the queues
        // left by the case before are removed. An empty preset leaves the file absent, not empty.
        MakeAppliance();
        for (const std::string &q : {kDocsQueue, kOtherQueue, kV123Queue, kDocsQueue + ".tmp"}) unlink(q.c_str());
        if (*c.presetQueue) harness::WriteFile(kDocsQueue, c.presetQueue);
        if (*c.presetTmp) harness::WriteFile(kDocsQueue + ".tmp", c.presetTmp);
        ResetErr();
        // The call's result is judged by the error code and the queue contents.
        KESTFindexAdd(c.path, c.old, c.mode);
        if (c.err != 0) {
            EXPECT_EQ(c.err, KLIBCErrGet());
        }
        // All three queues are compared in every case, so a line in the wrong share's queue is
        // noticed too. A rename between shares splits: from docs/a to other/b the docs queue gets
        // "D:a" and the other queue "A:b". A side that is in a recycle bin or not indexed gets no
        // line, which turns a move into the bin into a plain delete.
        EXPECT_EQ(c.docs, harness::ReadFile(kDocsQueue));
        EXPECT_EQ(c.other, harness::ReadFile(kOtherQueue));
        EXPECT_EQ(c.v123, harness::ReadFile(kV123Queue));
    }
    // A line break in a name would add a forged second line to the queue, for example "d:/etc", so
    // such paths are refused and logged. The log is checked once, after all cases.
    EXPECT_TRUE(harness::SyslogContains("Path holds a line break, not queued"));
}

TEST(FindexAdd, RelativePathsAndLongLines)
{
    MakeAppliance();
    // Relative paths are taken from the working directory, and a leading "./" is dropped before
    // the share is looked up.
    ASSERT_EQ(0, chdir("/volume1/docs"));
    KESTFindexAdd("./sub/rel.txt", nullptr, 1);
    KESTFindexAdd("plain.txt", nullptr, 1);
    EXPECT_EQ("a:sub/rel.txt\na:plain.txt\n", harness::ReadFile(kDocsQueue));
    // Two paths of 4,000 bytes on one line.
    unlink(kDocsQueue.c_str());
    // The prefix has 14 characters, so each path is 14 + 3986 = 4000 bytes long. The line comes to
    // 2 + 3986 + 1 + 3986 + 1 = 7976 bytes, more than one buffer of 4096 could hold, and must not
    // be cut.
    std::string a = "/volume1/docs/" + std::string(3986, 'a'), b = "/volume1/docs/" + std::string(3986, 'b');
    KESTFindexAdd(b.c_str(), a.c_str(), 4);
    EXPECT_EQ("N:" + std::string(3986, 'b') + ":" + std::string(3986, 'a') + "\n", harness::ReadFile(kDocsQueue));
}

TEST(FindexAdd, NotSupportedIsReadOnce)
{
    MakeAppliance("supportfileindex=\"no\"\n");
    // The first question fixes the answer for this process, so the error is reset before each call
    // to show that the refusal is set anew every time.
    ResetErr();
    KESTFindexAdd("/volume1/docs/a", nullptr, 1);
    EXPECT_EQ(ERR_NOT_SUPPORTED, KLIBCErrGet());
    EXPECT_EQ("", harness::ReadFile(kDocsQueue));
    // Changing the defaults changes nothing in this process ...
    harness::WriteFile(SZF_DEF_KESTINFO, "supportfileindex=\"yes\"\n");
    ResetErr();
    KESTFindexAdd("/volume1/docs/a", nullptr, 1);
    EXPECT_EQ(ERR_NOT_SUPPORTED, KLIBCErrGet());
    // The notifier uses the same remembered answer. If it did not return -1, the expression gives
    // 0 and the comparison fails.
    EXPECT_EQ(ERR_NOT_SUPPORTED, KESTFindexNotify("docs", 0) == -1 ? KLIBCErrGet() : 0u);
    // ... until the cache is reset.
    KESTIndexSupportCacheReset();
    KESTFindexAdd("/volume1/docs/a", nullptr, 1);
    EXPECT_EQ("a:a\n", harness::ReadFile(kDocsQueue));
}

TEST(FindexAdd, QueueFileIsCreated0644WhateverTheUmask)
{
    // A umask of 0 would show a creation mode that is too wide, such as 0666, which a umask of 022
    // would hide by masking it to 0644.
    for (mode_t mask : {mode_t(0), mode_t(022)}) {
        SCOPED_TRACE(mask);
        MakeAppliance();
        unlink(kDocsQueue.c_str());
        umask(mask);
        KESTFindexAdd("/volume1/docs/a", nullptr, 1);
        struct stat st{};
        ASSERT_EQ(0, stat(kDocsQueue.c_str(), &st));
        // 0100000 marks a regular file, so type and permissions are compared in one number.
        EXPECT_EQ(0100644u, st.st_mode);
    }
    // An existing queue keeps its mode.
    ASSERT_EQ(0, chmod(kDocsQueue.c_str(), 0600));
    KESTFindexAdd("/volume1/docs/b", nullptr, 1);
    struct stat st{};
    ASSERT_EQ(0, stat(kDocsQueue.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ("a:a\na:b\n", harness::ReadFile(kDocsQueue));
}

TEST(FindexAdd, LinkOrFifoAtTheQueueIsRefused)
{
    MakeAppliance();
    harness::WriteFile("/etc/victim", "untouched\n");
    // An append that followed the link would write a queue line into /etc/victim. The open has to
    // refuse the link itself, and the logged failure shows that it did.
    ASSERT_EQ(0, symlink("/etc/victim", kDocsQueue.c_str()));
    KESTFindexAdd("/volume1/docs/a", nullptr, 1);
    EXPECT_EQ("untouched\n", harness::ReadFile("/etc/victim"));
    EXPECT_TRUE(harness::SyslogContains("Failed to open " + kDocsQueue));
    unlink(kDocsQueue.c_str());
    // Nobody reads from this FIFO, so a plain open for writing would wait without end.
    ASSERT_EQ(0, mkfifo(kDocsQueue.c_str(), 0644));
    // Without O_NONBLOCK and the type check this would hang or block in write.
    alarm(20);
    KESTFindexAdd("/volume1/docs/a", nullptr, 1);
    alarm(0);
    EXPECT_TRUE(harness::SyslogContains("not a regular file"));
    EXPECT_TRUE(Sleeps().empty()) << "dropped at once, not retried";
}

TEST(FindexAdd, PermissionDeniedIsRetriedThenDropped)
{
    MakeAppliance();
    // The queue belongs to user 65534 and is writable by its owner only. Root would still get in
    // through its capabilities, which is why the child gives them up first.
    harness::WriteFile(kDocsQueue, "", 0644, 65534, 65534);
    // Clears the record, so that only the retries of this test are counted below.
    unlink(KPLAT_DIR "/sleeps");
    pid_t pid = fork();
    // A child is used because dropped capabilities would otherwise stay dropped for the rest of
    // this process. Exit codes 2 and 3 tell a failed setup from a finished call.
    if (pid == 0) {
        // Root without the right to override file permissions meets a queue
        // it does not own, as any other user would.
        struct __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the interface passes 64 capability bits as two 32-bit words, so the array
        // needs two elements; a single one would be overrun by the kernel.
        struct __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &hdr, data) != 0) _exit(2);
        // The word is cap / 32 and the bit cap % 32. Only the effective set is cleared, since that
        // is the one the kernel consults for file access.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[cap / 32].effective &= ~(1u << (cap % 32));
        if (syscall(SYS_capset, &hdr, data) != 0) _exit(3);
        KESTFindexAdd("/volume1/docs/a", nullptr, 1);
        _exit(0);
    }
    int st = 0;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(0, WEXITSTATUS(st));
    // Sixteen pauses of one second come between the attempts, then the line is given up. A change
    // to the retry count has to be made here as well.
    EXPECT_EQ(std::vector<std::string>(16, "s 1"), Sleeps());
    EXPECT_EQ("", harness::ReadFile(kDocsQueue));
}

TEST(FindexAdd, ConcurrentAppendsKeepWholeLines)
{
    MakeAppliance();
    // Four processes with 500 appends each should leave 2000 lines.
    constexpr int kProcs = 4, kEach = 500;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            // The process number and the counter make each path unique, so a repeated line can be
            // recognised. The 200 filler characters make each line over 200 bytes long, which
            // gives torn writes more room to show.
            std::string name = "/volume1/docs/p" + std::to_string(p) + "_" + std::string(200, 'x') + "_";
            for (int i = 0; i < kEach; ++i) KESTFindexAdd((name + std::to_string(i)).c_str(), nullptr, 1);
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    std::string text = harness::ReadFile(kDocsQueue);
    std::set<std::string> lines;
    size_t count = 0;
    for (size_t b = 0, e; b < text.size(); b = e + 1) {
        e = text.find('\n', b);
        // Even the last line must end in a line break; a text that stops without one means an
        // append was cut.
        ASSERT_NE(std::string::npos, e);
        std::string line = text.substr(b, e - b);
        ++count;
        lines.insert(line);
        EXPECT_EQ(0u, line.find("a:p")) << line;
    }
    // The count finds lost or split lines, and the set finds doubled ones: both have to come to
    // 2000. Together with the "a:p" check on each start, they show that the appends did not mix.
    EXPECT_EQ(size_t(kProcs * kEach), count);
    EXPECT_EQ(size_t(kProcs * kEach), lines.size());
}

TEST(IndexAdd, RunsTheMediaIndexer)
{
    MakeAppliance();
    const std::string jpg = "/volume1/photo/a.jpg";
    // The recorded calls are compared in order, so these lines and the expected list below belong
    // together. Modes 1, 2 and 3 become -a, -D and -A.
    for (int mode : {1, 2, 3}) KESTIndexAdd(jpg.c_str(), mode);
    // Modes 8 and 9 become -O and -o and pass their argument on without the share check, so a path
    // outside all shares and even a relative one reach the indexer.
    KESTIndexAdd("/anything/unchecked", 8);
    KESTIndexAdd("relative", 9);
    // Mode 5 means something to the file index but not here: it is logged and runs nothing.
    KESTIndexAdd(jpg.c_str(), 5);
    KESTIndexAdd("/volume1/docs/a.jpg", 1);            // no media indexing there
    KESTIndexAdd("/volume1/photo/#recycle/a.jpg", 1);  // in the recycle bin
    KESTIndexAdd(nullptr, 1);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"-a", jpg},
                                                     {"-D", jpg},
                                                     {"-A", jpg},
                                                     {"-O", "/anything/unchecked"},
                                                     {"-o", "relative"}}),
              harness::FakeCalls(SZF_KESTINDEX));
    EXPECT_TRUE(harness::SyslogContains("unknow index mode. (5)"));
    // Starts at -1, a value the function does not give, so the checks below prove that it was
    // written in both cases, also when the path is not indexed.
    int recycle = -1;
    EXPECT_EQ(0, KESTIndexIsIndexedPath("/volume1/photo/#recycle/a.jpg", &recycle));
    EXPECT_EQ(1, recycle);
    EXPECT_EQ(1, KESTIndexIsIndexedPath(jpg.c_str(), &recycle));
    EXPECT_EQ(0, recycle);
}

TEST(IndexAdd, NothingWithoutMediaIndexing)
{
    // The defaults name file indexing only. The photo share still has its mediaindex flag, so it
    // is the missing capability that stops the run.
    MakeAppliance("supportfileindex=\"yes\"\n");
    EXPECT_EQ(0, KESTMediaIndexIsSupported());
    KESTIndexAdd("/volume1/photo/a.jpg", 1);
    EXPECT_TRUE(harness::FakeCalls(SZF_KESTINDEX).empty());
    // Any one of the four keys is enough. Each pass replaces the defaults file, so the key under
    // test is the only one in it, and the value in capitals shows that case does not matter.
    for (const char *key : {"supportphoto", "supportmediaservice", "supportcinevo", "supportphotopersonal"}) {
        MakeAppliance(std::string(key) + "=\"YES\"\n");
        EXPECT_EQ(1, KESTMediaIndexIsSupported()) << key;
    }
}

TEST(IndexAdd, PersonalLibraries)
{
    struct Case {
        const char *what;
        // The first setting governs the photo folder of a home and the second the music folder.
        // Neither speaks for the other, as the two "off" rows show.
        const char *lumivo, *sonarel; // settings values
        const char *path;
        bool runs;
    } cases[] = {
        {"personal photo on", "yes", "no", "/volume1/homes/alice/photo/x.jpg", true},
        {"personal photo on, the folder itself", "YES", "no", "/volume1/homes/alice/photo", true},
        {"personal photo off", "no", "yes", "/volume1/homes/alice/photo/x.jpg", false},
        {"another folder", "yes", "yes", "/volume1/homes/alice/docs/x.jpg", false},
        {"photos is not photo", "yes", "yes", "/volume1/homes/alice/photos/x.jpg", false},
        {"personal music on", "no", "yes", "/volume1/homes/alice/music/a.mp3", true},
        {"personal music off", "yes", "no", "/volume1/homes/alice/music/a.mp3", false},
        {"a user's recycle bin", "yes", "yes", "/volume1/homes/alice/#recycle/photo/x.jpg", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MakeAppliance();
        // Both files are written for every case, so no setting is left over from the case before.
        harness::WriteFile("/var/packages/Lumivo/etc/settings.conf", std::string("runpersonallumivo=\"") + c.lumivo + "\"\n");
        harness::WriteFile("/var/packages/Sonarel/etc/audio.conf",
                           std::string("enable_personal_library=\"") + c.sonarel + "\"\n");
        KESTIndexAdd(c.path, 3);
        // Counts on MakeAppliance having installed a fresh fake with no recorded calls; otherwise
        // the numbers would add up over the cases. The folder has to match as a whole name
        // directly below the user's home, so photos does not pass for photo.
        EXPECT_EQ(c.runs ? 1u : 0u, harness::FakeCalls(SZF_KESTINDEX).size());
    }
}

TEST(IndexAdd, KeepsNoChildWait)
{
    MakeAppliance();
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    // With this flag the kernel reaps children by itself and a wait for one fails with ECHILD. A
    // caller may have set it, so running the indexer has to cope with it.
    sa.sa_flags = SA_NOCLDWAIT;
    ASSERT_EQ(0, sigaction(SIGCHLD, &sa, nullptr));
    KESTIndexAdd("/volume1/photo/a.jpg", 1);
    EXPECT_EQ(1u, harness::FakeCalls(SZF_KESTINDEX).size());
    struct sigaction now = {};
    // The call may change the signal handling while it waits, but the caller must get the flag
    // back afterwards.
    ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &now));
    EXPECT_TRUE(now.sa_flags & SA_NOCLDWAIT);
}

TEST(IndexPathResolve, Table)
{
    MakeDir("/volume1/homes/alice");
    MakeDir("/var/services");
    ASSERT_EQ(0, symlink("/volume1/homes", "/var/services/homes"));
    char buf[256];
    // A path that already begins at a volume is returned unchanged, so even the ".." stays in it.
    EXPECT_STREQ("/volume1/photo/../x", KESTIndexPathResolve("/volume1/photo/../x", buf, sizeof buf));
    // The link is followed when the target exists. For nobody, which does not exist, the path
    // comes back as it was given instead of failing.
    EXPECT_STREQ("/volume1/homes/alice", KESTIndexPathResolve("/var/services/homes/alice", buf, sizeof buf));
    EXPECT_STREQ("/var/services/homes/nobody", KESTIndexPathResolve("/var/services/homes/nobody", buf, sizeof buf));
    // The process enters through the link, but the kernel reports the real directory, so relative
    // paths come out below /volume1/homes.
    ASSERT_EQ(0, chdir("/var/services/homes"));
    // The working directory is already resolved.
    EXPECT_STREQ("/volume1/homes/x", KESTIndexPathResolve("./x", buf, sizeof buf));
    ASSERT_EQ(0, chdir("/volume1"));
    EXPECT_STREQ("/volume1/a/b", KESTIndexPathResolve("a/b", buf, sizeof buf));
    // "/volume1/a/b" needs 12 characters and a NUL, so 8 bytes are too few and the result is null,
    // not a shortened path.
    EXPECT_EQ(nullptr, KESTIndexPathResolve("a/b", buf, 8));
    EXPECT_EQ(nullptr, KESTIndexPathResolve(nullptr, buf, sizeof buf));
    EXPECT_EQ(nullptr, KESTIndexPathResolve("a", nullptr, 8));
    EXPECT_EQ(nullptr, KESTIndexPathResolve("a", buf, 0));
}

TEST(FindexNotify, Answers)
{
    MakeAppliance();
    struct {
        // The first two answers are whole replies, so the error code is left alone even when the
        // indexer says -1. Two bytes or a closed connection are not a whole reply and count as a
        // failed read.
        Indexer::Answer answer;
        int ret;
        unsigned err;
    } cases[] = {{Indexer::kZero, 0, kUntouched},
                 {Indexer::kMinusOne, -1, kUntouched},
                 {Indexer::kTwoBytes, -1, ERR_READ_FAILED},
                 {Indexer::kClose, -1, ERR_READ_FAILED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.answer));
        Indexer indexer(c.answer);
        ResetErr();
        EXPECT_EQ(c.ret, KESTFindexNotify("docs", 1));
        if (c.err != kUntouched) {
            EXPECT_EQ(c.err, KLIBCErrGet());
        }
        std::string req = indexer.Request();
        // The request has a fixed size of 500 bytes: 4 for the operation, 492 for the name and 4
        // that stay zero. Unused name bytes must be zero too, so nothing else from the caller's
        // memory is sent.
        ASSERT_EQ(500u, req.size());
        int32_t op = 0;
        // The operation travels in the byte order of the machine, as both ends run on the same
        // one. memcpy avoids reading an int through a char pointer.
        std::memcpy(&op, req.data(), 4);
        EXPECT_EQ(1, op);
        EXPECT_EQ(std::string("docs") + std::string(492, '\0'), req.substr(4));
    }
    // A name cut at 492 characters, and no name at all.
    {
        Indexer indexer(Indexer::kZero);
        EXPECT_EQ(0, KESTFindexNotify(std::string(600, 'n').c_str(), 0));
        std::string req = indexer.Request();
        // A name of exactly 492 characters is followed by the last 4 zero bytes, so even a cut
        // name is terminated.
        EXPECT_EQ(std::string(4, '\0') + std::string(492, 'n') + std::string(4, '\0'), req);
    }
    {
        // A null name is allowed and sent as an empty one; with operation 0 the whole request is
        // zeros.
        Indexer indexer(Indexer::kZero);
        EXPECT_EQ(0, KESTFindexNotify(nullptr, 0));
        EXPECT_EQ(std::string(500, '\0'), indexer.Request());
    }
    // Without the socket file there is nothing to connect to. This is reported as a failed open,
    // unlike the failed reads above.
    unlink(SZF_FINDEX_SOCKET);
    ResetErr();
    EXPECT_EQ(-1, KESTFindexNotify("docs", 0));
    EXPECT_EQ(ERR_OPEN_FAILED, KLIBCErrGet());
    MakeAppliance("supportfileindex=\"no\"\n");
    EXPECT_EQ(-1, KESTFindexNotify("docs", 0));
    EXPECT_EQ(ERR_NOT_SUPPORTED, KLIBCErrGet());
}

TEST(FindexIsSpaceEnough, TenMebibytes)
{
    // The size is in KiB: 10240 of them are exactly 10 MiB, which is just enough. The second
    // volume is 4 KiB smaller and is refused, so the two mounts fix the limit from both sides.
    harness::MountTmpfs("tmpfs", "/volume5", 10240);
    EXPECT_EQ(1, KESTFindexIsSpaceEnough("/volume5/share"));
    harness::MountTmpfs("tmpfs", "/volume6", 10240 - 4);
    EXPECT_EQ(0, KESTFindexIsSpaceEnough("/volume6/share"));
    // No answer is possible for a path outside the volumes or on a volume that is not mounted, so
    // the result is -1 and not 0, which would mean a full volume.
    ResetErr();
    EXPECT_EQ(-1, KESTFindexIsSpaceEnough("/tmp/share"));
    EXPECT_EQ(ERR_VOLUME_INFO, KLIBCErrGet());
    EXPECT_EQ(-1, KESTFindexIsSpaceEnough("/volume7/share")); // no such volume
    EXPECT_EQ(ERR_VOLUME_INFO, KLIBCErrGet());
    EXPECT_EQ(-1, KESTFindexIsSpaceEnough(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST(ShareIsShareRecycle, Table)
{
    harness::WriteFile(SZF_SMB_CONF, "[pub]\n\tpath=/volume1/pub\n[homes]\n\tpath=/volume1/homes\n");
    // In a normal share the bin lies directly below the share, so pub/a/#recycle gives 0. In homes
    // each user has one as well, so homes/alice/#recycle gives 1, and for domain users it lies two
    // levels deeper, below @DH-DOM/12/bob. The name must match whole: #recycled is an ordinary
    // folder.
    struct {
        const char *path;
        int ret;
        unsigned err;
    } cases[] = {
        {"/volume1/pub/#recycle", 1, 0},
        {"/volume1/pub/#recycle/a", 1, 0},
        {"/volume1/pub/#recycled", 0, 0},
        {"/volume1/pub/a/#recycle", 0, 0},
        {"/volume1/pub", 0, 0},
        {"/volume1/homes/alice/#recycle/x", 1, 0},
        {"/volume1/homes/alice/#recycle", 1, 0},
        {"/volume1/homes/#recycle", 1, 0},
        {"/volume1/homes/@DH-DOM/12/bob/#recycle", 1, 0},
        {"/volume1/homes/@DH-DOM/12/bob/#recycle/y", 1, 0},
        {"/volume1/homes/@DH-DOM/12/bob/x", 0, 0},
        {"/volume1/homes/alice/x/#recycle", 0, 0},
        {"/volume1/other/#recycle", 0, ERR_BAD_PARAMETERS},
        {"/", 0, ERR_BAD_PARAMETERS},
        {"volume1/pub/#recycle", 0, ERR_BAD_PARAMETERS},
        {nullptr, 0, ERR_BAD_PARAMETERS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "NULL");
        ResetErr();
        EXPECT_EQ(c.ret, KESTShareIsShareRecycle(c.path));
        // A path in no share also returns 0, so only the error code tells it from a path that is
        // merely outside the bin. An err of 0 in the table means that the code is not compared.
        if (c.err) {
            EXPECT_EQ(c.err, KLIBCErrGet());
        }
    }
}

TEST(ShareFindexQueuePathGet, Table)
{
    MakeAppliance();
    char buf[4096];
    // The share name is found regardless of case, while the path uses the folder as configured. On
    // success the return value is the length of the path, here 42 without the NUL.
    EXPECT_EQ(int(kDocsQueue.size()), KESTShareFindexQueuePathGet("DOCS", buf, sizeof buf));
    EXPECT_EQ(kDocsQueue, buf);
    // 16 bytes cannot hold the 42 characters, and the call fails instead of handing back a cut
    // path, which would name some other file.
    EXPECT_EQ(-1, KESTShareFindexQueuePathGet("docs", buf, 16));
    ResetErr();
    EXPECT_EQ(-1, KESTShareFindexQueuePathGet("nope", buf, sizeof buf));
    EXPECT_EQ(ERR_SHARE_NOT_FOUND, KLIBCErrGet());
    EXPECT_EQ(-1, KESTShareFindexQueuePathGet(nullptr, buf, sizeof buf));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(-1, KESTShareFindexQueuePathGet("docs", nullptr, 10));
    EXPECT_EQ(-1, KESTShareFindexQueuePathGet("docs", buf, 0));
    // Comes from the call with length 0 just above. The spelling is matched as the library logs
    // it, so both have to change together.
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (cbOutLen > 0)=[0]"));
}

TEST(ShareVolPathGet, Table)
{
    struct {
        const char *path;
        // The size that the function is told, which never exceeds the 64 bytes really there.
        // "/volume1" needs 8 characters and a NUL, so 9 is the smallest that works; "/volume12"
        // would need 10 and fails at 9.
        int cb;
        int ret;
        unsigned err;
        const char *want;
    } cases[] = {
        {"/volume1/photo/a", 64, 0, 0, "/volume1"},
        {"/volumeUSB1/usbshare1", 64, 0, 0, "/volumeUSB1"},
        {"/volume1", 64, 0, 0, "/volume1"},
        {"/volume1/x", 9, 0, 0, "/volume1"},
        {"/volume12/x", 9, -1, ERR_BUFFER_TOO_SMALL, ""},
        {"/volume12/x", 8, -1, ERR_BUFFER_TOO_SMALL, ""},
        {"/volume12/x", 64, 0, 0, "/volume12"},
        {"/tmp/x", 64, -1, ERR_VOLUME_NOT_EXIST, ""},
        {nullptr, 64, -1, ERR_BAD_PARAMETERS, ""},
        {"/volume1/x", 0, -1, ERR_BAD_PARAMETERS, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "NULL");
        char buf[64] = "";
        ResetErr();
        EXPECT_EQ(c.ret, KESTShareVolPathGet(c.path, buf, c.cb));
        // On failure only the error code is checked, not what the buffer holds.
        if (c.ret == 0) {
            EXPECT_STREQ(c.want, buf);
        } else {
            EXPECT_EQ(c.err, KLIBCErrGet());
        }
    }
    char buf[8];
    EXPECT_EQ(-1, KESTShareVolPathGet("/volume1/x", nullptr, 8));
    // The log quotes the failed condition with NULL in its expanded form, and the value 0 it had.
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szVolPath)=[0]"));
    (void)buf;
}

TEST(ShareSetDestFolder, Table)
{
    const std::string dir = "/volume1/@tmp";
    MakeDir("/volume1");
    // Missing: made with the mode.
    umask(0);
    // The second argument says whether an existing folder is kept, the third is the mode for a new
    // one. With the umask at 0 the mode arrives whole, and 040000 in the number below marks a
    // directory.
    EXPECT_EQ(0, KESTShareSetDestFolder(dir.c_str(), 0, 0777));
    struct stat st{};
    ASSERT_EQ(0, lstat(dir.c_str(), &st));
    EXPECT_EQ(040777u, st.st_mode);
    // Kept with its contents.
    harness::WriteFile(dir + "/keep", "k");
    // With keep set, an existing folder is a success and its file stays.
    EXPECT_EQ(0, KESTShareSetDestFolder(dir.c_str(), 1, 0755));
    EXPECT_EQ("k", harness::ReadFile(dir + "/keep"));
    // Removed and made anew.
    EXPECT_EQ(0, KESTShareSetDestFolder(dir.c_str(), 0, 0755));
    // The file from before is gone and the mode is now 0755 instead of 0777, so the folder was
    // really made anew and not just emptied.
    EXPECT_TRUE(DirNames(dir).empty());
    ASSERT_EQ(0, lstat(dir.c_str(), &st));
    EXPECT_EQ(040755u, st.st_mode);
    // A link is neither kept nor followed nor removed.
    MakeDir("/etc/elsewhere");
    harness::WriteFile("/etc/elsewhere/f", "f");
    const std::string link = "/volume2/@tmp";
    MakeDir("/volume2");
    // The link points to a folder with a file in it, so following it would either accept a folder
    // outside the volume or, without keep, delete that file.
    ASSERT_EQ(0, symlink("/etc/elsewhere", link.c_str()));
    // Both settings have to fail in the same way. The checks in the loop show that the target's
    // file and the link itself are still there, so the second pass starts from the same state as
    // the first.
    for (int keep : {0, 1}) {
        ResetErr();
        EXPECT_EQ(-1, KESTShareSetDestFolder(link.c_str(), keep, 0777));
        EXPECT_EQ(ERR_MKDIR_FAILED, KLIBCErrGet());
        EXPECT_EQ("f", harness::ReadFile("/etc/elsewhere/f"));
        ASSERT_EQ(0, lstat(link.c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    // The refusal surfaces as a failed mkdir, because the name is already taken by the link.
    EXPECT_TRUE(harness::SyslogContains("Failed to mkdir : /volume2/@tmp , reason=File exists"));
    // A file at the name.
    harness::WriteFile("/volume3/@tmp", "file");
    // A plain file at the name is not cleared away to make room, even with keep at 0.
    EXPECT_EQ(-1, KESTShareSetDestFolder("/volume3/@tmp", 0, 0777));
    EXPECT_EQ(ERR_MKDIR_FAILED, KLIBCErrGet());
    // A tree that cannot be wholly removed (a mount inside) is not reused.
    harness::MountTmpfs("tmpfs", dir + "/busy", 64);
    ResetErr();
    // The error differs from the one for links and files: the folder is a real one, but its
    // removal failed. Going on with what is left would hand the caller old contents as if the
    // folder were new.
    EXPECT_EQ(-1, KESTShareSetDestFolder(dir.c_str(), 0, 0777));
    EXPECT_EQ(ERR_REMOVE_FAILED, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("Failed to rmdir : /volume1/@tmp"));
    EXPECT_EQ(-1, KESTShareSetDestFolder("", 0, 0777));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(-1, KESTShareSetDestFolder(nullptr, 0, 0777));
}
