#!/usr/bin/env bash
# Checks the layout of the C and C++ sources against .clang-format, without
# changing them: check-format.sh [--changed [BASE]]
#   (no option)      every tracked source;
#   --changed [BASE] the sources changed since BASE (default: the merge base
#                    with main), committed or not.
# The files listed in .clang-format-ignore (the generated tables) are skipped.
# Prints each file that differs with the formatter's first complaints; exit
# status 1 when any differs, 2 when clang-format is missing or fails (an
# unreadable .clang-format, a file it cannot read): then nothing was checked.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/toolargs/tool_args.bash
tool_args check-format.sh '--changed 0-1' "$@" <<'EOF'
usage: scripts/check-format.sh [--changed [BASE]]
Checks the layout of the C and C++ sources against .clang-format without
changing them (the files of .clang-format-ignore are skipped). Prints each file
that differs; status 1 when any differs, 2 when clang-format is missing or fails.
  (no option)       every tracked source
  --changed [BASE]  the sources changed since BASE (default: the merge base with
                    main), committed or not
example: scripts/check-format.sh --changed
EOF
# BASE only after --changed.
if [ $# -gt 0 ] && [ "$1" != --changed ]; then
  echo "check-format.sh: unexpected word $1 (BASE goes after --changed; check-format.sh --help tells the usage)" >&2
  echo "usage: scripts/check-format.sh [--changed [BASE]]" >&2
  exit 2
fi
command -v clang-format >/dev/null || { echo "clang-format is not installed" >&2; exit 2; }

if [ "${1:-}" = "--changed" ]; then
  base=${2:-$(git merge-base HEAD main 2>/dev/null || echo HEAD)}
  mapfile -t files < <({ git diff --name-only --diff-filter=d "$base" -- '*.c' '*.cpp' '*.h' '*.inl'
                         git ls-files --others --exclude-standard -- '*.c' '*.cpp' '*.h' '*.inl'; } | sort -u)
  what="changed since $(git rev-parse --short "$base")"
else
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.inl')
  what="in the tree"
fi

mapfile -t ignored < <(grep -v '^\s*\(#\|$\)' .clang-format-ignore 2>/dev/null || true)
declare -A skip
for f in "${ignored[@]}"; do skip[$f]=1; done

todo=()
for f in "${files[@]}"; do
  [ -f "$f" ] && [ -z "${skip[$f]:-}" ] && todo+=("$f")
done
# One formatter run for a batch of files, four batches at a time; each
# complaint starts with the file's name.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
if [ "${#todo[@]}" -gt 0 ]; then
  printf '%s\0' "${todo[@]}" | xargs -0 -n 40 -P 4 clang-format --dry-run --Werror >"$log" 2>&1 ||
    status=$?
fi
mapfile -t drifted < <(sed -n 's/^\([^: ]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$log" | sort -u)
# Any other error is the formatter's own (xargs says 123 when a run ended
# with 1, the formatter's status for both): report it, never "0 differ".
mapfile -t failures < <(grep -E '^([^ :]+:[0-9]+:[0-9]+: )?(fatal )?error: |^Error ' "$log" | { grep -v 'error: code should be clang-formatted' || true; } | sort -u)
if [ "$status" -ne 0 ] && { [ "$status" -ne 123 ] || [ "${#failures[@]}" -gt 0 ] || [ "${#drifted[@]}" -eq 0 ]; }; then
  echo "format: clang-format failed (status $status), nothing checked:" >&2
  if [ "${#failures[@]}" -gt 0 ]; then printf '  %s\n' "${failures[@]}" >&2; else head -5 "$log" >&2; fi
  exit 2
fi
for f in "${drifted[@]}"; do
  grep -A 2 -m 2 "^$f:" "$log" || true
done
echo "format: ${#drifted[@]} of ${#todo[@]} sources $what differ from .clang-format"
for f in "${drifted[@]}"; do echo "  $f"; done
[ "${#drifted[@]}" -eq 0 ]
