"""Every script and developer program answers --help and refuses an option it
does not take, before it does anything else.

The scripts are found, not listed: scripts/*.sh and *.py, the main job's steps
(scripts/main-job.d/*.sh), every script under tools/ (a *.sh, *.py or
extension-less file that starts with "#!"; package modules and sourced helpers
have none), docs/screenshots/shoot.sh, and every program of the build's tools
folder (built, generated or copied there). Each runs in a scratch folder of
its own (its working folder, TMPDIR and an empty platform root), without a
display; nothing may appear there, nor in the checkout.

The scripts of scripts/ and docs/ also refuse a word beyond the operands they
take, and one that needs an operand says which is missing.

The shared argument helpers are checked too: the options a script passes on
(build.sh's -D for cmake, the test command's CTest options) are not refused.
"""
import concurrent.futures
import glob
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(os.environ.get("KVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../../..")))
BUILD = os.environ.get("KVO_BINARY_DIR", os.path.join(SOURCE, "build"))
# A program that has not answered by then has started its real work.
LIMIT_S = 60


def has_shebang(path):
    with open(path, "rb") as f:
        return f.read(2) == b"#!"


def scripts():
    """name -> path of every script and tool program."""
    found = set(glob.glob(os.path.join(SOURCE, "scripts", "*.sh")))
    found |= set(glob.glob(os.path.join(SOURCE, "scripts", "*.py")))
    found |= set(glob.glob(os.path.join(SOURCE, "scripts", "main-job.d", "*.sh")))
    found.add(os.path.join(SOURCE, "docs", "screenshots", "shoot.sh"))
    for folder, _, files in os.walk(os.path.join(SOURCE, "tools")):
        for name in files:
            path = os.path.join(folder, name)
            if (name.endswith((".sh", ".py")) or "." not in name) and has_shebang(path):
                found.add(path)
    tools = os.path.join(BUILD, "tools")
    for name in os.listdir(tools) if os.path.isdir(tools) else []:
        path = os.path.join(tools, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            found.add(path)
    return {os.path.relpath(p, SOURCE) if p.startswith(SOURCE + "/") else p: p for p in sorted(found)}


def command(path):
    if os.access(path, os.X_OK):
        return [path]
    return ["python3" if path.endswith(".py") else "bash", path]


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder)
                  for d, dirs, names in os.walk(folder) for n in dirs + names)


def run(path, args):
    """Runs PATH ARGS in a scratch folder: (status, out, err, what it left)."""
    scratch = tempfile.mkdtemp(prefix="kvo-cmdline-")
    try:
        work, tmp, root = (os.path.join(scratch, n) for n in ("work", "tmp", "root"))
        for folder in (work, tmp, root):
            os.mkdir(folder)
        env = dict(os.environ, TMPDIR=tmp, KVO_PLATFORM_ROOT=root)
        env.pop("DISPLAY", None)
        p = subprocess.Popen(command(path) + args, cwd=work, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True)
        try:
            out, err = p.communicate(timeout=LIMIT_S)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, err = p.communicate()
            err += f"\n(still running after {LIMIT_S} s: it started its work)"
        return p.returncode, out, err, [f for f in files_under(scratch) if f not in ("work", "tmp", "root")]
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def checkout_changes():
    """The checkout's modified and untracked files (None outside a git checkout)."""
    r = subprocess.run(["git", "-C", SOURCE, "status", "--porcelain", "--untracked-files=all"],
                       capture_output=True, text=True)
    return set(r.stdout.splitlines()) if r.returncode == 0 else None


def help_answered(status, out, err):
    lines = out.splitlines()
    return (status == 0 and err == "" and bool(lines) and lines[0].startswith("usage:") and len(lines) >= 3
            and any(line.startswith("example:") for line in lines))


def refused(status, out, err):
    return (status == 2 and out == "" and "--no-such-option" in err
            and any(line.startswith("usage:") or "--help" in line for line in err.splitlines()))


def refused_with(word):
    """The answer to a command line refused for WORD (a stray word, or the name of
    the missing operand): WORD on standard error with the usage, status 2."""
    def check(status, out, err):
        return (status == 2 and out == "" and word in err
                and any(line.startswith("usage:") or "--help" in line for line in err.splitlines()))
    return check


