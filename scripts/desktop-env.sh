#!/usr/bin/env bash
# Runs one command inside a private, throwaway headless desktop and tears the
# desktop down afterwards, also on failure, timeout or a signal. The exit
# status is the command's (124 when --timeout ends it).
#
#   scripts/desktop-env.sh [--use-display] [--keep] [--no-watcher] [--timeout SECONDS] -- CMD [ARGS...]
#
# What the command gets:
#   - a private HOME and XDG_* directories in a fresh temp dir (deleted after,
#     unless --keep), so nothing touches the real home;
#   - an X display: a new `Xvfb -nolisten tcp` on a free display number, or,
#     with --use-display, the caller's $DISPLAY when it answers;
#   - a private D-Bus session bus (`dbus-run-session`) that activates nothing,
#     so no stray service outlives the run;
#   - gnome-keyring's Secret Service, unlocked with a random throwaway password
#     before anyone calls libsecret (a locked, uninitialised keyring makes
#     libsecret wait for a prompt that never comes);
#   - a fake notification server that logs each notification as a JSON line to
#     $LUDRIX_E2E_NOTIFY_LOG, and a fake StatusNotifierWatcher, so tray menus
#     are exported over D-Bus (see tools/fakes/); --no-watcher leaves the
#     watcher out, for a desktop with no tray or one whose panel brings its own.
# Everything started here is stopped by its PID.
set -uo pipefail

script=$(readlink -f "$0")
root=$(dirname "$(dirname "$script")")
fakes="$root/tools/fakes"
py=/usr/bin/python3   # Debian's python: it has python3-dbus and python3-gi
a11y_launcher=/usr/libexec/at-spi-bus-launcher   # package at-spi2-core

say() { echo "desktop-env: $*" >&2; }
trace() { [ -n "${LUDRIX_E2E_TRACE:-}" ] && echo "desktop-env: $(date +%S.%N | cut -c1-6) $*" >&2; return 0; }

# Polls CMD until it succeeds or SECONDS pass. Usage: poll SECONDS CMD...
poll() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}

# Stops each PID: TERM, a short grace, then KILL. Only the PIDs we started.
stop_pids() {
  local pid alive deadline
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null; done
  deadline=$((SECONDS + 3))
  while :; do
    alive=0
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    if [ "$SECONDS" -ge "$deadline" ]; then
      for pid in "$@"; do kill -KILL "$pid" 2>/dev/null; done
      break
    fi
    sleep 0.05
  done
  for pid in "$@"; do wait "$pid" 2>/dev/null; done
  return 0
}

# ---------------------------------------------------------------------------
# Inner half: runs inside dbus-run-session, with the display already up.
# ---------------------------------------------------------------------------
inner() {
  local tmp=$LUDRIX_E2E_DESKTOP_DIR
  local keyring_pid="" notify_pid="" watcher_pid="" a11y_pid="" cmd_pid="" status=0 name
  echo $$ >"$tmp/inner.pid"

  cleanup_inner() {
    trap - EXIT INT TERM HUP
    [ -n "$cmd_pid" ] && stop_pids "$cmd_pid"
    local started=()
    for p in "$notify_pid" "$watcher_pid" "$a11y_pid" "$keyring_pid"; do [ -n "$p" ] && started+=("$p"); done
    trace "stopping the fakes and the keyring"
    [ ${#started[@]} -gt 0 ] && stop_pids "${started[@]}"
    trace "stopped"
  }
  trap 'cleanup_inner' EXIT
  trap 'status=143; exit 143' TERM
  trap 'status=130; exit 130' INT
  trap 'status=129; exit 129' HUP

  # Random, used once, never stored: the keyring only has to be unlocked.
  local password
  password=$(head -c 24 /dev/urandom | base64 | tr -d '\n/+=')
  printf '%s' "$password" | setpriv --pdeathsig TERM \
    gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$tmp/keyring.out" 2>"$tmp/keyring.log" &
  keyring_pid=$!
  unset password

  setpriv --pdeathsig TERM "$py" "$fakes/fake_notifications.py" --log "$LUDRIX_E2E_NOTIFY_LOG" \
    2>"$tmp/notifications.log" &
  notify_pid=$!
  local names=(org.freedesktop.secrets org.freedesktop.Notifications)
  # The accessibility bus, as every desktop session starts it: without it the
  # sandboxed web process warns on stderr that it cannot reach that bus.
  if [ -x "$a11y_launcher" ]; then
    setpriv --pdeathsig TERM "$a11y_launcher" --launch-immediately 2>"$tmp/a11y.log" &
    a11y_pid=$!
    names+=(org.a11y.Bus)
  fi
  if [ "${LUDRIX_E2E_WATCHER:-1}" = 1 ]; then
    setpriv --pdeathsig TERM "$py" "$fakes/fake_watcher.py" 2>"$tmp/watcher.log" &
    watcher_pid=$!
    names+=(org.kde.StatusNotifierWatcher)
  fi

  for name in "${names[@]}"; do
    if ! gdbus wait --session --timeout 20 "$name" >/dev/null 2>&1; then
      say "$name did not appear on the session bus"
      for f in keyring.log notifications.log watcher.log a11y.log; do
        [ -s "$tmp/$f" ] && sed "s/^/  $f: /" "$tmp/$f" >&2
      done
      exit 70
    fi
  done

  if [ -n "${LUDRIX_E2E_TIMEOUT:-}" ]; then
    timeout --kill-after=5 "$LUDRIX_E2E_TIMEOUT" "$@" <&0 &
  else
    "$@" <&0 &
  fi
  cmd_pid=$!
  trace "desktop ready, command started"
  wait "$cmd_pid"
  status=$?
  cmd_pid=""
  trace "command ended with $status"
  exit "$status"
}

if [ "${1:-}" = "--inner" ]; then
  shift
  inner "$@"
  exit $?
fi

# ---------------------------------------------------------------------------
# Outer half: private dirs, the display, then the session bus around `inner`.
# ---------------------------------------------------------------------------
use_display=0 keep=0 timeout_s="" watcher=1
while [ $# -gt 0 ]; do
  case "$1" in
    --use-display) use_display=1; shift ;;
    --keep) keep=1; shift ;;
    --no-watcher) watcher=0; shift ;;
    --timeout) timeout_s=${2:?--timeout needs seconds}; shift 2 ;;
    --) shift; break ;;
    -h|--help) sed -n '2,22p' "$script" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) say "unknown option $1 (the command goes after --)"; exit 64 ;;
  esac
