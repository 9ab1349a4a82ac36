#!/usr/bin/python3
"""Checks the Windows module file with pefile: it is a 64-bit DLL that exports
ext_main and nothing else; it imports from the host DLLs and the engine DLL
exactly the functions their .def files list, and otherwise only from the
system's own DLLs, DisableThreadLibraryCalls among them; and it carries the
object-properties resource, type and name QUARNOBJECTPROPERTIES, language
1033, byte for byte.

    check_pe.py --module plenwick.dll --resource objectproperties.json \
        --imports VelmorAPI.dll=VelmorAPI.def [--imports DLL=DEF ...]
"""
import argparse
import re
import sys

import pefile

RESOURCE_NAME = "QUARNOBJECTPROPERTIES"
LANGUAGE_EN_US = 1033
# The system's own DLLs that a mingw-w64 DLL with a static C++ runtime may
# import from: the kernel and the C runtime (msvcrt, or the UCRT and its
# api-ms-win-crt-* sets on a UCRT toolchain).
SYSTEM_DLL = re.compile(r"^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$", re.I)


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def __call__(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print(f"ok - {what}")
        else:
            self.failed += 1
            print(f"not ok - {what}" + (f": {detail}" if detail else ""))
        return ok


def def_exports(path):
    """The names after EXPORTS in a .def file, comments and aliases left out."""
    names, in_exports = [], False
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.split(";", 1)[0].strip()
            if not line:
                continue
            if line.upper() == "EXPORTS":
                in_exports = True
            elif in_exports:
                names.append(line.split()[0])
    return names


def text(b):
    return b.decode("ascii", "replace") if isinstance(b, bytes) else str(b)


def check_exports(pe, check):
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    symbols = exports.symbols if exports else []
    listed = [(text(s.name) if s.name else f"#{s.ordinal}") + (" (forwarded)" if s.forwarder else "")
              for s in symbols]
    check(listed == ["ext_main"], "the only export is ext_main, by its plain name", listed)


def check_imports(pe, expected, check):
    imported = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        names = [text(i.name) if i.name else f"#{i.ordinal}" for i in entry.imports]
        imported.setdefault(text(entry.dll).lower(), []).extend(names)

    allowed = {dll.lower() for dll in expected}
    stray = sorted(dll for dll in imported if dll not in allowed and not SYSTEM_DLL.match(dll))
    check(not stray, "imports come only from the host DLLs, the engine DLL and system DLLs",
          f"also from {', '.join(stray)}")

    for dll, def_file in expected.items():
        want = sorted(def_exports(def_file))
        got = sorted(imported.get(dll.lower(), []))
        missing = sorted(set(want) - set(got))
        extra = sorted(set(got) - set(want))
        check(got == want, f"imports from {dll} are exactly the {len(want)} of {def_file.split('/')[-1]}",
              f"not imported: {missing}; not listed: {extra}")

    kernel = imported.get("kernel32.dll", [])
    check("DisableThreadLibraryCalls" in kernel, "DisableThreadLibraryCalls is imported from KERNEL32.dll")


def check_resource(pe, resource_file, check):
    with open(resource_file, "rb") as f:
        want = f.read()
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    types = root.entries if root else []
    described = [text(t.name) if t.name else f"#{t.id}" for t in types]
    if not check(described == [RESOURCE_NAME], f"the only resource type is the named type {RESOURCE_NAME}",
                 f"types: {described}"):
        return
    names = types[0].directory.entries
    described = [text(n.name) if n.name else f"#{n.id}" for n in names]
    if not check(described == [RESOURCE_NAME], f"the only resource of that type is named {RESOURCE_NAME}",
                 f"names: {described}"):
        return
    languages = names[0].directory.entries
    ids = [lang.id for lang in languages]
    if not check(ids == [LANGUAGE_EN_US], "it is in language 1033 (English, United States) alone",
                 f"languages: {ids}"):
        return
    data = languages[0].data.struct
    got = pe.get_data(data.OffsetToData, data.Size)
    check(got == want, f"its {len(want)} bytes are those of {resource_file.split('/')[-1]}",
          f"it holds {got!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module", required=True)
    parser.add_argument("--resource", required=True)
    parser.add_argument("--imports", action="append", default=[], metavar="DLL=DEF")
    args = parser.parse_args()
    expected = dict(item.split("=", 1) for item in args.imports)

    check = Checks()
    pe = pefile.PE(args.module)
    is_dll = pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"] and bool(is_dll),
          "the module is a 64-bit (x86-64) DLL")
    check_exports(pe, check)
    check_imports(pe, expected, check)
    check_resource(pe, args.resource, check)

    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if tls:
        s = tls.struct
        print(f"note: the module has a TLS directory (from the mingw-w64 DLL start-up code), "
              f"template data {s.EndAddressOfRawData - s.StartAddressOfRawData} bytes; "
              f"a loader that gives it a TLS slot refuses DisableThreadLibraryCalls for it")
    else:
        print("note: the module has no TLS directory")
    print(f"{check.passed} passed, {check.failed} failed")
    return 0 if check.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
