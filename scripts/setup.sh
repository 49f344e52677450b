#!/usr/bin/env bash
# Installs everything the project needs to build, run and test, from Debian's
# packages and the npm registry. Idempotent; run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev
  libnotify-dev libcurl4-openssl-dev ca-certificates libsimdjson-dev rapidjson-dev
  nlohmann-json3-dev libbrotli-dev brotli libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # headless desktop for the end-to-end tests and the demo
  xvfb x11-utils xdotool dbus gnome-keyring libsecret-tools
  python3 python3-dbus python3-gi imagemagick procps
  # SVG through GdkPixbuf: icons/make-icons.py and the icon checks of the tests
  gir1.2-gdkpixbuf-2.0 librsvg2-common
  # the page in a real browser
  nodejs npm chromium chromium-driver
  # clang sanitizers and libFuzzer
  clang libclang-rt-14-dev llvm
  # package checks
  desktop-file-utils appstream lintian fakeroot dpkg-dev
  # a real tray host for the glyph's contrast check
  xfce4-panel xfconf
  # other desktops the end-to-end tests run on: an XEmbed tray, sway + waybar
  # (Wayland, screenshots with grim), GNOME Shell with the AppIndicator
  # extension, and stand-ins for logind, NetworkManager and the notification
  # server
  trayer sway waybar grim gnome-shell gnome-shell-extension-appindicator python3-dbusmock
  # a real HTTP(S) proxy for the client's proxy tests
  tinyproxy-bin
  # the web process's sandbox
  bubblewrap xdg-dbus-proxy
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
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${filtered[@]}"
fi

# npm packages (the display font, the browser driver for page tests)
if [ -f package.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
    echo "setup: npm ci"
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
echo "setup: done"
