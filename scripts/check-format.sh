#!/usr/bin/env bash
# Fails when a C or C++ file under src/, tests/, tools/, fuzz/ or bench/ is
# not as clang-format (.clang-format at the root) would write it, and names
# each one. `scripts/check-format.sh --fix` rewrites them in place instead.
#
# The formatter is pinned: clang-format 19.1.7 from the npm registry
# (@wasm-fmt/clang-format, a WebAssembly build run by node), so that Debian 12
# (clang-format 14) and Debian 13 (19) give the same verdict on the same tree.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=node_modules/.bin/clang-format
[ -x "$fmt" ] || { echo "format: $fmt is missing (scripts/setup.sh installs it with npm ci)" >&2; exit 1; }
mapfile -d '' files < <(find src tests tools fuzz bench -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z)
if [ "${1:-}" = --fix ]; then
  "$fmt" -i "${files[@]}"
  exit 0
fi
# One run over every file; each finding starts with the file's name.
mapfile -t unformatted < <("$fmt" --dry-run "${files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: \(warning\|error\): code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'format: not as clang-format writes it: %s\n' "${unformatted[@]}" >&2
  echo "format: ${#unformatted[@]} of ${#files[@]} files; scripts/check-format.sh --fix rewrites them" >&2
  exit 1
fi
echo "format: ${#files[@]} files as $("$fmt" --version | sed 's/ (.*//') writes them"
