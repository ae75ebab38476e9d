#!/usr/bin/env bash
# The house format, checked: every C and C++ source the repository tracks
# against .clang-format, through clang-format-14 without changing a file.
# Prints one line, "format: N files as .clang-format has them", or each
# departure clang-format reports and "format: M of N files differ"; exits 1
# when any file differs, 2 on a usage error.
#
#   bash scripts/format-check.sh [--fix]
#
# --fix rewrites the files that differ instead (then check the diff).
. "$(dirname "$0")/usage.sh"; answer_help "$0" "$@"
set -uo pipefail

cd "$(dirname "$0")/.."
fix=0
read_options format-check.sh "--fix switch fix" -- "$@"

formatter=$(command -v clang-format-14 || true)
if [ -z "$formatter" ]; then
  echo "format-check.sh: clang-format-14 is not installed (bash scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# A clean clone has git; a tree without it (an unpacked archive) is searched.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi

if [ $fix -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 40 -P 4 "$formatter" -i
  echo "format: ${#files[@]} files formatted"
  exit 0
fi

# In batches, four at a time (well under a second for the whole tree);
# -Werror makes every departure an error line that names its file.
report=$(printf '%s\0' "${files[@]}" | xargs -0 -n 40 -P 4 "$formatter" --dry-run -Werror 2>&1)
differ=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u | wc -l)
if [ -z "$report" ]; then
  echo "format: ${#files[@]} files as .clang-format has them"
  exit 0
fi
head -n 40 <<<"$report"
echo "format: $differ of ${#files[@]} files differ (bash scripts/format-check.sh --fix rewrites them)"
exit 1
