#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine, as root.
# Idempotent: packages already present are left alone, and a stamp file skips the
# whole step when the package list has not changed since the last successful run.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build
  build-essential cmake ninja-build pkg-config git clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev brotli nlohmann-json3-dev
  # the page's web process runs in WebKit's sandbox: bubblewrap, and its D-Bus filter
  bubblewrap xdg-dbus-proxy
  # test-only checkers
  zlib1g-dev qpdf poppler-utils libxml2-utils unrtf python3-olefile python3-docx
  python3-pil libgsf-bin pngcheck imagemagick libreoffice-writer-nogui
  xvfb xauth x11-utils python3-gi gir1.2-gtk-3.0 libxtst6 webkit2gtk-driver chromium chromium-driver fonts-dejavu-core
  # a FAT image mounted through FUSE, as a USB stick is, for the export tests
  dosfstools fusefat
)

stamp_dir=/var/lib/korvane-setup
stamp="$stamp_dir/$(printf '%s\n' "${packages[@]}" | sha256sum | cut -c1-16)"
if [ ! -f "$stamp" ]; then
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # The machine may bring its own Node.js (with npm inside); Debian's npm
  # package would conflict with it, so Debian's pair is taken only when no
  # node is there at all.
  command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
  if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  mkdir -p "$stamp_dir" && touch "$stamp"
fi

# The page's build tools come from npm, pinned by package-lock.json.
if [ -f "$here/gui/web/package.json" ] && [ ! -d "$here/gui/web/node_modules" ]; then
  (cd "$here/gui/web" && npm ci --no-audit --no-fund)
fi
