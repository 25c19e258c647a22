#!/usr/bin/env bash
# Fails when libcorvane.so exports a symbol of namespace corvane that is not on
# the allow-list. Usage: check_exported_symbols.sh LIBRARY ALLOW_LIST
#
# Each allow-list line is a shell glob matched against the symbol's qualified
# name with template arguments and parameter lists removed
# ("corvane::sequence<int>::length(unsigned int)" -> "corvane::sequence::length").
# A line also allows every member of what it names: "corvane::DataWriter"
# allows "corvane::DataWriter::write". Blank lines and lines starting with '#'
# are ignored.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 LIBRARY ALLOW_LIST" >&2
  exit 2
fi
library=$1
allow_list=$2

patterns=()
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%%#*}
  line=$(printf '%s' "$line" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
  [ -n "$line" ] && patterns+=("$line")
done <"$allow_list"

symbols=$(nm -D --defined-only -C "$library") || {
  echo "nm failed on $library" >&2
  exit 2
}

# Reduces a demangled symbol to the qualified name of the entity it belongs to.
names=$(printf '%s\n' "$symbols" | cut -d' ' -f3- | awk '
  BEGIN {
    n = split("typeinfo name for |typeinfo for |vtable for |VTT for |construction vtable for |" \
              "guard variable for |non-virtual thunk to |virtual thunk to |covariant return thunk to ", prefix, "|")
  }
  {
    s = $0
    do {
      stripped = 0
      for (i = 1; i <= n; i++) {
        if (index(s, prefix[i]) == 1) { s = substr(s, length(prefix[i]) + 1); stripped = 1 }
      }
    } while (stripped)
    out = ""; depth = 0; len = length(s)
    for (i = 1; i <= len; i++) {
      c = substr(s, i, 1)
      if (depth == 0 && substr(s, i, 8) == "operator") {
        # The operator token itself may hold <, >, ( or ).
        out = out "operator"; i += 8
        if (substr(s, i, 2) == "()") { out = out "()"; i += 2 }
        while (i <= len && substr(s, i, 1) != "(" && substr(s, i, 1) != " ") { out = out substr(s, i, 1); i++ }
        if (substr(s, i, 1) == " ") { while (i <= len && substr(s, i, 1) != "(") { out = out substr(s, i, 1); i++ } }
        break
      }
      if (c == "<") depth++
      else if (c == ">") depth--
      else if (depth == 0) {
        if (c == "(" || c == "[") break
        # A template function begins with its return type: what
        # stands before the last space outside brackets is not the name.
        if (c == " ") out = ""
        else out = out c
      }
    }
    print out
  }')

status=0
while IFS= read -r name; do
  case "$name" in
    corvane::*) ;;
    *) continue ;;
  esac
  allowed=0
  for pattern in "${patterns[@]}"; do
    # shellcheck disable=SC2053  # the pattern is a glob on purpose
    if [[ $name == $pattern || $name == $pattern::* ]]; then
      allowed=1
      break
    fi
  done
  if [ $allowed -eq 0 ]; then
    echo "exported but not on the allow-list: $name" >&2
    status=1
  fi
done <<<"$names"

if [ $status -ne 0 ]; then
  echo "Mark the symbol hidden (drop CORVANE_API) or add it to $allow_list." >&2
  echo "Symbols of $library:" >&2
  printf '%s\n' "$symbols" | grep ' corvane::\| for corvane::\| to corvane::' >&2 || true
fi
exit $status
