#!/bin/sh
# Runs the sandbox tests that leave traces a leaky sandbox would put on the host
# (files in /etc and the project folders, a line in /etc/passwd, a loop device),
# with a System V semaphore and a process of the host they must not see; then
# looks at the host itself.
# usage: host_check.sh <test_harness_self> <source dir> <build dir> [emulator...]
set -u
bin=$1 src=$2 build=$3
shift 3
probe=kest_harness_probe_$$
fail=0

semid=$(ipcmk -S 1 | sed -n 's/^[^0-9]*\([0-9][0-9]*\).*$/\1/p')
if [ -z "$semid" ]; then
    echo "host_check: ipcmk made no semaphore" >&2
    exit 1
fi
sleep 600 >/dev/null 2>&1 &
hostpid=$!
# Appliance paths of the host that the sandbox must hide.
planted="/var/log/${probe}_host /etc/${probe}_host /volume.$probe"
trap 'ipcrm -s "$semid" 2>/dev/null; kill "$hostpid" 2>/dev/null; rm -rf $planted' EXIT
mkdir "/volume.$probe" && echo host >"/volume.$probe/file" &&
    echo host >"/var/log/${probe}_host" && echo host >"/etc/${probe}_host" || exit 1

HARNESS_PROBE=$probe HARNESS_HOST_SEMID=$semid HARNESS_HOST_PID=$hostpid \
    "$@" "$bin" --gtest_filter='HostIsolation.*:*Volumes*' &
pid=$!
wait $pid || fail=1

for f in "/etc/$probe" "$src/$probe" "$build/$probe" "$(dirname "$bin")/$probe"; do
    if [ -e "$f" ]; then
        echo "host_check: the sandbox's write reached the host: $f" >&2
        rm -f "$f"
        fail=1
    fi
done

if grep -q "^$probe:" /etc/passwd; then
    echo "host_check: the sandbox's change reached the host's /etc/passwd" >&2
    fail=1
fi

# The volumes' loop devices are freed once the sandbox's mounts are gone.
tries=0
while losetup -a | grep -q "/run/harness/img/$pid-"; do
    tries=$((tries + 1))
    if [ $tries -gt 50 ]; then
        echo "host_check: loop devices left attached:" >&2
        losetup -a | grep "/run/harness/img/$pid-" >&2
        fail=1
        break
    fi
    sleep 0.1
done

[ $fail -eq 0 ] && echo "host_check: the host saw nothing of the sandbox"
exit $fail
