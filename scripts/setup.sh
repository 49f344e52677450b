#!/usr/bin/env bash
# Installs everything the project needs to build, run and test, from Debian's
# packages and the npm registry. Idempotent; run as root on Debian 12 or 13.
# Where a package's name depends on the release (the sanitizer runtime of the
# release's clang, the Qt Wayland plugin of its Plasma), the name is read from
# what the release's archive offers, not from a list only one release has.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

# The archive's package lists: needed to choose names, and absent on a fresh
# machine or root.
if ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
  echo "setup: apt-get update"
  apt-get -o DPkg::Lock::Timeout=900 update -qq
fi
# The major version of the release's default clang (14 on Debian 12, 19 on 13).
clang_major=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n1)
[ -n "$clang_major" ] || { echo "setup: the archive names no clang-N behind clang" >&2; exit 1; }
# Plasma 5 (Debian 12) draws on Wayland through Qt 5's plugin, Plasma 6 (13) through Qt 6's.
plasma_major=$(apt-cache show --no-all-versions plasma-workspace 2>/dev/null | sed -n 's/^Version: \([0-9:]*:\)\{0,1\}\([0-9]*\)\..*/\2/p' | head -n1)
case "$plasma_major" in
  5) qt_wayland=qtwayland5 ;;
  *) qt_wayland=qt6-wayland ;;
esac

APT_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev
  libnotify-dev libcurl4-openssl-dev ca-certificates libsimdjson-dev rapidjson-dev
  libbrotli-dev brotli libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # headless desktop for the end-to-end tests and the demo
  xvfb x11-utils xdotool dbus gnome-keyring libsecret-tools
  python3 python3-dbus python3-gi imagemagick procps
  # SVG through GdkPixbuf: icons/make-icons.py and the icon checks of the tests
  gir1.2-gdkpixbuf-2.0 librsvg2-common
  # the page in a real browser
  nodejs npm chromium chromium-driver
  # clang sanitizers and libFuzzer
  clang "libclang-rt-$clang_major-dev" llvm
  # package checks
  desktop-file-utils appstream lintian fakeroot dpkg-dev
  # a root of the other Debian release (scripts/release-root.sh)
  debootstrap
  # a real tray host for the glyph's contrast check
  xfce4-panel xfconf
  # other desktops the end-to-end tests run on: an XEmbed tray, sway + waybar
  # (Wayland, screenshots with grim), GNOME Shell with the AppIndicator
  # extension, and stand-ins for logind, NetworkManager and the notification
  # server
  trayer sway waybar grim gnome-shell gnome-shell-extension-appindicator python3-dbusmock
  # KDE Plasma (X11 and KWin's virtual Wayland output), Cinnamon, i3 with
  # i3bar, tint2; a notification server with actions on Wayland (mako) and a
  # Wayland client to hold the focus (foot); gnome-keyring's unlock prompter
  plasma-desktop kwin-x11 kwin-wayland "$qt_wayland" cinnamon xapp-sn-watcher i3 tint2 mako-notifier
  foot wtype gcr
  # a real HTTP(S) proxy for the client's proxy tests
  tinyproxy-bin
  # the web process's sandbox
  bubblewrap xdg-dbus-proxy
  # the soak benchmark's plot (bench/desktop/soak.py); no benchmark installs anything itself
  python3-matplotlib
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node comes with the machine on some images; don't fight a newer one.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
filtered=(); for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done
if [ ${#filtered[@]} -gt 0 ]; then
  echo "setup: installing ${filtered[*]}"
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${filtered[@]}"
fi

# npm packages (the display font, the browser driver for page tests)
if [ -f package.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
    echo "setup: npm ci"
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
echo "setup: done"
