#!/bin/sh
# The Debian packages, as a user gets them: cpack makes plenwick and
# plenwick-dev with the names Debian gives them, lintian finds no error in
# either, dpkg installs them on this machine, the runner works from PATH with
# the installed module and examples, a module builds against velmor.pc, and
# dpkg -r takes away every file the install brought.  Installing needs root:
# without it the test is skipped (status 77), and so it is when plenwick is
# installed here already, which the test would otherwise replace and remove.
set -eu
cpack=$1 build=$2 version=$3
skip() { echo "skipped: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
# One run at a time on a machine, whichever tree it comes from: another
# would install and remove the same packages meanwhile.
exec 9> /run/lock/plenwick-debian-package-test
flock -w 600 9 || { echo "another run of this test held its lock for ten minutes"; exit 1; }
status=$(dpkg-query -W -f '${db:Status-Abbrev}' plenwick plenwick-dev 2>/dev/null || true)
case $status in *i*) skip "plenwick is installed on this machine already" ;; esac
for tool in dpkg-shlibdeps lintian file man pkg-config; do
    command -v "$tool" > /dev/null || skip "no $tool here (tools/install-deps package)"
done

tmp=$(mktemp -d)
installed=
cleanup() {
    [ -n "$installed" ] && dpkg -r plenwick-dev plenwick > /dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail=0

arch=$(dpkg --print-architecture)
deb=$tmp/pkg/plenwick_${version}_${arch}.deb
dev=$tmp/pkg/plenwick-dev_${version}_${arch}.deb
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" > "$tmp/cpack.log" 2>&1 ||
        [ ! -f "$deb" ] || [ ! -f "$dev" ]; then
    echo "cpack did not make $(basename "$deb") and $(basename "$dev"):"
    cat "$tmp/cpack.log"; ls "$tmp/pkg"; exit 1
fi
# Its dependencies are what dpkg-shlibdeps found the binaries to need, and
# the JACK library, which the runner loads for a live run.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libmozjs-102-0 libsndfile1 libcairo2 libstdc++6 libjack-jackd2-0; do
    case ", $depends" in *", $lib "*) ;; *) echo "Depends lacks $lib: $depends"; fail=1 ;; esac
done
if ! lintian --fail-on error "$deb" "$dev" > "$tmp/lintian.log" 2>&1; then
    echo "lintian found errors:"; cat "$tmp/lintian.log"; fail=1
fi

# Installed from here on: every file of /usr and /etc is listed before, and
# again after the removal.
listing() { find /usr /etc -xdev | LC_ALL=C sort; }
# dpkg with its arguments, again every two seconds for up to two minutes
# while another dpkg or apt holds the lock; its output in $tmp/dpkg.log.
dpkg_waiting() {
    tries=0
    until dpkg "$@" > "$tmp/dpkg.log" 2>&1; do
        grep -q 'lock' "$tmp/dpkg.log" && [ $tries -lt 60 ] || return 1
        sleep 2
        tries=$((tries + 1))
    done
}
listing > "$tmp/before"
installed=1
if ! dpkg_waiting -i "$deb" "$dev"; then
    echo "dpkg -i failed:"; cat "$tmp/dpkg.log"; exit 1
fi

cd "$tmp"
if [ "$(command -v velmor-run)" != /usr/bin/velmor-run ]; then
    echo "velmor-run on PATH is '$(command -v velmor-run)', not /usr/bin/velmor-run"; fail=1
fi
got=$(velmor-run --version 2>&1) || true
[ "$got" = "velmor-run $version" ] || { echo "velmor-run --version printed '$got'"; fail=1; }

# The manual page is checked when the package carries one: man finds it
# where the package put it.
page=$(dpkg-deb -c "$deb" | sed -n 's|.* \./\(usr/share/man/man1/velmor-run\.1\.gz\)$|/\1|p')
if [ -n "$page" ]; then
    got=$(man -w velmor-run 2>&1) || true
    [ "$got" = "$page" ] || { echo "man -w velmor-run gave '$got', expected $page"; fail=1; }
else
    echo "the package carries no manual page: man -w not checked"
fi

examples=/usr/share/plenwick/examples
named=$(velmor-run --help | sed -n 's/^Example scripts (see their first lines): //p')
[ "$named" = "$examples" ] || { echo "--help names the examples folder '$named'"; fail=1; }
velmor-run -n sound=1:480@48000 -w sound=tone.wav "$examples/tone.js" > run.out 2>&1 &&
    velmor-run -b sound=tone.wav "$examples/analyse.js" >> run.out 2>&1 || true
cat > expected.out <<'OUT'
tone: 440 Hz at amplitude 0.25 on 1 channel(s), 480 frames
sound: 1 channel(s), 480 frames, 10.0 ms
channel 1: peak 0.2500, rms 0.1782
OUT
cmp -s run.out expected.out || { echo "the installed examples printed:"; cat run.out; fail=1; }

# plenwick-dev: a module compiles against the installed headers and links
# the installed host libraries, with no symbol left undefined.
cat > probe.c <<'SRC'
#include <velmor_api.h>
#include <velmor_audio.h>
int probe(vel_symbol *name) { return buffer_ref_exists(buffer_ref_new(0, name)) + (common_symbols_gettable() != 0); }
SRC
# shellcheck disable=SC2046 # the flags are words
if ! cc -shared -fPIC -Wall -Wextra -Werror -o probe.so probe.c $(pkg-config --cflags --libs velmor) \
        -Wl,--no-undefined > probe.log 2>&1; then
    echo "a module did not build against velmor.pc ($(pkg-config --cflags --libs velmor 2>&1)):"
    cat probe.log; fail=1
fi

if ! dpkg_waiting -r plenwick-dev plenwick; then
    echo "dpkg -r failed:"; cat "$tmp/dpkg.log"; fail=1
fi
installed=
status=$(dpkg-query -W -f '${db:Status-Abbrev}\n' plenwick plenwick-dev 2>/dev/null || true)
case $status in *[ihc]*) echo "dpkg still lists the packages: $status"; fail=1 ;; esac
listing > "$tmp/after"
if ! cmp -s "$tmp/before" "$tmp/after"; then
    echo "the install and removal changed these files (< before, > after):"
    diff "$tmp/before" "$tmp/after" || true
    fail=1
fi
exit $fail
