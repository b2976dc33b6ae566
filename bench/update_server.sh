#!/usr/bin/env bash
# Simulated desktops (1,000 unless DESKTOPS says) ask for the file map
# (MAP_ROUNDS times each) and then for a missing-files ZIP of 200 files, from
# atelier-update-server serving a bundle database, and from nginx serving the
# same map and a ZIP the update server made beforehand as static files. Both
# write one log line per request. Prints requests/s and p99 of the map, MB/s
# of the ZIPs, each as a ratio to nginx, the update server's peak RSS, and
# the processor time each server spent per answer (steadier than rates on a
# machine whose cores are shared).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
desktops="${DESKTOPS:-1000}"
rounds="${MAP_ROUNDS:-20}"
files="${FILES:-2000}"
asked=200
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
# Every desktop holds a connection, and each end of it is a descriptor here.
ulimit -n "$(ulimit -Hn)"

# The release: files of 0.5 to 32 KB, their sizes spread evenly.
mkdir -p "$work/web/assets" "$work/static"
for i in $(seq "$files"); do
  head -c $(((i * 7919) % 32256 + 512)) /dev/urandom > "$work/web/assets/part$i.bin"
done
echo '<!doctype html><title>editor</title>' > "$work/web/index.html"
"$build/tools/atelier-bundle-tool" "$work/web" "$work/release.db" --ts 42 > /dev/null 2>&1

"$build/tools/atelier-update-server" "$work/release.db" --port 0 > "$work/server.out" &
server=$!
for _ in $(seq 100); do grep -q '^missing' "$work/server.out" 2>/dev/null && break; sleep 0.05; done
map_url="$(awk '/^file map/ {print $3}' "$work/server.out")"
missing_url="$(awk '/^missing/ {print $4}' "$work/server.out")"

# What a desktop posts: a map of the first 200 files, as the client sends it.
curl -sf "$map_url" > "$work/static/filemap.json"
python3 - "$work/static/filemap.json" "$work/body.json" "$asked" <<'PY'
import json, sys
source, target, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
filemap = json.load(open(source))
filemap["files"] = [f for f in filemap["files"] if f["path"].startswith("assets/")][:count]
json.dump(filemap, open(target, "w"))
PY
curl -sf -X POST -H 'Content-Type: application/json' --data-binary "@$work/body.json" -o "$work/static/update.zip" \
  "$missing_url"
echo "release: $files files; map $(stat -c %s "$work/static/filemap.json") bytes;" \
  "ZIP of $(unzip -l "$work/static/update.zip" | tail -n 1 | awk '{print $2}') files, $(stat -c %s "$work/static/update.zip") bytes"

# nginx answers the POST with the static ZIP (a static file refuses POST with
# 405; the error page turns that into the file, the body read and dropped).
front=$((20000 + RANDOM % 20000))
cat > "$work/nginx.conf" <<CONF
worker_processes $(nproc);
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 8192; }
http {
  access_log $work/nginx-access.log;
  keepalive_requests 100000;
  client_body_temp_path $work/body;
  server {
    listen 127.0.0.1:$front backlog=4096;
    root $work/static;
    location = /filemap.json { default_type application/json; }
    location = /missing { rewrite ^ /update.zip break; error_page 405 =200 /update.zip; }
    location = /update.zip { default_type application/zip; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$front/filemap.json" > /dev/null && break; sleep 0.1; done
curl -sf -X POST --data-binary "@$work/body.json" "http://127.0.0.1:$front/missing" | cmp -s - "$work/static/update.zip" ||
  { echo "nginx does not answer the ZIP"; exit 1; }

rss() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$server/status"; }
# Processor time of the given processes, in clock ticks.
ticks() { for pid in "$@"; do awk '{print $14 + $15}' "/proc/$pid/stat"; done | awk '{s += $1} END {print s}'; }
workers=($(pgrep -P "$(cat "$work/nginx.pid")"))
# load NAME MAP_URL MISSING_URL PIDS...: one phase at a time, each with the
# processor time it cost; sets NAME_out and NAME_map_ms, NAME_zip_ms.
load() {
  local name="$1" map="$2" missing="$3" out="" before after
  shift 3
  for phase in map zip; do
    before="$(ticks "$@")"
    out+="$("$build/bench/bench_update_load" "$map" "$missing" "$work/body.json" "$desktops" "$rounds" "$phase" || true)"$'\n'
    after="$(ticks "$@")"
    # The map phase answers every desktop once more to connect.
    local answers=$desktops
    [ "$phase" = map ] && answers=$((desktops * (rounds + 1)))
    printf -v "${name}_${phase}_ms" '%s' "$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n=$answers \
      'BEGIN { printf "%.3f", t * 1000 / hz / n }')"
  done
  printf -v "${name}_out" '%s' "$out"
}
rss_before="$(rss VmRSS)"
load nginx "http://127.0.0.1:$front/filemap.json" "http://127.0.0.1:$front/missing" "${workers[@]}"
load atelier "$map_url" "$missing_url" "$server"
rss_after="$(rss VmRSS)"
peak="$(rss VmHWM)"
field() { awk -v kind="$1" -v n="$2" '$1 == kind {print $n}' <<< "$3"; }

echo "uptime: $(uptime)"
echo "$desktops desktops, $rounds map requests each, then one ZIP each"
printf 'map: atelier %s req/s (p99 %s ms), nginx %s req/s (p99 %s ms); ratio %s, p99 ratio %s\n' \
  "$(field map 2 "$atelier_out")" "$(field map 3 "$atelier_out")" "$(field map 2 "$nginx_out")" \
  "$(field map 3 "$nginx_out")" "$(ratio "$(field map 2 "$atelier_out")" "$(field map 2 "$nginx_out")")" \
  "$(ratio "$(field map 3 "$atelier_out")" "$(field map 3 "$nginx_out")")"
printf 'zip: atelier %s MB/s (p99 %s ms), nginx %s MB/s (p99 %s ms); ratio %s\n' \
  "$(field zip 2 "$atelier_out")" "$(field zip 3 "$atelier_out")" "$(field zip 2 "$nginx_out")" \
  "$(field zip 3 "$nginx_out")" "$(ratio "$(field zip 2 "$atelier_out")" "$(field zip 2 "$nginx_out")")"
printf 'processor time per answer: map atelier %s ms, nginx %s ms (ratio %s); zip atelier %s ms, nginx %s ms (ratio %s)\n' \
  "$atelier_map_ms" "$nginx_map_ms" "$(ratio "$atelier_map_ms" "$nginx_map_ms")" \
  "$atelier_zip_ms" "$nginx_zip_ms" "$(ratio "$atelier_zip_ms" "$nginx_zip_ms")"
echo "update server RSS: ${rss_before} kB before, ${rss_after} kB after, peak ${peak} kB"
failures() { awk '$1 == "connect" {s += $2} $1 == "map" || $1 == "zip" {s += $4} END {print s + 0}' <<< "$1"; }
echo "failed requests: atelier $(failures "$atelier_out"), nginx $(failures "$nginx_out")"