# ARGS, what the answer must be, and what that is in words.
CASES = [
    (["--help"], help_answered, "usage on standard output (usage line, text, example), status 0"),
    (["--no-such-option"], refused, "the option named on standard error with the usage, status 2"),
]

# The operands the scripts of scripts/ and docs/ take before a word is one too
# many (none when not listed); in-netns.sh takes a whole command line instead.
OPERANDS = {"scripts/build.sh": ["no-such-folder"], "scripts/install-font.sh": ["no-such-root"],
            "docs/screenshots/shoot.sh": ["no-such-build"], "scripts/in-netns.sh": None}
STRAY = "stray-word"
# NAME, ARGS, what the answer must be, and what that is in words: the operand
# a script needs, when it is not given.
MISSING = [
    ("scripts/build.sh", [], refused_with("FOLDER"), "FOLDER named as missing with the usage, status 2"),
    ("scripts/build.sh", ["-DASAN=ON"], refused_with("FOLDER"), "FOLDER named as missing with the usage, status 2"),
    ("scripts/install-font.sh", [], refused_with("PLATFORM_ROOT"),
     "PLATFORM_ROOT named as missing with the usage, status 2"),
    ("scripts/in-netns.sh", ["--root", "somewhere"], refused_with("COMMAND"),
     "COMMAND named as missing with the usage, status 2"),
]


def script_cases(found):
    """(name, path, ARGS, check, what) of every check of the scripts found."""
    jobs = [(name, path, args, check, what) for name, path in found.items() for args, check, what in CASES]
    for name, path in found.items():
        if name.startswith(("scripts/", "docs/")) and OPERANDS.get(name, []) is not None:
            jobs.append((name, path, OPERANDS.get(name, []) + [STRAY], refused_with(STRAY),
                         f"the stray word {STRAY} named on standard error with the usage, status 2"))
    for name, args, check, what in MISSING:
        jobs.append((name, found[name], args, check, what))
    return jobs


class EveryScriptsCommandLine(unittest.TestCase):
    def test_enumeration_finds_every_kind(self):
        found = scripts()
        for name in ("scripts/test.sh", "scripts/build.sh", "scripts/ctest-step.py", "docs/screenshots/shoot.sh",
                     "tools/check-layers/check_layers.py", "tools/kvo-uibench/ui-first-frame.sh",
                     "tools/fuzz-all/fuzz-all", "tools/kvo-broadcast/kvo-broadcast"):
            self.assertIn(name, found)
        for name in ("tools/kvo-broadcast/kvobroadcast/cli.py", "tools/toolargs/tool_args.py",
                     "tools/toolargs/tool_args.bash"):
            self.assertNotIn(name, found)
        built = os.path.join(BUILD, "tools")
        if os.path.isdir(built):
            for name in ("kvo-firstmap", "kvo-gtk-minimal", "ui-first-frame.sh", "ui-idle-wakeups.sh", "kvo-zapbench"):
                self.assertIn(os.path.join(built, name), found.values())

    def test_enumeration_finds_the_main_jobs_steps(self):
        found = scripts()
        for step in glob.glob(os.path.join(SOURCE, "scripts", "main-job.d", "*.sh")):
            self.assertIn(os.path.relpath(step, SOURCE), found)
        self.assertIn("scripts/main-job.d/20-service.sh", found)
        # Sourced or run with arguments by a step: not commands of their own.
        self.assertNotIn("scripts/main-job.d/checks.bash", found)

    def test_help_and_unknown_option(self):
        before = checkout_changes()
        jobs = script_cases(scripts())
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
            results = list(pool.map(lambda j: run(j[1], j[2]), jobs))
        for (name, path, args, check, what), (status, out, err, left) in zip(jobs, results):
            with self.subTest(script=name, args=" ".join(args)):
                self.assertTrue(check(status, out, err),
                                f"{name} {' '.join(args)}: want {what}; got status {status}\n"
                                f"--- stdout:\n{out[:2000]}\n--- stderr:\n{err[:2000]}")
                self.assertEqual(left, [], f"{name} {' '.join(args)} made files (in its platform root: root/...)")
        if before is not None:
            self.assertEqual(checkout_changes() - before, set(), "the checkout changed")


