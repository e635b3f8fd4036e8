#!/bin/sh
# scripts/demo refuses conflicting or bad options with the reason and the
# usage, exit status 2, before it installs or builds anything.
#   demo_options_check.sh <source folder>
demo="$1/scripts/demo"
bad=0
check() {  # expected reason, then the arguments
  want=$1; shift
  err=$(timeout 10 "$demo" "$@" 2>&1 >/dev/null)
  rc=$?
  case $err in
    "scripts/demo: $want"*"usage: scripts/demo "*) ;;
    *) echo "scripts/demo $*: expected \"$want\" and the usage, got: $err"; bad=1 ;;
  esac
  [ "$rc" -eq 2 ] || { echo "scripts/demo $*: exit status $rc, expected 2"; bad=1; }
  case $err in *"demo: deps"*|*"demo: configure"*) echo "scripts/demo $*: went on to build"; bad=1 ;; esac
}
check "--config and --layout exclude each other" --config --layout quorin
check "--config and --layout exclude each other" --layout quorin --verbose --config
check "unknown layout 'quorn'" --layout quorn
check "--layout needs a value" --layout
check "--layout given twice" --layout other --layout quorin
check "unknown option '--bogus'" --verbose --bogus
out=$("$demo" --help) && case $out in "usage: scripts/demo "*) ;; *) bad=1; echo "--help: $out" ;; esac
exit $bad
