#!/usr/bin/env bash
# The inside of tests/package/check_install.sh: runs as root in a clean root
# of the package's release, with ORIGIN (the stand-in), TOKEN, DEB and PKG_VERSION
# set. Prints one line per check; exits 0 when all passed.
set -uo pipefail
export DEBIAN_FRONTEND=noninteractive
failures=0
ok() { echo "  ok    $*"; }
fail() { echo "  FAIL  $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then ok "$what"; else fail "$what"; fi; }
step() { echo; echo "==> $* (${SECONDS}s)"; }
apt_get() { apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }

. /etc/os-release
echo "check_install: inside $PRETTY_NAME"
tmp=$(mktemp -d)

step "the keyring the self-test reads the token from (not part of the package's install)"
apt_get update >/dev/null
apt_get install --no-install-recommends dbus gnome-keyring libsecret-tools >"$tmp/harness.log" 2>&1 \
  || { tail -n 20 "$tmp/harness.log"; fail "installing dbus, gnome-keyring, libsecret-tools"; exit 1; }

# The file tree outside the package manager's own records, caches and logs.
tree() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run -o -path /src \
    -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/cache -o -path /var/log \
    -o -path /root \) -prune -o -print | sort
}

step "apt install ./$(basename "$DEB")"
if apt_get install "$DEB" >"$tmp/install.log" 2>&1; then
  ok "apt install ./$(basename "$DEB") ($(grep -c '^Setting up' "$tmp/install.log") packages set up)"
else
  tail -n 30 "$tmp/install.log"; fail "apt install ./$(basename "$DEB")"; exit 1
fi
check "dpkg: ludrix-tray $PKG_VERSION installed" \
  test "$(dpkg-query -W -f='${Status} ${Version}' ludrix-tray)" = "install ok installed $PKG_VERSION"
mapfile -t owned < <(dpkg -L ludrix-tray | while read -r f; do [ -f "$f" ] && echo "$f"; done)
check "the package owns its files (${#owned[@]})" test "${#owned[@]}" -gt 15
# What must be gone after a purge: every path of the package that no other
# package owns too (shared folders such as the icon theme's stay).
tree >"$tmp/installed.txt"
dpkg -L ludrix-tray | grep '^/' | while read -r f; do
  [ "$(dpkg -S "$f" 2>/dev/null | cut -d: -f1 | tr ',' '\n' | sed 's/ //g' | sort -u)" = ludrix-tray ] && echo "$f"
done | sort >"$tmp/only-ours.txt"
comm -23 "$tmp/installed.txt" "$tmp/only-ours.txt" >"$tmp/expected.txt"

step "ludrix-tray --version, from the installed files"
out=$(env -i PATH=/usr/bin:/bin LANG=C.UTF-8 /usr/bin/ludrix-tray --version 2>&1)
echo "$out" | sed 's/^/    /'
check "--version's first line is ludrix-tray ${PKG_VERSION%%-*}" test "$(head -n1 <<<"$out")" = "ludrix-tray ${PKG_VERSION%%-*}"
check "--version's second line tells the web sandbox's state" grep -qE '^web sandbox: (on|off \(.*\))$' <<<"$out"

step "ludrix-tray --selftest against the stand-in, the token stored with secret-tool"
home=$(mktemp -d) run=$(mktemp -d)
chmod 700 "$run"
env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" XDG_RUNTIME_DIR="$run" LUDRIX_TRAY_BASE_URL="$ORIGIN" \
  TOKEN="$TOKEN" dbus-run-session -- bash -c '
    eval "$(printf "unlock\n" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
    printf %s "$TOKEN" | secret-tool store --label="Ludrix API token" service app.ludrix.tray account api-token || exit 3
    timeout 60 ludrix-tray --selftest' >"$tmp/selftest.txt" 2>&1
status=$?
head -n 14 "$tmp/selftest.txt" | sed 's/^/    /'
check "--selftest exits 0 (got $status)" test "$status" = 0
check "--selftest: nine checks pass" test "$(grep -c '^  ok ' "$tmp/selftest.txt")" = 9
check "--selftest: a fresh read (error null, metrics present)" \
  bash -c 'grep -q "\"error\": null" "$1" && grep -q "\"metrics\": {" "$1"' _ "$tmp/selftest.txt"
check "--selftest never prints the token" bash -c '! grep -qF "$1" "$2"' _ "$TOKEN" "$tmp/selftest.txt"

step "apt remove, then apt purge"
apt_get remove ludrix-tray >"$tmp/remove.log" 2>&1 || { tail -n 20 "$tmp/remove.log"; fail "apt remove ludrix-tray"; }
left=()
for f in "${owned[@]}"; do [ -e "$f" ] && left+=("$f"); done
# dpkg keeps an administrator's configuration until purge, as for every package.
check "apt remove takes every file but the autostart entry (left: ${left[*]:-none})" \
  test "${left[*]:-}" = /etc/xdg/autostart/app.ludrix.tray.desktop
apt_get purge ludrix-tray >"$tmp/purge.log" 2>&1 || { tail -n 20 "$tmp/purge.log"; fail "apt purge ludrix-tray"; }
check "dpkg no longer knows ludrix-tray" bash -c '! dpkg-query -W ludrix-tray >/dev/null 2>&1'
tree >"$tmp/after.txt"
changed=$(diff "$tmp/expected.txt" "$tmp/after.txt")
[ -n "$changed" ] && sed 's/^/    /' <<<"$changed" | head -n 30
# Its libraries stay, as apt leaves the dependencies of any removed package.
check "apt purge leaves nothing of the package ($(wc -l <"$tmp/only-ours.txt") paths gone, the rest of the tree unchanged)" \
  test -z "$changed"

echo
echo "check_install: $failures failure(s)"
[ "$failures" = 0 ]
