#!/bin/sh
# Runs a Windows test program under wine, in a wine prefix of its own:
#   run_loader.sh WINE PREFIX PROGRAM.exe [ARG...]
# The program's report goes to standard output and to PREFIX-PROGRAM.out;
# wine's own messages go to PREFIX-PROGRAM.log, and are pointed to only when
# the program could not run to its closing "N passed, N failed" line.
set -eu
wine=$1 prefix=$2 program=$3
shift 3

# Paths as the Windows program sees them: wine maps / to drive Z:.
winpath() { printf 'Z:%s' "$(realpath "$1")" | tr / '\\'; }

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$prefix"
name=$(basename "$program" .exe)
log="$prefix-$name.log" out="$prefix-$name.out"
for arg do
    shift
    set -- "$@" "$(winpath "$arg")"
done
status=0
"$wine" "$(winpath "$program")" "$@" </dev/null >"$out" 2>"$log" || status=$?
tr -d '\r' <"$out"
if ! grep -q '^[0-9]* passed, [0-9]* failed' "$out"; then
    echo "$name did not run to its end under wine (status $status); wine's messages are in $log"
    [ $status -ne 0 ] || status=1
fi
exit $status
