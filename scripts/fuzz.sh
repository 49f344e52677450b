#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer with AddressSanitizer and UBSan)
# and runs each for SECONDS (default 60) on a scratch copy of its committed
# seed corpus; the committed corpus is never written. Fails when any target
# finds a crash, a leak, undefined behaviour, a hang or a broken property;
# the input that did it is kept under <build>/fuzz-runs/<target>/findings/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      targets: records bridge base_url admission proxy
#   LUDRIX_FUZZ_BUILD_DIR=<dir>                build directory (default build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[[ $# -gt 0 ]] && shift
if [[ ! $seconds =~ ^[0-9]+$ || $seconds -lt 1 ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi
all_targets=(records bridge base_url admission proxy)
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=("${all_targets[@]}")
build=${LUDRIX_FUZZ_BUILD_DIR:-build/fuzz}

cmake --preset fuzz -B "$build" >/dev/null
nice -n 5 cmake --build "$build" --target fuzz -j 2

# Leaks are findings too; UB already stops the run (built with
# -fno-sanitize-recover), the stack trace says where.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  if [[ ! -x $binary || ! -d fuzz/corpus/$target ]]; then
    echo "no such fuzz target: $target" >&2
    exit 2
  fi
  run="$build/fuzz-runs/$target"
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/findings"
  cp -R "fuzz/corpus/$target/." "$run/corpus/"

  status=0
  "$binary" "$run/corpus" -dict="fuzz/dict/$target.dict" -max_total_time="$seconds" \
    -timeout=30 -rss_limit_mb=2048 -artifact_prefix="$run/findings/" -print_final_stats=1 \
    >"$run/log" 2>&1 || status=$?

  # A run that stops on a seed prints no statistics.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -1)
  cov=$( (grep -o 'cov: [0-9]*' "$run/log" || true) | tail -1 | cut -d' ' -f2)
  inputs=$(find "$run/corpus" -type f | wc -l)
  if [[ $status -eq 0 ]]; then
    printf '%-10s ok      %10s runs  cov %-6s %5s inputs\n' "$target" "${execs:-?}" "${cov:-?}" "$inputs"
  else
    printf '%-10s FAILED  (status %s) log: %s\n' "$target" "$status" "$run/log"
    grep -E 'fuzz check failed|ERROR: |runtime error|SUMMARY|^ +at |Test unit written' "$run/log" |
      head -20 | sed 's/^/    /' || true
    failed+=("$target")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
