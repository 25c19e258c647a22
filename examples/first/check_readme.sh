#!/usr/bin/env bash
# Checks that README.md shows each given source file exactly as it is: the
# README holds, for each, a line "<!-- include PATH -->" and right below it a
# fenced code block with the file's text.
#
#   check_readme.sh ROOT PATH...      (PATH relative to ROOT)
#
# Exits 0 when every block equals its file, 1 (with a diff) otherwise.
set -u

[ $# -ge 2 ] || { echo "usage: check_readme.sh ROOT PATH..." >&2; exit 2; }
root=$1
shift
readme="$root/README.md"
status=0
for path in "$@"; do
  block=$(awk -v marker="<!-- include $path -->" '
    found == 0 && $0 == marker { found = 1; next }
    found == 1 { if ($0 ~ /^```/) { found = 2; next } exit 1 }
    found == 2 { if ($0 == "```") { found = 3; exit } print }
    END { if (found != 3) exit 1 }' "$readme")
  if [ $? -ne 0 ]; then
    echo "check_readme: README.md has no code block below \"<!-- include $path -->\""
    status=1
  elif ! diff -u --label "$path" --label "README.md" "$root/$path" <(printf '%s\n' "$block"); then
    echo "check_readme: the README's copy of $path differs from the file"
    status=1
  fi
done
exit $status
