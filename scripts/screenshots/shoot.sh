#!/usr/bin/env bash
# Inside the X server: starts the editor and writes a PNG of its window at
# each stage the driver reaches. shoot.sh ATELIER RESOURCES OUT_DIR STAGE_FILE
set -euo pipefail
atelier="$1" resources="$2" out="$3" stageFile="$4"
names=(book pictures text)
"$atelier" --resources="$resources" >/dev/null 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true' EXIT
for stage in 1 2 3; do
  for _ in $(seq 1 900); do
    [ "$(cat "$stageFile" 2>/dev/null)" = "$stage" ] && break
    sleep 0.1
  done
  sleep "${SETTLE:-6}"  # the web view paints a while after the page is ready on a busy machine
  # The screen's pixels, cut to the window: the window's own may lag behind.
  window="$(xwininfo -root -tree | awk '/"Atelier"/ { print $1; exit }')"
  geometry="$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { printf "%dx%d+%d+%d", w, h, x, y }')"
  import -window root -crop "$geometry" +repage "$out/editor-${names[$((stage - 1))]}.png"
  echo "wrote $out/editor-${names[$((stage - 1))]}.png"
  rm -f "$stageFile"
done
