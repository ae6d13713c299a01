#!/usr/bin/env python3
"""Runs one CTest step of the test command and records what it gave.

    ctest-step.py --step NAME --build DIR --results FILE [CTEST_OPTION...] [-- CTEST_ARG...]

Every failure counts at once, except for cases labelled `timing` (they check
real-time waits, which a loaded machine can miss): such a case is run once
more, by name, and counts by its second run. Skipped cases are listed with
the reason they gave. One JSON line per step is appended to the results file
(passed, failed, skipped, re-run, and the names), for the final table.
A build whose test programs run whole (one CTest test each, all cases in one
process) counts their cases from GoogleTest's XML reports in
<build>/gtest-results; a program that left no report (it crashed or ran out
of time) counts as one failure under its own name.
Exit status: 0 when nothing failed.
"""
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tools", "toolargs"))
from tool_args import ToolArguments  # noqa: E402

# The CTest options the step passes on (the test command's selections, job
# count and time-out); anything else for CTest goes after "--".
CTEST_OPTIONS = {"-j": 1, "--parallel": 1, "--timeout": 1, "-L": 1, "--label-regex": 1, "-LE": 1,
                 "--label-exclude": 1, "-R": 1, "--tests-regex": 1, "-E": 1, "--exclude-regex": 1,
                 "--repeat": 1, "-V": 0, "--verbose": 0}


def run_ctest(build, args, junit):
    cmd = ["ctest", "--test-dir", build, "--output-on-failure", "--test-output-size-passed", "200000",
           "--test-output-size-failed", "1000000", "--output-junit", junit] + args
    print("+ " + " ".join(cmd), flush=True)
    subprocess.run(cmd, check=False)
    if not os.path.exists(junit):
        return None
    return ET.parse(junit).getroot()


def cases(root):
    """name -> (status, output) where status is passed, failed or skipped."""
    out = {}
    if root is None:
        return out
    for tc in root.iter("testcase"):
        name = tc.get("name")
        text = "".join((e.text or "") for e in tc.iter("system-out"))
        if tc.find("skipped") is not None or tc.get("status") in ("notrun", "disabled"):
            status = "skipped"
        elif tc.find("failure") is not None or tc.get("status") == "fail":
            status = "failed"
        else:
            status = "passed"
        out[name] = (status, text)
    return out


def program_cases(build, results):
    """Replaces each test program run whole by its cases, from its XML report."""
    out = {}
    for name, (status, text) in results.items():
        report = os.path.join(build, "gtest-results", name + ".xml")
        if not os.path.exists(report):
            out[name] = (status, text)
            continue
        found = {}
        for tc in ET.parse(report).getroot().iter("testcase"):
            case = f"{tc.get('classname')}.{tc.get('name')}"
            failure = tc.find("failure")
            if failure is not None:
                found[case] = ("failed", failure.get("message") or "")
            elif tc.get("result") == "skipped" or tc.find("skipped") is not None:
                skipped = tc.find("skipped")
                why = skipped.get("message") if skipped is not None else ""
                found[case] = ("skipped", f"x: Skipped\n{why or '(no reason given)'}")
            elif tc.get("status") == "run":
                found[case] = ("passed", "")
        out.update(found)
        if status == "failed" and not any(st == "failed" for st, _ in found.values()):
            out[name] = (status, text)  # the program failed outside its cases
    return out


def clear_reports(build):
    folder = os.path.join(build, "gtest-results")
    if os.path.isdir(folder):
        for f in os.listdir(folder):
            os.remove(os.path.join(folder, f))


def labelled(build, label, args):
    """Names of the selected cases that carry `label`."""
    sel = [a for a in args if not a.startswith("-j")]
    res = subprocess.run(["ctest", "--test-dir", build, "-N", "-L", label] + sel,
                         capture_output=True, text=True, check=False)
    return set(re.findall(r"Test\s+#\d+: (.+)$", res.stdout, re.M))


def skip_reason(output):
    # GoogleTest prints "file:line: Skipped" and the reason on the lines after it;
    # other test programs print a line starting with "skip".
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.rstrip().endswith(": Skipped"):
            rest = [l.strip() for l in lines[i + 1:i + 4] if l.strip() and not l.startswith("[")]
            return " ".join(rest) or "(no reason given)"
    for line in lines:
        if re.match(r"(?i)\s*skip", line):
            return line.strip()
    return "(no reason given)"


