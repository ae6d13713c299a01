#!/usr/bin/env python3
"""Lists the back-quoted names of a design document that the sources do not
define, section by section.

usage: tools/check-names/check_names.py [--all] [--under DIR] [--section RE]...
                                        [--symbols BUILD_DIR] DOC...

A section starts at a level-1 heading ("# ..."). A name is a back-quoted
identifier with at least one lower-case letter (all-capital names are
constants). Each name is looked up in the sources' tags (universal ctags, C
and C++; tests not counted): a function definition, a type (struct, class,
typedef, union, enum), a global or a record field counts as defined, and so
does a declared function that a build's libraries define (--symbols: a
definition that a macro writes has no tag of its own). Calls of the C
libraries the programs link (GTK, GLib, GDK, Pango, SQLite, FreeType, ALSA)
are printed as "library" and not counted. A name found only as a declaration
or a macro is printed with that kind; a name the sources do not have at all
is printed as "missing".

--under DIR   count only definitions in files below DIR (repeatable; default:
              the whole tree without build folders)
--section RE  look only at sections whose heading matches RE (repeatable)
--symbols DIR also take the functions defined in the static libraries below
              DIR (a build folder; needs nm)
--all         print defined names as well

Exit status 1 when a name of the chosen sections has no definition.
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "toolargs"))
from tool_args import script_arguments  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
NAME = re.compile(r"`([A-Za-z_][A-Za-z0-9_]*)`")
SKIP_DIRS = ("build", ".git", "third_party")
TYPE_KINDS = {"struct", "class", "typedef", "union", "enum"}
DATA_KINDS = {"variable", "member", "externvar"}
LIBRARY_PREFIXES = ("gtk_", "gdk_", "g_", "pango_", "sqlite3_", "FT_", "snd_")


def sections(paths, patterns):
    current = None
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.startswith("# "):
                    current = line[2:].strip()
                    if patterns and not any(re.search(p, current) for p in patterns):
                        current = None
                    if current is not None:
                        yield current, None
                    continue
                if current is None:
                    continue
                for n in NAME.findall(line):
                    if re.search("[a-z]", n):
                        yield current, n


def tags(under):
    dirs = under or ["."]
    cmd = ["ctags", "-R", "-x", "--languages=C,C++", "--kinds-C++=+p", "--kinds-C=+p",
           "--_xformat=%N\t%K\t%F"]
    for d in SKIP_DIRS:
        cmd.append("--exclude=" + d)
    cmd += dirs
    out = subprocess.run(cmd, cwd=ROOT, capture_output=True, text=True, check=True).stdout
    kinds = {}
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) < 3:
            continue
        name, kind, path = parts[0], parts[1], parts[2]
        if path.startswith("tests/") or "/tests/" in path:
            continue
        kinds.setdefault(name, set()).add(kind)
    return kinds


def built_symbols(build_dir):
    names = set()
    for top, dirs, files in os.walk(build_dir):
        for f in files:
            if not f.endswith(".a"):
                continue
            out = subprocess.run(["nm", "--defined-only", "-C", os.path.join(top, f)],
                                 capture_output=True, text=True).stdout
            for line in out.splitlines():
                parts = line.split(None, 2)
                if len(parts) == 3 and parts[1] in "TtW":
                    names.add(parts[2].split("(")[0])
    return names


def main():
    ap = script_arguments("check_names.py", __doc__,
                          "tools/check-names/check_names.py --under service --symbols build design.md")
    ap.add_argument("doc", nargs="+")
    ap.add_argument("--under", action="append", default=[])
    ap.add_argument("--section", action="append", default=[])
    ap.add_argument("--symbols")
    ap.add_argument("--all", action="store_true")
    args = ap.parse_args()

    kinds = tags(args.under)
    built = built_symbols(args.symbols) if args.symbols else set()
    order, names = [], {}
    for sec, n in sections(args.doc, args.section):
        if sec not in names:
            order.append(sec)
            names[sec] = []
        if n is not None and n not in names[sec]:
            names[sec].append(n)

    missing_total = 0
    library_total = 0
    total = 0
    for sec in order:
        lines = []
        for n in names[sec]:
            total += 1
            k = kinds.get(n, set())
            if ("function" in k or k & TYPE_KINDS or k & DATA_KINDS
                    or ("prototype" in k and n in built)):
                if args.all:
                    lines.append(f"  defined    {n}")
                continue
            if n.startswith(LIBRARY_PREFIXES):
                library_total += 1
                lines.append(f"  library    {n}")
                continue
            missing_total += 1
            what = "missing" if not k else "only " + ",".join(sorted(k))
            lines.append(f"  {what:<10} {n}")
        if lines:
            print(sec)
            print("\n".join(lines))
    print(f"{total} names, {library_total} library calls, "
          f"{missing_total} without a definition")
    return 1 if missing_total else 0


if __name__ == "__main__":
    sys.exit(main())
