// The installer on simulated appliances, inside the test sandbox: builds a
// unit and an update, runs the built updater on it while watching its
// progress, and shows what changed. Exits 0 only when every run ended as
// expected.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../harness/harness_internal.h"
#include "../updater/appliance.h"
#include "../updater_lib/old_unit.h"
#include "kest/file.h"
#include "kest/net.h"
#include "kest/updt_boot.h"
#include "kest/updt_main.h"
#include "progress_record.h"

using appliance::Layout;
using appliance::kUpd;

namespace {

// Set by main's argument loop before the first fork, so the children see it too. It only widens
// what ShowLogs and RunConfigScene print and has no part in a verdict.
bool gVerbose = false;
using Clock = std::chrono::steady_clock;

// main fills this by position in braces, so a field added or moved here must be matched in each
// push_back there.
struct DemoRun {
    std::string title;
    Layout layout;
    appliance::UpdateOptions update;
    // Empty for a run without faults. With "write 8", "write 9" and "write 10", the seven writes
    // for kernel, ram disk and libraries (2 + 3 + 2) pass, and the three attempts at the next
    // partition fail.
    std::string faults;  // mtd_faults control lines
    // Compared with the signed form the two-argument Exec returns, so a status of 255 would be
    // written here as -1.
    int expectCode;
    // In the form Progress() returns: the letter, the colon and the value, with nothing after it,
    // such as "P:-20".
    std::string expectProgress;
    // Checked in both directions: false demands that the snapshot did change, true demands that it
    // did not and that nothing is left staged.
    bool expectUnchanged;
};

// One partition as it stands: from the simulation's files and the FIS directory.
struct PartView {
    std::string name;
    // Read from the FIS directory; all three stay 0 when the directory is too short to hold this
    // partition's entry.
    uint32_t base = 0, size = 0, datalen = 0;
    std::string hash;
};

// Pairs partition i with directory entry i by position alone. The names are not compared, so the
// directory must keep the order of f.parts.
std::vector<PartView> FlashView(Layout l)
{
    const mtdfix::Flash f = appliance::UnitFlash(l);
    // The last partition in the list is the one read as the directory itself.
    const std::string fis = harness::ReadFile(f.Path(f.parts.size() - 1));
    std::vector<PartView> out;
    for (size_t i = 0; i < f.parts.size(); ++i) {
        PartView v;
        v.name = f.parts[i].name;
        // Entries are 256 bytes each: partition 2 has its entry at 512, its base at 528, its size
        // at 536 and its datalen at 544, all big-endian.
        const size_t e = i * 256;
        // The last field read starts at e + 32 and takes four bytes, hence 36.
        if (fis.size() >= e + 36) {
            v.base = mtdfix::GetBe32(fis, e + 16);
            v.size = mtdfix::GetBe32(fis, e + 24);
            v.datalen = mtdfix::GetBe32(fis, e + 32);
        }
        std::string bytes = harness::ReadFile(f.Path(i));
        // Only the first datalen bytes are hashed, capped at the file's length, so a difference
        // behind the data does not make a partition look rewritten in the table.
        v.hash = appliance::Short(bytes.substr(0, std::min<size_t>(v.datalen, bytes.size()))).substr(0, 12);
        out.push_back(v);
    }
    return out;
}

std::string Progress()
{
    std::string text = harness::Exists(UPDT_PROGRESS_FILE) ? harness::ReadFile(UPDT_PROGRESS_FILE) : "";
    // The search starts at index 2 to step over the colon after the letter: "P:-20\n" is cut at
    // index 5 and gives "P:-20". A missing or empty file gives an empty string, as nothing is
    // found and the whole text is kept.
    return text.substr(0, text.find_first_of(": \n", 2));
}

// Prints every value the installer writes to the progress file (from the
// recorder's record: a value rewritten within a millisecond is not missed)
// and every change of the message file, with the time since the start; quick
// runs of one letter share a line.
class Watcher {
public:
    // Must be called before the installer starts, because all printed times count from start_. The
    // thread is made last, since Loop uses fd_ and start_ at once.
    void Start()
    {
        // Non-blocking, so that the read loop in Poll ends when no event is queued; a blocking
        // read would hold the thread and Stop would wait for it in join. Close-on-exec keeps the
        // descriptor out of the installer.
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        inotify_add_watch(fd_, "/tmp", IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE);
        start_ = Clock::now();
        thread_ = std::thread([this] { Loop(); });
    }
    // To be called once the installer has ended, so that the last Poll finds everything it wrote.
    void Stop()
    {
        stop_ = true;
        // Poll changes its members without a lock, so the thread must have ended before this
        // thread calls Poll itself.
        thread_.join();
        // Picks up what was written after the thread's last pass, such as a final value set just
        // before the installer exits.
        Poll();
        if (open_)
            printf("\n");
        close(fd_);
    }

private:
    void Loop()
    {
        while (!stop_) {
            Poll();
            // The pause may be longer than the gap between two progress writes, since Poll gets
            // those from the record. The message file is compared as it stands at each pass.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void Poll()
    {
        char buf[4096];
        // Empties the event queue without looking at the events; what gets printed is decided from
        // the files below.
        while (read(fd_, buf, sizeof buf) > 0) {
        }
        const std::string record = harness::Exists(kProgressRecord) ? harness::ReadFile(kProgressRecord) : "";
        // Takes complete lines only: a line still without its newline stays for the next pass. The
        // position moves on in the loop header, so the "continue" below also passes its line. This
        // relies on the record only growing during a run.
        for (size_t nl; (nl = record.find('\n', recordPos_)) != std::string::npos; recordPos_ = nl + 1) {
            const std::string line = record.substr(recordPos_, nl - recordPos_);
            // The recorder adds a newline of its own, so a value written with one leaves an empty
            // line behind it in the record. That line has no space and is skipped.
            const size_t sp = line.find(' ');
            if (sp == std::string::npos)
                continue;
            const std::string text = line.substr(sp + 1);
            // The same cut as in Progress(), so the values shown here and the final one compared
            // in RunOne have one form.
            const std::string p = text.substr(0, text.find_first_of(": \n", 2));
            // A value written twice in a row is shown once; one that comes back after a different
            // value is shown again.
            if (!p.empty() && p != lastProgress_) {
                lastProgress_ = p;
                // The conversion stops at the space, so only the time in front of the value is
                // read.
                const double written = strtod(line.c_str(), nullptr);
                // steady_clock reads CLOCK_MONOTONIC on Linux, the clock the recorder stamps with,
                // so the two can be subtracted: written at 105.250 with a start at 105.000 gives
                // 0.250.
                Show(p, written - std::chrono::duration<double>(start_.time_since_epoch()).count());
            }
        }
        std::string m = harness::Exists(UPDT_MESSAGE_FILE) ? harness::ReadFile(UPDT_MESSAGE_FILE) : "";
        // A missing file counts as an empty message. The change to empty is remembered but not
        // printed, so the same text written again later is shown again.
        if (m != lastMessage_) {
            lastMessage_ = m;
            if (!m.empty()) {
                if (open_)
                    printf("\n");
                // The next progress value then starts a line of its own, without a second line
                // break in front of it.
                open_ = false;
                // The time is that of the pass that noticed the message, unlike the progress
                // times, which are those of the writes. The text is printed as it stands, so its
                // line end comes from the file.
                printf("  %7.3f s  message: %s", Seconds(), m.c_str());
            }
        }
        fflush(stdout);
    }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    // now: seconds since the start, when the value was written.
    void Show(const std::string &p, double now)
    {
        const char letter = p[0];
        // lineStart_ stays at the line's first value, so one line covers less than half a second:
        // with one letter at 1.0, 1.3 and 1.6 s, the second joins the line and the third begins a
        // new one.
        if (open_ && letter == letter_ && now - lineStart_ < 0.5) {
            // Leaves out the letter and the colon, which the start of the line already shows:
            // "P:30" is added as " 30".
            printf(" %s", p.substr(2).c_str());
            return;
        }
        if (open_)
            printf("\n");
        printf("  %7.3f s  progress %s", now, p.c_str());
        open_ = true;
        letter_ = letter;
        lineStart_ = now;
    }

    int fd_ = -1;
    std::thread thread_;
    volatile bool stop_ = false;
    Clock::time_point start_;
    std::string lastProgress_, lastMessage_;
    // Offset in the record of the first byte not yet handled: 0 or just behind a newline.
    size_t recordPos_ = 0;
    // True while a progress line on the terminal has no line end yet; whatever prints next outside
    // that line has to end it first.
    bool open_ = false;
    char letter_ = 0;
    double lineStart_ = 0;
};

// The program with arguments, its output dropped and its standard error in
// *pErr when given: the exit status, or -1.
int Exec(const std::string &program, const std::vector<std::string> &args, std::string *pErr = nullptr)
{
    // A file rather than a pipe: the program can write any amount while this process sits in
    // waitpid, where a full pipe would leave both waiting for each other.
    FILE *err = pErr != nullptr ? tmpfile() : nullptr;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        if (err != nullptr)
            dup2(fileno(err), 2);
        std::vector<char *> argv = {const_cast<char *>(program.c_str())};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv failed. _exit leaves the stdio buffers copied from the parent
        // alone, so text pending there is not printed twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (err != nullptr) {
        // The child wrote through the same open file and so moved the shared offset to the end of
        // its output; without the rewind nothing would be read.
        rewind(err);
        char buf[4096];
        for (size_t got; (got = fread(buf, 1, sizeof buf, err)) > 0;)
            pErr->append(buf, got);
        fclose(err);
    }
    // A program ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The installer without arguments: its exit status as the signed byte it
// returns (-1 for 255), or -1.
int Exec(const std::string &program, std::string *pErr)
{
    int status = Exec(program, {}, pErr);
    // 20 stays 20, 236 becomes -20 and 255 becomes -1. The -1 for a program that did not exit is
    // passed on, so it cannot be told from 255 here.
    return status < 0 ? status : int(static_cast<signed char>(status));
}

std::string StoredMtu()
{
    // Starts empty, so that a lookup that writes nothing gives an empty string.
    char v[16] = "";
    KLIBCFileGetKeyValue("/etc/kestinfo.conf", "eth0_mtu", v, sizeof v, 0);
    return v;
}

std::string Listing(const std::string &dir)
{
    appliance::Snap s;
    appliance::AddTree(s, dir, "");
    std::string out;
    // The part of the value before its first colon is printed as the size; the key loses its first
    // character.
    for (const auto &[k, v] : s)
        out += (out.empty() ? "" : ", ") + k.substr(1) + " (" + v.substr(0, v.find(':')) + " B)";
    return out.empty() ? "nothing" : out;
}

struct Facts {
    // Left empty for the disk-boot layout, where ShowTable goes by the boot files in snap instead.
    std::vector<PartView> parts;
    appliance::Snap snap;
    std::string staged, migration, mtuStored;
    int mtuLive = 0;
};

// Called once before and once after the installer, in the same child, so that both calls see the
// same mounts.
Facts Take(Layout l)
{
    Facts f;
    if (l != Layout::kDiskBoot)
        f.parts = FlashView(l);
    f.snap = appliance::Snapshot(l);
    std::string staged;
    for (const char *n : {UPDT_STAGED_TAR, UPDT_STAGED_TGZ})
        if (harness::Exists(std::string("/volume1/") + n))
            staged += std::string(staged.empty() ? "" : ", ") + n;
    // The directory counts as staged by merely existing: when empty it is listed with "(nothing)"
    // and the whole text is then not "nothing".
    if (harness::Exists("/volume1/" UPDT_STAGED_PACKAGES))
        staged += std::string(staged.empty() ? "" : ", ") + UPDT_STAGED_PACKAGES + "/ (" +
                  Listing("/volume1/" UPDT_STAGED_PACKAGES) + ")";
    // RunOne compares with this very word, so both places must change together.
    f.staged = staged.empty() ? "nothing" : staged;
    f.migration = Listing(UPDT_MIGRATION_DIR);
    f.mtuStored = StoredMtu();
    f.mtuLive = KESTNetGetMTUSetting("eth0");
    return f;
}

void ShowTable(Layout l, const Facts &before, const Facts &after)
{
    if (l != Layout::kDiskBoot) {
        printf("  %-15s %-32s %-32s %s\n", "partition", "before: base size datalen hash", "after: base size datalen hash",
               "");
        // Before and after are paired by index, which needs both to come from the same layout.
        for (size_t i = 0; i < after.parts.size(); ++i) {
            const PartView &b = before.parts[i], &a = after.parts[i];
            // The hash decides first: equal data at another base or with another size is "moved",
            // while different data is "rewritten" even if the base changed as well.
            const char *what = a.hash == b.hash && a.base == b.base && a.size == b.size ? "same"
                               : a.hash == b.hash                                     ? "moved"
                                                                                      : "rewritten";
            printf("  %-15s 0x%06x 0x%06x 0x%06x %-10s 0x%06x 0x%06x 0x%06x %-10s %s\n", a.name.c_str(), b.base,
                   b.size, b.datalen, b.hash.substr(b.hash.find(':') + 1, 8).c_str(), a.base, a.size, a.datalen,
                   a.hash.substr(a.hash.find(':') + 1, 8).c_str(), what);
        }
        printf("  FIS entries agree with the partitions: %s\n", [&] {
            const mtdfix::Flash f = appliance::UnitFlash(l);
            for (size_t i = 0; i < f.parts.size(); ++i) {
                std::string state = harness::ReadFile(f.Path(i) + ".mtdsim");
                char want[32];
                // The simulation's state file must begin with the base that the directory gives: a
                // base of 0x80000 has to appear there as "start=0x00080000". One mismatch makes
                // the whole answer "NO".
                snprintf(want, sizeof want, "start=0x%08x", after.parts[i].base);
                if (state.find(want) != 0)
                    return "NO";
            }
            return "yes";
        }());
    } else {
        printf("  boot partition files:\n");
        // Goes through the files present afterwards, so a file that is gone gets no line here; the
        // snapshot comparison in RunOne still counts it as a change.
        for (const auto &[k, v] : after.snap)
            if (k.rfind("boot/", 0) == 0) {
                auto it = before.snap.find(k);
                printf("    %-16s %-26s %s\n", k.substr(5).c_str(), v.c_str(),
                       it == before.snap.end() ? "added" : it->second == v ? "same" : "rewritten");
            }
    }
    printf("  staged on /volume1: %s\n", after.staged.c_str());
    printf("  /tmpRoot/.kest/patch: %s\n", after.migration.c_str());
    printf("  eth0 MTU: stored %s, live %d (before: stored %s, live %d)\n", after.mtuStored.c_str(), after.mtuLive,
           before.mtuStored.c_str(), before.mtuLive);
    if (l == Layout::kDiskBoot)
        printf("  kestb@ckup left: %s\n", harness::Exists(kUpd + "/" UPDT_BOOT_BACKUP_DIR) ? "yes" : "no");
    else
        printf("  b@ckup left: %s\n", harness::Exists(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR) ? "yes" : "no");
}

void ShowLogs(size_t logBefore)
{
    printf("  update log:\n");
    std::string log = harness::Exists(UPDT_LOG_FILE) ? harness::ReadFile(UPDT_LOG_FILE) : "";
    size_t pos = 0, nl;
    while ((nl = log.find('\n', pos)) != std::string::npos) {
        printf("    %s\n", log.substr(pos, nl - pos).c_str());
        pos = nl + 1;
    }
    printf("  syslog%s:\n", gVerbose ? "" : " (the main sequence and the rollback; --verbose shows all)");
    auto lines = harness::SyslogLines();
    // The list holds the lines of earlier runs too, so printing starts at the count taken before
    // this one. "oll" without its first letter matches both "Roll" and "roll".
    for (size_t i = logBefore; i < lines.size(); ++i)
        if (gVerbose || lines[i].rfind("updater:", 0) == 0 || lines[i].find("oll") != std::string::npos)
            printf("    %s\n", lines[i].c_str());
}

// One run in a child with mounts of its own; 0 when it ended as expected.
bool RunOne(const DemoRun &r, int number)
{
    printf("\n=== run %d: %s\n", number, r.title.c_str());
    // Text still buffered at the fork would be copied into the child and printed a second time by
    // its own flush.
    fflush(stdout);
    // Done for each run, because the interface is not part of the child's private mounts and an
    // earlier run could have left another value. The verdict demands 9000 at the end.
    harness::Ip({"link", "set", "eth0", "mtu", "9000"});
    const size_t logBefore = harness::SyslogLines().size();
    pid_t pid = fork();
    if (pid == 0) {
        unshare(CLONE_NEWNS);
        appliance::UnitOptions unit;
        unit.layout = r.layout;
        unit.eth0Mtu = "9000";
        appliance::MakeUnit(unit);
        appliance::MakeUpdate(r.layout, r.update, UPDATER_PROGRAM);
        harness::WriteFile(KPLAT_DIR "/mtd_faults", r.faults);
        unlink(UPDT_PROGRESS_FILE);
        unlink(UPDT_MESSAGE_FILE);
        unlink(UPDT_LOG_FILE);
        // The old record must be gone before the watcher starts: it reads from offset 0 and would
        // show an earlier run's values as this one's.
        unlink(kProgressRecord);
        const Facts before = Take(r.layout);
        // The recorder goes into the installer and what it starts; the sanitizers'
        // runtime then need not come first.
        setenv("LD_PRELOAD", PROGRESS_RECORDER, 1);
        const char *asan = getenv("ASAN_OPTIONS");
        // Added to the options already set, so that those the caller gave stay in place.
        setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        Watcher w;
        w.Start();
        std::string err;
        const int code = Exec(kUpd + "/updater", &err);
        // Comes before the second Take and the printing below, so that the watcher's thread no
        // longer writes to the terminal in between.
        w.Stop();
        const Facts after = Take(r.layout);
        printf("  exit code %d, message key \"%s\"\n", code,
               code >= 0 && code < UPDT_MSG_KEY_COUNT ? gUpdateMsgKeys[code] : "none");
        // Kept apart from the progress line, which the watcher prints as it goes.
        for (size_t pos = 0, nl; pos < err.size(); pos = nl + 1) {
            nl = err.find('\n', pos);
            // A last line without a newline runs to the end of the text; pos then becomes size + 1
            // and the loop ends.
            if (nl == std::string::npos) nl = err.size();
            printf("  standard error: %s\n", err.substr(pos, nl - pos).c_str());
        }
        fflush(stdout);
        // The syslog lines arrive in the parent; the child shows the rest.
        ShowTable(r.layout, before, after);
        const bool unchanged = before.snap == after.snap;
        // A matching exit code is not enough: the final progress, the snapshot, the removed backup
        // directory and the MTU, stored and live, must all agree. The failing run, for example,
        // needs 20, "P:-20" and an unchanged unit.
        bool ok = code == r.expectCode && Progress() == r.expectProgress && unchanged == r.expectUnchanged &&
                  !harness::Exists(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR) && after.mtuStored == "9000" && after.mtuLive == 9000;
        if (r.expectUnchanged)
            printf("  every byte as before: %s; staged: %s\n", unchanged ? "yes" : "NO", after.staged.c_str());
        if (r.expectUnchanged && after.staged != "nothing")
            ok = false;
        printf("  final progress %s (expected %s)\n", Progress().c_str(), r.expectProgress.c_str());
        fflush(stdout);
        // The verdict reaches the parent only as this status. _exit does not flush stdio, which is
        // why the flush stands right before it.
        _exit(ok ? 0 : 1);
    }
    // No drain thread here (see main): the log is read while waiting, so the
    // run never blocks on a full /dev/log.
    int status = -1;
    // With WNOHANG the call gives 0 while the child is still running. The lines returned inside
    // the loop are dropped, as the call is made only to empty the log; ShowLogs asks for them
    // again.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        harness::SyslogLines();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Let the last syslog lines arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ShowLogs(logBefore);
    // A child ended by a signal counts as failed. So does a failed waitpid, as the initial -1 does
    // not read as a normal exit.
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    printf("  => %s\n", ok ? "as expected" : "NOT AS EXPECTED");
    fflush(stdout);
    return ok;
}


// ---- The configuration upgrade of a unit carrying an old build's settings ----

const char kDemoPrevVersion[] = "/run/demo_prev.VERSION";

// "a\n\nb\n" gives "a", "" and "b": inner empty lines are kept, a final newline adds none, and an
// empty text gives no lines.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t pos = 0, nl; pos < text.size(); pos = nl + 1) {
        nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(pos, nl - pos));
    }
    return lines;
}

