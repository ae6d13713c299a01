# The shell scripts' command lines, handled as the C++ tools handle theirs
# (tool_args.h), before the script does anything else: --help (or -h) prints
# the script's help on standard output and ends with status 0; an option the
# script does not take is named on standard error with the usage line (the
# help's first line), status 2. Otherwise nothing: the script reads its
# arguments itself. Plain sh, so bash and sh scripts source it alike:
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
tool_args() {
  _ta_name=$1 _ta_opts=$2
  shift 2
  _ta_help=$(cat)
  _ta_wants_help='' _ta_bad='' _ta_value=''
  # The patterns are split into words, never expanded as file names.
  case $- in *f*) _ta_noglob=1 ;; *) _ta_noglob='' ; set -f ;; esac
  for _ta_a in "$@"; do
    if [ -n "$_ta_value" ]; then
      _ta_value=''
      continue
    fi
    case $_ta_a in
      --) break ;;
      -h | --help) _ta_wants_help=1; continue ;;
      - | -[0-9]*) continue ;;
      -*) ;;
      *)
        case " $_ta_opts " in *" + "*) break ;; esac
        continue ;;
    esac
    _ta_known=''
    for _ta_p in $_ta_opts; do
      case $_ta_p in
        +) ;;
        *=)
          case $_ta_a in
            ${_ta_p%=}) _ta_known=1; _ta_value=1 ;;
            $_ta_p*) _ta_known=1 ;;
          esac ;;
        *) case $_ta_a in $_ta_p) _ta_known=1 ;; esac ;;
      esac
    done
    if [ -z "$_ta_known" ] && [ -z "$_ta_bad" ]; then _ta_bad=$_ta_a; fi
  done
  [ -n "$_ta_noglob" ] || set +f
  if [ -n "$_ta_wants_help" ]; then
    printf '%s\n' "$_ta_help"
    exit 0
  fi
  if [ -n "$_ta_bad" ]; then
    printf '%s: unknown option %s (%s --help tells the options)\n' "$_ta_name" "$_ta_bad" "$_ta_name" >&2
    _ta_nl='
'
    printf '%s\n' "${_ta_help%%"$_ta_nl"*}" >&2
    exit 2
  fi
  return 0
}
