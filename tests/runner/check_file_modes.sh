#!/bin/sh
# The modes of the files velmor-run writes (--write, --plot): a file that
# exists keeps its mode, a private one staying private; a new file gets 0666
# less the umask.  Nothing else is left in the directory.
#   check_file_modes.sh VELMOR_RUN
set -eu
runner=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
umask 022
for f in private.wav private.png; do echo earlier > "$f"; chmod 600 "$f"; done
echo earlier > shared.png
chmod 640 shared.png
"$runner" -q -n s=1:100 -w s=private.wav --plot s=private.png --plot s=shared.png \
    -w s=new.wav --plot s=new.png -e ""
fail=0
for entry in private.wav:600 private.png:600 shared.png:640 new.wav:644 new.png:644; do
    file=${entry%:*} want=${entry#*:}
    got=$(stat -c %a "$file")
    if [ "$got" != "$want" ]; then echo "$file: mode $got, expected $want"; fail=1; fi
    if grep -qx earlier "$file"; then echo "$file: not written"; fail=1; fi
done
names=$(ls -A | tr '\n' ' ')
want="new.png new.wav private.png private.wav shared.png "
if [ "$names" != "$want" ]; then echo "files left: $names(expected $want)"; fail=1; fi
exit $fail
