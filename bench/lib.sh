# Shared by the benchmark scripts and the screenshot script. Sourced; expects
# $root, and $build where a function runs a built program.

# A scratch folder readable by nginx workers (they run as another user),
# removed with every process started here when the script ends.
work="$(mktemp -d)"
chmod 755 "$work"
trap 'kill $(jobs -p) 2>/dev/null || true; [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT

# fresh_home DIR: an empty home, with the folders a desktop session has in one.
fresh_home() {
  mkdir -p "$1/.config" "$1/.local/share" "$1/.cache" "$1/.local/state"
}

# in_home DIR COMMAND...: runs the command with DIR as its home and its XDG
# folders inside it, so nothing of the user's own is read or written.
in_home() {
  local home="$1"
  shift
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" "$@"
}

# start_atelier_server [NAME=VALUE...]: the loopback server on $work/resources
# with a home of its own and the given environment; sets atelier_port and
# atelier_pid. $atelier_server names another server binary (an older build,
# for a before/after run) and $atelier_name another home, so that a second
# server can run beside the first.
start_atelier_server() {
  local name="${atelier_name:-atelier}" server="${atelier_server:-$build/bench/bench_serving_server}"
  local home="$work/home"
  [ "$name" = atelier ] || home="$work/$name-home"
  fresh_home "$home"
  in_home "$home" env "$@" "$server" --resources "$work/resources" > "$work/$name.out" 2>&1 &
  atelier_pid=$!
  for _ in $(seq 100); do grep -q '^port' "$work/$name.out" 2>/dev/null && break; sleep 0.05; done
  atelier_port="$(awk '/^port/ {print $2}' "$work/$name.out")"
}

# free_port: a loopback port nobody listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# cpu_ticks PID: user + system clock ticks the process has used.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# start_nginx < HTTP_BLOCK_BODY: nginx, one worker per core, with the given
# contents of its http block.
start_nginx() {
  {
    echo "worker_processes $(nproc);"
    echo "pid $work/nginx.pid;"
    echo "error_log $work/nginx-error.log warn;"
    echo "events { worker_connections 1024; }"
    echo "http {"
    echo "  access_log off;"
    echo "  keepalive_requests 100000;"
    cat
    echo "}"
  } > "$work/nginx.conf"
  nginx -c "$work/nginx.conf" -p "$work"
}

# ratio A B: A / B with two decimals; "-" when B is 0 (nothing was measured).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
