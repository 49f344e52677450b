#!/usr/bin/env bash
# Shows Ludrix Tray working end to end against the stand-in read service.
#
#   scripts/demo.sh [--headless] [--screenshot PATH]
#   (LUDRIX_DEMO_BUILD_DIR=build/mine scripts/demo.sh uses an existing build)
#
# Builds if needed (the test command's build directory, build/test, preset
# `test`, with the test hooks the headless run uses; the test command then
# builds the rest there), starts the stand-in on 127.0.0.1:8787 (or a free
# port when 8787 is taken), then:
#   - with a reachable display ($DISPLAY): runs the tray program on it, inside
#     a private D-Bus session with a keyring when none is running, prints the
#     demo read token to paste and what to try; Ctrl-C or Quit ends it;
#   - with no display (or --headless): runs everything inside the headless
#     desktop (scripts/desktop-env.sh), types the token itself, waits for the
#     dashboard, saves a screenshot (build/demo-dashboard.png by default), runs
#     --selftest and prints its report, opens a flag and shows the
#     notification it raised, quits, and exits 0 when all of that worked.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# LUDRIX_DEMO_BUILD_DIR: an already configured build to use instead of build/test.
build="${LUDRIX_DEMO_BUILD_DIR:-$root/build/test}"
tray="$build/src/app/ludrix-tray"
standin_bin="$build/tools/standin/ludrix-standin"
py=/usr/bin/python3
headless=0
screenshot="$root/build/demo-dashboard.png"
read_token=$(bash "$root/tools/standin/token.sh" read)   # the token the stand-in accepts

while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1; shift ;;
    --screenshot) screenshot=$(readlink -f "${2:?--screenshot needs a path}"); shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown option $1" >&2; exit 64 ;;
  esac
done

say() { echo "demo: $*"; }

# --- build ---------------------------------------------------------------
cd "$root"
# A fresh machine gets its packages first; on a set-up one this only checks.
bash "$root/scripts/setup.sh"
if [ -n "${LUDRIX_DEMO_BUILD_DIR:-}" ]; then
  cmake --build "$build" --target ludrix-tray ludrix-standin
else
  # The test command's build: the hooks it needs never reach an installable
  # build, and the test command finds the program already built. Configured
  # every time (a second or two): a directory left by an older checkout with
  # other options still ends up with the targets named below.
  say "configuring $build (preset test: RelWithDebInfo, LUDRIX_TEST_HOOKS=ON)"
  cmake --preset test >/dev/null
  say "building ludrix-tray and ludrix-standin (incremental)"
  cmake --build "$build" --target ludrix-tray ludrix-standin
fi

# --- the stand-in --------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/ludrix-demo.XXXXXX")
standin_pid="" tray_pid=""
cleanup() {
  trap - EXIT INT TERM
  [ -n "$tray_pid" ] && kill -TERM "$tray_pid" 2>/dev/null && wait "$tray_pid" 2>/dev/null
  [ -n "$standin_pid" ] && kill -TERM "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start_standin() {
  "$standin_bin" --port "$1" >"$work/standin.out" 2>&1 &
  standin_pid=$!
  local deadline=$((SECONDS + 10))
  until grep -q 'listening on' "$work/standin.out" 2>/dev/null; do
    if ! kill -0 "$standin_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      wait "$standin_pid" 2>/dev/null || true
      standin_pid=""
      return 1
    fi
    sleep 0.05
  done
}
start_standin 8787 || start_standin 0 || { cat "$work/standin.out" >&2; exit 1; }
origin=$(grep -o 'http://[^ ]*' "$work/standin.out" | head -n1)
say "stand-in service at $origin (pid $standin_pid)"
export LUDRIX_TRAY_BASE_URL="$origin"

# --- with a display: the user drives ---------------------------------------
if [ "$headless" = 0 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  cat <<EOF

  Ludrix Tray is starting on $DISPLAY. Paste this read token into its window:

      $read_token

  Then try:
    - open a flag (a notification appears after the next read):
        curl -s -X POST $origin/_standin/flags/open -H 'Content-Type: application/json' \\
          -d '{"appId":"quill","rule":"stars_stall","level":"red","message":"GitHub stars flat for 7 days"}'
      and choose Refresh in the tray menu (or the window's Refresh button);
    - the self-test beside the running tray:
        LUDRIX_TRAY_BASE_URL=$origin $tray --selftest
    - Mute notifications, Open Ludrix and Quit in the tray menu.
  Quit from the tray menu (or Ctrl-C here) ends the demo.

EOF
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && gdbus call --session --dest org.freedesktop.DBus \
       --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListActivatableNames \
       2>/dev/null | grep -q "'org.freedesktop.secrets'"; then
    say "using your desktop session and keyring"
    "$tray" &
    tray_pid=$!
    wait "$tray_pid" || true
    tray_pid=""
  else
    say "no session bus with a keyring here: using a private one (tray menu: tools/fakes/tray_menu.py)"
    "$root/scripts/desktop-env.sh" --use-display -- bash -c '
      "$1" & pid=$!
      trap "kill -TERM $pid 2>/dev/null" INT TERM
      wait $pid; status=$?
      echo "demo: notifications shown during the demo:"; cat "$LUDRIX_E2E_NOTIFY_LOG"
      exit $status' demo "$tray" || true
  fi
  exit 0
fi

# --- no display: the script drives -----------------------------------------
say "no display: running the demo inside a headless desktop"
hooks=()
grep -q '^LUDRIX_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt" && hooks=(--hooks)
"$root/scripts/desktop-env.sh" --timeout 300 -- "$py" "$root/tests/e2e/demo_drive.py" \
  --tray "$tray" --origin "$origin" --screenshot "$screenshot" "${hooks[@]}"
say "done"
