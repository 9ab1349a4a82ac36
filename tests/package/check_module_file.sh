#!/bin/sh
# Checks the built module file: it exports ext_main and nothing else, it
# imports from the host exactly the operations it is meant to, and it carries
# the object-properties resource byte for byte.
set -eu
module=$1 api=$2 audio=$3 resource=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

nm -D --defined-only "$module" | awk '{print $3}' | sort > "$tmp/exports"
printf 'ext_main\n' > "$tmp/expected_exports"
if ! cmp -s "$tmp/exports" "$tmp/expected_exports"; then
    echo "exports differ from ext_main alone:"; cat "$tmp/exports"; fail=1
fi

cat > "$tmp/expected_imports" <<'LIST'
atom_setfloat
atom_setlong
atom_setsym
buffer_getchannelcount
buffer_getframecount
buffer_getsamplerate
buffer_locksamples
buffer_ref_exists
buffer_ref_getobject
buffer_ref_new
buffer_ref_notify
buffer_setdirty
buffer_unlocksamples
class_addmethod
class_new
class_register
common_symbols_gettable
gensym
object_alloc
object_error
object_free
object_method_typed
sysmem_freeptr
sysmem_newptr
sysmem_newptrclear
LIST
nm -D --defined-only "$api" "$audio" | awk 'NF == 3 {print $3}' | sort -u > "$tmp/host"
nm -D --undefined-only "$module" | awk '{print $2}' | sed 's/@.*//' | sort -u > "$tmp/undefined"
comm -12 "$tmp/undefined" "$tmp/host" > "$tmp/imports"
if ! cmp -s "$tmp/imports" "$tmp/expected_imports"; then
    echo "host imports differ (< imported, > expected):"
    diff "$tmp/imports" "$tmp/expected_imports" || true
    fail=1
fi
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