// The lines only before ("-") and only after ("+"), each in its file's order.
void ShowChange(const char *what, const std::string &before, const std::string &after)
{
    // Lines are looked up by content, not by place. Lines that only changed their order or their
    // number of copies are not listed, though the heading then lacks "unchanged".
    std::vector<std::string> a = Lines(before), b = Lines(after);
    printf("  %s:%s\n", what, before == after ? " unchanged" : "");
    for (const auto &l : a)
        if (std::find(b.begin(), b.end(), l) == b.end())
            printf("    - %s\n", l.c_str());
    for (const auto &l : b)
        if (std::find(a.begin(), a.end(), l) == a.end())
            printf("    + %s\n", l.c_str());
}

// A step's summary line, "updater_lib.c:<line> <Step>[, err=<n>]" in one of
// its forms: the step and its result ("" when the line carries none).
bool Summary(const std::string &line, std::string *step, std::string *result)
{
    const std::string head = "updater_lib.c:";
    if (line.rfind(head, 0) != 0)
        return false;
    size_t sp = line.find(' ');
    if (sp == std::string::npos)
        return false;
    std::string rest = line.substr(sp + 1);
    size_t comma = rest.find(", ");
    std::string name = rest.substr(0, comma);
    // A step name is one word of letters and digits with a capital first, which sorts out ordinary
    // messages from the same source file.
    bool word = !name.empty() && std::isupper((unsigned char)name[0]) &&
                std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum((unsigned char)c); });
    if (!word)
        return false;
    *step = name;
    *result = "";
    // "Step, err=-1" gives the result "-1", while a tail that starts with neither "err" nor "ret"
    // rejects the line. *step is already set by then, so callers may use the outputs only after
    // true.
    if (comma != std::string::npos) {
        std::string tail = rest.substr(comma + 2);
        size_t num = tail.find_first_of("-0123456789");
        if (tail.rfind("err", 0) != 0 && tail.rfind("ret", 0) != 0)
            return false;
        *result = num == std::string::npos ? "" : tail.substr(num);
    }
    return true;
}

