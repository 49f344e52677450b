# shellcheck shell=bash
# Sourced by the desktop benchmarks' wrappers (latency.sh, measure.sh,
# sandbox_cost.sh, soak.sh) after they set $here (this folder) and $root (the
# checkout). bench_programs reads the wrapper's $build and $standin.
# shellcheck disable=SC2154  # $here, $root, $build and $standin are the wrapper's

# The build the wrappers take without --build: the test command's, with the
# test hooks (scripts/test.sh configures it with `cmake --preset test`).
bench_default_build="$root/build/test"

# Runs the wrapper again inside scripts/desktop-env.sh unless it is there;
# asked for -h or --help, prints the usage at the head of the wrapper instead
# and ends it, before any desktop is started.
#   bench_in_desktop "$here/NAME.sh" "$@"
bench_in_desktop() {
  local arg
  for arg in "${@:2}"; do
    case "$arg" in
      -h|--help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$1"; exit 0 ;;
    esac
  done
  if [ -z "${LUDRIX_E2E_DESKTOP_DIR:-}" ]; then
    exec "$root/scripts/desktop-env.sh" -- "$@"
  fi
}

# Ends the wrapper (status 69) unless both programs are built, saying what
# builds them.
#   bench_need_programs NAME TRAY STANDIN
bench_need_programs() {
  local make="the test build makes it: cmake --preset test && cmake --build build/test"
  make+=" (or name another with --build DIR)"
  [ -x "$2" ] || { echo "$1: no ludrix-tray at $2; $make" >&2; exit 69; }
  [ -x "$3" ] || { echo "$1: no ludrix-standin at $3; $make" >&2; exit 69; }
  echo "$1: tray $2, stand-in $3" >&2
}

# Sets $tray to the app of the build folder $build and $standin to the
# stand-in it names (the build's own when empty), then ends the wrapper as
# bench_need_programs does unless both are built.
#   bench_programs NAME
bench_programs() {
  # shellcheck disable=SC2034  # $tray is the wrapper's
  tray="$build/src/app/ludrix-tray"
  standin=${standin:-$build/tools/standin/ludrix-standin}
  bench_need_programs "$1" "$tray" "$standin"
}

# True when the program exports the D-Bus test hook (-DLUDRIX_TEST_HOOKS=ON).
bench_has_hook() {
  grep -q "app.ludrix.tray.TestHook" "$1"
}

# Builds bare_webkit.c into a folder removed when the wrapper exits; sets $bare.
bench_build_bare() {
  bench_bin=$(mktemp -d "$LUDRIX_E2E_DESKTOP_DIR/bench-bin.XXXXXX")
  trap 'rm -rf "$bench_bin"' EXIT
  bare=$bench_bin/bare_webkit
  # shellcheck disable=SC2046  # pkg-config's flags are meant to split
  gcc -O2 -Wall -Wextra -o "$bare" "$here/bare_webkit.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
}
