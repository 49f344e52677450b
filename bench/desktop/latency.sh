#!/usr/bin/env bash
# Latency of the tray menu's Refresh and of the app chips in ludrix-tray,
# reading the stand-in's maximal workspace, next to the same page and
# snapshot in a bare WebKitGTK window (bare_webkit.c) and headless Chromium.
# About 3 minutes with the defaults.
#
#   bench/desktop/latency.sh [--build DIR] [--standin PATH] [--runs N] [--warmup N]
#                            [--only app,bare,chromium] [--results FILE] [--json FILE]
#
# Runs itself inside scripts/desktop-env.sh when not already there. The app
# must be a test-hook build (-DLUDRIX_TEST_HOOKS=ON): without --build it takes
# build/test, the test command's (cmake --preset test). Builds nothing but the
# small bare_webkit helper, into a temp dir.
set -euo pipefail

here=$(dirname "$(readlink -f "$0")")
root=$(dirname "$(dirname "$here")")
# shellcheck source=benchkit.sh
. "$here/benchkit.sh"
bench_in_desktop "$here/latency.sh" "$@"

build=$bench_default_build standin="" pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --standin) standin=$2; shift 2 ;;
    --runs|--warmup|--only|--results|--json) pass+=("$1" "$2"); shift 2 ;;
    *) echo "latency.sh: unknown option $1" >&2; exit 64 ;;
  esac
done

bench_programs latency.sh
bench_has_hook "$tray" || {
  echo "latency.sh: $tray has no test hook; configure it with -DLUDRIX_TEST_HOOKS=ON" >&2; exit 69; }
bench_build_bare

/usr/bin/python3 "$here/latency.py" --tray "$tray" --standin "$standin" --bare "$bare" "${pass[@]}"
