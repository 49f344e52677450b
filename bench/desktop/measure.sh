#!/usr/bin/env bash
# Start-up time, memory after idling and idle CPU of ludrix-tray, next to a
# bare WebKitGTK window (bare_webkit.c) and headless Chromium showing the same
# page. Takes ~12 minutes with the default 600 s idle run.
#
#   bench/desktop/measure.sh [--build DIR] [--runs N] [--idle SECONDS] [--results FILE] [--shots DIR]
#
# Runs itself inside scripts/desktop-env.sh when not already there. Without
# --build it takes the newest of build/default, build/h-e2e, build/h-platform
# that has ludrix-tray (the stand-in from any of them). Builds nothing but the
# small bare_webkit helper, into a temp dir.
set -euo pipefail

here=$(dirname "$(readlink -f "$0")")
root=$(dirname "$(dirname "$here")")

if [ -z "${LUDRIX_E2E_DESKTOP_DIR:-}" ]; then
  exec "$root/scripts/desktop-env.sh" -- "$here/measure.sh" "$@"
fi

build="" runs=5 idle=600 results="" shots=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --results) results=$2; shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    *) echo "measure.sh: unknown option $1" >&2; exit 64 ;;
  esac
done

newest() {  # newest existing file among the candidates' RELPATH
  local rel=$1 best="" f
  for d in default h-e2e h-platform; do
    f="$root/build/$d/$rel"
    [ -x "$f" ] || continue
    if [ -z "$best" ] || [ "$f" -nt "$best" ]; then best=$f; fi
  done
  echo "$best"
}

if [ -n "$build" ]; then
  tray="$build/src/app/ludrix-tray"
  standin="$build/tools/standin/ludrix-standin"
else
  tray=$(newest src/app/ludrix-tray)
  standin=$(newest tools/standin/ludrix-standin)
fi
[ -x "$tray" ] || { echo "measure.sh: no ludrix-tray built" >&2; exit 69; }
[ -x "$standin" ] || { echo "measure.sh: no ludrix-standin built" >&2; exit 69; }
echo "measure.sh: tray $tray, stand-in $standin" >&2

bin=$(mktemp -d "$LUDRIX_E2E_DESKTOP_DIR/bench-bin.XXXXXX")
trap 'rm -rf "$bin"' EXIT
# shellcheck disable=SC2046  # pkg-config's flags are meant to split
gcc -O2 -Wall -Wextra -o "$bin/bare_webkit" "$here/bare_webkit.c" $(pkg-config --cflags --libs webkit2gtk-4.1)

/usr/bin/python3 "$here/measure.py" --tray "$tray" --standin "$standin" --bare "$bin/bare_webkit" \
  --build-dir "$(dirname "$(dirname "$(dirname "$tray")")")" --runs "$runs" --idle "$idle" \
  ${results:+--results "$results"} ${shots:+--shots "$shots"}