struct ConfigFacts {
    std::string crontab, keys, userSetting;
};

ConfigFacts TakeConfig()
{
    ConfigFacts f;
    f.crontab = harness::ReadFile("/etc/crontab");
    std::string info = harness::ReadFile("/etc/kestinfo.conf");
    // The "=" belongs to the match, so "codepage" does not also pick up "codepage_apple". The
    // lines keep the order of the file, not that of the key list.
    for (const auto &l : Lines(info))
        for (const char *key : {"codepage", "codepage_mediaservice", "codepage_apple", "eventtest",
                                "fan_config_type_internal", "fan_config_type_internal_upgraded", "runpgsql"})
            if (l.rfind(std::string(key) + "=", 0) == 0)
                f.keys += l + "\n";
    f.userSetting = harness::Exists("/usr/kest/etc/php/user-setting.ini")
                        ? harness::ReadFile("/usr/kest/etc/php/user-setting.ini")
                        : "(no file)\n";
    return f;
}

// updater -c for each boot event, in boot order, as the unit's first boot
// after an installation runs it: the steps that wrote a summary line, with
// the result it gives, and the configuration before and after. True when
// the configuration was upgraded.
bool RunConfigScene(int number)
{
    printf("\n=== run %d: first boot of a unit carrying build 500's configuration: updater -c for each boot event\n",
           number);
    fflush(stdout);
    // Built in this process and not in a child with its own mounts as in RunOne, so the unit stays
    // in the sandbox afterwards; main runs this scene last.
    appliance::MakeUnit({Layout::kOther});
    oldunit::MakeOldUnit();
    harness::WriteFile(KPLAT_DIR "/clock", "1700000000\n");  // the automatic-update job's draw
    harness::WriteFile(kDemoPrevVersion, "buildnumber=\"500\"\n");
    // Taken once ahead of the four events, so the changes shown at the end are those of all of
    // them together.
    const ConfigFacts before = TakeConfig();
    bool ok = true;
    for (const char *event : {"before_network_start", "before_space_assemble", "before_holvid_start",
                              "before_service_start"}) {
        const size_t from = harness::SyslogLines().size();
        std::string err;
        // This is the Exec that does not convert the status: a -1 from the program appears as 255,
        // and -1 here means it did not exit normally.
        const int code = Exec(UPDATER_PROGRAM, {"-c", event, "-p", kDemoPrevVersion}, &err);
        // Gives the log's drain thread time to collect the last lines; otherwise they could be
        // counted to the next event.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        printf("  updater -c %s -p %s: exit code %d\n", event, kDemoPrevVersion, code);
        if (!err.empty())
            printf("    %s", err.c_str());
        auto lines = harness::SyslogLines();
        std::string ran;
        for (size_t i = from; i < lines.size(); ++i) {
            std::string step, result;
            if (Summary(lines[i], &step, &result))
                ran += "    " + step + (result.empty() ? "" : " -> " + result) + "\n";
        }
        printf("%s", ran.empty() ? "    (no step summary line)\n" : ran.c_str());
        if (gVerbose) {
            printf("    syslog:\n");
            for (size_t i = from; i < lines.size(); ++i)
                printf("      %s\n", lines[i].c_str());
        }
        // One bad code fails the scene for good, but the remaining events still run and are shown.
        ok = ok && (code == 0 || code == 255);
    }
    printf("  (exit code 255 is expected: a step with nothing to do on this unit gives -1, and one -1 makes the\n"
           "   walk's result -1; the walk still runs every due step; updater's line names those steps%s)\n",
           gVerbose ? "" : ", --verbose adds each run's syslog lines");
    const ConfigFacts after = TakeConfig();
    ShowChange("/etc/crontab", before.crontab, after.crontab);
    ShowChange("settings keys of /etc/kestinfo.conf", before.keys, after.keys);
    ShowChange("/usr/kest/etc/php/user-setting.ini", before.userSetting, after.userSetting);
    // Exit codes alone do not prove an upgrade, since 255 is accepted. The old vacuumdb job must
    // be gone, the codepage must be "cht" and the PHP settings must differ.
    ok = ok && after.crontab.find("vacuumdb") == std::string::npos &&
         after.keys.find("codepage=\"cht\"") != std::string::npos && after.userSetting != before.userSetting;
    printf("  => %s\n", ok ? "as expected" : "NOT AS EXPECTED");
    fflush(stdout);
    return ok;
}

}  // namespace

