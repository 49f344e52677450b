#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ suite (plain
# with GCC, AddressSanitizer+UBSan with clang, ThreadSanitizer with GCC), a short
# run of each fuzz target, the desktop and end-to-end tests inside a private
# headless desktop, the Debian package's checks, the page's tests in Node and
# headless Chromium, the README's demo from a fresh copy of the tree, and the
# C++ formatting.
# Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
status=0

step() { printf '\n==> %s (%s)\n' "$*" "$(date -u +%T)"; }
# Runs one check; a failure is remembered and the next check still runs.
check() { "$@" || status=1; }

step "set-up"
bash scripts/setup.sh

step "formatting (clang-format over src, tests, tools, fuzz, bench)"
check bash scripts/check-format.sh

# LUDRIX_TEST_SKIP names steps to leave out (sanitizers, fuzz), for a second
# run of the same tree where CI's time is short; every run says what it left out.
skipped() {
  local list=${LUDRIX_TEST_SKIP:-}
  [[ " ${list//,/ } " == *" $1 "* ]]
}

# Two sanitizer builds, one per compiler: clang's ASan+UBSan (any undefined
# behaviour stops the test) and GCC's TSan. The preset `asan` (GCC) stays for
# local use; a third build of the same tests cost CI some 3.5 minutes.
if skipped sanitizers; then
  step "sanitizer builds of the logic: left out (LUDRIX_TEST_SKIP=$LUDRIX_TEST_SKIP)"
else
  step "sanitizer builds of the logic (clang ASan+UBSan, GCC TSan)"
  for preset in asan-clang tsan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
  done
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
  for preset in asan-clang tsan; do
    check ctest --test-dir "build/$preset" -LE desktop -j "$jobs" --output-on-failure --no-tests=error
  done
  unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
fi

if skipped fuzz; then
  step "fuzz targets: left out (LUDRIX_TEST_SKIP=$LUDRIX_TEST_SKIP)"
else
  step "fuzz targets, a short run each on the committed corpus"
  check bash scripts/fuzz.sh 10
fi

# The test hooks make this build uninstallable; it has a directory of its own
# so that build/default stays an ordinary build.
step "build with the test hooks (desktop shell included)"
cmake --preset test >/dev/null
cmake --build build/test -j "$jobs"

step "C++ tests, then the desktop and end-to-end tests in a headless desktop"
check ctest --test-dir build/test -LE desktop -j "$jobs" --output-on-failure --no-tests=error
check bash scripts/desktop-env.sh -- ctest --test-dir build/test -L desktop --output-on-failure --no-tests=error

step "the Debian package: build, extract, validate, run"
check bash tests/package/check_package.sh --standin build/test/tools/standin/ludrix-standin

# CI runs the demo first, in its fresh clone, and says so here.
if [ "${LUDRIX_FRESH_DEMO_DONE:-}" = 1 ]; then
  step "the README's demo from a fresh tree: already run first in this fresh clone"
else
  step "the README's demo, from a fresh copy of the tree (a build of its own)"
  check bash tests/demo/check_demo_fresh.sh
fi

step "page tests (Node, headless Chromium)"
check npm run --silent test:web
exit $status
