#!/usr/bin/env bash
# Simulated desktops (1,000 unless DESKTOPS says) ask for the file map
# (MAP_ROUNDS times each) and then for a missing-files ZIP of 200 files, from
# atelier-update-server serving a bundle database, and from nginx serving the
# same map and a ZIP the update server made beforehand as static files. Both
# write one log line per request. Prints requests/s and p99 of the map, MB/s
# of the ZIPs, each as a ratio to nginx, the update server's peak RSS, and
# the processor time each server spent per answer (steadier than rates on a
# machine whose cores are shared). BEFORE names another atelier-update-server
# (an older build) measured in the same run on the same release, each round
# taking nginx, it and this build in turn (ROUNDS, 1 unless it says).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
desktops="${DESKTOPS:-1000}"
rounds="${MAP_ROUNDS:-20}"
files="${FILES:-2000}"
asked=200
before="${BEFORE:-}"
rounds_of_all="${ROUNDS:-1}"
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

# start_server NAME BINARY: sets NAME_pid, NAME_map_url and NAME_missing_url.
start_server() {
  "$2" "$work/release.db" --port 0 > "$work/$1.out" &
  printf -v "${1}_pid" '%s' $!
  for _ in $(seq 100); do grep -q '^missing' "$work/$1.out" 2>/dev/null && break; sleep 0.05; done
  printf -v "${1}_map_url" '%s' "$(awk '/^file map/ {print $3}' "$work/$1.out")"
  printf -v "${1}_missing_url" '%s' "$(awk '/^missing/ {print $4}' "$work/$1.out")"
}
start_server atelier "$build/tools/atelier-update-server"
servers=(atelier)
if [ -n "$before" ]; then
  start_server before "$before"
  servers=(before atelier)
fi
map_url="$atelier_map_url"
missing_url="$atelier_missing_url"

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
if [ -n "$before" ]; then
  curl -sf -X POST -H 'Content-Type: application/json' --data-binary "@$work/body.json" "$before_missing_url" |
    cmp -s - "$work/static/update.zip" || { echo "the two builds answer different ZIPs"; exit 1; }
fi

# rss PID KEY: a memory figure of the process, in kB.
rss() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }
# Processor time of the given processes, in clock ticks.
ticks() { for pid in "$@"; do awk '{print $14 + $15}' "/proc/$pid/stat"; done | awk '{s += $1} END {print s}'; }
workers=($(pgrep -P "$(cat "$work/nginx.pid")"))
# load NAME MAP_URL MISSING_URL PIDS...: one phase at a time, each with the
# processor time it cost; appends to NAME_out and NAME_map_ticks, NAME_zip_ticks.
declare -A out ticks_of
load() {
  local name="$1" map="$2" missing="$3" before_ticks after_ticks
  shift 3
  for phase in map zip; do
    before_ticks="$(ticks "$@")"
    out[$name]+="$("$build/bench/bench_update_load" "$map" "$missing" "$work/body.json" "$desktops" "$rounds" "$phase" || true)"$'\n'
    after_ticks="$(ticks "$@")"
    ticks_of[$name.$phase]=$((${ticks_of[$name.$phase]:-0} + after_ticks - before_ticks))
  done
}
for server in "${servers[@]}"; do
  pid_var="${server}_pid"
  declare "${server}_rss_before=$(rss "${!pid_var}" VmRSS)"
done
for _ in $(seq "$rounds_of_all"); do
  load nginx "http://127.0.0.1:$front/filemap.json" "http://127.0.0.1:$front/missing" "${workers[@]}"
  for server in "${servers[@]}"; do
    map_var="${server}_map_url" missing_var="${server}_missing_url" pid_var="${server}_pid"
    load "$server" "${!map_var}" "${!missing_var}" "${!pid_var}"
  done
done

# The mean over the rounds of column N of the lines of KIND.
field() { awk -v kind="$1" -v n="$2" '$1 == kind {s += $n; c++} END {if (c) printf "%.2f", s / c}' <<< "$3"; }
# Milliseconds of processor time per answer; the map phase answers every
# desktop once more to connect.
per_answer() {
  local answers=$((desktops * rounds_of_all))
  [ "$2" = map ] && answers=$((desktops * (rounds + 1) * rounds_of_all))
  awk -v t="${ticks_of[$1.$2]}" -v hz="$(getconf CLK_TCK)" -v n=$answers 'BEGIN { printf "%.3f", t * 1000 / hz / n }'
}

echo "uptime: $(uptime)"
echo "$desktops desktops, $rounds map requests each, then one ZIP each; $rounds_of_all round(s)"
[ -n "$before" ] && echo "before: $before"
for server in "${servers[@]}"; do
  name="atelier"
  [ "$server" = before ] && name="before"
  printf 'map: %s %s req/s (p99 %s ms), nginx %s req/s (p99 %s ms); ratio %s, p99 ratio %s\n' "$name" \
    "$(field map 2 "${out[$server]}")" "$(field map 3 "${out[$server]}")" "$(field map 2 "${out[nginx]}")" \
    "$(field map 3 "${out[nginx]}")" "$(ratio "$(field map 2 "${out[$server]}")" "$(field map 2 "${out[nginx]}")")" \
    "$(ratio "$(field map 3 "${out[$server]}")" "$(field map 3 "${out[nginx]}")")"
  printf 'zip: %s %s MB/s (p99 %s ms), nginx %s MB/s (p99 %s ms); ratio %s\n' "$name" \
    "$(field zip 2 "${out[$server]}")" "$(field zip 3 "${out[$server]}")" "$(field zip 2 "${out[nginx]}")" \
    "$(field zip 3 "${out[nginx]}")" "$(ratio "$(field zip 2 "${out[$server]}")" "$(field zip 2 "${out[nginx]}")")"
  printf 'processor time per answer: map %s %s ms, nginx %s ms (ratio %s); zip %s %s ms, nginx %s ms (ratio %s)\n' \
    "$name" "$(per_answer "$server" map)" "$(per_answer nginx map)" \
    "$(ratio "$(per_answer "$server" map)" "$(per_answer nginx map)")" \
    "$name" "$(per_answer "$server" zip)" "$(per_answer nginx zip)" \
    "$(ratio "$(per_answer "$server" zip)" "$(per_answer nginx zip)")"
  pid_var="${server}_pid" rss_var="${server}_rss_before"
  echo "$name RSS: ${!rss_var} kB before, $(rss "${!pid_var}" VmRSS) kB after, peak $(rss "${!pid_var}" VmHWM) kB"
  # Archives kept whole live in memory files, which RSS does not count.
  kept="$(for fd in /proc/"${!pid_var}"/fd/*; do
    if [[ "$(readlink "$fd" 2>/dev/null)" == /memfd:atelier-archive* ]]; then stat -L -c %s "$fd"; fi
  done | awk '{s += $1; c++} END {printf "%d archives, %d kB", c, s / 1024}')"
  echo "$name archives kept in memory files: $kept"
done
failures() { awk '$1 == "connect" {s += $2} $1 == "map" || $1 == "zip" {s += $4} END {print s + 0}' <<< "$1"; }
for server in nginx "${servers[@]}"; do echo "failed requests: $server $(failures "${out[$server]}")"; done
