#!/usr/bin/env bash
# Installs every Debian package Atelier needs to build, run and test.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git
  # core
  libboost-dev libspdlog-dev libfmt-dev nlohmann-json3-dev libglib2.0-dev
  # http, storage, images, archives
  libcurl4-openssl-dev libsqlite3-dev zlib1g-dev libminizip-dev libvips-dev libpng-dev
  # the application's own update feed (RSS)
  libxml2-dev
  # the free font shipped in the demo bundle
  fonts-dejavu-core
  # text rendering: HTML import, layout and drawing, fonts
  libxml2-dev libpango1.0-dev libcairo2-dev libfontconfig-dev libfreetype-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev xvfb xauth
  # tests and benchmarks (openssl makes the test certificate authority)
  googletest libgtest-dev libgmock-dev libbenchmark-dev libssl-dev openssl
  poppler-utils
  # a real drag in the GTK tests: the pointer driven through XTest
  libxtst-dev
  # the installed copy: launcher and metadata checks, a private session bus
  # for the one-instance test, dpkg-shlibdeps for the package
  desktop-file-utils appstream dbus-daemon dpkg-dev
  # the text benchmark's anchor
  chromium
  # the page's scripts under node's test runner; its types under tsc
  nodejs node-typescript
  # project archives are checked against zip and unzip
  zip unzip
  # the update server behind a load balancer, as web teams run it
  nginx
  # the renditions benchmark compares with vipsthumbnail and ImageMagick
  libvips-tools imagemagick
  # fuzzing: clang with libFuzzer (16 is the first to compile std::expected),
  # its symbolizer for readable reports, and ccache for the extra build
  clang-16 libclang-rt-16-dev llvm-16 ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
