#!/usr/bin/env bash
# Screenshots of the photo book editor for the README, from the real
# application under Xvfb: scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]
# A fresh home with a folder of generated photos; a driver script beside the
# shipped editor makes a small book and says when each view is ready.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="${2:-$root/brand/atelier/screenshots}"
source "$root/bench/lib.sh"

home="$work/home"
fresh_home "$home"
mkdir -p "$home/Pictures/Holiday" "$out"
echo 'XDG_PICTURES_DIR="$HOME/Pictures/Holiday"' > "$home/.config/user-dirs.dirs"
# Photos enough to fill the panel: fractal landscapes, the same every run.
for i in $(seq -w 1 12); do
  convert -seed "$i" -size 900x600 plasma:fractal -modulate 100,140 "$home/Pictures/Holiday/photo-$i.jpg"
done

cp -r "$build/Resources" "$work/resources"
cp "$root/scripts/screenshots/driver.js" "$work/resources/sync/webapp/screenshot_driver.js"
sed -i 's#</body>#<script type="module" src="screenshot_driver.js"></script>\n</body>#' "$work/resources/sync/webapp/index.html"

# Under Xvfb WebKit's accelerated compositing stalls the page's painting.
export WEBKIT_DISABLE_COMPOSITING_MODE=1

in_home "$home" xvfb-run -a -s "-screen 0 1440x900x24" "$root/scripts/screenshots/shoot.sh" "$build/atelier" "$work/resources" "$out" \
  "$home/Pictures/Holiday/Atelier/screenshot-stage"
