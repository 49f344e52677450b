#!/usr/bin/env bash
# Soak of ludrix-tray: --reads reads with the window shown, then --reads with
# it hidden, in one process, against the stand-in's maximal workspace; memory,
# file descriptors and threads sampled every 100 reads (see soak.py).
#
#   bench/desktop/soak.sh [--build DIR] [--standin PATH] [--reads N] [--apps N] [--metrics N]
#                         [--days N] [--label TEXT] [--note TEXT] [--no-clicks] [--no-flag-churn] [--heap]
#                         [--samples PATH] [--results FILE]
#
# Runs itself inside scripts/desktop-env.sh when not already there. --build
# defaults to build/test, the test command's (cmake --preset test, with the
# test hooks, so the app chips can be clicked through the test hook);
# --standin defaults to the build's own ludrix-standin. Each run's samples are added, under its
# --label, to --samples PATH (default <build>/soak-artifacts/soak-samples.json,
# outside the tree; printed at the end). With --results FILE the soak section
# of FILE is rewritten from every run in the samples file (the text of earlier
# runs not in it is kept as it stands) and soak.png is drawn beside FILE
# (with python3-matplotlib, which scripts/setup.sh installs).
set -euo pipefail

here=$(dirname "$(readlink -f "$0")")
root=$(dirname "$(dirname "$here")")
# shellcheck source=benchkit.sh
. "$here/benchkit.sh"
bench_in_desktop "$here/soak.sh" "$@"

build=$bench_default_build standin="" py_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(readlink -f "$2"); shift 2 ;;
    --standin) standin=$(readlink -f "$2"); shift 2 ;;
    --reads|--apps|--metrics|--days|--label|--note|--settle) py_args+=("$1" "$2"); shift 2 ;;
    --results|--samples) py_args+=("$1" "$(readlink -f "$2")"); shift 2 ;;
    --no-clicks|--no-flag-churn|--heap) py_args+=("$1"); shift ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 64 ;;
  esac
done

bench_programs soak.sh

exec /usr/bin/python3 "$here/soak.py" --tray "$tray" --standin "$standin" --build-dir "$build" \
  ${py_args[@]+"${py_args[@]}"}
