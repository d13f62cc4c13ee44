#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing ZEL need.
set -euo pipefail
PACKAGES=(cmake ninja-build g++ ccache pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libgtest-dev libgmock-dev iproute2 util-linux procps git)
# The window tests' second run: an X server, a window manager and Qt's X11 platform.
PACKAGES+=(xvfb openbox x11-utils qt6-qpa-plugins libxcb-cursor0)
# The fuzz target: clang and its sanitizer and libFuzzer run-times.
PACKAGES+=(clang libclang-rt-14-dev)
# kora_flood's trial of the firewall rule that the README gives.
PACKAGES+=(nftables)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
