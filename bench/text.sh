#!/usr/bin/env bash
# Atelier's text renderer against headless Chromium (--screenshot at the
# matching device scale factor) on the same styled HTML: an A4 text box at
# 300 dpi and a 1 m x 3 m banner at 150 dpi. Wall time, peak memory of the
# whole process tree (sampled) and the output size, with the ratios.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
chromium="${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}"
source "$root/bench/lib.sh"

# styled_paragraphs COUNT FONT_MM: paragraphs of mixed fonts, sizes, weights
# and colours. The families sit on paragraphs and <font>: a font-family on a
# span would name one font for the whole text.
styled_paragraphs() {
  local count="$1" size="$2" i
  for ((i = 0; i < count; i++)); do
    printf '<p style="text-align: %s; font-family: DejaVu Serif; font-size: %smm; color: #1b3a6b">' \
      "$([ $((i % 3)) -eq 1 ] && echo center || echo left)" "$size"
    printf 'Paragraph %d of a photo book, <b>printed</b> at <i>full resolution</i>, ' "$i"
    printf '<font face="DejaVu Sans" color="#a0341c"><span style="letter-spacing: 0.3mm">with styled words</span></font> '
    printf 'and <u>underlined</u> parts that wrap over several lines of the box.</p>\n'
  done
}

# The same fragment as a page for Chromium: a box of the size, nothing else.
page() {
  local fragment="$1" width="$2" height="$3"
  printf '<!doctype html><html><head><meta charset="utf-8"><style>html,body{margin:0;background:transparent}'
  printf 'p{margin:0} #box{width:%smm;height:%smm;overflow:hidden;font-family:serif;font-size:12px}</style></head>' "$width" "$height"
  printf '<body><div id="box">%s</div></body></html>' "$(cat "$fragment")"
}

# peak_kib PID: the largest sum of resident memory over the process tree, sampled.
peak_kib() {
  local pid="$1" peak=0 now pids
  while kill -0 "$pid" 2>/dev/null; do
    pids="$pid $(pgrep -d ' ' -P "$pid" 2>/dev/null || true)"
    for child in $(pgrep -P "$pid" 2>/dev/null || true); do pids="$pids $(pgrep -d ' ' -P "$child" 2>/dev/null || true)"; done
    now="$(ps -o rss= -p "$(echo $pids | tr ' ' ',')" 2>/dev/null | awk '{s += $1} END {print s + 0}')"
    [ "$now" -gt "$peak" ] && peak="$now"
    sleep 0.05
  done
  echo "$peak"
}

# measure NAME COMMAND...: runs it, records seconds and peak memory.
declare -A seconds memory
measure() {
  local name="$1"; shift
  local start end
  start="$(date +%s.%N)"
  "$@" > "$work/$name.out" 2> "$work/$name.err" &
  local pid=$!
  memory[$name]="$(peak_kib "$pid")"
  wait "$pid" || { echo "$name failed:"; tail -3 "$work/$name.err"; memory[$name]=0; }
  end="$(date +%s.%N)"
  seconds[$name]="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')"
}

run_case() {
  local label="$1" width="$2" height="$3" dpi="$4" count="$5" size="$6"
  styled_paragraphs "$count" "$size" > "$work/$label.html"
  page "$work/$label.html" "$width" "$height" > "$work/$label-page.html"
  measure "$label-atelier" "$build/bench/bench_text" "$work/$label.html" "$work/$label-atelier.png" "$width" "$height" "$dpi"
  local pixels
  pixels="$(awk '{print $4 " x " $6}' "$work/$label-atelier.out")"
  if [ -n "$chromium" ]; then
    local scale css_width css_height
    scale="$(awk -v d="$dpi" 'BEGIN { printf "%.6f", d / 96 }')"
    css_width="$(awk -v w="$width" 'BEGIN { printf "%d", w / 25.4 * 96 + 0.5 }')"
    css_height="$(awk -v h="$height" 'BEGIN { printf "%d", h / 25.4 * 96 + 0.5 }')"
    measure "$label-chromium" "$chromium" --headless --no-sandbox --disable-gpu --hide-scrollbars \
      --default-background-color=00000000 --force-device-scale-factor="$scale" \
      --window-size="$css_width,$css_height" --screenshot="$work/$label-chromium.png" "file://$work/$label-page.html"
  fi
  echo "$label: $width x $height mm at $dpi dpi, Atelier $pixels px"
  printf '  %-9s %9s %12s %12s %14s\n' renderer seconds peak_KiB png_bytes png_pixels
  for renderer in atelier chromium; do
    local key="$label-$renderer"
    [ -n "${seconds[$key]:-}" ] || continue
    local bytes=0 dims="-"
    if [ -f "$work/$key.png" ]; then
      bytes="$(stat -c %s "$work/$key.png")"
      dims="$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$work/$key.png")"
    fi
    printf '  %-9s %9s %12s %12s %14s\n' "$renderer" "${seconds[$key]}" "${memory[$key]}" "$bytes" "$dims"
  done
  if [ -n "${seconds[$label-chromium]:-}" ]; then
    echo "  chromium/atelier: time $(ratio "${seconds[$label-chromium]}" "${seconds[$label-atelier]}")," \
      "memory $(ratio "${memory[$label-chromium]}" "${memory[$label-atelier]}")"
  fi
}

[ -n "$chromium" ] || echo "chromium not found: Atelier alone"
run_case a4 210 297 300 14 4.2
run_case banner 1000 3000 150 12 60
if [ -n "$chromium" ]; then
  # How much of Chromium's time is its start: a blank page, 100 x 100 pixels.
  echo '<!doctype html><html><body></body></html>' > "$work/blank.html"
  measure blank "$chromium" --headless --no-sandbox --disable-gpu --window-size=100,100 \
    --screenshot="$work/blank.png" "file://$work/blank.html"
  echo "chromium start (blank 100 x 100 screenshot): ${seconds[blank]} s, ${memory[blank]} KiB"
fi
