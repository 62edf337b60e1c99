#!/usr/bin/env python3
"""Checks the modules of src/ against the edges the build lists for them.

Usage: module_edges.py MODULE_TABLE SRC_DIR [README]

MODULE_TABLE is the table the build writes (build/module_edges.txt), one
line per module: name|folder or file|modules it may use|its static library
(empty for a header-only module). The check fails when
- a file under SRC_DIR belongs to no module,
- an #include line names a header of a module that is not its own and not
  one of the modules its own may use, or a project header that does not exist,
- a library refers to a symbol that only a module outside its reach (the
  modules it may use, and theirs in turn) defines,
- the modules form a cycle,
- README's module graph (the block after "The modules, bottom up") lists
  other edges than the table, when README is given.
Each fault is one line "file:line: what" (or "library: what"). The
symbols are read with $NM (default nm).
"""

import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc")


def read_table(path):
    modules = {}
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.rstrip("\n")
        if not line:
            continue
        fields = line.split("|")
        if len(fields) != 4:
            sys.exit(f"{path}:{number}: expected name|folder|uses|library")
        name, place, uses, library = fields
        modules[name] = {"place": place, "uses": set(uses.split()), "library": library}
    for name, m in modules.items():
        for used in m["uses"]:
            if used not in modules:
                sys.exit(f"{path}: module {name} uses unknown module {used}")
    return modules


def owner_of(modules, rel):
    """The module a file (path relative to src/) belongs to, or None."""
    best, best_length = None, -1
    for name, m in modules.items():
        place = m["place"]
        if rel == place:
            return name
        if rel.startswith(place + "/") and len(place) > best_length:
            best, best_length = name, len(place)
    return best


def reach(modules, name):
    seen, stack = set(), [name]
    while stack:
        for used in modules[stack.pop()]["uses"]:
            if used not in seen:
                seen.add(used)
                stack.append(used)
    return seen


def check_cycles(modules, faults):
    for name in modules:
        if name in reach(modules, name):
            faults.append(f"module {name} reaches itself through its edges")


def check_includes(modules, src, faults):
    for folder, _, files in os.walk(src):
        for file in sorted(files):
            if not file.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, file)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            own = owner_of(modules, rel)
            if own is None:
                faults.append(f"{rel}: belongs to no module of the build")
                continue
            for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quoted, header = m.group(1) == '"', m.group(2)
                if os.path.exists(os.path.join(src, header)):
                    target_rel = header
                elif quoted and os.path.exists(os.path.join(folder, header)):
                    target_rel = os.path.relpath(os.path.join(folder, header), src)
                elif quoted:
                    faults.append(f"{rel}:{number}: includes {header}, which is not in {src}")
                    continue
                else:
                    continue  # a system header
                target = owner_of(modules, target_rel.replace(os.sep, "/"))
                if target is None:
                    faults.append(f"{rel}:{number}: includes {header}, which belongs to no module")
                elif target != own and target not in modules[own]["uses"]:
                    faults.append(f"{rel}:{number}: includes {header}: module {own} may not use "
                                  f"module {target} (its edges: "
                                  f"{' '.join(sorted(modules[own]['uses'])) or 'none'})")


def symbols(library):
    """The symbols a static library defines and those it leaves undefined."""
    out = subprocess.run([os.environ.get("NM") or "nm", "-g", "-P", library], check=True, capture_output=True,
                         text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2 or line.endswith(":"):
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind not in ("w", "v"):
            defined.add(name)
    return defined, undefined - defined


def check_symbols(modules, faults):
    tables = {name: symbols(m["library"]) for name, m in modules.items() if m["library"]}
    definers = {}
    for name, (defined, _) in tables.items():
        for symbol in defined:
            definers.setdefault(symbol, set()).add(name)
    for name, (_, undefined) in sorted(tables.items()):
        allowed = reach(modules, name)
        for symbol in sorted(undefined):
            owners = definers.get(symbol)
            if owners and not owners & allowed:
                faults.append(f"{os.path.basename(modules[name]['library'])}: module {name} "
                              f"refers to {symbol}, defined by module "
                              f"{' '.join(sorted(owners))} outside its edges")


def check_readme(modules, readme, faults):
    """README's graph: one line "name  uses..." a module, "-" for none."""
    text = open(readme, encoding="utf-8").read()
    start = text.find("The modules, bottom up")
    fence = text.find("```\n", start)
    end = text.find("```", fence + 4)
    if start < 0 or fence < 0 or end < 0:
        faults.append(f"{readme}: no module graph after \"The modules, bottom up\"")
        return
    listed = {}
    for line in text[fence + 4:end].splitlines():
        words = line.split()
        if words:
            listed[words[0]] = words[1:]
    for name, m in modules.items():
        if name not in listed:
            faults.append(f"{readme}: the module graph lacks {name}")
        elif name == "driver":
            continue  # "every module above"
        elif set(w for w in listed[name] if w != "-") != m["uses"]:
            faults.append(f"{readme}: the module graph gives {name} the edges "
                          f"{' '.join(listed[name])}, the build {' '.join(sorted(m['uses'])) or '-'}")
    for name in listed:
        if name not in modules:
            faults.append(f"{readme}: the module graph lists {name}, which the build does not")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    modules = read_table(sys.argv[1])
    faults = []
    check_cycles(modules, faults)
    check_includes(modules, sys.argv[2], faults)
    check_symbols(modules, faults)
    if len(sys.argv) == 4:
        check_readme(modules, sys.argv[3], faults)
    for fault in faults:
        print(fault)
    if faults:
        print(f"module_edges: {len(faults)} faults")
        return 1
    print(f"module_edges: {len(modules)} modules, every include and symbol within their edges")
    return 0


if __name__ == "__main__":
    sys.exit(main())
