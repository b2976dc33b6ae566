#!/usr/bin/env bash
# The photo book editor in the real web view (under Xvfb without a display):
# time until the previews of the first screen of a folder of COUNT (1000)
# 12-megapixel JPEGs are on screen, cold cache, against vipsthumbnail making
# as many previews at the same size; then the frame times while a box is dragged on a
# page of 100 boxes (goal: 16.7 ms at the 95th percentile).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
count="${COUNT:-1000}"
work="$(mktemp -d)"
# The application runs in a process group of its own: ending xvfb-run alone
# would leave it (and its display) running.
app=""
trap '[ -n "$app" ] && kill -- -"$app" 2>/dev/null; kill $(jobs -p) 2>/dev/null || true; wait; sleep 1; rm -rf "$work" 2>/dev/null || true' EXIT

home="$work/home"
photos="$home/Pictures"
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/.local/state" "$photos"
echo 'XDG_PICTURES_DIR="$HOME/Pictures"' > "$home/.config/user-dirs.dirs"
# One 4000 x 3000 photo under COUNT names (links: one file's bytes, COUNT pictures).
convert -seed 1 -size 1000x750 plasma:fractal -resize 4000x3000 "$work/photo.jpg"
for i in $(seq -w 1 "$count"); do ln "$work/photo.jpg" "$photos/photo-$i.jpg"; done
echo "$count photos of 4000 x 3000 ($(du -h "$work/photo.jpg" | cut -f1) each)"

# The report comes to a one-shot server.
port_file="$work/port"
python3 - "$port_file" > "$work/report.json" <<'PY' &
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        self.send_response(200); self.end_headers()
        sys.stdout.write(body.decode()); sys.stdout.flush()
        raise SystemExit
    def log_message(self, *args): pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
open(sys.argv[1], 'w').write(str(server.server_address[1]))
try:
    server.handle_request()
except SystemExit:
    pass
PY
for _ in $(seq 100); do [ -s "$port_file" ] && break; sleep 0.05; done

cp -r "$build/Resources" "$work/resources"
webapp="$work/resources/sync/webapp"
cp "$root/bench/editor_page.js" "$webapp/bench_page.js"
cat > "$webapp/report-config.js" <<JS
window.postReport = (report) => fetch('http://127.0.0.1:$(cat "$port_file")/', { method: 'POST', mode: 'no-cors', body: JSON.stringify(report) });
JS
sed -i 's#</body>#<script src="report-config.js"></script>\n<script type="module" src="bench_page.js"></script>\n</body>#' "$webapp/index.html"

# Under Xvfb, WebKit's accelerated compositing stalls the page's frames.
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  XDG_STATE_HOME="$home/.local/state" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  setsid xvfb-run -a -s "-screen 0 1440x900x24" "$build/atelier" --resources="$work/resources" > "$work/atelier.out" 2>&1 &
app=$!
for _ in $(seq 1200); do [ -s "$work/report.json" ] && break; sleep 0.1; done
kill -- -"$app" 2>/dev/null || true
app=""

mkdir -p "$work/vips"
start="$(date +%s.%N)"
shown="$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("shown", 40))' "$work/report.json")"
vipsthumbnail --size 160x160 -o "$work/vips/%s.jpg" $(ls "$photos"/*.jpg | head -"$shown")
vips_ms="$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.0f", (e - s) * 1000 }')"

python3 - "$work/report.json" "$vips_ms" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
if 'error' in report: sys.exit('the page failed: ' + report['error'])
vips = float(sys.argv[2])
print(f"first screen of previews ({report['shown']}): {report['previews']:.0f} ms from the page's start;"
      f" vipsthumbnail, as many at 160 px: {vips:.0f} ms; ratio {report['previews'] / vips:.2f}")
print(f"dragging a box among 100: {report['frames']} frames, p50 {report['p50']:.1f} ms, p95 {report['p95']:.1f} ms,"
      f" max {report['max']:.1f} ms (goal p95 <= 16.7 ms)")
PY
