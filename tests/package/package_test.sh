#!/usr/bin/env bash
# Builds the Debian package from a finished build tree into a scratch folder
# and checks what it holds and what it depends on: package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb="$(ls "$out"/atelier_*_amd64.deb)"
contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
status=0
for entry in ./usr/bin/atelier ./usr/bin/atelier-bundle-tool ./usr/bin/atelier-update-server \
    ./usr/share/atelier/Info.json ./usr/share/atelier/objects.js ./usr/share/atelier/version1.sql \
    ./usr/share/atelier/sync/bundleStorage/bundle.db ./usr/share/atelier/sync/webapp/index.html \
    ./usr/share/applications/org.atelier.Atelier.desktop ./usr/share/metainfo/org.atelier.Atelier.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/org.atelier.Atelier.svg \
    ./usr/share/icons/hicolor/128x128/apps/org.atelier.Atelier.png \
    ./usr/share/icons/hicolor/256x256/apps/org.atelier.Atelier.png; do
  grep -qxF "$entry" <<<"$contents" || { echo "missing from $(basename "$deb"): $entry"; status=1; }
done
# Version and build number as the application reads them.
info="$build/Resources/Info.json"
version="$(sed -n 's/.*"CFBundleShortVersionString": *"\([^"]*\)".*/\1/p' "$info")"
version+="-$(sed -n 's/.*"CFBundleVersion": *"\([^"]*\)".*/\1/p' "$info")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "the package's version is not $version"; status=1; }
# The libraries the binary links, as dpkg-shlibdeps found them.
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libsqlite3-0 libcurl4; do
  grep -q "$library" <<<"$depends" || { echo "Depends lacks $library: $depends"; status=1; }
done
exit $status
