#!/bin/sh
# A second configure of a fresh tree changes no compile or link line, so that
# it rebuilds nothing: every flags.make, build.make and link.txt is the same
# after it.
set -eu
cmake=$1 source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

snapshot() {
    (cd "$tmp/tree" && find . \( -name flags.make -o -name build.make -o -name link.txt \) \
        -exec md5sum {} + | sort -k 2) > "$1"
}
"$cmake" -S "$source" -B "$tmp/tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$tmp/log" 2>&1 ||
    { cat "$tmp/log"; exit 1; }
snapshot "$tmp/first"
"$cmake" "$tmp/tree" > "$tmp/log" 2>&1 || { cat "$tmp/log"; exit 1; }
snapshot "$tmp/second"
if ! cmp -s "$tmp/first" "$tmp/second"; then
    echo "the second configure changed these build files:"
    diff "$tmp/first" "$tmp/second" | sed -n 's/^> [0-9a-f]*  //p'
    exit 1
fi
[ -s "$tmp/first" ] || { echo "the configure wrote no build files"; exit 1; }
