#!/bin/sh
# The install tree: its exact layout, relative RPATHs, and a runner that works
# from another directory after the whole tree has moved, with no library path
# from the environment, running the installed examples from the folder that
# its --help names.
set -eu
cmake=$1 build=$2 examples=$3 host_dir=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

"$cmake" --install "$build" --prefix "$tmp/prefix" > /dev/null
(cd "$tmp/prefix" && find . \( -type f -o -type l \) | LC_ALL=C sort) > "$tmp/files"
LC_ALL=C sort > "$tmp/expected_files" <<LIST
./bin/velmor-run
./include/velmor/velmor_api.h
./include/velmor/velmor_audio.h
./$host_dir/libVelmorAPI.so
./$host_dir/libVelmorAudio.so
./$host_dir/libVelmorAudioFile.so
./$host_dir/libVelmorAudioFileSndfile.so
./$host_dir/plenwick.so
./$host_dir/self-hosted.cache
./$host_dir/velmor-run-plot.so
./$(dirname "$host_dir")/pkgconfig/velmor.pc
./share/doc/plenwick/README.md
./share/doc/plenwick/bench/README.md
./share/doc/plenwick/changelog.gz
./share/doc/plenwick/copyright
./share/doc/plenwick/docs/host.md
./share/doc/plenwick/docs/live-heard.png
./share/doc/plenwick/docs/testing.md
./share/doc/plenwick/docs/windows.md
./share/doc/plenwick/tests/fuzz/README.md
./share/doc/plenwick-dev/changelog.gz
./share/doc/plenwick-dev/copyright
./share/bash-completion/completions/velmor-run
./share/man/man1/velmor-run.1
./share/man/man7/velmor-run-script.7
./share/plenwick/examples/analyse.js
./share/plenwick/examples/concat.js
./share/plenwick/examples/fade.js
./share/plenwick/examples/gain.js
./share/plenwick/examples/live-tone.js
./share/plenwick/examples/mixdown.js
./share/plenwick/examples/normalise.js
./share/plenwick/examples/reverse.js
./share/plenwick/examples/tone.js
./share/plenwick/examples/trim.js
LIST
if ! cmp -s "$tmp/files" "$tmp/expected_files"; then
    echo "installed files differ (< installed, > expected):"
    diff "$tmp/files" "$tmp/expected_files" || true
    fail=1
fi

# Nothing may point back at the build tree or the prefix it was installed to.
mv "$tmp/prefix" "$tmp/moved"
runpath() { readelf -d "$tmp/moved/$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
for entry in "bin/velmor-run \$ORIGIN/../$host_dir" "$host_dir/plenwick.so \$ORIGIN" \
             "$host_dir/velmor-run-plot.so \$ORIGIN" \
             "$host_dir/libVelmorAudio.so \$ORIGIN" "$host_dir/libVelmorAudioFile.so \$ORIGIN" \
             "$host_dir/libVelmorAudioFileSndfile.so \$ORIGIN"; do
    file=${entry% *} want=${entry#* }
    got=$(runpath "$file")
    if [ "$got" != "$want" ]; then echo "$file: RUNPATH '$got', expected '$want'"; fail=1; fi
done

# man finds the pages from the runner's place on PATH, and bash-completion
# loads the completion from the share/ folder of XDG_DATA_DIRS, as it would
# from /usr/local/share or /usr/share.
for page in "1 velmor-run" "7 velmor-run-script"; do
    section=${page% *} name=${page#* }
    got=$(env -u MANPATH PATH="$tmp/moved/bin:/usr/bin:/bin" man -w "$section" "$name" 2>&1) || true
    want="$tmp/moved/share/man/man$section/$name.$section"
    if [ "$got" != "$want" ]; then echo "man -w $section $name gave '$got', expected '$want'"; fail=1; fi
done
loaded=$(XDG_DATA_DIRS="$tmp/moved/share" BASH_COMPLETION_USER_DIR="$tmp/none" bash -c \
    '. /usr/share/bash-completion/bash_completion && __load_completion velmor-run && complete -p velmor-run' 2>&1) || true
if [ "$loaded" != "complete -F _velmor_run velmor-run" ]; then
    echo "bash-completion did not load the installed completion: $loaded"; fail=1
fi

mkdir "$tmp/elsewhere"
cd "$tmp/elsewhere"
run() { env -u LD_LIBRARY_PATH "$tmp/moved/bin/velmor-run" "$@"; }
installed="$tmp/moved/share/plenwick/examples"
named=$(run --help | sed -n 's/^Example scripts (see their first lines): //p')
if [ "$named" != "$installed" ]; then
    echo "--help names the examples folder '$named', expected '$installed'"; fail=1
fi
for script in "$installed"/*.js; do
    if ! cmp -s "$script" "$examples/$(basename "$script")"; then
        echo "$script differs from the source tree's"; fail=1
    fi
done
run -n sound=1:480@48000 -w sound=tone.wav "$installed/tone.js" > tone.out
run -b sound=tone.wav "$installed/analyse.js" > analyse.out
cat > expected.out <<'OUT'
tone: 440 Hz at amplitude 0.25 on 1 channel(s), 480 frames
sound: 1 channel(s), 480 frames, 10.0 ms
channel 1: peak 0.2500, rms 0.1782
OUT
if ! cat tone.out analyse.out | cmp -s - expected.out; then
    echo "the installed runner printed:"; cat tone.out analyse.out; fail=1
fi
# The plot library, which the runner loads from beside the module.
if ! run -q -b sound=tone.wav --plot sound=tone.png -e "" > plot.out 2>&1 || [ ! -s tone.png ]; then
    echo "the installed runner did not plot:"; cat plot.out; fail=1
fi
# Every other job once, as a batch would run it.
for job in "normalise.js 0.5" "reverse.js" "fade.js 2" "gain.js -- -6" "mixdown.js 2" \
           "trim.js 0.001 0.002"; do
    # shellcheck disable=SC2086 # the job's words are the script and its arguments
    set -- $job
    script=$1; shift
    if ! run -q -b sound=tone.wav -w sound=job.wav "$installed/$script" "$@" > job.out 2>&1; then
        echo "the installed $script failed:"; cat job.out; fail=1
    fi
done
if ! run -q -b sound=tone.wav -b b=tone.wav -w sound=job.wav "$installed/concat.js" sound b \
        > job.out 2>&1; then
    echo "the installed concat.js failed:"; cat job.out; fail=1
fi

# A batch over a folder, one run a file through xargs, with one file that
# is no audio file and one whose name has a space: every file's status is
# collected.
mkdir in
cp tone.wav "in/a b.wav"; cp tone.wav in/c.wav; echo "not audio" > in/bad.wav
ex=$(PATH="$tmp/moved/bin:$PATH" && dirname "$(command -v velmor-run)")/../share/plenwick/examples
mkdir -p out
find in -name '*.wav' -print0 |
  PATH="$tmp/moved/bin:$PATH" xargs -0 -n 1 -P 4 sh -c '
    out=out/$(basename "$1")
    env -u LD_LIBRARY_PATH velmor-run -q -b sound="$1" -w sound="$out" "$0/normalise.js" > "$out.log" 2>&1
    echo "$? $1"' "$ex" > status.txt
printf '0 in/a b.wav\n0 in/c.wav\n2 in/bad.wav\n' > expected_status.txt
if ! LC_ALL=C sort status.txt | cmp -s - expected_status.txt || [ ! -f "out/a b.wav" ] || [ ! -f out/c.wav ] ||
        [ -e out/bad.wav ]; then
    echo "the batch over a folder gave:"; cat status.txt; ls out; fail=1
fi
exit $fail
