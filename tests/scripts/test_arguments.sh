#!/bin/sh
# scripts/test's arguments: help, a refused argument and a run as another user
# than root end before anything is installed, built or run.
# Usage: test_arguments.sh SOURCE_DIR
top=$1
fail=0
check() {  # what, expected exit code, expected text, command...
  what=$1 want=$2 text=$3; shift 3
  out=$("$@" 2>&1); rc=$?
  if [ "$rc" -ne "$want" ]; then echo "FAIL $what: exit $rc, want $want"; echo "$out"; fail=1; fi
  case $out in *"$text"*) ;; *) echo "FAIL $what: no \"$text\" in:"; echo "$out"; fail=1 ;; esac
  case $out in *"== deps"*|*"configure and build"*) echo "FAIL $what: it started a phase"; fail=1 ;; esac
}
check "--help" 0 "phases:" "$top/scripts/test" --help
check "an unknown phase" 2 "unknown argument 'plane'" "$top/scripts/test" plane
check "an unknown option" 2 "usage: scripts/test" "$top/scripts/test" plain --bogus
# (Only where that user can read the clone.)
if command -v setpriv >/dev/null 2>&1 &&
   setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "test -r '$top/scripts/test'" 2>/dev/null; then
  check "not root" 1 "must run as root" setpriv --reuid=65534 --regid=65534 --clear-groups "$top/scripts/test" plain
fi
exit $fail
