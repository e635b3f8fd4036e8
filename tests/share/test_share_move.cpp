// Moving a share's folder through @tmp, the folder remover and the copy to
// another volume, on real ext4 volumes named in a storage map.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/copy.h"
#include "kest/err.h"
#include "kest/plat_time.h"
#include "kest/share.h"
#include "share_helpers.h"
#include "share_volume_fixture.h"

using sharetest::DirNames;
using sharetest::kUntouched;
using sharetest::MakeDir;
using sharetest::ResetErr;
using namespace sharetest;

namespace {

// Matches the whole argument vector against each recorded call, so an extra, missing or reordered
// argument counts as no match. It says nothing about when the call came or how often.
bool Calls(const std::string &tool, const std::vector<std::string> &argv)
{
    for (const auto &c : harness::FakeCalls(tool))
        if (c == argv) return true;
    return false;
}

// How many more times CancelCounter answers 0 before it asks for a stop. It is shared by the tests
// that cancel a copy and each run leaves it below zero, so set it again just before every call
// that uses it.
int g_cancelAfter;
// Decrements first, then tests: starting from 3 the counter goes 2, 1, 0 and answers 0 three
// times, then reaches -1 and answers 1. It goes on answering 1 from there, so a caller that polls
// again still sees the cancel.
int CancelCounter() { return --g_cancelAfter < 0 ? 1 : 0; }

} // namespace

// ---- The folder remover ----

