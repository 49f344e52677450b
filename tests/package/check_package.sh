#!/usr/bin/env bash
# Checks the Debian package the way a user meets it, without installing it:
#
#   bash tests/package/check_package.sh [--deb PATH] [--standin PATH]
#
# Builds it with scripts/package.sh (or takes PATH), lists and extracts it into
# a temporary root, checks its file list, fields, Depends and versions, runs
# desktop-file-validate on both entries, appstreamcli on the metainfo and
# lintian on the .deb, then runs the extracted program: --version and --help
# with no display and no bus (tests/package/check_cli.py), --selftest with no
# keyring, and --selftest inside a headless desktop against the stand-in with
# a token provisioned by secret-tool as the manual page says. Last, a build
# configured with the test hooks must refuse to install and to package.
# The stand-in is --standin PATH (a ludrix-standin already built elsewhere)
# or built in the package's build directory.
# Exits 0 when everything passed, 1 otherwise.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/package/package_common.sh"
build="${LUDRIX_PACKAGE_BUILD_DIR:-$root/build/package}"
py=/usr/bin/python3
deb=""
standin=""
package_options check_package "--deb --standin" "$@"

failures=0
ok() { echo "  ok    $*"; }
fail() { echo "  FAIL  $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then ok "$what"; else fail "$what"; fi; }
step() { echo; echo "==> $* (${SECONDS}s)"; }

package_tmp ludrix-pkg

version=$(sed -n 's/^project(ludrix_tray VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "check_package: no project VERSION in CMakeLists.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)
# The package's version carries the release it was built for.
. /etc/os-release
deb_version="$version-1~deb${VERSION_ID%%.*}u1"

# --- the package -----------------------------------------------------------
if [ -z "$deb" ]; then
  step "building the package (scripts/package.sh)"
  start=$SECONDS
  deb=$(bash "$root/scripts/package.sh" | tail -n 1) || { fail "scripts/package.sh"; exit 1; }
  echo "  built in $((SECONDS - start)) s"
fi
checks_start=$SECONDS
check "the package is named ludrix-tray_${deb_version}_${arch}.deb" \
  test "$(basename "$deb")" = "ludrix-tray_${deb_version}_${arch}.deb"

step "fields"
dpkg-deb -I "$deb" | sed -n '/^ Package:/,$p'
field() { dpkg-deb -f "$deb" "$1"; }
check "Package: ludrix-tray" test "$(field Package)" = ludrix-tray
check "Version: $deb_version, the project VERSION for Debian ${VERSION_ID%%.*}" test "$(field Version)" = "$deb_version"
check "Architecture: $arch" test "$(field Architecture)" = "$arch"
check "a Maintainer" test -n "$(field Maintainer)"
depends=$(field Depends)
echo "  Depends: $depends"
# Depends computed from the binary: the package of every library it links
# against directly must be there (dpkg-shlibdeps also adds versions).
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/ludrix-tray >"$tmp/ludrix-tray.bin"
mapfile -t needed < <(readelf -d "$tmp/ludrix-tray.bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
check "the binary links against libraries (${#needed[@]})" test "${#needed[@]}" -gt 5
# Package names in Depends, alternatives included, without versions.
mapfile -t depends_names < <(tr ',|' '\n\n' <<<"$depends" | sed -E 's/\(.*\)//; s/^ +| +$//g' | grep .)
# Each library's file as dpkg knows it: under merged /usr the same file may be
# listed as /lib/... or /usr/lib/..., so match on its directory's last part and name.
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
files=()
for lib in "${needed[@]}"; do
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ { print $NF; exit }')
  files+=("$(basename "$(readlink -f "${path:-/nonexistent/$lib}")")")
done
# One dpkg -S for all: each call reads the whole file database.
dpkg -S "${files[@]/#/*/}" >"$tmp/owners.txt" 2>/dev/null
for i in "${!needed[@]}"; do
  lib=${needed[$i]}
  pkg=$(awk -v f="$triplet/${files[$i]}" '
    { path = $NF; if (substr(path, length(path) - length(f) + 1) == f) { sub(/:.*/, "", $1); print $1; exit } }' \
    "$tmp/owners.txt")
  if [ -z "$pkg" ]; then fail "Depends: no package found for $lib"; continue; fi
  found=0
  for name in "${depends_names[@]}"; do [ "$name" = "$pkg" ] && found=1; done
  if [ "$found" = 1 ]; then ok "Depends names $pkg ($lib)"; else fail "Depends lacks $pkg ($lib)"; fi
done
check "Depends names ca-certificates (HTTPS roots)" grep -q 'ca-certificates' <<<"$depends"
# The web sandbox's tools, each a whole name in the list, not only a substring.
for tool in bubblewrap xdg-dbus-proxy; do
  found=0
  for name in "${depends_names[@]}"; do [ "$name" = "$tool" ] && found=1; done
  if [ "$found" = 1 ]; then ok "Depends names $tool (the web sandbox)"; else fail "Depends lacks $tool (the web sandbox)"; fi
done
check "Depends names no -dev package" bash -c '! grep -q -- "-dev\b" <<<"$1"' _ "$depends"
check "conffiles: the autostart entry" \
  bash -c 'dpkg-deb --ctrl-tarfile "$1" | tar -xO ./conffiles | grep -qx /etc/xdg/autostart/app.ludrix.tray.desktop' _ "$deb"

# apt resolves it here, as a user's `apt install ./….deb` would (simulated: -s
# changes nothing and takes no lock).
apt-get install -s "$deb" >"$tmp/apt-sim.txt" 2>&1; status=$?
grep -E '^(Inst|Conf) ' "$tmp/apt-sim.txt" | sed 's/^/    /'
check "apt install ./$(basename "$deb") resolves (simulated, status $status)" \
  bash -c '[ "$1" = 0 ] && grep -q "^Inst ludrix-tray " "$2"' _ "$status" "$tmp/apt-sim.txt"

step "file list"
dpkg-deb -c "$deb" | tee "$tmp/list.txt" | awk '{ print "  " $1, $2, $6 }'
expected=(
  ./usr/bin/ludrix-tray
  ./usr/share/applications/app.ludrix.tray.desktop
  ./etc/xdg/autostart/app.ludrix.tray.desktop
  ./usr/share/metainfo/app.ludrix.tray.metainfo.xml
  ./usr/share/man/man1/ludrix-tray.1.gz
  ./usr/share/doc/ludrix-tray/copyright
  ./usr/share/doc/ludrix-tray/changelog.Debian.gz
  ./usr/share/icons/hicolor/scalable/apps/app.ludrix.tray.svg
  ./usr/share/icons/hicolor/symbolic/apps/app.ludrix.tray-symbolic.svg
)
for n in 16 24 32 48 64 128 256 512; do
  expected+=("./usr/share/icons/hicolor/${n}x${n}/apps/app.ludrix.tray.png")
done
awk '$1 !~ /^d/ { print $6 }' "$tmp/list.txt" | sort >"$tmp/files.txt"
for f in "${expected[@]}"; do
  check "holds $f" grep -qxF "$f" "$tmp/files.txt"
done
# More icons of the app in the theme are welcome; nothing else is.
extra=$(printf '%s\n' "${expected[@]}" | sort | comm -13 - "$tmp/files.txt" \
  | grep -Ev '^\./usr/share/icons/hicolor/[^/]+/apps/app\.ludrix\.tray(-symbolic)?\.(png|svg)$')
check "holds nothing else${extra:+ (also: $(echo $extra))}" test -z "$extra"
check "every entry is owned by root:root" bash -c '! awk "\$2 != \"root/root\"" "$1" | grep -q .' _ "$tmp/list.txt"
check "the program is -rwxr-xr-x, every other file -rw-r--r--, every directory drwxr-xr-x" \
  bash -c 'awk '"'"'
    $6 == "./usr/bin/ludrix-tray" { if ($1 != "-rwxr-xr-x") bad = 1; next }
    $1 ~ /^d/ { if ($1 != "drwxr-xr-x") bad = 1; next }
    { if ($1 != "-rw-r--r--") bad = 1 }
    END { exit bad }'"'"' "$1"' _ "$tmp/list.txt"

step "extracting into a temporary root"
dest="$tmp/root"
dpkg-deb -x "$deb" "$dest"
bin="$dest/usr/bin/ludrix-tray"
check "the extracted program runs: --version" test "$("$bin" --version | head -n1)" = "ludrix-tray $version"
# Its second line: the web sandbox's state on this machine, one of the known lines.
check "--version's second line tells the web sandbox's state" \
  bash -c '"$1" --version | sed -n 2p | grep -qxE "web sandbox: (on|off \((bubblewrap is not installed|xdg-dbus-proxy is not installed|bubblewrap cannot create namespaces here|WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)\))"' _ "$bin"
check "the program is stripped" bash -c '! readelf -S "$1" | grep -q "\.symtab"' _ "$bin"
# The end-to-end tests' hook answers a signal with a state dump named by this
# variable; a package must not contain it.
check "the program carries no test hooks" bash -c '! grep -qa LUDRIX_TRAY_TEST_DUMP "$1"' _ "$bin"
for n in 16 24 32 48 64 128 256 512; do
  png="$dest/usr/share/icons/hicolor/${n}x${n}/apps/app.ludrix.tray.png"
  [ -f "$png" ] && check "the ${n}x${n} icon is a ${n} x ${n} PNG" \
    bash -c 'file -b "$1" | grep -q "PNG image data, $2 x $2,"' _ "$png" "$n"
done

step "versions: one value everywhere"
pkgjson=$("$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$root/package.json")
check "package.json version ($pkgjson) = project VERSION ($version)" test "$pkgjson" = "$version"
check "metainfo's release is $version" \
  grep -q "<release version=\"$version\"" "$dest/usr/share/metainfo/app.ludrix.tray.metainfo.xml"
check "changelog's newest entry is $deb_version for $VERSION_CODENAME" \
  bash -c 'zcat "$1" | head -n1 | grep -q "^ludrix-tray ($2) $3; "' _ "$dest/usr/share/doc/ludrix-tray/changelog.Debian.gz" "$deb_version" "$VERSION_CODENAME"
check "manual page is for ludrix-tray $version" \
  bash -c 'zcat "$1" | grep -q "^\.TH LUDRIX-TRAY 1 .*\"ludrix-tray $2\""' _ "$dest/usr/share/man/man1/ludrix-tray.1.gz" "$version"

step "desktop entries, metainfo, manual page"
for entry in usr/share/applications/app.ludrix.tray.desktop etc/xdg/autostart/app.ludrix.tray.desktop; do
  out=$(desktop-file-validate "$dest/$entry" 2>&1); status=$?
  [ -n "$out" ] && echo "$out" | sed 's/^/    /'
  check "desktop-file-validate /$entry" test "$status" = 0 -a -z "$out"
  check "/$entry: Exec=ludrix-tray, Icon=app.ludrix.tray" \
    bash -c 'grep -qx "Exec=ludrix-tray" "$1" && grep -qx "Icon=app.ludrix.tray" "$1"' _ "$dest/$entry"
done
check "the launcher names the window class app.ludrix.tray" \
  grep -qx 'StartupWMClass=app.ludrix.tray' "$dest/usr/share/applications/app.ludrix.tray.desktop"
out=$(appstreamcli validate --no-net --pedantic "$dest/usr/share/metainfo/app.ludrix.tray.metainfo.xml" 2>&1)
echo "$out" | sed 's/^/    /'
check "appstreamcli validate --no-net passes the metainfo" \
  appstreamcli validate --no-net "$dest/usr/share/metainfo/app.ludrix.tray.metainfo.xml" >/dev/null 2>&1
out=$(zcat "$dest/usr/share/man/man1/ludrix-tray.1.gz" | LC_ALL=C.UTF-8 MANWIDTH=80 groff -man -Tutf8 -ww -z 2>&1)
[ -n "$out" ] && echo "$out" | sed 's/^/    /'
check "the manual page formats without warnings" test -z "$out"
man_text=$(zcat "$dest/usr/share/man/man1/ludrix-tray.1.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g')
for needle in SYNOPSIS DESCRIPTION --selftest --help --version LUDRIX_TRAY_BASE_URL \
              "secret-tool store --label=" "service app.ludrix.tray account api-token" \
              "EXIT STATUS" 101 FILES /etc/xdg/autostart/app.ludrix.tray.desktop Hidden=true \
              "WEB SANDBOX" "web sandbox: off (bubblewrap cannot create namespaces here)"; do
  check "the manual page tells of $needle" grep -qF -- "$needle" <<<"$man_text"
done

step "lintian"
start=$SECONDS
lintian --display-info --tag-display-limit 0 "$deb" >"$tmp/lintian.txt" 2>&1
sed 's/^/    /' "$tmp/lintian.txt"
echo "  (lintian took $((SECONDS - start)) s)"
check "lintian reports no errors" bash -c '! grep -q "^E:" "$1"' _ "$tmp/lintian.txt"

step "the program without a display, a bus or a keyring"
"$py" "$root/tests/package/check_cli.py" "$bin" "$version" | sed 's/^/  /'
check "--help and --version touch no display, bus or keyring" test "${PIPESTATUS[0]}" = 0

# The stand-in read service, on loopback.
if [ -z "$standin" ]; then
  standin="$build/tools/standin/ludrix-standin"
  echo "  building ludrix-standin in $build"
  nice -n 5 cmake --build "$build" --target ludrix-standin -j 2 >"$tmp/standin-build.log" 2>&1 \
    || { cat "$tmp/standin-build.log"; fail "building ludrix-standin"; }
fi
start_standin
check "the stand-in listens on loopback ($origin)" test -n "$origin"

mkdir -p "$tmp/nobus/home" "$tmp/nobus/run"; chmod 700 "$tmp/nobus/run"
env -i PATH=/usr/bin:/bin HOME="$tmp/nobus/home" XDG_RUNTIME_DIR="$tmp/nobus/run" LANG=C.UTF-8 \
  LUDRIX_TRAY_BASE_URL="$origin" timeout 60 "$bin" --selftest >"$tmp/selftest-nobus.txt" 2>&1
status=$?
sed 's/^/    /' "$tmp/selftest-nobus.txt" | head -n 14
check "--selftest with no keyring: exit 0 (got $status)" test "$status" = 0
check "--selftest with no keyring: nine checks pass" test "$(grep -c '^  ok ' "$tmp/selftest-nobus.txt")" = 9
check "--selftest with no keyring: the live read reports no_token" \
  grep -q '"error": "no_token"' "$tmp/selftest-nobus.txt"

step "--selftest in a headless desktop, token provisioned with secret-tool"
LUDRIX_TRAY_BASE_URL="$origin" bash "$root/scripts/desktop-env.sh" --timeout 90 -- bash -c '
  printf %s "$2" | secret-tool store --label="Ludrix API token" service app.ludrix.tray account api-token || exit 3
  "$1" --selftest' run "$bin" "$(bash "$root/tools/standin/token.sh" read)" >"$tmp/selftest-desktop.txt" 2>"$tmp/desktop-env.err"
status=$?
grep -v '^desktop-env:' "$tmp/desktop-env.err" | sed 's/^/    /'
head -n 14 "$tmp/selftest-desktop.txt" | sed 's/^/    /'
check "--selftest with the provisioned token: exit 0 (got $status)" test "$status" = 0
check "--selftest with the provisioned token: nine checks pass" \
  test "$(grep -c '^  ok ' "$tmp/selftest-desktop.txt")" = 9
check "--selftest with the provisioned token: a fresh read (error null, metrics present)" \
  bash -c 'grep -q "\"error\": null" "$1" && grep -q "\"stale\": false" "$1" && grep -q "\"metrics\": {" "$1"' _ "$tmp/selftest-desktop.txt"
# What the service saw: the four reads, each with the program's user agent.
"$py" -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' \
  "$origin/_standin/requests" >"$tmp/requests.json"
check "the service saw four reads, each with the user agent ludrix-tray/$version" \
  "$py" -c '
import json, sys
log = json.load(open(sys.argv[1]))
agents = [r.get("user_agent") for r in log if r.get("target", "").startswith("/api/v1/")]
print("    user agents:", agents)
sys.exit(0 if len(agents) == 4 and set(agents) == {"ludrix-tray/" + sys.argv[2]} else 1)
' "$tmp/requests.json" "$version"

step "a build with the test hooks can be neither installed nor packaged"
hooks="$tmp/hooks-build"
cmake -S "$root" -B "$hooks" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DLUDRIX_TEST_HOOKS=ON -DLUDRIX_BUILD_TESTS=OFF -DLUDRIX_BUILD_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$tmp/hooks-configure.log" 2>&1 \
  || { cat "$tmp/hooks-configure.log"; fail "configuring a build with the test hooks"; }
cmake --install "$hooks" --prefix "$tmp/hooks-root" >"$tmp/hooks-install.log" 2>&1; status=$?
check "cmake --install fails (status $status)" test "$status" != 0
check "  ... saying why" grep -q 'LUDRIX_TEST_HOOKS=ON' "$tmp/hooks-install.log"
check "  ... before copying anything" test ! -e "$tmp/hooks-root"
(cd "$hooks" && cpack -G DEB) >"$tmp/hooks-cpack.log" 2>&1; status=$?
check "cpack fails (status $status)" test "$status" != 0
check "  ... saying why, and leaves no .deb" \
  bash -c 'grep -q "LUDRIX_TEST_HOOKS=ON" "$1" && ! ls "$2"/*.deb >/dev/null 2>&1' _ "$tmp/hooks-cpack.log" "$hooks"

echo
echo "check_package: $((SECONDS - checks_start)) s of checks after the build; $failures failure(s)"
[ "$failures" = 0 ]
