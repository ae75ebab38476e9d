# Sourced by the scripts beside it: their one way to answer --help.
#
#   . "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
#
# When the first argument is -h or --help, prints the script's opening comment
# (everything after the #! line up to the first line that is not a comment)
# and exits 0 before the script does anything else.
print_usage() { awk 'NR == 1 && /^#!/ { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$1"; }
answer_help() {
  script=$1
  shift
  case "${1:-}" in
    -h|--help) print_usage "$script"; exit 0 ;;
  esac
}
