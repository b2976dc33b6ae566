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

mkdir -p "$work/site" "$work/upload" "$work/client" "$work/tmp" "$work/nginx-body"
chmod 777 "$work/upload" "$work/nginx-body"
head -c "${download_mb}M" /dev/urandom > "$work/site/big.bin"
head -c "${upload_mb}M" /dev/urandom > "$work/client/up.bin"

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
start_nginx <<CONF
  sendfile on;
  client_body_temp_path $work/nginx-body;
  server {
    listen 127.0.0.1:$port;
    root $work/site;
    location /up/ {
      root $work/upload;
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

drop_file "$work/client/curl.bin"
curl_down="$(curl_seconds -o "$work/client/curl.bin" "$base/big.bin")"
drop_file "$work/client/curl.bin"
read -r our_down our_down_kb down_calls < <("$build/bench/bench_transfer" download "$base/big.bin" \
  "$work/client/ours.bin" "$work/tmp")
cmp -s "$work/site/big.bin" "$work/client/ours.bin" || { echo "download differs"; exit 1; }
drop_file "$work/client/ours.bin"

curl_up="$(curl_seconds -T "$work/client/up.bin" "$base/up/curl.bin")"
read -r our_up our_up_kb up_calls < <("$build/bench/bench_transfer" upload "$base/up/ours.bin" \
  "$work/client/up.bin" "$work/tmp")
cmp -s "$work/client/up.bin" "$work/upload/up/ours.bin" || { echo "upload differs"; exit 1; }

printf '%-26s %10s %10s %14s %16s\n' "" "curl s" "ours s" "ours peak MB" "progress calls"
printf '%-26s %10s %10s %14s %16s\n' "download ${download_mb} MB" "$curl_down" "$our_down" \
  "$(awk -v k="$our_down_kb" 'BEGIN { printf "%.1f", k / 1024 }')" "$down_calls"
printf '%-26s %10s %10s %14s %16s\n' "upload ${upload_mb} MB (PUT)" "$curl_up" "$our_up" \
  "$(awk -v k="$our_up_kb" 'BEGIN { printf "%.1f", k / 1024 }')" "$up_calls"
echo "throughput ratios (ours / curl): download $(ratio "$curl_down" "$our_down"), upload $(ratio "$curl_up" "$our_up")"
