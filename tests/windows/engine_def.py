#!/usr/bin/python3
"""The engine functions that the Windows module imports (module/windows/engine.def).

    engine_def.py write OBJECT.obj... > module/windows/engine.def
        (the objects: build-windows/module/CMakeFiles/plenwick.dir and
         build-windows/script/CMakeFiles/plenwick_script.dir, **/*.obj)
        writes the list from the module's Windows objects: every engine
        function they import (the __imp_ references of C++ names; the host's
        operations are C names and come from the host .def files).
    engine_def.py check --def engine.def --linux-module plenwick.so
        compares the list with the engine functions that the Linux build of
        the module imports (its undefined symbols of the engine's version
        mozjs_*), both demangled.  The two builds mangle alike except where a
        type differs in size: int64_t and size_t are long on Linux and long
        long on 64-bit Windows, so Windows' "long long" is read as "long".
"""
import argparse
import re
import subprocess
import sys

HEADER = """\
; The engine functions that the module calls, under the names that mingw-w64
; gives them (the same as on Linux but for size_t, which is unsigned long long
; on 64-bit Windows).  The engine DLL's name is the build setting
; PLENWICK_ENGINE_DLL.  tests/windows/engine_def.py writes this list from the
; module's objects and compares it with the Linux build's engine imports.
EXPORTS
"""


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def demangle(names):
    out = run("c++filt", *names).splitlines() if names else []
    return dict(zip(names, out))


def def_exports(path):
    names, in_exports = [], False
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.split(";", 1)[0].strip()
            if line.upper() == "EXPORTS":
                in_exports = True
            elif line and in_exports:
                names.append(line.split()[0])
    return names


def as_linux(windows_text):
    return re.sub(r"\blong long\b", "long", windows_text)


def write(args):
    names = set()
    for line in run(args.nm, "--undefined-only", *args.objects).splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[1].startswith("__imp__Z"):
            names.add(fields[1][len("__imp_"):])
    sys.stdout.write(HEADER + "".join(n + "\n" for n in sorted(names)))
    return 0


def check(args):
    windows = def_exports(args.def_file)
    linux = sorted({
        fields[1].split("@", 1)[0]
        for fields in (line.split() for line in run("nm", "-D", "--undefined-only",
                                                    args.linux_module).splitlines())
        if len(fields) == 2 and re.search(r"@+mozjs", fields[1])
    })
    w = {as_linux(t) for t in demangle(windows).values()}
    l = set(demangle(linux).values())
    ok = bool(l) and w == l
    if ok:
        print(f"ok - engine.def lists the {len(w)} engine functions that the Linux build imports")
    else:
        print("not ok - engine.def and the Linux build's engine imports differ")
        for t in sorted(l - w):
            print(f"  imported on Linux, not in engine.def: {t}")
        for t in sorted(w - l):
            print(f"  in engine.def, not imported on Linux: {t}")
        print("  (after a change of the module: tests/windows/engine_def.py write)")
    print(f"{int(ok)} passed, {int(not ok)} failed")
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="mode", required=True)
    w = sub.add_parser("write")
    w.add_argument("--nm", default="x86_64-w64-mingw32-nm")
    w.add_argument("objects", nargs="+")
    c = sub.add_parser("check")
    c.add_argument("--def", dest="def_file", required=True)
    c.add_argument("--linux-module", required=True)
    args = parser.parse_args()
    return write(args) if args.mode == "write" else check(args)


if __name__ == "__main__":
    sys.exit(main())
