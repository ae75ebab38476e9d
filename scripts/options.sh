# The bash scripts' option reader, read through usage.sh.
#
#   read_options NAME "--seconds count seconds" "--build text build" -- "$@"
#
# Reads the arguments after "--" against the option entries before it, each
# "FLAG KIND VARIABLE": KIND is count (a whole number above 0), text (any
# non-empty value) or switch (no value; sets VARIABLE to 1). A value is stored
# in VARIABLE, so its default is whatever the script set before the call.
# Anything else (an unknown flag, a bare word, a missing or malformed value)
# stops the script with exit status 2 and one line naming NAME and the fault.
read_options() {
  local name=$1
  shift
  local known=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    known+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  local refuse="(see --help)"
  while [ $# -gt 0 ]; do
    local argument=$1 entry flag kind variable found=0
    shift
    for entry in "${known[@]}"; do
      read -r flag kind variable <<<"$entry"
      [ "$argument" = "$flag" ] || continue
      found=1
      if [ "$kind" = switch ]; then
        printf -v "$variable" '%s' 1
        break
      fi
      if [ $# -eq 0 ]; then
        echo "$name: $flag needs a value $refuse" >&2
        exit 2
      fi
      case "$kind:$1" in
        count:*[!0-9]* | count: | count:0 | count:00*)
          echo "$name: $flag needs a whole number above 0, not \"$1\" $refuse" >&2
          exit 2 ;;
        text:)
          echo "$name: $flag needs a value $refuse" >&2
          exit 2 ;;
      esac
      printf -v "$variable" '%s' "$1"
      shift
      break
    done
    if [ $found -eq 0 ]; then
      echo "$name: unknown argument \"$argument\" $refuse" >&2
      exit 2
    fi
  done
}