// Exits with 2 when the arguments or the setup stop the demo, with 1 when a run did not end as
// expected, and otherwise with 0.
int main(int argc, char **argv)
{
    std::string layout;
    bool configOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--verbose")
            gVerbose = true;
        else if (a == "--config")
            configOnly = true;
        else if (a == "--layout" && i + 1 < argc)
            layout = argv[++i];
        else {
            // Also reached when --layout is the last argument and so has no value.
            fprintf(stderr, "usage: scripts/demo [--layout other|quorin|disk-boot | --config] [--verbose]\n");
            return 2;
        }
    }
    if (!layout.empty() && layout != "other" && layout != "quorin" && layout != "disk-boot") {
        fprintf(stderr, "unknown layout '%s': other, quorin or disk-boot\n", layout.c_str());
        return 2;
    }
    if (configOnly && !layout.empty()) {
        fprintf(stderr, "--config and --layout exclude each other\n");
        return 2;
    }
    if (geteuid() != 0) {
        fprintf(stderr, "the demo needs root: it builds its appliance in a private sandbox\n");
        return 2;
    }
    // The runs work on fixed absolute paths, so a failure here has to end the demo before the
    // first of them.
    if (!harness::detail::EnterSandbox()) {
        fprintf(stderr, "cannot build the sandbox: the demo does not run outside it\n");
        return 2;
    }
    // The installation runs fork children that make a thread (the watcher):
    // the log is drained without a thread of its own until the configuration
    // scene, as the i386 emulator fails such a child of a threaded parent.
    if (!harness::detail::StartSandboxLog(false)) {
        fprintf(stderr, "cannot read the sandbox's log\n");
        return 2;
    }
    harness::InterfaceOptions io;
    // The same value as the unit's stored MTU in RunOne, whose verdict compares both with 9000.
    io.mtu = 9000;
    harness::MakeInterface("eth0", io);

    std::vector<DemoRun> runs;
    const appliance::UpdateOptions plain;
    if (layout.empty() && !configOnly) {
        appliance::UpdateOptions moved;
        moved.kernelTooBig = true;
        moved.noRdNoLib = true;
        runs.push_back({"good update, eight partitions, kernel one erase block too big: partitions without an image "
                        "are moved",
                        Layout::kOther, moved, "", 0, "R:0", false});
        runs.push_back({"good update, six partitions", Layout::kQuorin, plain, "", 0, "R:0", false});
        // Writes before vendor's: kernel 2, ram disk 3, libraries 2 (16 KB chunks).
        runs.push_back({"eight partitions, the last partition written fails all three attempts", Layout::kOther, plain,
                        "write 8\nwrite 9\nwrite 10\n", 20, "P:-20", true});
    } else if (!layout.empty()) {
        // Disk boot needs no test of its own, as any other name was turned away above.
        Layout l = layout == "other" ? Layout::kOther : layout == "quorin" ? Layout::kQuorin : Layout::kDiskBoot;
        runs.push_back({std::string("good update, layout ") + layout, l, plain, "", 0, "R:0", false});
    }
    int good = 0;
    // Goes on after a failed run, so that each one is shown and counted.
    for (size_t i = 0; i < runs.size(); ++i)
        good += RunOne(runs[i], int(i + 1));
    // The configuration upgrade: after the installations, or alone.
    size_t total = runs.size();
    // True for the plain demo and for --config. The first has three installations and makes this
    // run 4 of 4; the second has none and makes it run 1 of 1.
    if (layout.empty()) {
        // The scene forks no child of its own: the log gets its drain thread.
        if (!harness::detail::StartSandboxLog()) {
            fprintf(stderr, "cannot read the sandbox's log\n");
            return 2;
        }
        good += RunConfigScene(int(++total));
    }
    printf("\n%d of %zu runs ended as expected\n", good, total);
    return good == int(total) ? 0 : 1;
}
