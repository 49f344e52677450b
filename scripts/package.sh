#!/usr/bin/env bash
# Builds the Debian package of Ludrix Tray for the release this machine runs:
#
#   bash scripts/package.sh                   -> dist/ludrix-tray_<version>-1~deb<N>u1_<arch>.deb
#   bash scripts/package.sh --release trixie  -> the same, built inside a Debian 13 root
#                                                (scripts/release-root.sh)
#
# A Release build of its own (build/package; LUDRIX_PACKAGE_BUILD_DIR overrides)
# with the /usr prefix, Debian's hardening flags and the test hooks off, then
# CPack's DEB generator: the program stripped, Depends computed from the binary
# by dpkg-shlibdeps (so from the libraries of the release it was built on), the
# copyright file and the compressed changelog. The version carries the release
# (1.0.1-1~deb12u1, 1.0.1-1~deb13u1), so that both can sit in one folder.
# Install the result with `apt install ./dist/ludrix-tray_<version>_<arch>.deb`.
# Prints the package's path as its last line.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --release ]; then
  exec bash "$root/scripts/release-root.sh" "${2:?--release needs a release name (bookworm, trixie)}" package
fi
[ $# -eq 0 ] || { echo "package: usage: scripts/package.sh [--release NAME]" >&2; exit 64; }
build="${LUDRIX_PACKAGE_BUILD_DIR:-$root/build/package}"
dist="$root/dist"
say() { echo "package: $*" >&2; }

for tool in cmake ninja dpkg-shlibdeps dpkg-deb gzip; do
  if ! command -v "$tool" >/dev/null; then
    say "$tool is missing: run 'bash scripts/setup.sh' first"
    exit 1
  fi
done

# Debian's hardening (stack protector, fortify, read-only relocations, PIE,
# bind now), as a Debian build of the package would get from debhelper.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
# No -g: the package ships the program stripped, and debug info only slows the build.
flags() { dpkg-buildflags --get "$1" | sed -E 's/(^| )-g( |$)/ /g'; }
cxxflags="$(flags CPPFLAGS) $(flags CXXFLAGS)"
cflags="$(flags CPPFLAGS) $(flags CFLAGS)"
ldflags="$(flags LDFLAGS)"

# The release this build is for: its number makes the Debian revision.
. /etc/os-release
revision="${LUDRIX_DEB_REVISION:-1~deb${VERSION_ID%%.*}u1}"

say "configuring $build (Release, prefix /usr, test hooks off, revision $revision for ${VERSION_CODENAME:-?})"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DLUDRIX_TEST_HOOKS=OFF \
  -DLUDRIX_BUILD_TESTS=OFF \
  -DLUDRIX_BUILD_BENCH=OFF \
  -DLUDRIX_BUILD_FUZZ=OFF \
  -DLUDRIX_BUILD_STANDIN=OFF \
  -DLUDRIX_SANITIZE= \
  -DLUDRIX_DEB_REVISION="$revision" \
  -DLUDRIX_DEB_DISTRIBUTION="${VERSION_CODENAME:-unstable}" >/dev/null

# Only what the package holds: installing does not build everything first.
say "building ludrix-tray"
nice -n 5 cmake --build "$build" --target ludrix-tray ludrix_packaging_files -j "${LUDRIX_PACKAGE_JOBS:-2}"

say "making the package (cpack -G DEB)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
debs=("$build"/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  say "cpack made no single .deb in $build"; cat "$build/cpack.log" >&2; exit 1
fi

mkdir -p "$dist"
deb="$dist/$(basename "${debs[0]}")"
mv -f "${debs[0]}" "$deb"
say "$(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')"
say "Depends: $(dpkg-deb -f "$deb" Depends)"
echo "$deb"
