#!/usr/bin/env bash
# Start-up, footprint (memory, idle system calls, idle CPU) and latency of
# ludrix-tray, next to a bare WebKitGTK window (bare_webkit.c) and headless
# Chromium showing the same page and snapshot: measure.py, then latency.py.
# About 12 minutes with the defaults.
#
#   bench/desktop/measure.sh [--build DIR] [--standin PATH] [--runs N] [--workspace maximal|default]
#                            [--settle S] [--cpu S] [--strace S] [--alone-wait S] [--no-latency]
#                            [--latency-runs N] [--results FILE] [--json PREFIX] [--shots DIR]
#
# Runs itself inside scripts/desktop-env.sh when not already there. Without
# --build it takes build/test, the test command's (cmake --preset test). The
# latency part needs a test-hook build (-DLUDRIX_TEST_HOOKS=ON) and is left
# out, with a note, for another. Builds nothing but the small bare_webkit
# helper, into a temp dir.
set -euo pipefail

here=$(dirname "$(readlink -f "$0")")
root=$(dirname "$(dirname "$here")")
# shellcheck source=benchkit.sh
. "$here/benchkit.sh"
bench_in_desktop "$here/measure.sh" "$@"

build=$bench_default_build standin_arg="" latency=1 latency_runs=30 json="" pass=() results=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --standin) standin_arg=$2; shift 2 ;;
    --runs|--workspace|--settle|--cpu|--strace|--shots|--alone-wait) pass+=("$1" "$2"); shift 2 ;;
    --results) results=$2; shift 2 ;;
    --json) json=$2; shift 2 ;;
    --no-latency) latency=0; shift ;;
    --latency-runs) latency_runs=$2; shift 2 ;;
    *) echo "measure.sh: unknown option $1" >&2; exit 64 ;;
  esac
done

tray="$build/src/app/ludrix-tray"
standin=${standin_arg:-$build/tools/standin/ludrix-standin}
bench_need_programs measure.sh "$tray" "$standin"
bench_build_bare

/usr/bin/python3 "$here/measure.py" --tray "$tray" --standin "$standin" --bare "$bare" \
  --build-dir "$(dirname "$(dirname "$(dirname "$tray")")")" "${pass[@]}" \
  ${results:+--results "$results"} ${json:+--json "$json-measure.json"}

if [ "$latency" = 1 ]; then
  if bench_has_hook "$tray"; then
    /usr/bin/python3 "$here/latency.py" --tray "$tray" --standin "$standin" --bare "$bare" \
      --runs "$latency_runs" ${results:+--results "$results"} ${json:+--json "$json-latency.json"}
  else
    echo "measure.sh: $tray has no test hook (-DLUDRIX_TEST_HOOKS=ON): latency left out" >&2
  fi
fi
