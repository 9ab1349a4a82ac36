#!/usr/bin/env bash
# What the module's code can include: the first probe (host/) must compile;
# every other one, a header of the minimal host's own, must fail because the
# header is not found.  Usage: check_module_boundary.sh CMAKE BUILD_DIR
# ALLOWED_PROBE FORBIDDEN_PROBE...
set -uo pipefail
cmake=$1 build=$2 allowed=$3
shift 3
status=0
if ! out=$("$cmake" --build "$build" --target "$allowed" 2>&1); then
    echo "FAIL: $allowed does not compile with the module's include path:"
    echo "$out"
    status=1
fi
for probe in "$@"; do
    if out=$("$cmake" --build "$build" --target "$probe" 2>&1); then
        echo "FAIL: $probe compiles: the module's code can include that header"
        status=1
    elif ! grep -q "No such file or directory" <<<"$out"; then
        echo "FAIL: $probe failed for another reason than a header not found:"
        echo "$out"
        status=1
    else
        echo "ok: $probe: not reachable from the module"
    fi
done
exit $status
