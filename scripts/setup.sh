#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs that this machine lacks (only when run as root;
# otherwise it names what is missing and goes on).
set -euo pipefail

packages=(
    build-essential cmake ninja-build g++ git pkg-config python3
    libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libssl-dev zlib1g-dev libboost-dev
    clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    xvfb x11vnc libvncserver-dev libx11-dev libxss-dev libpng-dev python3-cryptography iproute2
    qt6-base-dev fonts-dejavu-core x11-utils
    osslsigncode wixl msitools openssl
    wine wine64 googletest xdotool netpbm x11-apps gdb
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "setup: missing packages (run as root to install): ${missing[*]}" >&2
fi
