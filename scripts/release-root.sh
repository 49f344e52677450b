#!/usr/bin/env bash
# Runs the project inside a throwaway Debian root of a given release, made
# with debootstrap from Debian's mirror: Debian 13 (trixie) from a Debian 12
# machine, or a fresh Debian 12 (bookworm) root to see what a new user sees.
#
#   bash scripts/release-root.sh trixie prepare        the root made and scripts/setup.sh run in it
#   bash scripts/release-root.sh trixie test           the README's demo, then its test command
#                                                      (LUDRIX_TEST_SKIP is handed to it)
#   bash scripts/release-root.sh trixie package        the release's Debian package, copied to dist/
#   bash scripts/release-root.sh trixie run -- CMD...  CMD in the root's copy of the tree
#   bash scripts/release-root.sh trixie clean -- CMD...
#                                                      CMD in a clean root (base system only),
#                                                      thrown away afterwards; this tree is at /src
#
# The root is a real mount namespace of its own (a bind-mounted root entered
# with pivot_root, fresh /proc, /tmp and /run), not a plain chroot: there
# bubblewrap, hence WebKit's sandbox, can make its namespaces as on a
# machine of that release. Tests run with no network but loopback; only
# scripts/setup.sh (apt and npm) reaches the mirrors.
#
# Cached under build/release-roots/ (a second run fetches nothing again):
#   RELEASE-base/  the base system as debootstrap made it, never changed
#   RELEASE/       the working root: what setup installed, and /ludrix, a
#                  copy of this tree's files (tracked and untracked, not
#                  ignored ones) with its own build/ and node_modules/
# --fresh starts the working root and its copy of the tree anew.
# Run as root.
# Read whole before it runs (a { } block), so that editing this file while a
# long run goes on cannot change what that run does next.
{
set -euo pipefail
# An interrupt ends the namespace being run, then this script (its EXIT
# trap, where there is one, tidies up).
entered=""
# unshare itself holds off TERM while it waits, and a namespace's first
# process takes only KILL from outside; its end ends all inside.
stop_entered() { if [ -n "$entered" ]; then pkill -KILL -P "$entered" 2>/dev/null || true; fi; }
trap 'stop_entered; exit 130' INT
trap 'stop_entered; exit 143' TERM

root=$(cd "$(dirname "$0")/.." && pwd)
mirror="${LUDRIX_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security_mirror="${LUDRIX_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
say() { printf 'release-root: %s (%s)\n' "$*" "$(date -u +%T)" >&2; }
usage() { sed -n '2,/^# Run as root/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 64; }

[ $# -ge 2 ] || usage
release=$1 mode=$2
shift 2
fresh=0
while [ $# -gt 0 ]; do
  case "$1" in
    --fresh) fresh=1; shift ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
case "$release" in
  bookworm | trixie) ;;
  *) echo "release-root: releases known here: bookworm, trixie" >&2; exit 64 ;;
esac
[ "$(id -u)" = 0 ] || { echo "release-root: run as root (debootstrap, mounts)" >&2; exit 1; }

cache="$root/build/release-roots"
base="$cache/$release-base"
work="$cache/$release"
mkdir -p "$cache"

need_host() {
  local missing=()
  command -v debootstrap >/dev/null || missing+=(debootstrap)
  command -v unshare >/dev/null || missing+=(util-linux)
  command -v ip >/dev/null || missing+=(iproute2)
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]} on this machine"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# The base system, fetched once. Made in a folder of its own and renamed when
# complete, so that an interrupted run leaves nothing that looks finished.
make_base() {
  [ -f "$base/.complete" ] && return 0
  need_host
  rm -rf "$base.partial"
  say "debootstrap --variant=minbase $release from $mirror"
  debootstrap --variant=minbase "$release" "$base.partial" "$mirror" >"$cache/$release-debootstrap.log" 2>&1 \
    || { tail -n 30 "$cache/$release-debootstrap.log" >&2; exit 1; }
  # The release's updates and security archive too, as an installed system has.
  cat >"$base.partial/etc/apt/sources.list" <<EOF
deb $mirror $release main
deb $mirror $release-updates main
deb $security_mirror $release-security main
EOF
  # No services are started inside the root: packages install as in an image.
  printf '#!/bin/sh\nexit 101\n' >"$base.partial/usr/sbin/policy-rc.d"
  chmod 755 "$base.partial/usr/sbin/policy-rc.d"
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$base.partial/etc/hosts"
  touch "$base.partial/.complete"
  rm -rf "$base"
  mv "$base.partial" "$base"
}

# Runs "$@" inside root folder $1 with its own mount and pid namespaces; with
# $2 = offline also a network namespace of its own holding loopback only.
# Every process left inside ends with the command (pid namespace), and every
# mount with the namespace.
enter() {
  local dir=$1 net=$2
  shift 2
  # --kill-child: when unshare ends, so does the namespace's first process,
  # and with it every process inside.
  local flags=(--mount --pid --fork --kill-child --propagation private)
  [ "$net" = offline ] && flags+=(--net)
  cp -L /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
  # Certificate authorities this machine added to its own trust (a proxy in
  # front of the registries, say) are trusted in the root as here; the
  # ca-certificates package takes them in when it is installed or updated.
  if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    mkdir -p "$dir/usr/local/share/ca-certificates"
    cp -f /usr/local/share/ca-certificates/*.crt "$dir/usr/local/share/ca-certificates/"
  fi
  unshare "${flags[@]}" -- /bin/bash -c '
    set -e
    r=$1 net=$2 src=$3
    shift 3
    [ "$net" = offline ] && ip link set lo up
    mount --bind "$r" "$r"
    mount -t proc proc "$r/proc"
    mount --rbind /dev "$r/dev"
    mount --rbind /sys "$r/sys"
    mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
    mount -t tmpfs -o mode=755 tmpfs "$r/run"
    mkdir -p "$r/run/lock"
    if [ -n "$src" ]; then mkdir -p "$r/src"; mount --bind "$src" "$r/src"; fi
    cd "$r"
    mkdir -p .host
    pivot_root . .host
    cd /
    umount -l /.host
    rmdir /.host 2>/dev/null || true
    keep=()
    # Node reads its extra roots from this variable only, where the machine sets it.
    [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && keep+=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
    exec /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" "${keep[@]}" "$@"
  ' enter "$dir" "$net" "${LUDRIX_ENTER_SRC:-}" "$@" <&0 &
  # Waited for in the background, so that an interrupt reaches the traps
  # below at once instead of when the command inside ends.
  entered=$!
  wait "$entered"
}

# The working root, from the base, with this tree's files copied into /ludrix.
prepare_work() {
  make_base
  if [ "$fresh" = 1 ] || [ ! -f "$work/.complete" ]; then
    say "a working root from the base ($work)"
    rm -rf "$work"
    cp -a "$base" "$work"
  fi
  say "copying this tree into the root's /ludrix"
  mkdir -p "$work/ludrix"
  # Only what git would clone, plus work not yet committed; the root keeps its
  # own build/ and node_modules/.
  find "$work/ludrix" -mindepth 1 -maxdepth 1 ! -name build ! -name node_modules ! -name dist -exec rm -rf {} +
  (cd "$root" && git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
    | tar --null -T - -cf -) | tar -xf - -C "$work/ludrix"
}

setup_inside() {
  say "scripts/setup.sh inside the $release root (apt and npm: the only step with a network)"
  enter "$work" online bash -c '
    if command -v update-ca-certificates >/dev/null; then update-ca-certificates >/dev/null 2>&1; fi
    cd /ludrix && bash scripts/setup.sh'
}

case "$mode" in
  prepare)
    prepare_work
    setup_inside
    ;;
  test)
    prepare_work
    setup_inside
    say "the README's demo (headless), then its test command, inside the $release root"
    enter "$work" offline bash -c '
      cd /ludrix
      . /etc/os-release
      echo "release-root: $PRETTY_NAME, $(uname -r)"
      status=0
      if bash scripts/demo.sh --headless && test -s build/demo-dashboard.png; then
        echo "release-root: demo ok"
      else
        echo "release-root: demo FAILED" >&2; status=1
      fi
      LUDRIX_FRESH_DEMO_DONE=1 LUDRIX_TEST_SKIP="$1" bash scripts/test.sh || status=1
      exit $status' test "${LUDRIX_TEST_SKIP:-}"
    ;;
  package)
    prepare_work
    setup_inside
    say "scripts/package.sh inside the $release root"
    enter "$work" offline bash -c 'cd /ludrix && bash scripts/package.sh' >"$cache/$release-package.out"
    deb_inside=$(tail -n 1 "$cache/$release-package.out")
    mkdir -p "$root/dist"
    cp -f "$work$deb_inside" "$root/dist/"
    echo "$root/dist/$(basename "$deb_inside")"
    ;;
  run)
    [ $# -gt 0 ] || usage
    prepare_work
    enter "$work" "${LUDRIX_ROOT_NET:-offline}" env -C /ludrix "$@"
    ;;
  clean)
    [ $# -gt 0 ] || usage
    make_base
    scratch=$(mktemp -d "$cache/$release-clean.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    cp -a "$base/." "$scratch/"
    LUDRIX_ENTER_SRC="${LUDRIX_ENTER_SRC:-$root}" enter "$scratch" "${LUDRIX_ROOT_NET:-online}" "$@"
    ;;
  *) usage ;;
esac
exit
}
