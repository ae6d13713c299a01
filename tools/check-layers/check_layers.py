#!/usr/bin/env python3
"""Checks the sources against the layers README.md draws and prints what it found.

usage: tools/check-layers/check_layers.py BUILD_DIR

The layers are the table under "### Layers" in README.md: one row per unit
(its layer number, its folders or file prefixes in backquotes, what it holds).
A source file belongs to the unit with the longest matching prefix; a unit's
code includes headers of its own unit and of units of a lower layer only.

1. Every C/C++ source of the checkout belongs to a unit, and each of its
   includes of a project header goes to its own unit or a lower layer. A
   project header is included with quotes: `#include <...>` of a file of the
   checkout is a fault of its own (it would also hide from the first check).
2. Every library of the build (the project's static, shared and module
   libraries, from `cmake --graphviz` and CMake's file API in BUILD_DIR, whatever
   their name) lies in a unit's folder; the link graph between them has no
   cycle, and a library links only libraries of its own unit or a lower layer.
   A library that the Layout table of README.md names in a unit's row (in
   backquotes) counts, for the libraries that link it, at that unit's layer:
   `kvoextenddisplay`, the board's display-extension library, is named in
   `platform/`'s row, and on a PC the stand-in built under that name takes its
   place; what the stand-in itself links is checked from its own folder.

Prints the layers, the libraries with their units and links, and each fault
(with the files that cause it). Exit status 1 on any fault, 0 otherwise.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "toolargs"))
from tool_args import script_arguments  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl")
LIBRARY_SHAPES = {"octagon", "doubleoctagon", "tripleoctagon", "hexagon"}


def table_rows(readme, heading):
    """The cells of each row of the tables under a heading of README.md."""
    in_section = False
    with open(readme, encoding="utf-8") as f:
        lines = f.readlines()
    for line in lines:
        if line.startswith("#"):
            in_section = line.strip().lower() == heading
            continue
        if in_section and line.startswith("|"):
            yield [c.strip() for c in line.strip().strip("|").split("|")]


def read_named_libraries(readme, layers):
    """{library name: (unit, layer)} of the names the Layout table gives a unit's row."""
    named = {}
    for cells in table_rows(readme, "## layout"):
        folders = re.findall(r"`([^`]+/)`", cells[0]) if cells else []
        unit = layers.unit_of(folders[0]) if folders else None
        if unit is None:
            continue
        for name in re.findall(r"`([A-Za-z_][A-Za-z0-9_]*)`", " ".join(cells)):
            named.setdefault(name, unit)
    return named


def read_layers(readme):
    """[(layer, [prefix, ...], name)] from the README's Layers table."""
    rows, in_section = [], False
    with open(readme, encoding="utf-8") as f:
        lines = f.readlines()
    for line in lines:
        if line.startswith("#"):
            in_section = line.strip().lower() == "### layers"
            continue
        if not in_section or not line.startswith("|"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 2 or not cells[0].isdigit():
            continue
        prefixes = re.findall(r"`([^`]+)`", cells[1])
        if prefixes:
            rows.append((int(cells[0]), prefixes, prefixes[0] if len(prefixes) == 1 else cells[2] if len(cells) > 2 and cells[2] else ", ".join(prefixes)))
    return rows


class Layers:
    def __init__(self, rows):
        self.rows = rows
        self.prefixes = sorted(((p, name, layer) for layer, ps, name in rows for p in ps),
                               key=lambda t: -len(t[0]))

    def unit_of(self, path):
        """(unit name, layer) of a path relative to the checkout, or None."""
        for p, name, layer in self.prefixes:
            if path.startswith(p) or (p.endswith("/") and path == p[:-1]):
                return name, layer
        return None


def source_files(root=ROOT):
    files = None
    if os.path.isdir(os.path.join(root, ".git")) or os.path.isfile(os.path.join(root, ".git")):
        try:
            out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others",
                                  "--exclude-standard"],
                                 cwd=root, check=True, capture_output=True).stdout.decode()
            files = [f for f in out.split("\0") if f]
        except (OSError, subprocess.CalledProcessError):
            files = None
    if files is None:
        files = []
        for dirpath, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            files += [os.path.relpath(os.path.join(dirpath, n), root) for n in names]
    return sorted(f for f in files if f.endswith(SOURCE_SUFFIXES) and os.path.isfile(
        os.path.join(root, f)))


def resolve(include, path, root=ROOT, quoted=True):
    """The checkout path of an include of the file at path, or None (system or generated).

    A quoted include is looked for beside the file too; an angle-bracket one
    only from the checkout's top, the one include folder of the build."""
    cands = [include] + ([os.path.join(os.path.dirname(path), include)] if quoted else [])
    for cand in cands:
        cand = os.path.normpath(cand)
        if not cand.startswith("..") and os.path.isfile(os.path.join(root, cand)):
            return cand
    return None


INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)


def check_includes(layers, root=ROOT):
    """(faults, files without a unit, unit include edges, angle-bracket includes of
    project headers)."""
    faults, homeless, edges, angled = {}, [], {}, []
    for path in source_files(root):
        src = layers.unit_of(path)
        if src is None:
            homeless.append(path)
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for quoted, angle in INCLUDE.findall(text):
            target = resolve(quoted or angle, path, root, quoted=bool(quoted))
            if target and angle:
                angled.append("%s includes <%s>" % (path, angle))
            dst = layers.unit_of(target) if target else None
            if dst is None or dst[0] == src[0]:
                continue
            edges.setdefault(src[0], set()).add(dst[0])
            if dst[1] >= src[1]:
                faults.setdefault((src, dst), []).append("%s includes %s" % (path, target))
    return faults, homeless, edges, angled


