#!/usr/bin/env bash
# A brand folder with a mistake stops the configure with a message naming the
# file and the key, before anything is built: brand_refusals.sh SOURCE_DIR
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0

# Each case: a command that damages a copy of the demo brand (in $brand), then
# what the configure must say.
cases=(
  "sed -i 's/\"org.atelier.Atelier\"/\"Atelier\"/' \$brand/Info.json"
  "CFBundleIdentifier \"Atelier\" is not a reverse-domain name"
  "sed -i 's/\"CFBundleExecutable\": \"atelier\"/\"CFBundleExecutable\": \"..\/atelier\"/' \$brand/Info.json"
  "CFBundleExecutable \"../atelier\" must be"
  "sed -i '/CFBundleShortVersionString/d' \$brand/Info.json"
  "Info.json needs the text \"CFBundleShortVersionString\""
  "echo '[1]' > \$brand/Info.json"
  "Info.json is not a JSON object"
  "rm \$brand/desktop.json"
  "desktop.json is missing"
  "sed -i 's/\"summary\": \"[^\"]*\"/\"summary\": \"two\\\\nlines\"/' \$brand/desktop.json"
  "\"summary\" in desktop.json spans lines"
  "rm \$brand/screenshots/editor-text.png"
  "the screenshot \"editor-text.png\" is not a PNG in screenshots/"
  "sed -i 's#https://atelier.org/#atelier.org#' \$brand/Info.json"
  "AtelierWebsite \"atelier.org\" is not an http(s) address"
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  brand="$work/brand-$i"
  cp -r "$source_dir/brand/atelier" "$brand"
  eval "${cases[i]}"
  if cmake -S "$source_dir" -B "$work/build-$i" -DATELIER_BRAND="$brand" >"$work/out" 2>&1; then
    echo "configured despite: ${cases[i]}"
    status=1
  elif ! tr -s ' \n' ' ' <"$work/out" | grep -qF "Brand $brand: ${cases[i + 1]}"; then
    echo "after ${cases[i]}, the configure said:"
    cat "$work/out"
    status=1
  fi
done
exit $status
