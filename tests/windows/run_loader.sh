#!/bin/sh
# Runs the Windows loader under wine, in a wine prefix of its own:
#   run_loader.sh WINE PREFIX LOADER.exe MODULE.dll RESOURCE_FILE
# The loader's report goes to standard output; wine's own messages go to
# PREFIX.log, and are pointed to only when the loader could not run at all.
set -eu
wine=$1 prefix=$2 loader=$3 module=$4 resource=$5

# Paths as the Windows program sees them: wine maps / to drive Z:.
winpath() { printf 'Z:%s' "$(realpath "$1")" | tr / '\\'; }

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$prefix"
log="$prefix.log" out="$prefix.out"
status=0
"$wine" "$(winpath "$loader")" "$(winpath "$module")" "$(winpath "$resource")" \
    </dev/null >"$out" 2>"$log" || status=$?
tr -d '\r' <"$out"
if ! grep -q '^[0-9]* passed, [0-9]* failed' "$out"; then
    echo "the loader did not run to its end under wine (status $status); wine's messages are in $log"
    [ $status -ne 0 ] || status=1
fi
exit $status