def link_faults(units, links, named):
    """[(library, its unit, linked library, that one's unit)] of the links against
    the layers: units is {library: (unit, layer)} (where its sources lie), named
    the Layout table's names (a linked library counts at the lower of the two)."""
    out = []
    for lib in sorted(links):
        if lib not in units:
            continue
        src = units[lib]
        for dep in sorted(links[lib]):
            if dep not in units:
                continue
            dst = units[dep]
            if dep in named and named[dep][1] < dst[1]:
                dst = named[dep]
            if dst[0] != src[0] and dst[1] >= src[1]:
                out.append((lib, src, dep, dst))
    return out


def build_libraries(build_dir):
    """({library: [its source files]}, {library: set of libraries it links})."""
    query = os.path.join(build_dir, ".cmake", "api", "v1", "query", "codemodel-v2")
    os.makedirs(os.path.dirname(query), exist_ok=True)
    open(query, "a").close()
    with tempfile.TemporaryDirectory() as tmp:
        dot = os.path.join(tmp, "g.dot")
        subprocess.run(["cmake", "--graphviz=" + dot, "."], cwd=build_dir, check=True,
                       stdout=subprocess.DEVNULL)
        text = open(dot, encoding="utf-8").read()
    reply = os.path.join(build_dir, ".cmake", "api", "v1", "reply")
    index = sorted(f for f in os.listdir(reply) if f.startswith("index-"))[-1]
    index = json.load(open(os.path.join(reply, index), encoding="utf-8"))
    model = index["reply"]["codemodel-v2"]["jsonFile"]
    model = json.load(open(os.path.join(reply, model), encoding="utf-8"))
    config = model["configurations"][0]
    folder = {}  # a library's sources in the checkout, else its CMake folder
    for t in config["targets"]:
        d = config["directories"][t["directoryIndex"]]["source"]
        if os.path.isabs(d):
            d = os.path.relpath(d, ROOT)
        target = json.load(open(os.path.join(reply, t["jsonFile"]), encoding="utf-8"))
        sources = []
        for src in target.get("sources", []):
            path = src["path"]
            if os.path.isabs(path):
                path = os.path.relpath(path, ROOT)
            if not path.startswith("..") and path.endswith(SOURCE_SUFFIXES):
                sources.append(path)
        folder[t["name"]] = sources or [("" if d == "." else d) + "/"]
    nodes = {}
    for node, label, shape in re.findall(r'"(node\d+)" \[ label = "([^"]+)", shape = (\w+)', text):
        if shape in LIBRARY_SHAPES and label in folder:
            nodes[node] = label
    links = {lib: set() for lib in nodes.values()}
    for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
        if a in nodes and b in nodes:
            links[nodes[a]].add(nodes[b])
    return {lib: folder[lib] for lib in links}, links


def cycles(edges):
    """Strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for v in list(edges):
        if v not in index:
            visit(v)
    return out


def main():
    ap = script_arguments("check_layers.py", __doc__, "tools/check-layers/check_layers.py build")
    ap.add_argument("build", metavar="BUILD_DIR", help="a configured build folder")
    args = ap.parse_args()
    sys.setrecursionlimit(10000)
    rows = read_layers(os.path.join(ROOT, "README.md"))
    if not rows:
        print("README.md has no Layers table")
        return 1
    layers = Layers(rows)
    bad = False

    print("layers, lowest first (each unit includes only its own headers and lower layers'):")
    for n in sorted({r[0] for r in rows}):
        print("  %d: %s" % (n, "; ".join(name for layer, _, name in rows if layer == n)))

    folders, links = build_libraries(args.build)
    print("libraries (%d), each with its unit's layer and what it links:" % len(links))
    top, top_libs, units_of = max(r[0] for r in rows), [], {}
    for lib in sorted(links):
        units = {layers.unit_of(path) for path in folders[lib]}
        if None in units or len(units) != 1:
            where = sorted(path for path in folders[lib] if layers.unit_of(path) is None)
            print("  %s: %s" % (lib, "no layer in README.md for " + ", ".join(where[:4]) if where
                                else "sources in several units: " + "; ".join(
                                    sorted(u[0] for u in units))))
            bad = True
            continue
        unit = units.pop()
        units_of[lib] = unit
        if unit[1] == top:
            top_libs.append(lib)  # the tests' and tools' own: counted only
            continue
        print("  %s [%d %s] -> %s" % (lib, unit[1], unit[0], " ".join(sorted(links[lib])) or "-"))
    if top_libs:
        print("  and %d of the top layer (%s)" % (len(top_libs), ", ".join(sorted(top_libs))))
    link_cycles = cycles(links)
    print("link cycles: %s" % (link_cycles or "none"))
    bad |= bool(link_cycles)
    named = read_named_libraries(os.path.join(ROOT, "README.md"), layers)
    against = link_faults(units_of, links, named)
    print("links against the layers: %s" % ("none" if not against else len(against)))
    for lib, src, dep, dst in against:
        print("  %s [%d %s] links %s [%d %s]" % (lib, src[1], src[0], dep, dst[1], dst[0]))
    bad |= bool(against)

    faults, homeless, edges, angled = check_includes(layers)
    for path in homeless:
        print("no layer in README.md for %s" % path)
    bad |= bool(homeless)
    print("includes between units: %d edges" % sum(len(d) for d in edges.values()))
    print("includes against the layers: %s" % ("none" if not faults else len(faults)))
    for (src, dst), files in sorted(faults.items()):
        print("  %s [%d] -> %s [%d]: %s%s" % (src[0], src[1], dst[0], dst[1], "; ".join(files[:4]),
                                             " ..." if len(files) > 4 else ""))
    bad |= bool(faults)
    print("project headers included with angle brackets: %s" % (len(angled) or "none"))
    for line in angled:
        print("  " + line)
    bad |= bool(angled)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