def parse_command_line(argv):
    """The step's own options, and the CTest arguments in their order."""
    ap = ToolArguments("ctest-step.py", __doc__.strip(),
                       "scripts/ctest-step.py --step 'test plain' --build build --results /tmp/results "
                       "-j 8 -LE fuzz")
    ap.add_argument("--step", required=True, help="the step's name in the results")
    ap.add_argument("--build", required=True, help="the build folder whose tests run")
    ap.add_argument("--results", required=True, help="the file the step's JSON line is added to")
    ap.add_argument("--rerun-label", default="timing", help="the label of cases run once more (timing)")
    ap.add_argument("ctest", nargs="*", metavar="CTEST_OPTION",
                    help="passed on to ctest: " + ", ".join(CTEST_OPTIONS) + " (each with its value), "
                    "and after -- anything")
    own, ctest_args = [], []
    stray = None  # the first word that is neither an option nor its value
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--":
            ctest_args += argv[i + 1:]
            break
        name = a.split("=", 1)[0]
        if name in CTEST_OPTIONS:
            n = 0 if "=" in a else CTEST_OPTIONS[name]
            ctest_args += argv[i:i + 1 + n]
            i += 1 + n
            continue
        if (not a.startswith("-") or a == "-") and stray is None:
            stray = a
        own.append(a)
        if name in ap._option_string_actions and "=" not in a and i + 1 < len(argv):
            own.append(argv[i + 1])
            i += 1
        i += 1
    words = argv[:argv.index("--")] if "--" in argv else argv
    if "-h" in words or "--help" in words:
        ap.parse_args(["--help"])
    ap.refuse_unknown(own)
    if stray is not None:
        # Named before the options it lacks.
        ap.error(f"unexpected word {stray} (ctest's own arguments go after --)")
    opts = ap.parse_args(own)
    if opts.ctest:
        ap.error(f"unknown argument {opts.ctest[0]} (ctest's other arguments go after --)")
    return opts, ctest_args


def main():
    opts, ctest_args = parse_command_line(sys.argv[1:])

    build = os.path.abspath(opts.build)
    junit = os.path.join(build, "ctest-step.xml")
    if os.path.exists(junit):
        os.remove(junit)
    clear_reports(build)  # a program that dies leaves none: no older one stands for it
    results = cases(run_ctest(opts.build, ctest_args, junit))
    failed = sorted(n for n, (s, _) in results.items() if s == "failed")
    rerunnable = labelled(opts.build, opts.rerun_label, ctest_args) if failed else set()
    reruns = []
    for name in failed:
        if name not in rerunnable:
            continue
        again = os.path.join(build, "ctest-rerun.xml")
        for old in (again, os.path.join(build, "gtest-results", name + ".xml")):
            if os.path.exists(old):
                os.remove(old)
        second = cases(run_ctest(opts.build, ["-R", "^" + re.escape(name) + "$"], again))
        status = second.get(name, ("failed", ""))[0]
        print(f"re-run ({opts.rerun_label}): {name}: {status}", flush=True)
        reruns.append((name, status))
        results[name] = (status, results[name][1])
    results = program_cases(build, results)

    counts = {"passed": 0, "failed": 0, "skipped": 0}
    for status, _ in results.values():
        counts[status] += 1
    skipped = sorted((n, skip_reason(o)) for n, (s, o) in results.items() if s == "skipped")
    # Python unittest programs run as one case; their own skips count one by one.
    for name, (status, output) in results.items():
        for m in re.finditer(r"^(test\w+) \(([\w.]+)\)[^\n]*?\.\.\. skipped '(.*)'$", output, re.M):
            skipped.append((f"{name}: {m.group(2)}.{m.group(1)}", m.group(3)))
            counts["skipped"] += 1
    for name, why in skipped:
        print(f"skipped: {name}: {why}")
    still = sorted(n for n, (s, _) in results.items() if s == "failed")
    for name in still:
        print(f"FAILED: {name}")
    if not results:
        print(f"{opts.step}: CTest gave no results", file=sys.stderr)
        counts["failed"] += 1
    record = dict(step=opts.step, reruns=[n for n, _ in reruns], failed_names=still,
                  skipped_names=[n for n, _ in skipped], **counts)
    with open(opts.results, "a") as f:
        f.write(json.dumps(record) + "\n")
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
