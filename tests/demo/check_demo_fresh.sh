#!/usr/bin/env bash
# The README's first command as a new user meets it: a copy of the tree with
# no build directories in it, then `bash scripts/demo.sh --headless` there.
# Its exit status is the demo's (connect, dashboard screenshot, self-test and
# notification all worked), so a CMake option that drops a target the demo
# builds, or a demo step that stops working, fails here.
#
# The copy holds the files git tracks as they stand in the working tree
# (uncommitted edits included, ignored files such as build/ and node_modules/
# left out), which is what a fresh clone of the next commit will hold.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ludrix-fresh-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

cd "$root"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$work"
# npm packages come from the registry in a fresh clone; reuse the ones already
# installed here rather than fetching them again (the demo does not use them).
[ -d node_modules ] && ln -s "$root/node_modules" "$work/node_modules"

echo "fresh-demo: running scripts/demo.sh --headless in a fresh copy ($work)"
cd "$work"
if bash scripts/demo.sh --headless; then
  test -s "$work/build/demo-dashboard.png" || { echo "fresh-demo: FAIL: no dashboard screenshot" >&2; exit 1; }
  echo "fresh-demo: ok"
else
  rc=$?
  echo "fresh-demo: FAIL: scripts/demo.sh exited with status $rc in a fresh copy" >&2
  exit "$rc"
fi
