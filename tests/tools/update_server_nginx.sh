#!/usr/bin/env bash
# Two update servers on one release behind nginx: one client asking in turn
# gets identical bytes from both copies. Skipped (77) without nginx.
#   update_server_nginx.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
nginx="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx" ] || { echo "nginx is not installed"; exit 77; }
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/web/js"
for i in $(seq 50); do head -c $((i * 300)) /dev/urandom | base64 > "$work/web/js/f$i.js"; done
echo '{"a":1}' > "$work/web/config.json"
"$build/tools/atelier-bundle-tool" "$work/web" "$work/release.db" --ts 7 >/dev/null

ports=()
for copy in 1 2; do
  "$build/tools/atelier-update-server" "$work/release.db" --port 0 > "$work/server$copy.out" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^missing' "$work/server$copy.out" 2>/dev/null && break; sleep 0.1; done
  ports+=("$(awk -F'[:/]' '/^file map/ {print $6}' "$work/server$copy.out")")
done
front=$((20000 + RANDOM % 20000))
cat > "$work/nginx.conf" <<CONF
daemon on;
pid $work/nginx.pid;
error_log $work/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  upstream copies { server 127.0.0.1:${ports[0]}; server 127.0.0.1:${ports[1]}; }
  server {
    listen 127.0.0.1:$front;
    location / { proxy_pass http://copies; proxy_http_version 1.1; proxy_set_header Connection ""; proxy_buffering off; }
  }
}
CONF
"$nginx" -c "$work/nginx.conf" -p "$work"
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$front/filemap.json" >/dev/null && break; sleep 0.1; done

curl -sf "http://127.0.0.1:$front/filemap.json" > "$work/map.json"
for round in 1 2 3 4; do
  curl -sf -D "$work/head$round" "http://127.0.0.1:$front/filemap.json" > "$work/map$round.json"
  cmp -s "$work/map.json" "$work/map$round.json" || { echo "map $round differs"; exit 1; }
  # Two in a row: round robin hands one to each copy.
  for half in a b; do
    curl -sf -X POST -H 'Content-Type: application/json' --data-binary "@$work/map.json" \
         "http://127.0.0.1:$front/missing" > "$work/zip$round$half"
  done
done
grep -i '^etag' "$work/head1" | cmp -s - <(grep -i '^etag' "$work/head2") || { echo "the tags differ"; exit 1; }
for archive in "$work"/zip*; do cmp -s "$work/zip1a" "$archive" || { echo "$archive differs"; exit 1; }; done
unzip -tq "$work/zip1a" >/dev/null
for copy in 1 2; do
  grep -q "\"POST /missing\" 200" "$work/server$copy.out" || { echo "copy $copy answered no archive"; cat "$work/server$copy.out"; exit 1; }
done
echo "two copies behind nginx answered alike"
