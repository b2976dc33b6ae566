#!/usr/bin/env bash
# 1500-pixel renditions of 24-megapixel photos through the picture web object
# (in process, cold cache) beside vipsthumbnail and ImageMagick's
# convert -thumbnail on the same files; then 800-pixel renditions with the
# 1500 ones cached, against the cold figure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
count="${COUNT:-50}"
source "$root/bench/lib.sh"
# The real ImageMagick, not a stand-in earlier on the PATH.
convert_tool="$(command -v convert-im6.q16 || command -v convert)"

"$build/bench/bench_renditions" make "$work/photos" "$count" 6000 4000
echo "$count photos of 6000 x 4000 ($(du -sh "$work/photos" | cut -f1)), 1500-pixel JPEG renditions, quality 95"

"$build/bench/bench_renditions" render "$work/photos" 1500 800 > "$work/atelier.out"
atelier_cold="$(awk '$2 == 1500 {print $4}' "$work/atelier.out")"
atelier_warm="$(awk '$2 == 800 {print $4}' "$work/atelier.out")"
cpu_per_image() { awk -v size="$1" -v n="$count" '$2 == size {printf "%.1f", $10 * 1000 / n}' "$work/atelier.out"; }

mkdir -p "$work/vips"
start="$(date +%s.%N)"
vipsthumbnail --size 1500x1500 -o "$work/vips/%s.jpg[Q=95]" "$work"/photos/*.jpg
vips_seconds="$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }')"

mkdir -p "$work/magick"
start="$(date +%s.%N)"
for photo in "$work"/photos/*.jpg; do
  "$convert_tool" "$photo" -thumbnail 1500x1500 -quality 95 "$work/magick/$(basename "$photo")"
done
magick_seconds="$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }')"

rate() { awk -v n="$count" -v s="$1" 'BEGIN { printf "%.2f", n / s }'; }
printf '%-26s %9s %10s %16s\n' run seconds images/s "atelier speed-up"
printf '%-26s %9s %10s %16s\n' "atelier 1500 (cold)" "$atelier_cold" "$(rate "$atelier_cold")" 1.00
printf '%-26s %9s %10s %16s\n' "vipsthumbnail 1500" "$vips_seconds" "$(rate "$vips_seconds")" "$(ratio "$vips_seconds" "$atelier_cold")"
printf '%-26s %9s %10s %16s\n' "convert -thumbnail 1500" "$magick_seconds" "$(rate "$magick_seconds")" "$(ratio "$magick_seconds" "$atelier_cold")"
printf '%-26s %9s %10s %16s\n' "atelier 800 (1500 cached)" "$atelier_warm" "$(rate "$atelier_warm")" \
  "$(ratio "$atelier_cold" "$atelier_warm") (vs cold)"
echo "atelier CPU per image: cold $(cpu_per_image 1500) ms, warm $(cpu_per_image 800) ms"
# What a warm rendition cannot avoid: decoding the cached one, lanczos3, encoding.
echo "warm floor on one thread: $("$build/bench/bench_renditions" stages "$work/vips/photo000.jpg" 800)"
