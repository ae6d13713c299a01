"""Command lines of kvo-broadcast and kvo-air."""
import argparse
import os
import sys
import time

from . import build, media, model

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
SAMPLES = os.path.join(HERE, "..", "samples")


class ToolArguments(argparse.ArgumentParser):
    """The tools' command line: --help on standard output with an example, status 0;
    an argument refused in one line naming it on standard error, status 2."""

    def __init__(self, prog, description, example):
        super().__init__(prog=prog, description=description, epilog=f"example: {example}",
                         formatter_class=argparse.RawDescriptionHelpFormatter, allow_abbrev=False)

    def parse_args(self, args=None, namespace=None):
        # An option it does not take is named before anything else is said
        # (argparse would first ask for the missing operands); help goes first.
        argv = sys.argv[1:] if args is None else list(args)
        words = argv[:argv.index("--")] if "--" in argv else argv
        if "-h" not in words and "--help" not in words:
            for a in words:
                if len(a) > 1 and a[0] == "-" and not a[1].isdigit() and \
                        a.split("=", 1)[0] not in self._option_string_actions:
                    self.error(f"unknown option {a}")
        return super().parse_args(args, namespace)

    def error(self, message):
        self.exit(2, f"{self.prog}: {message} ({self.prog} --help tells the options)\n")


def _find_chplan(argv0: str) -> str:
    candidates = []
    if os.environ.get("KVO_TOOLS_DIR"):
        candidates.append(os.path.join(os.environ["KVO_TOOLS_DIR"], "kvo-chplan"))
    candidates.append(os.path.join(os.path.dirname(os.path.abspath(argv0)), "kvo-chplan"))
    candidates.append(os.path.join(REPO, "build", "tools", "kvo-chplan"))
    for c in candidates:
        if os.access(c, os.X_OK):
            return c
    raise SystemExit("kvo-chplan not found: build the project first (or set KVO_TOOLS_DIR)")


def _testdata(arg):
    path = arg or os.path.join(REPO, "..", "shared", "testdata")
    return path if os.path.isdir(path) else None


def _write(path, data):
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def broadcast_main(argv=None):
    p = ToolArguments("kvo-broadcast", "Builds an ISDB-T transport stream from a description (a TOML file, see\n"
                      "tools/kvo-broadcast/README.md) and prints what it holds.",
                      "kvo-broadcast tools/kvo-broadcast/samples/japan-27.toml 557143.ts")
    p.add_argument("description", help="the broadcast's description (.toml)")
    p.add_argument("output", help="the transport stream written")
    p.add_argument("--cache", help="folder for the encoded audio and video (default: beside the output)")
    p.add_argument("--testdata", help="the shared test data folder (for audio files named $TESTDATA/...)")
    args = p.parse_args(argv)
    plan = build.channel_plan_reader(_find_chplan(sys.argv[0]))
    try:
        b = model.load(args.description, plan)
        cache = args.cache or os.path.join(os.path.dirname(os.path.abspath(args.output)), ".kvo-broadcast-cache")
        data = build.build(b, cache, _testdata(args.testdata))
    except (model.DescriptionError, media.MediaError, RuntimeError) as e:
        print(f"kvo-broadcast: {e}", file=sys.stderr)
        return 1
    _write(args.output, data)
    print(f"{args.output}: {b.country} channel {b.channel} ({b.frequency_khz} kHz), "
          f"{len(b.services)} services, {len(data) // 188} packets")
    profile = model.profile_text(b)
    if profile:
        stem = args.output[:-3] if args.output.endswith(".ts") else args.output
        with open(stem + ".profile", "w") as f:
            f.write(profile)
        print(f"{stem}.profile")
    return 0


def air_main(argv=None):
    p = ToolArguments("kvo-air", "Lays out the sample air under a platform root: one transport stream per\n"
                      "frequency under ROOT/sim/air, built from the sample descriptions.",
                      "kvo-air build/run-root")
    p.add_argument("root", help="the platform root (made when missing)")
    p.add_argument("--samples", default=SAMPLES, help="folder of broadcast descriptions (*.toml)")
    p.add_argument("--testdata")
    args = p.parse_args(argv)
    plan = build.channel_plan_reader(_find_chplan(sys.argv[0]))
    air = os.path.join(args.root, "sim", "air")
    cache = os.path.join(args.root, "sim", "cache")
    os.makedirs(air, exist_ok=True)
    started = time.monotonic()
    names = sorted(n for n in os.listdir(args.samples) if n.endswith(".toml"))
    if not names:
        print(f"kvo-air: no descriptions in {args.samples}", file=sys.stderr)
        return 1
    for name in names:
        try:
            b = model.load(os.path.join(args.samples, name), plan)
            data = build.build(b, cache, _testdata(args.testdata))
        except (model.DescriptionError, media.MediaError, RuntimeError) as e:
            print(f"kvo-air: {name}: {e}", file=sys.stderr)
            return 1
        out = os.path.join(air, f"{b.frequency_khz}.ts")
        _write(out, data)
        print(out)
        profile = os.path.join(air, f"{b.frequency_khz}.profile")
        if model.profile_text(b):
            with open(profile, "w") as f:
                f.write(model.profile_text(b))
            print(profile)
        elif os.path.exists(profile):
            os.remove(profile)
    print(f"kvo-air: {len(names)} broadcasts in {time.monotonic() - started:.1f} s", file=sys.stderr)
    return 0
