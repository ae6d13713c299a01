#!/usr/bin/env python3
"""Checks the layering of the sources and prints what it found.

usage: tools/check-layers/check_layers.py BUILD_DIR

1. The library link graph: the project's static libraries and what each links
   (from `cmake --graphviz` in BUILD_DIR), with any cycle among them.
2. The include graph between source units: a unit is a library's folder (a
   folder with a library of its own, such as tuner/channel_plan, is a unit of
   its own; the stand-ins inside platform/ are one unit). Units that include
   each other's headers (a cycle) are printed with the files that do it;
   without a cycle, the units are printed by layer, lowest first, each
   including only headers of the layers below it.

Exit status 1 when either graph has a cycle, 0 otherwise.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# Source units, longest prefix first; tests/ and tools/ sit above every one.
UNITS = [
    "tuner/channel_plan", "captions/parser", "captions/render", "captions/decoder",
    "framework/ui/program", "framework/ui/browser", "framework/ui", "platform", "common",
    "client", "pipeline", "tuner", "si", "avout", "codecs", "captions", "service",
]

# The PC's stand-ins inside platform/ (libraries kvo_standins_ui, kvo_standins
# and the display-extension library): one unit, above common/.
STANDINS = "platform (stand-ins)"
STANDIN_PREFIXES = [
    "platform/devices/", "platform/air/", "platform/alsa/", "platform/extenddisplay/",
    "platform/standins", "platform/pmap_writer", "platform/png_writer",
]


def unit_of(path):
    if any(path.startswith(p) for p in STANDIN_PREFIXES):
        return STANDINS
    for u in UNITS:
        if path == u or path.startswith(u + "/"):
            return u
    return None


def link_graph(build_dir):
    with tempfile.TemporaryDirectory() as tmp:
        dot = os.path.join(tmp, "g.dot")
        subprocess.run(["cmake", "--graphviz=" + dot, "."], cwd=build_dir, check=True,
                       stdout=subprocess.DEVNULL)
        text = open(dot, encoding="utf-8").read()
    names = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', text))
    edges = {}
    for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
        na, nb = names[a], names[b]
        if na.startswith("kvo_") and nb.startswith("kvo_") and "test" not in na:
            edges.setdefault(na, set()).add(nb)
            edges.setdefault(nb, set())
    return edges


def include_graph():
    edges = {}
    for top in UNITS:
        for dirpath, _, files in os.walk(os.path.join(ROOT, top)):
            for f in files:
                if not f.endswith((".cpp", ".h", ".c", ".inl")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, f), ROOT)
                src = unit_of(path)
                for inc in re.findall(r'^#include "([^"]+)"', open(os.path.join(ROOT, path),
                                      encoding="utf-8", errors="replace").read(), re.M):
                    dst = unit_of(inc)
                    if dst and dst != src:
                        edges.setdefault(src, {}).setdefault(dst, set()).add(path)
    return edges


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
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    sys.setrecursionlimit(10000)
    bad = False
    links = link_graph(sys.argv[1])
    print("library link graph (%d libraries):" % len(links))
    for lib in sorted(links):
        print("  %s -> %s" % (lib, " ".join(sorted(links[lib])) or "-"))
    link_cycles = cycles(links)
    print("link cycles: %s" % (link_cycles or "none"))
    bad |= bool(link_cycles)

    inc = include_graph()
    unit_edges = {u: set(d) for u, d in inc.items()}
    inc_cycles = cycles(unit_edges)
    print("include cycles between units: %s" % (inc_cycles or "none"))
    for comp in inc_cycles:
        for a in comp:
            for b in sorted(inc.get(a, {})):
                if b in comp:
                    files = sorted(inc[a][b])
                    print("  %s -> %s: %s%s" % (a, b, ", ".join(files[:4]),
                                               " ..." if len(files) > 4 else ""))
    bad |= bool(inc_cycles)
    if not inc_cycles:
        # Without a cycle every unit has a level: one above the highest unit it
        # includes. Every include then goes to a lower level.
        level = {}

        def level_of(u):
            if u not in level:
                level[u] = 1 + max((level_of(d) for d in unit_edges.get(u, ())), default=-1)
            return level[u]

        units = set(unit_edges) | {d for ds in unit_edges.values() for d in ds}
        for u in units:
            level_of(u)
        print("layers, lowest first (each includes only those below it):")
        for n in range(max(level.values()) + 1):
            print("  %d: %s" % (n, ", ".join(sorted(u for u in units if level[u] == n))))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
