# The shell scripts' command lines, handled as the C++ tools handle theirs
# (tool_args.h), before the script does anything else: --help (or -h) prints
# the script's help on standard output and ends with status 0; an option the
# script does not take is named on standard error with the usage line (the
# help's first line), status 2, and so is a word beyond the operands it takes
# or a missing operand (named from the usage line) when it says how many it
# takes. Otherwise nothing: the script reads its arguments itself. Plain sh,
# so bash and sh scripts source it alike:
#
#   . "$(dirname "$0")/../toolargs/tool_args.bash"
#   tool_args NAME 'OPTIONS' "$@" <<'EOF'
#   usage: NAME [--runs N] FILE
#   What it does ...
#     --runs N   ...
#   example: ...
#   EOF
#
# OPTIONS are shell patterns, one word each, of the options the script takes
# ("--keep", "-D*"); one ending in '=' takes a value, the next word or after
# '=' in the same word ("--runs="). The word "+" among them makes the first
# operand end the options (the rest is another program's command line); "--"
# always ends them. "-" and negative numbers are operands.
# A word of digits says how many operands the script takes: "0" none, "1"
# exactly one, "0-1" at most one, "1-" one or more; the words after "--" (and
# with "+" the first operand and all after it) count as operands. Without it
# the operands are left to the script.
tool_args() {
  _ta_name=$1 _ta_opts=$2
  shift 2
  _ta_help=$(cat)
  _ta_wants_help='' _ta_bad='' _ta_value='' _ta_count='' _ta_n=0 _ta_rest='' _ta_extra=''
  # The patterns are split into words, never expanded as file names.
  case $- in *f*) _ta_noglob=1 ;; *) _ta_noglob='' ; set -f ;; esac
  for _ta_p in $_ta_opts; do
    case $_ta_p in [0-9]*) _ta_count=$_ta_p ;; esac
  done
  for _ta_a in "$@"; do
    if [ -n "$_ta_value" ]; then
      _ta_value=''
      continue
    fi
    if [ -z "$_ta_rest" ]; then
      case $_ta_a in
        --) _ta_rest=1; continue ;;
        -h | --help) _ta_wants_help=1; continue ;;
        - | -[0-9]*) ;;
        -*) _ta_known=''
          for _ta_p in $_ta_opts; do
            case $_ta_p in
              + | [0-9]*) ;;
              *=)
                case $_ta_a in
                  ${_ta_p%=}) _ta_known=1; _ta_value=1 ;;
                  $_ta_p*) _ta_known=1 ;;
                esac ;;
              *) case $_ta_a in $_ta_p) _ta_known=1 ;; esac ;;
            esac
          done
          if [ -z "$_ta_known" ] && [ -z "$_ta_bad" ]; then _ta_bad=$_ta_a; fi
          continue ;;
        *) case " $_ta_opts " in *" + "*) _ta_rest=1 ;; esac ;;
      esac
    fi
    # An operand: the first beyond the count is the one named.
    _ta_n=$((_ta_n + 1))
    if [ -z "$_ta_extra" ] && [ "$_ta_n" -gt "${_ta_count#*-}" ] 2>/dev/null; then _ta_extra=$_ta_a; fi
  done
  [ -n "$_ta_noglob" ] || set +f
  if [ -n "$_ta_wants_help" ]; then
    printf '%s\n' "$_ta_help"
    exit 0
  fi
  _ta_nl='
'
  _ta_usage=${_ta_help%%"$_ta_nl"*}
  if [ -n "$_ta_bad" ]; then
    printf '%s: unknown option %s (%s --help tells the options)\n' "$_ta_name" "$_ta_bad" "$_ta_name" >&2
    printf '%s\n' "$_ta_usage" >&2
    exit 2
  fi
  [ -n "$_ta_count" ] || return 0
  _ta_min=${_ta_count%%-*}
  case $_ta_count in
    *-) _ta_max='' ;;
    *-*) _ta_max=${_ta_count#*-} ;;
    *) _ta_max=$_ta_count ;;
  esac
  if [ -n "$_ta_max" ] && [ "$_ta_n" -gt "$_ta_max" ]; then
    case $_ta_max in
      0) _ta_what='it takes no operand' ;;
      1) _ta_what='it takes one operand at most' ;;
      *) _ta_what="it takes $_ta_max operands at most" ;;
    esac
    printf '%s: unexpected word %s (%s; %s --help tells the usage)\n' "$_ta_name" "$_ta_extra" "$_ta_what" \
      "$_ta_name" >&2
    printf '%s\n' "$_ta_usage" >&2
    exit 2
  fi
  if [ "$_ta_n" -lt "$_ta_min" ]; then
    printf '%s: %s is missing (%s --help tells the usage)\n' "$_ta_name" \
      "$(_tool_args_operand "$_ta_usage" "$_ta_n")" "$_ta_name" >&2
    printf '%s\n' "$_ta_usage" >&2
    exit 2
  fi
  return 0
}

# _tool_args_operand USAGE N: the name of required operand N + 1 (counted
# from 0) of a usage line: its words after the program's outside brackets
# that are not options ("usage: x [--root DIR] FOLDER [OPTION...]": FOLDER).
_tool_args_operand() {
  _ta_want=$2 _ta_depth=0 _ta_k=0 _ta_found=''
  case $- in *f*) _ta_noglob=1 ;; *) _ta_noglob='' ; set -f ;; esac
  # shellcheck disable=SC2086
  set -- ${1#usage:}
  shift  # the program's name
  while [ $# -gt 0 ]; do
    case $1 in
      \[* | -*) ;;
      *)
        if [ "$_ta_depth" -eq 0 ]; then
          if [ "$_ta_k" -eq "$_ta_want" ]; then _ta_found=${1%...}; break; fi
          _ta_k=$((_ta_k + 1))
        fi ;;
    esac
    _ta_open=$(printf %s "$1" | tr -cd '[') _ta_close=$(printf %s "$1" | tr -cd ']')
    _ta_depth=$((_ta_depth + ${#_ta_open} - ${#_ta_close}))
    shift
  done
  [ -n "$_ta_noglob" ] || set +f
  printf '%s' "${_ta_found:-an operand}"
}
