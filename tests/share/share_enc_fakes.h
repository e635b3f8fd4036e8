// Fake eCryptfs tools of the share tests: wrap, unwrap and rewrap keep a
// digest of the wrapping phrase in the key file; the mount fake bind-mounts
// the lower folder, the umount fake undoes it.
#pragma once
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace sharetest {

inline const std::string kKeyDir = "/usr/kest/etc/.encrypt";
inline const std::string kWrap = "/usr/kest/sbin/ecryptfs-wrap-passphrase";
inline const std::string kUnwrap = "/usr/kest/sbin/ecryptfs-unwrap-passphrase";
inline const std::string kRewrap = "/usr/kest/sbin/ecryptfs-rewrap-passphrase";
inline const std::string kMount = "/usr/kest/sbin/mount.ecryptfs";
inline const std::string kKeyctl = "/usr/kest/sbin/keyctl";
inline const std::string kUmount = "/bin/umount";
inline const std::string kRealUmount = "/usr/local/sbin/umount.real";
inline const std::string kKeyMaker = "/usr/local/sbin/wrapkey";

// A wrapped key: 6 digest characters of the wrapping phrase, two digits of
// length, the content, '.' up to 32 bytes (content <= 24) or 64 (<= 56).
inline const char kWrapBody[] =
    "IFS= read -r c; IFS= read -r w\n"
    "d=$(printf '%s' \"$w\" | md5sum | cut -c1-6); n=${#c}\n"
    "if [ $n -le 24 ]; then s=32; elif [ $n -le 56 ]; then s=64; else exit 3; fi\n"
    "b=$(printf '%s%02d%s' \"$d\" \"$n\" \"$c\")\n"
    "while [ ${#b} -lt $s ]; do b=\"$b.\"; done\n"
    "printf '%s' \"$b\" > \"$1\"\n";
inline const char kUnwrapBody[] =
    "IFS= read -r w || true\n"
    "b=$(cat \"$1\"); d=$(printf '%s' \"$w\" | md5sum | cut -c1-6)\n"
    "[ \"${b%\"${b#??????}\"}\" = \"$d\" ] || exit 1\n"
    "r=${b#??????}; n=$(expr \"${r%\"${r#??}\"}\" + 0); r=${r#??}\n"
    "printf 'Passphrase:\\n%s\\n' \"$(printf '%s' \"$r\" | cut -c1-$n)\"\n";
inline const char kRewrapBody[] =
    "IFS= read -r o; IFS= read -r w\n"
    "b=$(cat \"$1\"); d=$(printf '%s' \"$o\" | md5sum | cut -c1-6)\n"
    "[ \"${b%\"${b#??????}\"}\" = \"$d\" ] || exit 1\n"
    "e=$(printf '%s' \"$w\" | md5sum | cut -c1-6); printf '%s%s' \"$e\" \"${b#??????}\" > \"$1\"\n";

inline void InstallEncFakes()
{
    harness::WriteFile(kKeyMaker, std::string("#!/bin/sh\n") + kWrapBody, 0755);
    harness::InstallFake(kWrap, {0, "", "", kWrapBody});
    harness::InstallFake(kUnwrap, {0, "", "", kUnwrapBody});
    harness::InstallFake(kRewrap, {0, "", "", kRewrapBody});
    harness::InstallFake(kMount, {0, "", "", "/bin/mount --bind \"$1\" \"$2\" || exit 32"});
    harness::InstallFake(kKeyctl);
    ASSERT_EQ(0, system(("mkdir -p /usr/local/sbin && cp /usr/bin/umount " + kRealUmount).c_str()));
    harness::InstallFake(kUmount, {0, "", "", kRealUmount + " \"$2\" || exit 32"});
}

} // namespace sharetest
