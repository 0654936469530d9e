#!/usr/bin/env bash
# Installs everything the build, the tests and the program need on a Debian 12
# machine (run as root), then the page's npm packages from the lock file.
# Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build g++ pkg-config git
  nlohmann-json3-dev libyaml-cpp-dev libfftw3-dev libeigen3-dev libtbb-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libcpp-httplib-dev zlib1g-dev libssl-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium xvfb xauth matchbox-window-manager xdg-utils curl python3 python3-numpy
)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's packages (the chart library, the browser-test driver), exactly
# as the lock file names them.
if [ -f package-lock.json ]; then
  stamp=node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund
    cp package-lock.json "$stamp"
  fi
fi
echo "setup: ready"
