#!/usr/bin/env python3
"""Fails when files of src/ tie each other in a circle.

Two kinds of tie are followed:
- includes: a file of src/ that includes another by its "dir/Name.h";
- definitions: a source file whose object uses a function or an object
  that another source file defines. Two files that define members of one
  class and call each other's members tie each other although neither
  includes the other: only the objects show that. The symbols come from
  the object files of a build (nm); inline functions and templates,
  defined weakly wherever they are used, tie no file to another. A call
  through a virtual function (a view callback) is no tie either: the
  caller names no symbol of the file that overrides it.

Usage: check-file-cycles.py SOURCE_DIR BUILD_DIR
Prints each circle with the symbol behind each step and exits 1 when
there is one.
"""

import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# nm's types of a symbol that a file owns: text, data, read-only data, bss.
OWNED = set("TDBRG")


def source_files(src):
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if name.endswith((".cpp", ".h")):
                yield os.path.relpath(os.path.join(folder, name), src)


def include_ties(src):
    files = set(source_files(src))
    ties = {}
    for name in files:
        with open(os.path.join(src, name), encoding="utf-8", errors="replace") as f:
            for included in INCLUDE.findall(f.read()):
                beside = os.path.normpath(os.path.join(os.path.dirname(name), included))
                for target in (included, beside):
                    if target in files and target != name:
                        ties.setdefault(name, {})[target] = "#include"
                        break
    return ties


def object_files(build, root):
    """The object of each source file of src/, by the source's name in src/.

    CMake puts the object of ROOT/DIR/NAME.cpp of a target defined in
    ROOT/TDIR at BUILD/TDIR/CMakeFiles/TARGET.dir/PATH.cpp.o, PATH being
    NAME.cpp's path from TDIR with ".." as "__".
    """
    src = os.path.join(root, "src")
    objects = {}
    for folder, _, names in os.walk(build):
        for name in sorted(names):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, build)
            if not name.endswith(".cpp.o") or os.sep + "CMakeFiles" + os.sep not in os.sep + relative:
                continue
            target_dir, inside = (os.sep + relative).split(os.sep + "CMakeFiles" + os.sep, 1)
            inside = inside.split(os.sep, 1)[1][: -len(".o")]
            parts = [".." if part == "__" else part for part in inside.split(os.sep)]
            source = os.path.normpath(os.path.join(root, target_dir.lstrip(os.sep), *parts))
            within = os.path.relpath(source, src)
            if not within.startswith("..") and os.path.isfile(source):
                objects.setdefault(within, path)
    return objects


def symbols(path):
    out = subprocess.run(["nm", "-P", path], capture_output=True, text=True, check=True).stdout
    owned, used = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            used.add(name)
        elif kind in OWNED:
            owned.add(name)
    return owned, used


def definition_ties(build, root):
    objects = object_files(build, root)
    owner, uses = {}, {}
    for source, path in objects.items():
        owned, used = symbols(path)
        uses[source] = used
        for name in owned:
            owner.setdefault(name, source)
    ties = {}
    for source, used in uses.items():
        for name in sorted(used):
            target = owner.get(name)
            if target and target != source:
                ties.setdefault(source, {}).setdefault(target, name)
    return ties, len(objects)


def circles(ties):
    """The strongly connected components of more than one file (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in ties.get(node, {}):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(ties):
        if node not in index:
            visit(node)
    return found


def demangle(name):
    out = subprocess.run(["c++filt", name], capture_output=True, text=True)
    return out.stdout.strip() or name


def report(kind, ties, found):
    for component in found:
        members = set(component)
        print(f"circle of {kind} among {len(component)} files:")
        for source in component:
            for target, why in sorted(ties.get(source, {}).items()):
                if target in members:
                    shown = why if why == "#include" else demangle(why)
                    print(f"  {source} -> {target}  ({shown})")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-3])
    root, build = sys.argv[1], sys.argv[2]
    src = os.path.join(root, "src")
    includes = include_ties(src)
    definitions, count = definition_ties(build, root)
    if count == 0:
        sys.exit(f"no object files of {src} below {build}: build first")
    include_circles = circles(includes)
    definition_circles = circles(definitions)
    report("includes", includes, include_circles)
    report("definitions", definitions, definition_circles)
    if include_circles or definition_circles:
        return 1
    print(f"no circles: the includes of src/ and the symbols of {count} object files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
