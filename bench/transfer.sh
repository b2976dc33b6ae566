#!/usr/bin/env bash
# A 1 GB download and a 200 MB upload (PUT) through FileTransfer against
# curl -o and curl -T, in one run, from and to a local nginx. Prints the
# throughput ratios (ours / curl's) and our peak resident memory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
download_mb="${DOWNLOAD_MB:-1024}"
upload_mb="${UPLOAD_MB:-200}"
source "$root/bench/lib.sh"

# What nginx receives goes to memory where it can: its disk writes are not
# what is measured, and they make the runs noisy.
server_side="$work"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  server_side="$(mktemp -d /dev/shm/atelier-bench.XXXXXX)"
  trap 'kill $(jobs -p) 2>/dev/null || true; [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work" "$server_side"' EXIT
fi
mkdir -p "$work/site" "$server_side/upload" "$work/client" "$work/tmp" "$server_side/nginx-body"
chmod 777 "$server_side" "$server_side/upload" "$server_side/nginx-body"
head -c "${download_mb}M" /dev/urandom > "$work/site/big.bin"
head -c "${upload_mb}M" /dev/urandom > "$work/client/up.bin"

port="$(free_port)"
start_nginx <<CONF
  sendfile on;
  client_body_temp_path $server_side/nginx-body;
  server {
    listen 127.0.0.1:$port;
    root $work/site;
    location /up/ {
      root $server_side/upload;
      dav_methods PUT;
      create_full_put_path on;
      client_max_body_size 0;
    }
  }
CONF
base="http://127.0.0.1:$port"

# curl: "<seconds>"
curl_seconds() { /usr/bin/env time -f "%e" curl -sS --fail "$@" 2>&1 >/dev/null | tail -1; }
drop_file() { rm -f "$1"; sync; }
# The peak memory reported is the largest of all rounds.
best_kb() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a) ? b : a }'; }

# Rounds alternate between curl and ours; the best time of each counts.
rounds="${ROUNDS:-3}"
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
curl_down="" our_down="" curl_up="" our_up="" our_down_kb=0 our_up_kb=0
for _ in $(seq "$rounds"); do
  drop_file "$work/client/curl.bin"
  curl_down="$(best "$curl_down" "$(curl_seconds -o "$work/client/curl.bin" "$base/big.bin")")"
  drop_file "$work/client/curl.bin"
  read -r seconds kb down_calls < <("$build/bench/bench_transfer" download "$base/big.bin" \
    "$work/client/ours.bin" "$work/tmp")
  cmp -s "$work/site/big.bin" "$work/client/ours.bin" || { echo "download differs"; exit 1; }
  our_down="$(best "$our_down" "$seconds")"
  our_down_kb="$(best_kb "$our_down_kb" "$kb")"
  drop_file "$work/client/ours.bin"

  curl_up="$(best "$curl_up" "$(curl_seconds -T "$work/client/up.bin" "$base/up/curl.bin")")"
  read -r seconds kb up_calls < <("$build/bench/bench_transfer" upload "$base/up/ours.bin" \
    "$work/client/up.bin" "$work/tmp")
  cmp -s "$work/client/up.bin" "$server_side/upload/up/ours.bin" || { echo "upload differs"; exit 1; }
  our_up="$(best "$our_up" "$seconds")"
  our_up_kb="$(best_kb "$our_up_kb" "$kb")"
  rm -f "$server_side/upload/up/"*.bin
  sync
done

printf '%-26s %10s %10s %14s %16s\n' "" "curl s" "ours s" "ours peak MB" "progress calls"
printf '%-26s %10s %10s %14s %16s\n' "download ${download_mb} MB" "$curl_down" "$our_down" \
  "$(awk -v k="$our_down_kb" 'BEGIN { printf "%.1f", k / 1024 }')" "$down_calls"
printf '%-26s %10s %10s %14s %16s\n' "upload ${upload_mb} MB (PUT)" "$curl_up" "$our_up" \
  "$(awk -v k="$our_up_kb" 'BEGIN { printf "%.1f", k / 1024 }')" "$up_calls"
echo "throughput ratios (ours / curl): download $(ratio "$curl_down" "$our_down"), upload $(ratio "$curl_up" "$our_up")"
