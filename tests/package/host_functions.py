#!/usr/bin/env python3
"""Writes a program that takes the address of every function that the given
headers of the host declare, so that linking it against the host's DLLs
proves each one is there, and running it that each one resolves:

    host_functions.py OUT.cpp HEADER...

A declaration is a line starting with VELMOR_API (a C function of host/) or
VHOST_API (a function in namespace vhost); extern variables and exported
classes are left out. An overloaded name fails to compile, which is the
signal to give this script overloads."""
import os
import re
import sys


def declared(text):
    text = re.sub(r"//[^\n]*|/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"^\s*#[^\n]*", "", text, flags=re.M)
    for m in re.finditer(r"\b(VELMOR_API|VHOST_API)\b([^;{()]*?)\b(\w+)\s*\(", text):
        if re.match(r"\s*extern\b", m.group(2)):
            continue
        yield ("::" if m.group(1) == "VELMOR_API" else "vhost::") + m.group(3)


def main():
    out, headers = sys.argv[1], sys.argv[2:]
    names = []
    for h in headers:
        with open(h) as f:
            names += [n for n in declared(f.read()) if n not in names]
    shown = ", ".join(os.path.basename(h) for h in headers)
    entries = "\n".join(
        f'    {{"{n.lstrip(":")}", reinterpret_cast<void (*)()>(&{n})}},' for n in names)
    includes = "\n".join(f'#include "{os.path.basename(h)}"' for h in headers)
    text = f"""// Written by tests/package/host_functions.py from {shown}.
#include <cstdio>

{includes}

namespace {{

struct Function {{
    const char *name;
    void (*address)();
}};

const Function kFunctions[] = {{
{entries}
}};

}}  // namespace

int main() {{
    int failed = 0;
    for (const Function &f : kFunctions)
        if (!f.address) {{
            std::printf("not ok - %s has no address\\n", f.name);
            ++failed;
        }}
    std::printf("ok - the %zu functions that {shown} declare are linked\\n",
                sizeof kFunctions / sizeof kFunctions[0]);
    std::printf("%d passed, %d failed\\n", failed ? 0 : 1, failed);
    return failed ? 1 : 0;
}}
"""
    old = open(out).read() if os.path.exists(out) else None
    if text != old:
        with open(out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
