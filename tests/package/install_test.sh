#!/usr/bin/env bash
# Installs a finished build tree into a scratch prefix and checks what a
# desktop needs from it: install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 || { cat "$prefix/install.log"; exit 1; }
status=0
icons=share/icons/hicolor
for entry in bin/atelier share/mime/packages/org.atelier.Atelier.xml share/applications/org.atelier.Atelier.desktop \
    share/metainfo/org.atelier.Atelier.metainfo.xml $icons/symbolic/apps/org.atelier.Atelier-symbolic.svg; do
  [ -f "$prefix/$entry" ] || { echo "not installed: $entry"; status=1; }
done
for size in 16 24 32 48 64 128 256; do
  icon="$prefix/$icons/${size}x${size}/apps/org.atelier.Atelier.png"
  if [ ! -f "$icon" ]; then
    echo "not installed: the ${size} px icon"
    status=1
  elif ! file "$icon" | grep -q "PNG image data, $size x $size,"; then
    echo "the ${size} px icon is not ${size} px: $(file -b "$icon")"
    status=1
  fi
done
# Stripped: no symbol table and no debug sections.
if readelf -S --wide "$prefix/bin/atelier" | grep -qE '\.symtab|\.debug_'; then
  echo "bin/atelier is not stripped ($(du -h "$prefix/bin/atelier" | cut -f1))"
  status=1
fi
# The launcher opens project files given to it.
grep -qx 'Exec=atelier %f' "$prefix/share/applications/org.atelier.Atelier.desktop" || { echo "Exec lacks %f"; status=1; }
grep -q '^MimeType=.*application/x-atelier-project;' "$prefix/share/applications/org.atelier.Atelier.desktop" ||
  { echo "the launcher lacks the project type"; status=1; }
# The demo brand's launcher, metadata, project type and screenshots.
"$(dirname "$0")/brand_check.sh" "$prefix" org.atelier.Atelier atelier Atelier || status=1
exit $status
