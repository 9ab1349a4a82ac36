#!/bin/sh
# Checks the built module file: it exports ext_main and nothing else, it
# imports from the host exactly the operations it is meant to, and it carries
# the object-properties resource byte for byte.
#
#   check_module_file.sh MODULE LIBVELMORAPI LIBVELMORAUDIO RESOURCE VelmorAPI.def VelmorAudio.def
set -eu
module=$1 api=$2 audio=$3 resource=$4 api_def=$5 audio_def=$6
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

nm -D --defined-only "$module" | awk '{print $3}' | sort > "$tmp/exports"
printf 'ext_main\n' > "$tmp/expected_exports"
if ! cmp -s "$tmp/exports" "$tmp/expected_exports"; then
    echo "exports differ from ext_main alone:"; cat "$tmp/exports"; fail=1
fi

# The host operations the module calls are those the Windows build imports,
# listed per library in its .def files: from each library, exactly its list.
nm -D --undefined-only "$module" | awk '{print $2}' | sed 's/@.*//' | sort -u > "$tmp/undefined"
: > "$tmp/expected_imports"
check_imports() {  # LIBRARY DEF_FILE
    awk '{sub(/\r$/, "")} /^EXPORTS/ {e = 1; next} e && NF && $1 !~ /^;/ {print $1}' "$2" |
        sort -u > "$tmp/listed"
    if [ ! -s "$tmp/listed" ]; then echo "no names listed in $2"; fail=1; fi
    nm -D --defined-only "$1" | awk 'NF == 3 {print $3}' | sort -u |
        comm -12 "$tmp/undefined" - > "$tmp/imports"
    if ! cmp -s "$tmp/imports" "$tmp/listed"; then
        echo "imports from $(basename "$1") differ from $2 (< imported, > listed):"
        diff "$tmp/imports" "$tmp/listed" || true
        fail=1
    fi
    cat "$tmp/listed" >> "$tmp/expected_imports"
}
check_imports "$api" "$api_def"
check_imports "$audio" "$audio_def"
sort -u -o "$tmp/expected_imports" "$tmp/expected_imports"
# Every other import is versioned, that is, of the engine or the C/C++ runtime,
# or in a sanitized build is defined by a sanitizer runtime the module needs
# (which also takes the place of the libc functions it intercepts).
: > "$tmp/sanitizer"
ldd "$module" | awk '$1 ~ /^(lib[a-z]*san\.so|libclang_rt\.[a-z]*san)/ && $3 ~ /^\// {print $3}' | while read -r lib; do
    nm -D --defined-only "$lib" | awk 'NF == 3 {print $3}' >> "$tmp/sanitizer"
done
sort -u -o "$tmp/sanitizer" "$tmp/sanitizer"
nm -D --undefined-only "$module" | awk '{print $2}' | grep -v '@' | sort -u |
    comm -23 - "$tmp/expected_imports" | comm -23 - "$tmp/sanitizer" |
    grep -v -E '^(_ITM_|__gmon_start__|__cxa_finalize)' > "$tmp/stray" || true
if [ -s "$tmp/stray" ]; then echo "unexpected unversioned imports:"; cat "$tmp/stray"; fail=1; fi

objcopy -O binary --only-section=QUARNOBJECTPROPERTIES "$module" "$tmp/resource"
if ! cmp "$tmp/resource" "$resource"; then echo "resource section differs"; fail=1; fi
printf '{\r\n  "quarnfactoryexternal" : "yes"\r\n}\r\n' > "$tmp/expected_resource"
if ! cmp "$resource" "$tmp/expected_resource"; then
    echo "resource file is not the three CR LF lines"; fail=1
fi
exit $fail
