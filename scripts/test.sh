#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ suite (plain,
# AddressSanitizer+UBSan and ThreadSanitizer builds), the desktop and
# end-to-end tests inside a private headless desktop, and the page's tests in
# Node and headless Chromium. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

step() { printf '\n==> %s\n' "$*"; }

step "set-up"
bash scripts/setup.sh

step "sanitizer builds of the logic (AddressSanitizer+UBSan, ThreadSanitizer)"
for preset in asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"
ctest --test-dir build/asan -LE desktop -j "$jobs" --output-on-failure --no-tests=error
ctest --test-dir build/tsan -LE desktop -j "$jobs" --output-on-failure --no-tests=error
unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS

step "build (desktop shell included)"
cmake --preset default -DLUDRIX_TEST_HOOKS=ON >/dev/null
cmake --build --preset default -j "$jobs"

step "page tests (Node, headless Chromium)"
npm run --silent test:web > build/web-tests.log 2>&1 && web_status=0 || web_status=$?

step "C++ tests, then the desktop and end-to-end tests in a headless desktop"
ctest --test-dir build/default -LE desktop -j "$jobs" --output-on-failure --no-tests=error \
  && cpp_status=0 || cpp_status=$?
bash scripts/desktop-env.sh -- ctest --test-dir build/default -L desktop --output-on-failure \
  --no-tests=error && desktop_status=0 || desktop_status=$?

step "page tests' report"
cat build/web-tests.log
exit $(( cpp_status || desktop_status || web_status ))
