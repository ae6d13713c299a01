"""The Python scripts' command lines, handled as the C++ tools handle theirs
(tool_args.h): --help (or -h) prints what the script does, its options and an
example on standard output, status 0; an option it does not take is named on
standard error with the usage line, status 2, before anything else is said
(argparse would first ask for the missing operands).

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "../toolargs"))
    from tool_args import ToolArguments
"""
import argparse
import sys


class ToolArguments(argparse.ArgumentParser):
    def __init__(self, prog, description, example, **kwargs):
        super().__init__(prog=prog, description=description, epilog=f"example: {example}",
                         formatter_class=argparse.RawDescriptionHelpFormatter, allow_abbrev=False,
                         **kwargs)

    def refuse_unknown(self, argv):
        """Refuses the first option of ARGV (up to "--") that this parser does not take."""
        words = argv[:argv.index("--")] if "--" in argv else argv
        if "-h" in words or "--help" in words:
            return
        skip = 0
        for a in words:
            if skip:
                skip -= 1
                continue
            if len(a) < 2 or a[0] != "-" or a[1].isdigit():
                continue
            action = self._option_string_actions.get(a.split("=", 1)[0])
            if action is None:
                self.error(f"unknown option {a}")
            if "=" not in a:  # its values are passed over, whatever they look like
                skip = 1 if action.nargs is None else action.nargs if isinstance(action.nargs, int) else 0

    def parse_args(self, args=None, namespace=None):
        self.refuse_unknown(sys.argv[1:] if args is None else list(args))
        return super().parse_args(args, namespace)

    def error(self, message):
        sys.stderr.write(f"{self.prog}: {message} ({self.prog} --help tells the options)\n")
        sys.stderr.write(self.format_usage())
        sys.exit(2)


def script_arguments(prog, doc, example):
    """A ToolArguments that tells the script's doc string (less its own usage
    lines: argparse prints the usage)."""
    text = "\n".join(line for line in doc.strip().splitlines() if not line.lstrip().startswith("usage:"))
    return ToolArguments(prog, text.replace("\n\n\n", "\n\n"), example)
