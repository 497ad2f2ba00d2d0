#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs
  libgif-dev libtiff-dev libtiff-tools
  libboost-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libxml2-dev
  qt6-base-dev
  libudev-dev libblkid-dev libmtp-dev
  ffmpeg libimage-exiftool-perl imagemagick
  dosfstools fusefat fuse3 xvfb x11-apps x11-utils xauth libxtst-dev
  libxml2-utils file
  clang libclang-rt-14-dev clang-format
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
