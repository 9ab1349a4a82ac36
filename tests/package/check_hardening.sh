#!/bin/sh
# Checks the hardening of the built files with readelf: every file has full
# RELRO (a GNU_RELRO segment and immediate binding), each of our compile units
# was built with -fstack-protector-strong and the stack guard is in use, the
# runner is a position-independent executable, and, when FORTIFY is "yes",
# libc's checked calls are used.
#
# The printf family is always replaced by its checked form under
# _FORTIFY_SOURCE, so a plain printf import means an unfortified build; other
# plain imports (memcpy, read) are what fortification keeps where the compiler
# proves the size safe.  A file that calls none of them, as the module does
# today, shows nothing either way.
set -eu
source_dir=$1 fortify=$2 runner=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
problem() { echo "$1: $2"; fail=1; }

for file in "$runner" "$@"; do
    name=$(basename "$file")
    readelf -lW "$file" | grep -q GNU_RELRO || problem "$name" "no GNU_RELRO segment"
    readelf -dW "$file" | grep -q -E '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
        problem "$name" "not linked with -z now"

    nm -D --undefined-only "$file" | awk '{print $2}' | sed 's/@.*//' | sort -u > "$tmp/imports"
    grep -qx __stack_chk_fail "$tmp/imports" || problem "$name" "no function uses the stack guard"
    # Our compile units of C and C++ (not assembler, not a runtime's own), when
    # there is debug information: each names its source and its compiler flags.
    readelf --debug-dump=info "$file" 2>/dev/null | awk -v src="$source_dir/" '
        /DW_TAG_compile_unit/ { producer = "" }
        /DW_AT_producer/ { sub(/.*\): /, ""); producer = $0 }
        /DW_AT_name/ && producer ~ /^GNU C/ {
            sub(/.*\): /, "")
            if (index($0, src) == 1 && producer !~ /-fstack-protector-strong/) print
            producer = ""
        }' > "$tmp/unprotected"
    if [ -s "$tmp/unprotected" ]; then
        problem "$name" "compiled without -fstack-protector-strong:"
        cat "$tmp/unprotected"
    fi

    if [ "$fortify" = yes ]; then
        plain=$(grep -x -E '(v?f?|v?s|v?sn|d)printf' "$tmp/imports" || true)
        [ -z "$plain" ] || problem "$name" "unchecked printf family: $(echo $plain)"
        if [ "$file" = "$runner" ] && ! grep -q -E '^__.*_chk$' "$tmp/imports"; then
            problem "$name" "no checked libc call"
        fi
    fi
done

readelf -hW "$runner" | grep -q 'Type: *DYN' || problem "$(basename "$runner")" "not position independent"
readelf -dW "$runner" | grep -q '(FLAGS_1).*PIE' || problem "$(basename "$runner")" "not marked PIE"
exit $fail