class SharedHelpers(unittest.TestCase):
    """The options a script takes or passes on are not refused."""

    # OPTIONS of tool_args | ARGS | status (0: the script goes on, 2: refused)
    SHELL_CASES = [
        ("-D* -U*", "build -DASAN=ON -DCMAKE_BUILD_TYPE=Debug -UFOO", 0),
        ("-D* -U*", "build -G Ninja", 2),
        ("--root= --cpu= --runs=", "build --root /tmp/x --cpu 2 --runs=3", 0),
        ("--root=", "--root --weird-folder-name", 0),
        ("--root= +", "--root r -- cmd --its-own-option", 0),
        ("--root= +", "cmd --its-own-option", 0),
        ("--root=", "cmd --its-own-option", 2),
        ("", "FILE - -5", 0),
        ("", "-- --after-the-end", 0),
        ("--changed", "--changed main", 0),
        ("--changed", "--change", 2),
        # A word of digits: how many operands the script takes.
        ("0", "", 0),
        ("0", "help", 2),
        ("0", "-- --after-the-end", 2),
        ("0", "-", 2),
        ("1", "", 2),
        ("1", "FILE", 0),
        ("1", "FILE stray", 2),
        ("0-1", "", 0),
        ("0-1", "A B", 2),
        ("1-", "A B C", 0),
        ("-D* -U* 1", "-DASAN=ON build -UFOO", 0),
        ("-D* -U* 1", "-DASAN=ON", 2),
        ("--root= 1", "--root r", 2),  # r is --root's value
        ("--root= + 1-", "--root r", 2),
        ("--root= + 1-", "--root r cmd --its-own-option x", 0),
        ("--root= + 1-", "-- cmd", 0),
        ("--nope 0", "--bad stray", 2),
    ]

    def test_shell_helper(self):
        helper = os.path.join(SOURCE, "tools", "toolargs", "tool_args.bash")
        for shell in ("bash", "sh"):
            for options, args, want in self.SHELL_CASES:
                with self.subTest(shell=shell, options=options, args=args):
                    script = (f". {shlex.quote(helper)}\n"
                              f"tool_args t {shlex.quote(options)} \"$@\" <<'EOF'\nusage: t\nEOF\n"
                              "echo went on")
                    r = subprocess.run([shell, "-c", script, "t"] + args.split(), capture_output=True, text=True)
                    self.assertEqual(r.returncode, want, r.stderr)
                    self.assertEqual(r.stdout, "went on\n" if want == 0 else "")

    def test_shell_helper_names_what_is_wrong(self):
        helper = os.path.join(SOURCE, "tools", "toolargs", "tool_args.bash")
        usage = "usage: t [--root DIR] FOLDER [OPTION...] [--] NAME"
        # OPTIONS | ARGS | the line on standard error
        cases = [
            ("--root= 2", "--root r", "t: FOLDER is missing"),
            ("--root= 2", "f", "t: NAME is missing"),
            ("--root= 2", "a b c", "t: unexpected word c (it takes 2 operands at most"),
            ("0", "-- a", "t: unexpected word a (it takes no operand"),
            ("0", "--bad stray", "t: unknown option --bad"),  # the option first
        ]
        for options, args, line in cases:
            with self.subTest(options=options, args=args):
                script = (f". {shlex.quote(helper)}\n"
                          f"tool_args t {shlex.quote(options)} \"$@\" <<'EOF'\n{usage}\nEOF\n")
                r = subprocess.run(["sh", "-c", script, "t"] + args.split(), capture_output=True, text=True)
                self.assertEqual(r.returncode, 2)
                self.assertTrue(r.stderr.startswith(line), r.stderr)
                self.assertEqual(r.stderr.splitlines()[1], usage)

    def test_ctest_step_keeps_the_test_commands_options(self):
        sys.path.insert(0, os.path.join(SOURCE, "scripts"))
        import importlib.util
        spec = importlib.util.spec_from_file_location("ctest_step", os.path.join(SOURCE, "scripts/ctest-step.py"))
        ctest_step = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(ctest_step)
        opts, ctest = ctest_step.parse_command_line(
            ["--step", "test plain", "--build", "b", "--results", "r", "-j", "16", "--timeout", "900",
             "-LE", "fuzz", "-L", "tsan", "-R", "^x$", "--", "--schedule-random"])
        self.assertEqual((opts.step, opts.build, opts.results), ("test plain", "b", "r"))
        self.assertEqual(ctest, ["-j", "16", "--timeout", "900", "-LE", "fuzz", "-L", "tsan", "-R", "^x$",
                                 "--schedule-random"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
