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
. "$root/tests/package/package_common.sh"
release="" deb="" standin=""
package_options check_install "--release --deb --standin" "$@"
[ -n "$release" ] && [ -f "$deb" ] && [ -x "$standin" ] \
  || { echo "check_install: needs --release NAME --deb PATH --standin PATH" >&2; exit 64; }
case "$deb" in
  "$root"/*) ;;
  *) echo "check_install: the package must lie inside this tree (it is seen at /src in the root)" >&2; exit 64 ;;
esac

package_tmp ludrix-install
start_standin
[ -n "$origin" ] || { echo "check_install: the stand-in did not start" >&2; cat "$tmp/standin.out" >&2; exit 1; }

# The read token the stand-in accepts, from its own source.
token=$(bash "$root/tools/standin/token.sh" read)

version=$(dpkg-deb -f "$deb" Version)
echo "check_install: $(basename "$deb") ($version) in a clean $release root, stand-in at $origin"
LUDRIX_ROOT_NET=online bash "$root/scripts/release-root.sh" "$release" clean -- \
  env ORIGIN="$origin" TOKEN="$token" DEB="/src${deb#"$root"}" PKG_VERSION="$version" \
  bash /src/tests/package/install_inside.sh
