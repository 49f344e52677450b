#!/usr/bin/env bash
# The web sandbox's cost: start-up and memory of ludrix-tray with and without
# WebKit's bubblewrap sandbox, beside the bare WebKitGTK window likewise, and
# the app's memory above the bare window's, mapping by mapping
# (sandbox_cost.py). About 6 minutes with the defaults.
#
#   bench/desktop/sandbox_cost.sh [--build DIR] [--runs N] [--settle S] [--workspace default|maximal]
#                                 [--results FILE] [--json FILE]
#
# Runs itself inside scripts/desktop-env.sh when not already there. Without
# --build it takes build/test, the test command's (cmake --preset test).
# Builds nothing but bare_webkit, into a temp dir.
set -euo pipefail

here=$(dirname "$(readlink -f "$0")")
root=$(dirname "$(dirname "$here")")
# shellcheck source=benchkit.sh
. "$here/benchkit.sh"
bench_in_desktop "$here/sandbox_cost.sh" "$@"

build=$bench_default_build pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs|--settle|--workspace|--results|--json|--mappings) pass+=("$1" "$2"); shift 2 ;;
    *) echo "sandbox_cost.sh: unknown option $1" >&2; exit 64 ;;
  esac
done
tray="$build/src/app/ludrix-tray"
standin="$build/tools/standin/ludrix-standin"
bench_need_programs sandbox_cost.sh "$tray" "$standin"
bench_build_bare
/usr/bin/python3 "$here/sandbox_cost.py" --tray "$tray" --standin "$standin" --bare "$bare" \
  --build-dir "$build" "${pass[@]}"
