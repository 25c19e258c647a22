#!/usr/bin/env bash
# Fails when a header an application compiles against declares a function at
# namespace scope that the shared library does not export: the application
# compiles a call to it and then fails to link. Such a function is marked
# CORVANE_API, defined inline, or declared in an internal header instead.
# Usage: check_exported_declarations.sh HEADER...
#
# Declarations at namespace scope begin in the first column (members are
# indented), with a return type, the function's name and its parameter list.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 HEADER..." >&2
  exit 2
fi
found=$(grep -nE '^[A-Za-z_][A-Za-z_0-9:<>,* &]*[ *&]+(operator[^ (]+|[A-Za-z_][A-Za-z_0-9]*) *\(' "$@" |
  grep -vE '^[^:]+:[0-9]+:(CORVANE_API|inline|constexpr|template|static|typedef|using|class|struct|enum|namespace|friend|extern) ' ||
  true)
if [ -n "$found" ]; then
  echo "exported headers declare functions the library does not export:" >&2
  printf '%s\n' "$found" | sed 's/^/  /' >&2
  exit 1
fi
