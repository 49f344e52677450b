#!/usr/bin/env bash
# Installs a built package the way a user does, in a clean root of the release
# it was built for (scripts/release-root.sh RELEASE clean), and takes it out again:
#
#   bash tests/package/check_install.sh --release trixie --deb dist/ludrix-tray_…~deb13u1_amd64.deb \
#        --standin build/test/tools/standin/ludrix-standin
#
# Inside the root: `apt install ./….deb` from Debian's mirror; `ludrix-tray
# --version` and `ludrix-tray --selftest` from the installed files, the second
# against the stand-in on loopback with a token in a real keyring; then
# `apt remove` takes every file of the package but its configuration file
# (the autostart entry, kept as dpkg keeps every package's until purge), and
# `apt purge` that too: every path only the package owned is gone and the rest
# of the tree is unchanged (its libraries stay, as apt leaves any removed
# package's dependencies). The stand-in runs on this machine.
# Exits 0 when everything passed, 1 otherwise.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
release="" deb="" standin=""
while [ $# -gt 0 ]; do
  case "$1" in
    --release) release=$2; shift 2 ;;
    --deb) deb=$(readlink -f "$2"); shift 2 ;;
    --standin) standin=$(readlink -f "$2"); shift 2 ;;
    *) echo "check_install: unknown option $1" >&2; exit 64 ;;
  esac
done
[ -n "$release" ] && [ -f "$deb" ] && [ -x "$standin" ] \
  || { echo "check_install: needs --release NAME --deb PATH --standin PATH" >&2; exit 64; }
case "$deb" in
  "$root"/*) ;;
  *) echo "check_install: the package must lie inside this tree (it is seen at /src in the root)" >&2; exit 64 ;;
esac

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ludrix-install.XXXXXX")
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill -TERM "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$standin" --port 0 >"$tmp/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do grep -q 'listening on' "$tmp/standin.out" && break; sleep 0.05; done
origin=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$tmp/standin.out" | head -n1)
[ -n "$origin" ] || { echo "check_install: the stand-in did not start" >&2; cat "$tmp/standin.out" >&2; exit 1; }

# The read token the stand-in accepts, from its own source.
token=$(sed -n 's/.*kReadToken[^"]*"\(lud_r_[^"]*\)".*/\1/p' "$root/tools/standin/standin.h" | head -n1)
[ -n "$token" ] || { echo "check_install: no read token in tools/standin/standin.h" >&2; exit 1; }

version=$(dpkg-deb -f "$deb" Version)
echo "check_install: $(basename "$deb") ($version) in a clean $release root, stand-in at $origin"
LUDRIX_ROOT_NET=online bash "$root/scripts/release-root.sh" "$release" clean -- \
  env ORIGIN="$origin" TOKEN="$token" DEB="/src${deb#"$root"}" PKG_VERSION="$version" \
  bash /src/tests/package/install_inside.sh