TEST(ShareRemoveDir, WhatItRemovesAndWhatItLeaves)
{
    // The fixtures cover the outcomes of the remover: a folder with content, a plain file and a
    // folder to keep. The stream file lies in the parent's @eaDir, outside the folder itself, so
    // deleting the tree alone would leave it behind.
    Volumes();
    BuildTree("/volume1/gone");
    harness::WriteFile("/volume1/@eaDir/gone@KestEAStream", "ea of the folder");
    harness::WriteFile("/volume1/file", "a file stays");
    MakeDir("/volume1/kept");

    ResetErr();
    EXPECT_EQ(SHAREIRemoveDir(nullptr, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_TRUE(harness::SyslogContains("Bad arguments; type = [0], szPath = [(null)]"));
    ResetErr();
    // A negative type is refused even though the path is good, and before bit 0x1 is considered:
    // -1 has that bit set as well, yet the result is an error and not the 1 of a kept folder.
    EXPECT_EQ(SHAREIRemoveDir("/volume1/kept", -1), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);

    // Bit 0x1 keeps, a missing path and a file are nothing to remove.
    EXPECT_EQ(SHAREIRemoveDir("/volume1/kept", 1), 1);
    // 3 is 0x1 plus 0x2, so the keep bit is tested as a bit and not by comparing the whole type
    // with 1.
    EXPECT_EQ(SHAREIRemoveDir("/volume1/kept", 3), 1);
    EXPECT_TRUE(harness::Exists("/volume1/kept"));
    EXPECT_EQ(SHAREIRemoveDir("/volume1/missing", 0), 1);
    EXPECT_EQ(SHAREIRemoveDir("/volume1/missing/deeper", 0), 1);
    // The return value 1 does not prove that the path is gone, since a file gives it too. That is
    // why the content is read back.
    EXPECT_EQ(SHAREIRemoveDir("/volume1/file", 0), 1);
    EXPECT_EQ(harness::ReadFile("/volume1/file"), "a file stays");

    EXPECT_EQ(SHAREIRemoveDir("/volume1/gone", 0), 1);
    EXPECT_FALSE(harness::Exists("/volume1/gone"));
    EXPECT_FALSE(harness::Exists("/volume1/@eaDir/gone@KestEAStream")); // its working files follow

    // Still there after rm: a failure, not "1" as if it had gone.
    BuildTree("/volume1/stuck");
    // An immutable file cannot be unlinked even by root, so the removal is bound to leave
    // something. Only a.txt is checked afterwards, as the rest of the tree may already have been
    // deleted.
    SetImmutable("/volume1/stuck/a.txt", true);
    ResetErr();
    EXPECT_EQ(SHAREIRemoveDir("/volume1/stuck", 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_WRITE_FAILED);
    EXPECT_TRUE(harness::SyslogContains("Failed to remove /volume1/stuck"));
    EXPECT_EQ(harness::ReadFile("/volume1/stuck/a.txt"), "alpha\n");
    // The attribute has to come off again, or nothing could delete this file later.
    SetImmutable("/volume1/stuck/a.txt", false);
}

// ---- Hostile paths through all four functions ----

TEST(ShareMove, HostilePathsAreRefusedEverywhere)
{
    Volumes();
    // The canaries stand where a call would end up if it followed a link or went into a mount.
    // They are read back after the loop to show that no refused call reached them.
    harness::WriteFile("/etc/canary", "etc");
    BuildTree("/volume1/ok");
    ASSERT_EQ(symlink("/etc", "/volume1/link"), 0);
    ASSERT_EQ(symlink("/etc", "/volume1/dirlink"), 0);
    harness::WriteFile("/volumeUSB1/usbshare1/canary", "usb");
    // The share is an ordinary folder on the volume and only its subfolder is a mount, so looking
    // at the last path component alone would not reveal it.
    MakeDir("/volume1/share");
    harness::MountTmpfs("tmpfs", "/volume1/share/inner", 64);
    harness::WriteFile("/volume1/share/inner/canary", "inner");

    // One row serves all four functions. A code of 0 stands for the function's own path error,
    // worked out at the top of the loop; a mount gives ERR_NOT_ALLOWED from each of them.
    const struct {
        const char *path;
        unsigned code; // ERR_NOT_ALLOWED for mounts; else the function's path code
    } rows[] = {
        {"/volume1", 0},           // the volume itself
        {"/volume1/../etc", 0},    // leaves the volume
        {"/volume1/./x", 0},       // "." component
        {"/volume1//ok", 0},       // empty component
        {"/volume1/ok/", 0},       // trailing empty component
        {"/volumeX", 0},           // no component after it
        {"/volumeQ/x", 0},         // no volume
        {"volume1/ok", 0},         // relative
        {"", 0},                   // empty
        {"/volume1/link", 0},      // a link to /etc
        {"/volume1/dirlink/x", 0}, // a link on the way
        {"/volumeUSB1/usbshare1", ERR_NOT_ALLOWED}, // a disk's mount point
        {"/volume1/share", ERR_NOT_ALLOWED},        // a tmpfs mounted inside
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.path);
        // KESTShareMove reports a bad path as ERR_BAD_PARAMETERS, while the other functions report
        // ERR_BAD_PATH. For "/volume1//ok" that makes pathCode ERR_BAD_PATH and moveCode
        // ERR_BAD_PARAMETERS; for "/volume1/share" both are ERR_NOT_ALLOWED.
        const unsigned pathCode = r.code != 0 ? r.code : ERR_BAD_PATH;
        const unsigned moveCode = r.code != 0 ? r.code : ERR_BAD_PARAMETERS;
        ResetErr();
        EXPECT_EQ(SHAREIRemoveDir(r.path, 0), -1);
        EXPECT_EQ(KLIBCErrGet(), pathCode);
        char buf[4096];
        ResetErr();
        EXPECT_EQ(KESTShareMove2Tmp(r.path, buf, sizeof buf), -1);
        EXPECT_EQ(KLIBCErrGet(), pathCode);
        // Stage 1 alone only copies: a mount below its paths is no danger there.
        for (int type : {1, 2, 3, 8}) {
            if (type == 1 && r.code != 0) continue;
            ResetErr();
            EXPECT_EQ(KESTShareMove(r.path, "/volume2/x", type, nullptr), -1) << type;
            EXPECT_EQ(KLIBCErrGet(), moveCode) << type;
        }
        // The same paths now stand as the destination, with a good source, so a refusal here can
        // only come from the check of the second argument.
        for (int type : {1, 2, 3}) {
            if (type == 1 && r.code != 0) continue;
            ResetErr();
            EXPECT_EQ(KESTShareMove("/volume1/ok", r.path, type, nullptr), -1) << type;
            EXPECT_EQ(KLIBCErrGet(), moveCode) << type;
        }
        ResetErr();
        EXPECT_EQ(KESTCopyDirToExternal(r.path, "/volume2/x", 0, nullptr), -1);
        // KESTCopyDirToExternal counts a path with no characters as a missing argument, whereas
        // the remover and KESTShareMove2Tmp give their path code for it.
        EXPECT_EQ(KLIBCErrGet(), r.path[0] == '\0' ? ERR_BAD_PARAMETERS : pathCode);
        ResetErr();
        EXPECT_EQ(KESTCopyDirToExternal("/volume1/ok", r.path, 0, nullptr), -1);
        EXPECT_EQ(KLIBCErrGet(), r.path[0] == '\0' ? ERR_BAD_PARAMETERS : pathCode);
    }
    // One inside the other, either way.
    ResetErr();
    // A folder copied into itself would keep meeting its own copy, and removing the outer folder
    // would take the inner one with it. Both directions are therefore refused.
    EXPECT_EQ(KESTShareMove("/volume1/ok", "/volume1/ok/sub", 3, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTShareMove("/volume1/ok/sub", "/volume1/ok", 3, nullptr), -1);
    EXPECT_EQ(KESTCopyDirToExternal("/volume1/ok", "/volume1/ok/sub", 0, nullptr), -1);
    // Equal paths are refused for type 8, which copies straight into the destination. The whole
    // move accepts them, because it stages a full copy first; the Same rows of the failure table
    // rely on that.
    EXPECT_EQ(KESTShareMove("/volume1/ok", "/volume1/ok", 8, nullptr), -1);
    // Into the staging folder itself.
    EXPECT_EQ(KESTShareMove("/volume1/ok", "/volume2/@tmp", 3, nullptr), -1);
    EXPECT_EQ(KESTShareMove("/volume1/ok", "/volume2/@tmp/x", 3, nullptr), -1);

    EXPECT_EQ(harness::ReadFile("/etc/canary"), "etc");
    EXPECT_EQ(harness::ReadFile("/volume1/share/inner/canary"), "inner");
    EXPECT_EQ(harness::ReadFile("/volumeUSB1/usbshare1/canary"), "usb");
    // Digest gives an empty string for a folder that is gone, so a non-empty one shows that the
    // good source survived every refused call.
    EXPECT_NE(Digest("/volume1/ok"), "");
    EXPECT_TRUE(DirNames("/volume2").count("x") == 0);
    // No ACL tool call at all means that the refusals came before any ACL work began.
    EXPECT_TRUE(harness::FakeCalls(kAclTool).empty());
}

// ---- The stages ----

TEST(ShareMove, WholeMoveKeepsModesAndLeavesNoStaging)
{
    Volumes();
    // This umask would strip modes given only at creation: 0777 would become 0755 and 01777 would
    // become 01755. The mode checks below therefore hold only if the modes are set regardless of
    // the umask.
    umask(022);
    BuildTree("/volume1/photo", 0750);
    BuildTree("/volume1/music", 0777);
    // Taken before the moves, because the sources no longer exist when the results are compared.
    const std::string photo = Digest("/volume1/photo"), music = Digest("/volume1/music");

    EXPECT_EQ(KESTShareMove("/volume1/photo", "/volume2/photo", KEST_SHARE_MOVE_WHOLE, nullptr), 0);
    EXPECT_EQ(Digest("/volume2/photo"), photo); // 0750 arrives as 0750
    EXPECT_FALSE(harness::Exists("/volume1/photo"));
    // The staging folder itself stays on the volume after a move; only its content has to be gone.
    EXPECT_EQ(DirNames("/volume2/@tmp"), std::set<std::string>{});
    struct stat st;
    ASSERT_EQ(stat("/volume2/@tmp", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u); // under umask 022
    EXPECT_EQ(harness::ReadFile("/volume2/photo/@eaDir/a.txt@KestEAStream"), "stream");
    // The ACL is copied onto the staged copy, before it is placed.
    EXPECT_TRUE(Calls(kAclTool, {"-copy", "/volume1/photo", "/volume2/@tmp/photo"}));

    // Through the two stages, with the caller's options: move cleared, ACLs copied.
    KESTCOPYOPT opt{};
    // If this flag were honoured, the first stage would empty the source before a complete copy
    // had been placed. The source digest after the call shows that it was ignored.
    opt.move = 1;
    opt.keepOwner = 1;
    ASSERT_EQ(KESTShareMove("/volume1/music", "/volume2/music", KEST_SHARE_MOVE_TO_TMP, &opt), 0);
    EXPECT_EQ(Digest("/volume2/@tmp/music"), music);
    EXPECT_EQ(Digest("/volume1/music"), music); // copied, not moved
    EXPECT_FALSE(harness::Exists("/volume2/music"));
    // A subfolder gets a copy call of its own, so ACLs are carried over below the share's root
    // too.
    EXPECT_TRUE(Calls(kAclTool, {"-copy", "/volume1/music/sub", "/volume2/@tmp/music/sub"}));
    // The second stage is given the same two paths again. The staged copy is found from the
    // destination: /volume2/music leads to /volume2/@tmp/music. The source is named because this
    // stage removes it.
    ASSERT_EQ(KESTShareMove("/volume1/music", "/volume2/music", KEST_SHARE_MOVE_FROM_TMP, nullptr), 0);
    EXPECT_EQ(Digest("/volume2/music"), music); // a 0777 share root stays 0777
    EXPECT_FALSE(harness::Exists("/volume1/music"));
    EXPECT_EQ(DirNames("/volume2/@tmp"), std::set<std::string>{});

    // Type 4 removes a staged copy; the source is not looked at.
    BuildTree("/volume1/video");
    ASSERT_EQ(KESTShareMove("/volume1/video", "/volume2/video", KEST_SHARE_MOVE_TO_TMP, nullptr), 0);
    EXPECT_EQ(KESTShareMove(nullptr, "/volume2/video", KEST_SHARE_MOVE_TMP_REMOVE, nullptr), 0);
    EXPECT_EQ(DirNames("/volume2/@tmp"), std::set<std::string>{});
    ResetErr();
    // The staged path is derived from the destination, so this type cannot do without it, while
    // the null source in the call before was accepted.
    EXPECT_EQ(KESTShareMove(nullptr, nullptr, KEST_SHARE_MOVE_TMP_REMOVE, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_TRUE(harness::SyslogContains("Parameters error."));

    // Types outside the stages do nothing and set no code.
    for (int type : {0, 5, 6, 7, 9, -1}) {
        ResetErr();
        EXPECT_EQ(KESTShareMove("/volume1/video", "/volume2/video", type, nullptr), -1) << type;
        EXPECT_EQ(KLIBCErrGet(), kUntouched) << type;
    }
    EXPECT_FALSE(harness::Exists("/volume2/video"));
}

TEST(ShareMove, ReadOnlyOrUnknownVolumeCreatesNothing)
{
    Volumes();
    BuildTree("/volume1/photo");
    ResetErr();
    EXPECT_EQ(KESTShareMove("/volume1/photo", "/volume3/photo", KEST_SHARE_MOVE_TO_TMP, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_READ_ONLY);
    EXPECT_TRUE(harness::SyslogContains("/volume3/photo is crashed"));
    // Not even @tmp may appear, so the volume has to be checked before the staging folder is made.
    EXPECT_EQ(DirNames("/volume3"), std::set<std::string>{});
    ResetErr();
    // The path is well formed and the folder exists, but no volume information can be found for
    // it. That is a different error from the malformed paths refused elsewhere.
    MakeDir("/volume4");
    EXPECT_EQ(KESTShareMove("/volume1/photo", "/volume4/photo", KEST_SHARE_MOVE_WHOLE, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_VOLUME_INFO);
    EXPECT_TRUE(harness::SyslogContains("Failed to get volume info = /volume4/photo"));
    EXPECT_NE(Digest("/volume1/photo"), "");
    EXPECT_EQ(DirNames("/volume4"), std::set<std::string>{});
}

TEST(ShareMove, DatabaseFolderIsClosedAndGetsNoAcl)
{
    Volumes();
    BuildTree("/volume1/mysql", 0755);
    const std::string before = Digest("/volume1/mysql");
    // The staging goes through both stages with the longer path, so the @database parent has to be
    // created on the way. It must come out as 0700, and so must the database folder, although its
    // source is 0755.
    ASSERT_EQ(KESTShareMove("/volume1/mysql", "/volume2/@database/mysql", KEST_SHARE_MOVE_TO_TMP, nullptr), 0);
    ASSERT_EQ(KESTShareMove("/volume1/mysql", "/volume2/@database/mysql", KEST_SHARE_MOVE_FROM_TMP, nullptr), 0);
    struct stat st;
    ASSERT_EQ(lstat("/volume2/@database", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat("/volume2/@database/mysql", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A digest starts with the root's mode and a newline, four characters here: "755\n" before and
    // "700\n" after. Skipping them compares the content without the intended change of mode.
    EXPECT_EQ(Digest("/volume2/@database/mysql").substr(4), before.substr(4)); // all but the root's mode
    // Other calls of the tool are allowed; only copying the source's ACL onto a database folder is
    // ruled out.
    for (const auto &c : harness::FakeCalls(kAclTool)) EXPECT_NE(c.at(0), "-copy");

    // A file standing at @database is unlinked, never used.
    BuildTree("/volume2/mysql");
    harness::WriteFile("/volume1/@database", "not a folder");
    ASSERT_EQ(KESTShareMove("/volume2/mysql", "/volume1/@database/mysql", KEST_SHARE_MOVE_WHOLE, nullptr), 0);
    ASSERT_EQ(lstat("/volume1/@database", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(harness::Exists("/volume2/mysql"));
}

TEST(ShareMove, StagingOfAUsbDestinationLiesOnTheDisk)
{
    Volumes();
    BuildTree("/volume1/photo");
    const std::string before = Digest("/volume1/photo");
    // The mounted disk begins at /volumeUSB1/usbshare1, one level deeper than on an internal
    // volume. A rename works only within one file system, so staging in /volumeUSB1/@tmp could not
    // be placed on the disk by renaming.
    ASSERT_EQ(KESTShareMove("/volume1/photo", "/volumeUSB1/usbshare1/photo", KEST_SHARE_MOVE_WHOLE, nullptr), 0);
    EXPECT_EQ(Digest("/volumeUSB1/usbshare1/photo"), before);
    EXPECT_TRUE(harness::Exists("/volumeUSB1/usbshare1/@tmp"));
    EXPECT_FALSE(harness::Exists("/volumeUSB1/@tmp"));
    EXPECT_TRUE(Calls(kAclTool, {"-copy", "/volume1/photo", "/volumeUSB1/usbshare1/@tmp/photo"}));
}

TEST(ShareMove, MissingStagedCopyChangesNothing)
{
    Volumes();
    BuildTree("/volume1/photo");
    BuildTree("/volume2/photo", 0700);
    const std::string src = Digest("/volume1/photo"), dst = Digest("/volume2/photo");
    ResetErr();
    // Nothing has been staged, so the old destination must not be lost and the source must not be
    // deleted. The digests differ in the root's mode, so a mix-up of the two folders would show as
    // well.
    EXPECT_EQ(KESTShareMove("/volume1/photo", "/volume2/photo", KEST_SHARE_MOVE_FROM_TMP, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_MOVE_FAILED);
    EXPECT_EQ(Digest("/volume1/photo"), src);
    EXPECT_EQ(Digest("/volume2/photo"), dst);
}

// ---- Type 8: straight into the destination ----

TEST(ShareMove, DirectCopyNeedsAnEmptyDestinationAndUndoesAFailedCopy)
{
    Volumes();
    BuildTree("/volume1/a");
    // Also serves as the expected value for /volume1/c further down, since BuildTree makes the
    // same tree there.
    const std::string tree = Digest("/volume1/a");
    // Into a missing folder: copied, source gone through @tmp.
    ASSERT_EQ(KESTShareMove("/volume1/a", "/volume2/a", KEST_SHARE_MOVE_DIRECT, nullptr), 0);
    EXPECT_EQ(Digest("/volume2/a"), tree);
    EXPECT_FALSE(harness::Exists("/volume1/a"));
    // The source is renamed into the @tmp of its own volume, not the destination's, and is then
    // deleted there.
    EXPECT_EQ(DirNames("/volume1/@tmp"), std::set<std::string>{});

    // Into an empty folder; into one with content: refused, nothing changes.
    BuildTree("/volume1/b");
    MakeDir("/volume2/b");
    ASSERT_EQ(KESTShareMove("/volume1/b", "/volume2/b", KEST_SHARE_MOVE_DIRECT, nullptr), 0);
    // The destination existed with its own root mode, so the first four characters, the mode and
    // newline, are left out of the comparison.
    EXPECT_EQ(Digest("/volume2/b").substr(4), Digest("/volume2/a").substr(4));
    BuildTree("/volume1/c");
    harness::WriteFile("/volume2/c/old", "old");
    ResetErr();
    EXPECT_EQ(KESTShareMove("/volume1/c", "/volume2/c", KEST_SHARE_MOVE_DIRECT, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_EXISTS);
    EXPECT_EQ(DirNames("/volume2/c"), std::set<std::string>{"old"});
    EXPECT_EQ(Digest("/volume1/c"), tree);

    // A cancelled copy: an existing empty folder is emptied and kept, a new one goes.
    KESTCOPYOPT opt{};
    opt.pfnCancel = CancelCounter;
    MakeDir("/volume2/d");
    ASSERT_EQ(chmod("/volume2/d", 0711), 0);
    for (const char *dst : {"/volume2/d", "/volume2/e"}) {
        // Set again for each destination: the first run leaves the counter negative, and the
        // second would then be cancelled at its first poll and not at its fourth.
        g_cancelAfter = 3;
        ResetErr();
        EXPECT_EQ(KESTShareMove("/volume1/c", dst, KEST_SHARE_MOVE_DIRECT, &opt), -1) << dst;
        EXPECT_EQ(KLIBCErrGet(), ERR_COPY_FAILED) << dst;
        EXPECT_EQ(Digest("/volume1/c"), tree) << dst;
    }
    // A digest of nothing but the mode line means an empty folder, and 711 shows that it is the
    // caller's folder and not one made anew.
    EXPECT_EQ(Digest("/volume2/d"), "711\n");
    EXPECT_FALSE(harness::Exists("/volume2/e"));

    // The source cannot go to @tmp nor be removed: the copy stands, -1.
    SetImmutable("/volume1/c", true);
    ResetErr();
    EXPECT_EQ(KESTShareMove("/volume1/c", "/volume2/f", KEST_SHARE_MOVE_DIRECT, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_REMOVE_FAILED);
    EXPECT_EQ(Digest("/volume2/f"), tree);
    EXPECT_TRUE(harness::Exists("/volume1/c"));
    EXPECT_TRUE(harness::SyslogContains("Move /volume1/c to @tmp failed."));
    EXPECT_TRUE(harness::SyslogContains("Failed to remove the dir which path=/volume1/c and type = [0]"));
    SetImmutable("/volume1/c", false);
}

// ---- Every step failed in turn ----

enum class Fail { None, CopyNoSpace, CopyCancel, Acl, Aside, FinalRename, AsideRemove, SourceRemove };

// One injected fault and the expected outcome. The code is compared only when result is not 0, so
// the 0 in the successful rows is not checked.
struct FailRow {
    const char *name;
    Fail fail;
    bool sameFolder; // source = destination
    int result;
    unsigned code;
};

class ShareMoveFailure : public ::testing::TestWithParam<FailRow> {};

// Each row breaks one step of a whole move and then checks one rule: on 0 the destination equals
// the new tree, and on -1 both folders are as they were. What may remain in @tmp is only what the
// fault itself makes impossible to delete.
TEST_P(ShareMoveFailure, DataIsWholeInSourceOrDestination)
{
    const FailRow &row = GetParam();
    Volumes();
    const std::string src = row.sameFolder ? "/volume2/photo" : "/volume1/photo";
    const std::string dst = "/volume2/photo";
    const std::string staged = "/volume2/@tmp/photo";
    // For the full volume the tree gets a 6 MiB file against the 2 MiB passed to FillVolume; the
    // other rows use 64 KiB.
    const size_t bigBytes = row.fail == Fail::CopyNoSpace ? 6u << 20 : 64 * 1024;
    BuildTree(src, 0750, bigBytes);
    if (!row.sameFolder) {
        // Other content and another root mode than the source's, so the digest tells at once
        // whether the old or the new folder stands at the destination.
        harness::WriteFile(dst + "/old.txt", "the old destination");
        ASSERT_EQ(chmod(dst.c_str(), 0700), 0);
    }
    // Must be read before the fault is set and the move runs, as these are the states that a
    // failure has to restore.
    const std::string tree = Digest(src), oldDst = Digest(dst);
    std::set<std::string> remnants; // what the injected fault keeps in @tmp
    // The old destination is set aside in @tmp under its base name, a dot and the time, which is
    // why the clock value kNow makes the name predictable.
    const std::string asideName = "photo." + std::to_string(kNow);
    KESTCOPYOPT opt{};
    const KESTCOPYOPT *pOpt = nullptr;
    switch (row.fail) {
    case Fail::None: break;
    case Fail::CopyNoSpace: FillVolume("/volume2", 2u << 20); break;
    case Fail::CopyCancel:
        opt.pfnCancel = CancelCounter;
        g_cancelAfter = 4;
        pOpt = &opt;
        break;
    case Fail::Acl:
        // The third argument of a -copy call is its target. Only the call for the staged root
        // fails, while those for subfolders succeed, so the error comes with the data already
        // copied.
        harness::InstallFake(kAclTool, {0, "", "", "[ \"$3\" = " + staged + " ] && exit 1\nexit 0\n"});
        break;
    // An immutable folder cannot be renamed, so the step that sets the old destination aside
    // fails.
    case Fail::Aside: SetImmutable(dst, true); break;
    case Fail::FinalRename:
        // The tool runs just before the placement: it pins the staged copy.
        harness::InstallFake(kAclTool, {0, "", "", "[ \"$3\" = " + staged + " ] && /usr/bin/chattr +i \"$3\"\nexit 0\n"});
        remnants = {"photo"};
        break;
    case Fail::AsideRemove:
        // Only a file inside is pinned. The folder can still be renamed into @tmp, so the new copy
        // gets placed, and just the later deletion fails. With source and destination the same,
        // the folder set aside is the source itself, hence a.txt.
        SetImmutable(row.sameFolder ? src + "/a.txt" : dst + "/old.txt", true);
        remnants = {asideName};
        break;
    // The pinned file can be read and copied as usual; it only resists deletion, which comes after
    // the new copy is in place.
    case Fail::SourceRemove: SetImmutable(src + "/a.txt", true); break;
    }

    ResetErr();
    const int rc = KESTShareMove(src.c_str(), dst.c_str(), KEST_SHARE_MOVE_WHOLE, pOpt);
    // Read at once, before the digests and other checks can run anything that changes the code.
    const unsigned code = KLIBCErrGet();
    EXPECT_EQ(rc, row.result);
    if (row.result != 0) {
        EXPECT_EQ(code, row.code);
    }

    const std::string nowSrc = Digest(src), nowDst = Digest(dst);
    if (rc == 0) {
        EXPECT_EQ(nowDst, tree); // the whole new copy
        // Once the destination is complete, a source that cannot be deleted is only logged. Part
        // of it may be gone, so its existence is checked and not its digest.
        if (row.fail == Fail::SourceRemove) {
            EXPECT_TRUE(harness::Exists(src)); // could not go: logged
            EXPECT_TRUE(harness::SyslogContains("Failed to remove the dir which path=" + src + " and type=[0]"));
        } else if (!row.sameFolder) {
            EXPECT_EQ(nowSrc, "");
        }
    } else {
        EXPECT_EQ(nowSrc, tree); // the source whole
        EXPECT_EQ(nowDst, row.sameFolder ? tree : oldDst); // the destination as it was
    }
    if (row.fail == Fail::FinalRename) SetImmutable(staged, false);
    EXPECT_EQ(DirNames("/volume2/@tmp"), remnants);
    if (row.fail == Fail::AsideRemove) {
        EXPECT_TRUE(harness::SyslogContains("Failed to remove the dir which path=/volume2/@tmp/" + asideName));
        // The attribute belongs to the file and moves with it, so it has to be cleared at the new
        // path below @tmp, not at the old one.
        SetImmutable("/volume2/@tmp/" + asideName + (row.sameFolder ? "/a.txt" : "/old.txt"), false);
    }
    if (row.fail == Fail::SourceRemove) SetImmutable(src + "/a.txt", false);
    if (row.fail == Fail::Aside) SetImmutable(dst, false);
}

// Names must be unique and purely alphanumeric, because they become test names. There is no Same
// row for SourceRemove: with one folder, the old source is the one set aside, which
// SameAsideRemove covers.
const FailRow kFailRows[] = {
    {"Nothing", Fail::None, false, 0, 0},
    {"CopyNoSpace", Fail::CopyNoSpace, false, -1, ERR_COPY_FAILED},
    {"CopyCancel", Fail::CopyCancel, false, -1, ERR_COPY_FAILED},
    {"Acl", Fail::Acl, false, -1, ERR_SYSTEM},
    {"Aside", Fail::Aside, false, -1, ERR_REMOVE_FAILED},
    {"FinalRename", Fail::FinalRename, false, -1, ERR_MOVE_FAILED},
    {"AsideRemove", Fail::AsideRemove, false, 0, 0},
    {"SourceRemove", Fail::SourceRemove, false, 0, 0},
    {"SameNothing", Fail::None, true, 0, 0},
    {"SameCopyNoSpace", Fail::CopyNoSpace, true, -1, ERR_COPY_FAILED},
    {"SameCopyCancel", Fail::CopyCancel, true, -1, ERR_COPY_FAILED},
    {"SameAcl", Fail::Acl, true, -1, ERR_SYSTEM},
    {"SameAside", Fail::Aside, true, -1, ERR_REMOVE_FAILED},
    {"SameFinalRename", Fail::FinalRename, true, -1, ERR_MOVE_FAILED},
    {"SameAsideRemove", Fail::AsideRemove, true, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(EveryStep, ShareMoveFailure, ::testing::ValuesIn(kFailRows),
                         [](const ::testing::TestParamInfo<FailRow> &info) { return std::string(info.param.name); });

// ---- Two movers at once ----

TEST(ShareMove, TwoProcessesMoveOntoOneVolume)
{
    Volumes();
    BuildTree("/volume1/photo", 0750);
    BuildTree("/volume1/music", 0770, 1 << 20);
    const std::string photo = Digest("/volume1/photo"), music = Digest("/volume1/music");
    // A pipe used as a starting gate. Nothing is ever written; a child's read returns 0 only when
    // every write end is closed.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> kids;
    for (const char *name : {"photo", "music"}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child inherits the write end too. Without this close its own copy would keep the
            // pipe open and its read would never end.
            close(gate[1]);
            char c;
            // Exit status 3 sets a broken gate apart from a failed move, which gives 1. _exit also
            // keeps the child from running the exit handlers it inherited from the test process.
            if (read(gate[0], &c, 1) != 0) _exit(3);
            const std::string s = std::string("/volume1/") + name, d = std::string("/volume2/") + name;
            _exit(KESTShareMove(s.c_str(), d.c_str(), KEST_SHARE_MOVE_WHOLE, nullptr) == 0 ? 0 : 1);
        }
        kids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]); // both start together
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Digest("/volume2/photo"), photo);
    EXPECT_EQ(Digest("/volume2/music"), music);
    // Both moves share this folder, so neither may clear what the other has staged there. Both
    // digests being right and the folder being empty shows that each removed just its own entry.
    EXPECT_EQ(DirNames("/volume2/@tmp"), std::set<std::string>{});
    // No @tmp here either: a whole move stages on the destination's volume and deletes the source
    // in place.
    EXPECT_EQ(DirNames("/volume1"), (std::set<std::string>{"lost+found"}));
}

// ---- Into @tmp ----

TEST(ShareMove2Tmp, UniqueNamesParentsAndBuffer)
{
    Volumes();
    umask(022);
    BuildTree("/volume1/music");
    const std::string tree = Digest("/volume1/music");
    const std::string first = "/volume1/@tmp/music." + std::to_string(kNow);
    char buf[4096];
    ASSERT_EQ(KESTShareMove2Tmp("/volume1/music", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, first.c_str());
    EXPECT_EQ(Digest(first), tree);
    struct stat st;
    ASSERT_EQ(stat("/volume1/@tmp", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    // Again within the same second, with an empty folder taking the next name:
    // neither is replaced.
    BuildTree("/volume1/music");
    // rename(2) silently replaces an empty folder, so a plain rename would succeed here and
    // swallow it. With the bare name and "-1" both taken, the move has to arrive at "-2".
    MakeDir(first + "-1");
    ASSERT_EQ(KESTShareMove2Tmp("/volume1/music", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), first + "-2");
    EXPECT_EQ(Digest(first), tree);
    EXPECT_EQ(Digest(first + "-2"), tree);
    EXPECT_TRUE(harness::Exists(first + "-1"));
    EXPECT_EQ(DirNames(first + "-1"), std::set<std::string>{});

    // A subfolder keeps its place below @tmp; its parents are made closed.
    BuildTree("/volume1/a/b");
    // Only b moves. The parent made for it below @tmp gets 0700, so the content is not opened up
    // through the world-writable folder above it, and the original parent stays on the volume.
    ASSERT_EQ(KESTShareMove2Tmp("/volume1/a/b", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), "/volume1/@tmp/a/b." + std::to_string(kNow));
    ASSERT_EQ(stat("/volume1/@tmp/a", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(harness::Exists("/volume1/a"));

    // The new path must fit, or nothing moves: a cut path names another folder.
    BuildTree("/volume1/video");
    const std::string want = "/volume1/@tmp/video." + std::to_string(kNow);
    ResetErr();
    // The size counts the closing null byte: for a path of N characters N is too small and N + 1
    // is enough. The folder still standing shows that the size is checked before the rename.
    EXPECT_EQ(KESTShareMove2Tmp("/volume1/video", buf, int(want.size())), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(harness::Exists("/volume1/video"));
    ASSERT_EQ(KESTShareMove2Tmp("/volume1/video", buf, int(want.size() + 1)), 0);
    EXPECT_EQ(std::string(buf), want);

    ResetErr();
    EXPECT_EQ(KESTShareMove2Tmp(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTShareMove2Tmp("/volume1/x", nullptr, 10), -1);
    EXPECT_EQ(KESTShareMove2Tmp("/volume1/x", buf, -1), -1);
    ResetErr();
    // The path is well formed, so this fails as a move and not as a bad path.
    EXPECT_EQ(KESTShareMove2Tmp("/volume1/missing", buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_MOVE_FAILED);
    // What already lies in @tmp stays there.
    ResetErr();
    EXPECT_EQ(KESTShareMove2Tmp(first.c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PATH);
    EXPECT_EQ(KESTShareMove2Tmp("/volume1/@tmp", buf, sizeof buf), -1);

    // A link standing at @tmp is not followed.
    BuildTree("/volume2/x");
    // This volume has not been used in the test so far, so @tmp does not exist yet and the link
    // can take its name.
    ASSERT_EQ(symlink("/etc", "/volume2/@tmp"), 0);
    ResetErr();
    EXPECT_EQ(KESTShareMove2Tmp("/volume2/x", buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_MKDIR_FAILED);
    EXPECT_TRUE(harness::Exists("/volume2/x"));
}

// ---- The copy to another volume ----

TEST(CopyDirToExternal, PlacesAWholeCopyAndKeepsOthersStaging)
{
    Volumes();
    BuildTree("/volume1/photo", 0750);
    const std::string tree = Digest("/volume1/photo");
    harness::WriteFile("/volume2/photo/old.txt", "old");
    // A bystander's entry in the staging folder. It must survive the successful calls and the
    // failed one, so cleaning up may touch only what the call itself put there.
    harness::WriteFile("/volume2/@tmp/other.1/pending", "another call's staging");

    // A third argument of 1 keeps the source; the next call passes 0 and the source is gone
    // afterwards.
    ASSERT_EQ(KESTCopyDirToExternal("/volume1/photo", "/volume2/photo", 1, nullptr), 0);
    EXPECT_EQ(Digest("/volume2/photo"), tree); // the old one replaced, the mode kept
    EXPECT_EQ(Digest("/volume1/photo"), tree); // kept
    EXPECT_EQ(DirNames("/volume2/@tmp"), std::set<std::string>{"other.1"});
    EXPECT_EQ(harness::ReadFile("/volume2/@tmp/other.1/pending"), "another call's staging");

    ASSERT_EQ(KESTCopyDirToExternal("/volume1/photo", "/volumeUSB1/usbshare1/photo", 0, nullptr), 0);
    EXPECT_EQ(Digest("/volumeUSB1/usbshare1/photo"), tree);
    EXPECT_FALSE(harness::Exists("/volume1/photo"));
    EXPECT_EQ(DirNames("/volumeUSB1/usbshare1/@tmp"), std::set<std::string>{});

    // A failed copy leaves neither a staged copy nor a changed destination.
    BuildTree("/volume1/music");
    KESTCOPYOPT opt{};
    opt.pfnCancel = CancelCounter;
    g_cancelAfter = 2;
    ResetErr();
    // Aimed at a destination that already has content, so a failure that had replaced or set aside
    // the old folder would show in its digest.
    EXPECT_EQ(KESTCopyDirToExternal("/volume1/music", "/volume2/photo", 0, &opt), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_COPY_FAILED);
    EXPECT_EQ(Digest("/volume2/photo"), tree);
    EXPECT_NE(Digest("/volume1/music"), "");
    EXPECT_EQ(DirNames("/volume2/@tmp"), std::set<std::string>{"other.1"});
    EXPECT_TRUE(harness::SyslogContains("Failed to Copy share's data to @tmp: oldpath = /volume1/music"));

    // A failed ACL copy: the destination untouched.
    harness::InstallFake(kAclTool, {1, "", "", ""});
    ResetErr();
    EXPECT_EQ(KESTCopyDirToExternal("/volume1/music", "/volume2/photo", 0, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_SYSTEM);
    EXPECT_EQ(Digest("/volume2/photo"), tree);
    EXPECT_TRUE(harness::SyslogContains("Failed to move share's data from @tmp: oldpath = /volume1/music"));
}
