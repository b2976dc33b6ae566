#!/usr/bin/env bash
# Small GETs through "__tzr_proxy" to a local TLS server (nginx) against nginx
# itself as a reverse proxy to the same target (an upstream with keepalive 32,
# TLS sessions reused, the target's certificate checked as Atelier checks it),
# and "_data" reads of a 4 KB compressed JSON against "_webapp" reads of the
# same file from disk. One load client (libcurl, keep-alive) for all.
#
# ROUNDS interleaved rounds (default 3). BASELINE_SERVER=FILE: an older
# bench_serving_server measured in the same rounds, for a before/after run.
# Per proxied run: new TLS connections the target accepted and how many
# resumed a session; Atelier's CPU time per request.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
seconds="${SECONDS_PER_RUN:-5}"
connections="${CONNECTIONS:-16}"
rounds="${ROUNDS:-3}"
baseline="${BASELINE_SERVER:-}"
source "$root/bench/lib.sh"

# A test authority and a certificate for localhost.
(cd "$work" &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Bench CA' &&
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=localhost' &&
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > san.ext &&
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile san.ext
) > /dev/null 2>&1

mkdir -p "$work/site" "$work/data"
head -c 1024 /dev/urandom | base64 -w0 | head -c 1000 | awk '{printf "{\"v\":\"%s\"}", $0}' > "$work/site/small.json"
python3 -c 'import json; print(json.dumps({"items": [{"n": i, "label": "item"} for i in range(148)]}), end="")' \
  > "$work/data/data.json"

# Atelier's resources: the build's, with the 4 KB file in the bundle and in the web folder.
cp -r "$build/Resources" "$work/resources"
cp "$work/data/data.json" "$work/resources/sync/webapp/data.json"
"$build/tools/atelier-bundle-tool" "$work/data" "$work/resources/sync/bundleStorage/bundle.db" \
  --resources "$root/resources" > /dev/null

# The target logs, per request, its connection's serial number and whether
# the connection resumed a TLS session ("r").
nginx_port="$(free_port)"
reverse_port="$(free_port)"
start_nginx <<CONF
  types { application/json json; }
  log_format connections '\$connection \$ssl_session_reused';
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    access_log $work/target.log connections buffer=64k flush=1s;
    root $work/site;
  }
  upstream tls_target {
    server 127.0.0.1:$nginx_port;
    keepalive 32;
  }
  server {
    listen 127.0.0.1:$reverse_port;
    location / {
      proxy_pass https://tls_target;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host localhost:$nginx_port;
      proxy_ssl_session_reuse on;
      proxy_ssl_verify on;
      proxy_ssl_trusted_certificate $work/ca.pem;
      proxy_ssl_server_name on;
      proxy_ssl_name localhost;
    }
  }
CONF

start_atelier_server ATELIER_CA_BUNDLE="$work/ca.pem"
port="$atelier_port" pid="$atelier_pid"
if [ -n "$baseline" ]; then
  atelier_name=baseline atelier_server="$baseline" start_atelier_server ATELIER_CA_BUNDLE="$work/ca.pem"
  base_port="$atelier_port" base_pid="$atelier_pid"
fi
ticks_per_second="$(getconf CLK_TCK)"

load() { "$build/bench/bench_http_load" "$1" "$connections" "$seconds" "${2:-}"; }

# proxied LABEL URL [PID]: one run; prints the row and appends "LABEL rps p99" to $work/results.
proxied() {
  local label="$1" url="$2" process="${3:-}" before_lines before_ticks=0 rps p99 failures cpu="-"
  sleep 1.2  # the target's log is flushed each second
  before_lines="$(wc -l < "$work/target.log" 2>/dev/null || echo 0)"
  [ -n "$process" ] && before_ticks="$(cpu_ticks "$process")"
  read -r rps p99 failures < <(load "$url" || true)
  if [ -n "$process" ]; then
    cpu="$(awk -v t="$(( $(cpu_ticks "$process") - before_ticks ))" -v hz="$ticks_per_second" -v n="$rps" -v s="$seconds" \
      'BEGIN { printf "%.0f", t / hz * 1e6 / (n * s) }')"
  fi
  sleep 1.2
  local census
  census="$(tail -n +"$((before_lines + 1))" "$work/target.log" |
    awk '{ if (!($1 in seen)) { seen[$1] = 1; n++; if ($2 == "r") r++ } } END { printf "%d %d", n, r }')"
  printf '%-34s %10s %9s %12s %8s %9s\n' "$label" "$rps" "$p99" ${census} "$cpu"
  echo "$label $rps $p99" >> "$work/results"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
summary() {  # LABEL -> "median_rps median_p99" over the rounds
  echo "$(awk -v l="$1" '$1 == l {print $2}' "$work/results" | median)" \
    "$(awk -v l="$1" '$1 == l {print $3}' "$work/results" | median)"
}

printf '%-34s %10s %9s %12s %8s %9s\n' "" "req/s" "p99 ms" "target conns" "resumed" "CPU us/rq"
for round in $(seq "$rounds"); do
  echo "round $round ($(uptime | sed 's/.*load/load/'))"
  proxied nginx-proxy "http://127.0.0.1:$reverse_port/small.json"
  proxied atelier "http://127.0.0.1:$port/__tzr_proxy/localhost:$nginx_port/small.json" "$pid"
  if [ -n "$baseline" ]; then
    proxied baseline "http://127.0.0.1:$base_port/__tzr_proxy/localhost:$nginx_port/small.json" "$base_pid"
  fi
done

read -r direct_rps direct_p99 _ < <(load "https://localhost:$nginx_port/small.json" "$work/ca.pem")
read -r data_rps data_p99 _ < <(load "http://127.0.0.1:$port/_data/data.json")
read -r webapp_rps webapp_p99 _ < <(load "http://127.0.0.1:$port/_webapp/data.json")
printf '%-34s %10s %9s\n' "libcurl straight to the target" "$direct_rps" "$direct_p99"
printf '%-34s %10s %9s\n' "_data (4 KB JSON, compressed)" "$data_rps" "$data_p99"
printf '%-34s %10s %9s\n' "_webapp (same file from disk)" "$webapp_rps" "$webapp_p99"

read -r nginx_rps nginx_p99 < <(summary nginx-proxy)
read -r atelier_rps atelier_p99 < <(summary atelier)
echo "medians of $rounds rounds; ratios against nginx as a reverse proxy:"
echo "  __tzr_proxy: req/s $(ratio "$atelier_rps" "$nginx_rps")x, p99 $(ratio "$atelier_p99" "$nginx_p99")x"
if [ -n "$baseline" ]; then
  read -r base_rps base_p99 < <(summary baseline)
  echo "  baseline:    req/s $(ratio "$base_rps" "$nginx_rps")x, p99 $(ratio "$base_p99" "$nginx_p99")x"
fi
echo "ratios: proxy/direct $(ratio "$atelier_rps" "$direct_rps"), _data/_webapp $(ratio "$data_rps" "$webapp_rps")"
