# Sourced by the scripts beside it: their one way to answer --help and, in
# the bash scripts, to read their options. This file is plain sh, since
# wine-prefix.sh runs under sh; the option reader is bash (options.sh) and is
# read only by bash.
#
#   . "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
#
# When the first argument is -h or --help, prints the script's opening comment
# (everything after the #! line up to the first line that is not a comment)
# and exits 0 before the script does anything else.
#
#   read_options NAME "--seconds count seconds" "--build text build" -- "$@"
#
# (bash only) Reads the arguments after "--" against the option entries before
# it; see options.sh.
print_usage() { awk 'NR == 1 && /^#!/ { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$1"; }
answer_help() {
  script=$1
  shift
  case "${1:-}" in
    -h|--help) print_usage "$script"; exit 0 ;;
  esac
}
# Found beside this file, wherever the sourcing script is; in eval, because
# sh would refuse BASH_SOURCE's syntax even where it is never run.
if [ -n "${BASH_VERSION:-}" ]; then
  eval '. "$(dirname "${BASH_SOURCE[0]}")/options.sh"'
fi
