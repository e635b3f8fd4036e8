#!/bin/sh
# scripts/sandbox runs one command inside the sandbox, with the built updater
# in the simulated appliance's update folder, and passes its exit status on;
# the machine's own progress file is left as it was.
#   sandbox_check.sh <source folder> <built updater_sandbox>
sandbox="$1/scripts/sandbox"
export KEST_SANDBOX_PROGRAM="$2"
stamp() { stat -c '%i %Y %s' /tmp/update.progress 2>/dev/null || echo none; }
bad=0
before=$(stamp)
# One sandbox (building one takes seconds): the program found by name is the
# update folder's, -h prints its help, the sandbox's progress file is written,
# the unit carries what the first boot event's steps read (the configuration
# upgrade ends 0), and the command's exit status comes out.
out=$("$sandbox" -- sh -c 'command -v updater; updater -h | head -n 1; head -c 3 /tmp/update.progress; echo
  updater -c before_network_start -p /etc.defaults/VERSION; echo "-c: $?"; exit 3')
rc=$?
want=$(printf '/volume1/upd@te/updater\nupdater installs a system update on this unit: it checks the update against the installed system,\nA:0\n-c: 0')
[ "$out" = "$want" ] || { echo "inside the sandbox: got \"$out\", expected \"$want\""; bad=1; }
[ $rc -eq 3 ] || { echo "the command's exit status 3 came out as $rc"; bad=1; }
"$sandbox" --bogus 2>/dev/null
rc=$?
[ $rc -eq 2 ] || { echo "--bogus: exit status $rc, expected 2"; bad=1; }
[ "$(stamp)" = "$before" ] || { echo "the machine's /tmp/update.progress changed: $before -> $(stamp)"; bad=1; }
exit $bad
