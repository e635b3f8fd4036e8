// The fake LVM kit: a small LVM state in files, and fakes of the LVM tools,
// dmsetup and umount that print it in the tools' formats ("--noheading" lines
// beginning with two blanks, '|' or ':' separators) and change it when they
// remove something, so the next listing shows the removal. Every fake
// records its calls (harness::FakeCalls) and can be told to fail (exit 5)
// when one of its arguments equals a given text.
//
// State, one record a line, under kLvmState:
//   vgs  name|uuid|size|free|extent   (bytes)
//   pvs  device|group name            (empty group: an orphan PV)
//   lvs  group name|volume|uuid|size
// /dev/mapper and /dev/vgN are plain folders of the sandbox /dev.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace storage_test {

inline constexpr const char *kLvmState = "/var/lib/fakelvm";

inline const char *const kLvmTools[] = {"/sbin/vgs",      "/sbin/pvs",      "/sbin/lvs",
                                        "/sbin/lvm",      "/sbin/lvremove", "/sbin/vgremove",
                                        "/sbin/pvremove", "/sbin/dmsetup",  "/bin/umount"};

class FakeLvm {
public:
    // Installs every fake over an empty state.
    FakeLvm()
    {
        for (const char *file : {"vgs", "pvs", "lvs"})
            harness::WriteFile(Path(file), "");
        mkdir("/dev/mapper", 0755);
        Install("/sbin/vgs", R"(case "$3" in
vg_name,*) while IFS='|' read n u s f e; do printf '  %s|%s|%sB|%sB|%sB\n' "$n" "$u" "$s" "$f" "$e"; done < "$S/vgs" ;;
pv_name) g=${4#/dev/}; while IFS='|' read p v; do [ "$v" = "$g" ] && printf '  %s\n' "$p"; done < "$S/pvs" ;;
*) g=${2#/dev/}; while IFS='|' read v l u s; do [ "$v" = "$g" ] && printf '  %s|%s|%s\n' "$l" "$u" "$s"; done < "$S/lvs" ;;
esac)");
        Install("/sbin/pvs", R"(if [ "$1" = "--noheading" ]; then
  while IFS='|' read p v; do
    u=; c=0
    if [ -n "$v" ]; then
      u=$(/bin/grep "^$v|" "$S/vgs" | /usr/bin/cut -d'|' -f2); c=$(/bin/grep -c "|$v\$" "$S/pvs")
    fi
    printf '  %s|%s|%s|%s\n' "$p" "$v" "$u" "$c"
  done < "$S/pvs"
else
  while IFS='|' read p v; do
    n=0
    if [ -n "$v" ]; then
      while IFS='|' read g l u s; do
        [ "$g" = "$v" ] && { printf '  %s:%s:%s:\n' "$p" "$v" "$l"; n=1; }
      done < "$S/lvs"
    fi
    [ $n = 0 ] && printf '  %s:%s::\n' "$p" "$v"
  done < "$S/pvs"
fi)");
        Install("/sbin/lvs", R"(d=$4; g=${d#/dev/}; g=${g%%/*}; l=${d##*/}
while IFS='|' read v n u s; do [ "$v" = "$g" ] && [ "$n" = "$l" ] && printf '  %s\n' "$u"; done < "$S/lvs")");
        Install("/sbin/lvm", "");
        Install("/sbin/lvremove", R"(d=$2; g=${d#/dev/}; g=${g%%/*}; l=${d##*/}
/bin/grep -v "^$g|$l|" "$S/lvs" > "$S/t"; /bin/mv "$S/t" "$S/lvs")");
        // The volumes go before the group, as the tool does: no volume is
        // ever listed without its group.
        Install("/sbin/vgremove", R"(g=${2#/dev/}
/bin/grep -v "^$g|" "$S/lvs" > "$S/t"; /bin/mv "$S/t" "$S/lvs"
/bin/grep -v "^$g|" "$S/vgs" > "$S/t"; /bin/mv "$S/t" "$S/vgs"
/bin/sed "s/|$g\$/|/" "$S/pvs" > "$S/t"; /bin/mv "$S/t" "$S/pvs")");
        Install("/sbin/pvremove", R"(for d; do :; done
/bin/grep -v "^$d|" "$S/pvs" > "$S/t"; /bin/mv "$S/t" "$S/pvs")");
        Install("/sbin/dmsetup", R"(/bin/rm -f "/dev/mapper/$2")");
        Install("/bin/umount", "");
    }

    // A group with its device folder.
    void AddVg(const std::string &name, const std::string &uuid, uint64_t size, uint64_t free, uint64_t extent)
    {
        Append("vgs", name + "|" + uuid + "|" + std::to_string(size) + "|" + std::to_string(free) + "|" +
                          std::to_string(extent));
        mkdir(("/dev/" + name).c_str(), 0755);
    }
    void AddPv(const std::string &device, const std::string &vg) { Append("pvs", device + "|" + vg); }
    // A volume with its link in the group's folder and its mapper node.
    void AddLv(const std::string &vg, const std::string &lv, const std::string &uuid, uint64_t size)
    {
        Append("lvs", vg + "|" + lv + "|" + uuid + "|" + std::to_string(size));
        mkdir(("/dev/" + vg).c_str(), 0755);
        symlink("../dm-0", ("/dev/" + vg + "/" + lv).c_str());
        harness::WriteFile("/dev/mapper/" + vg + "-" + lv, "");
    }
    // The tool (a path of kLvmTools) exits 5 when one of its arguments is arg.
    static void FailOn(const std::string &tool, const std::string &arg)
    {
        harness::WriteFile(FailPath(tool), arg);
    }
    static std::string State(const std::string &file) { return harness::ReadFile(Path(file)); }

private:
    static std::string Path(const std::string &file) { return std::string(kLvmState) + "/" + file; }
    static std::string FailPath(const std::string &tool)
    {
        return Path("fail_" + tool.substr(tool.rfind('/') + 1));
    }
    static void Append(const std::string &file, const std::string &line)
    {
        harness::WriteFile(Path(file), State(file) + line + "\n");
    }
    static void Install(const std::string &tool, const std::string &body)
    {
        harness::FakeAnswer answer;
        answer.script = "S=" + std::string(kLvmState) + "\n" +
                        "if [ -f '" + FailPath(tool) + "' ]; then\n"
                        "  f=$(/bin/cat '" + FailPath(tool) + "')\n"
                        "  for a; do [ \"$a\" = \"$f\" ] && exit 5; done\n"
                        "fi\n" + body;
        harness::InstallFake(tool, answer);
    }
};

}  // namespace storage_test