done
[ $# -gt 0 ] || { say "no command given (usage: desktop-env.sh [options] -- CMD...)"; exit 64; }

for tool in Xvfb xdpyinfo dbus-run-session gnome-keyring-daemon gdbus setpriv; do
  command -v "$tool" >/dev/null || { say "$tool is missing (run scripts/setup.sh)"; exit 69; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ludrix-desktop.XXXXXX") || exit 71
chmod 700 "$tmp"
xvfb_pid="" bus_pid="" status=0

cleanup() {
  trap - EXIT INT TERM HUP
  if [ -n "$bus_pid" ] && kill -0 "$bus_pid" 2>/dev/null; then
    # Let the inner half stop what it started; the bus goes with it.
    [ -s "$tmp/inner.pid" ] && kill -TERM "$(cat "$tmp/inner.pid")" 2>/dev/null
    poll 8 bash -c "! kill -0 $bus_pid" || kill -KILL "$bus_pid" 2>/dev/null
    wait "$bus_pid" 2>/dev/null
  fi
  trace "session bus gone"
  [ -n "$xvfb_pid" ] && stop_pids "$xvfb_pid"
  trace "display gone"
  if [ "$keep" = 1 ]; then
    say "kept $tmp"
  else
    # A failed run leaves only its output behind: the end of what each
    # program of the desktop wrote (the tray, the panels, the bus), so that a
    # CI log says why. The keyring's files hold its throwaway password's
    # traces and stay out.
    if [ "$status" != 0 ]; then
      for f in "$tmp"/*.log "$tmp"/*.out "$tmp"/*.err; do
        [ -s "$f" ] || continue
        case ${f##*/} in keyring*) continue ;; esac
        say "the end of ${f##*/}:"
        tail -n 15 "$f" | sed 's/^/  | /' >&2
      done
    fi
    rm -rf "$tmp"
  fi
  exit "$status"
}
trap 'cleanup' EXIT
trap 'status=143; exit' TERM
trap 'status=130; exit' INT
trap 'status=129; exit' HUP

(umask 077 && mkdir -p "$tmp/home/.config" "$tmp/home/.local/share" "$tmp/home/.cache" \
  "$tmp/home/.local/state" "$tmp/runtime")
export HOME="$tmp/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$tmp/runtime"
export LUDRIX_E2E_DESKTOP_DIR="$tmp"
export LUDRIX_E2E_NOTIFY_LOG="$tmp/notifications.jsonl"
export LUDRIX_E2E_FAKES="$fakes"
export LUDRIX_E2E_PYTHON="$py"
export LUDRIX_E2E_WATCHER=$watcher
[ -n "$timeout_s" ] && export LUDRIX_E2E_TIMEOUT="$timeout_s"
: >"$LUDRIX_E2E_NOTIFY_LOG"
# Keep the toolkit off services this bus does not have.
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

if [ "$use_display" = 1 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  say "using the display $DISPLAY"
else
  [ "$use_display" = 1 ] && say "no reachable display in \$DISPLAY; starting Xvfb"
  # -displayfd picks a free display number itself, so parallel runs never race.
  setpriv --pdeathsig KILL Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 \
    3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  if ! poll 15 grep -q '^[0-9]' "$tmp/display"; then
    say "Xvfb did not start:"; sed 's/^/  /' "$tmp/xvfb.log" >&2
    status=70; exit
  fi
  DISPLAY=":$(head -n1 "$tmp/display" | tr -dc '0-9')"
  export DISPLAY
  # Xvfb has no GPU: WebKit's DMA-BUF renderer paints nothing there, so
  # windows would screenshot blank. Its shared-memory path draws normally.
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
  if ! poll 15 xdpyinfo; then
    say "Xvfb on $DISPLAY does not answer"; status=70; exit
  fi
fi

trace "display $DISPLAY ready"
# A session bus with no service directories: nothing is ever auto-started.
sed -e "s|@TYPE@|session|" -e "s|@DIR@|$tmp/runtime|" "$fakes/private-bus.conf" >"$tmp/session.conf"

# The daemon's own chatter (fd limits and the like) goes to a log, not to the caller.
printf '#!/bin/sh\nexec dbus-daemon "$@" 2>>"%s/dbus.log"\n' "$tmp" >"$tmp/dbus-daemon"
chmod +x "$tmp/dbus-daemon"
dbus-run-session --config-file="$tmp/session.conf" --dbus-daemon="$tmp/dbus-daemon" \
  -- "$script" --inner "$@" <&0 &
bus_pid=$!
wait "$bus_pid"
status=$?
bus_pid=""
exit
