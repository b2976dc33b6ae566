#!/usr/bin/env bash
# Checks that an installed tree is the product of one brand throughout and
# holds nothing of the demo's: brand_check.sh PREFIX ID EXECUTABLE NAME
set -euo pipefail
prefix="$1" id="$2" exe="$3" name="$4"
status=0
fail() { echo "$*"; status=1; }
share="$prefix/share"
desktop="$share/applications/$id.desktop"
metainfo="$share/metainfo/$id.metainfo.xml"
mime="$share/mime/packages/$id.xml"

for entry in "$desktop" "$metainfo" "$mime" "$share/$exe/Info.json" "$share/$exe/sync/webapp/index.html" \
    "$share/icons/hicolor/scalable/apps/$id.svg" "$share/icons/hicolor/symbolic/apps/$id-symbolic.svg" \
    "$share/icons/hicolor/16x16/apps/$id.png" "$share/icons/hicolor/256x256/apps/$id.png"; do
  [ -f "$entry" ] || fail "not installed: ${entry#"$prefix"/}"
done
[ $status -eq 0 ] || exit 1

# The launcher starts this brand's binary, under its icon and window class.
for line in "Name=$name" "Exec=$exe %f" "Icon=$id" "StartupWMClass=$exe" "MimeType=application/x-atelier-project;"; do
  grep -qxF "$line" "$desktop" || fail "the launcher lacks $line"
done
desktop-file-validate "$desktop" || fail "the launcher is not valid"

grep -qF "<id>$id</id>" "$metainfo" || fail "the metadata does not carry the id"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metadata launches another entry"
grep -qF "<binary>$exe</binary>" "$metainfo" || fail "the metadata names another binary"
website="$(sed -n 's/.*"AtelierWebsite": *"\([^"]*\)".*/\1/p' "$share/$exe/Info.json")"
grep -qF "<url type=\"homepage\">$website</url>" "$metainfo" || fail "the homepage is not $website"
grep -qF "<image type=\"source\">${website%/}/screenshots/" "$metainfo" || fail "no screenshot published under $website"
appstreamcli validate --no-net "$metainfo" >"$prefix/validate.log" 2>&1 || { cat "$prefix/validate.log"; fail "the metadata is not valid"; }
rm -f "$prefix/validate.log"
for shot in $(sed -n 's#.*<image type="source">.*/screenshots/\([^<]*\)</image>.*#\1#p' "$metainfo"); do
  [ -f "$share/$exe/screenshots/$shot" ] || fail "the screenshot $shot is not installed"
done
grep -qF "<generic-icon name=\"$id\"/>" "$mime" || fail "the project type shows another icon"
grep -qF "\"CFBundleIdentifier\": \"$id\"" "$share/$exe/Info.json" || fail "Info.json names another id"

# Nothing of the demo's identity is left, in names or in texts (the binary
# keeps a fallback id for resources without one, so it is not searched).
[ "$id" = org.atelier.Atelier ] && exit $status
leftovers="$(cd "$prefix" && { find . -name '*org.atelier.Atelier*'; grep -rlF --exclude-dir=bin org.atelier.Atelier .; } || true)"
[ -z "$leftovers" ] || fail "the demo's id is left in: $leftovers"
leftovers="$(grep -lw Atelier "$desktop" "$metainfo" "$mime" "$share/$exe/Localizable.json" || true)"
[ -z "$leftovers" ] || fail "the demo's name is left in: $leftovers"
exit $status
