#!/usr/bin/env python3
"""Checks that each library of src/ includes only the headers of the libraries
it links: its own, those it links privately or publicly, and what those pass
on publicly, as the build's link map (LINK_MAP, written by CMake at configure
time) records them. Boost's headers count as a library too. Lists every
include across an unlinked boundary and fails when there is one.

    scripts/check-includes.py LINK_MAP [--graph]

--graph prints which folder of src/ includes which, instead of checking.
A file belongs to the library whose OWNS or SOURCES name it, else to the
library named after its folder (src/http/... to vandrel_http)."""
import json
import os
import re
import sys

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
SRC = os.path.join(ROOT, "src")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
# System headers that belong to a library the build links.
EXTERNAL = {"boost/": "Boost::headers"}


def load(path):
    targets = json.load(open(path))
    real = {name: t.get("alias", name) for name, t in targets.items()}
    return {name: t for name, t in targets.items() if "alias" not in t}, real


def linked(name, targets, real):
    """What `name` may include: itself, what it links, and their public links."""
    seen, stack = set(), [name]
    first = True
    while stack:
        current = real.get(stack.pop(), None)
        if current is None or current in seen:
            continue
        seen.add(current)
        t = targets[current]
        stack += t["links"] + t["public"] if first else t["public"]
        first = False
    return seen


def internal(targets):
    """The headers only their own folder may include, relative to src/."""
    out = set()
    for t in targets.values():
        for rel in t.get("internal", []):
            out.add(os.path.relpath(os.path.realpath(os.path.join(t["dir"], rel)), SRC))
    return out


def folder(rel):
    return rel.split(os.sep)[0] if os.sep in rel else ""


def owners(targets):
    """Each file of src/ (relative to src/) and the library it belongs to."""
    owner = {}
    for name, t in targets.items():
        if not t["dir"]:
            continue
        for rel in t["sources"] + t["owns"]:
            path = os.path.realpath(os.path.join(t["dir"], rel))
            if path.startswith(SRC + os.sep):
                owner.setdefault(os.path.relpath(path, SRC), name)
    for dirpath, _, files in os.walk(SRC):
        for f in files:
            if f.endswith((".cpp", ".hpp")):
                rel = os.path.relpath(os.path.join(dirpath, f), SRC)
                owner.setdefault(rel, "vandrel_" + folder(rel) if folder(rel) else "vandrel")
    return owner


def includes(rel):
    text = open(os.path.join(SRC, rel), encoding="utf-8").read()
    for m in INCLUDE.finditer(text):
        yield m.group(1), m.group(2)


def main():
    if len(sys.argv) < 2 or not os.path.isfile(sys.argv[1]):
        sys.exit("check-includes: no link map (configure the build first): " + " ".join(sys.argv[1:2]))
    targets, real = load(sys.argv[1])
    owner = owners(targets)
    private = internal(targets)
    graph = {}
    findings = []
    for rel in sorted(owner):
        lib = owner[rel]
        if lib not in targets:
            findings.append(f"src/{rel}: belongs to {lib}, which the build does not make")
            continue
        allowed = linked(lib, targets, real)
        for kind, header in includes(rel):
            if kind == '"' and header in owner:
                need = owner[header]
                graph.setdefault(folder(rel) or rel, set()).add(folder(header))
                if header in private and folder(header) != folder(rel):
                    findings.append(f"src/{rel}: includes {header}, which is internal to src/{folder(header)}/")
            elif kind == "<" and any(header.startswith(p) for p in EXTERNAL):
                need = next(v for p, v in EXTERNAL.items() if header.startswith(p))
            else:
                continue
            if need not in allowed:
                findings.append(f"src/{rel}: includes {header} of {need}, which {lib} does not link")
    if "--graph" in sys.argv:
        for name in sorted(graph):
            others = sorted(graph[name] - {name})
            print(f"{name}: {' '.join(others) if others else '-'}")
        return 0
    print(f"include boundaries: {len(owner)} files")
    for f in findings:
        print(f, file=sys.stderr)
    if findings:
        print("check-includes: link the library in the includer's CMakeLists.txt, or move what both need "
              "to a library both link", file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
