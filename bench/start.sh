#!/usr/bin/env bash
# Start-up under Xvfb, each run on a fresh home: from process start to the
# start page's load-finished event ("page loaded") and to the first frame
# painted with the page's content ("first paint", what --screenshot waits
# for). RUNS (10) runs; median and range of each. Times are taken outside
# the process: from just before exec to when each line is read.
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${RUNS:-10}"

homes="$(mktemp -d)"
trap 'rm -rf "$homes"' EXIT

# "<ms to page loaded> <ms to first paint>" of one run ("-" for a missing event).
run_once() {
  local home="$1"
  mkdir -p "$home"
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_STATE_HOME="$home/state" xvfb-run -a -s "-screen 0 1280x800x24" \
    bash -c 'echo "exec $EPOCHREALTIME"; exec "$@"' _ "$build/atelier" --print-load-time --screenshot "$home/shot.png" |
    while IFS= read -r line; do echo "$EPOCHREALTIME $line"; done |
    awk '$2 == "exec" { start = $3 }
         /load finished after/ { loaded = ($1 - start) * 1000 }
         /first paint after/ { painted = ($1 - start) * 1000 }
         END { printf "%s %s\n", loaded == "" ? "-" : sprintf("%.0f", loaded),
                                  painted == "" ? "-" : sprintf("%.0f", painted) }'
}

# "median <m> ms, range <min>–<max> ms (n runs)" of the numbers given.
summary() {
  printf '%s\n' "$@" | grep -v '^-$' | sort -n | awk '
    { v[NR] = $1 }
    END {
      if (NR == 0) { print "no runs"; exit }
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "median %.0f ms, range %.0f-%.0f ms (%d runs)\n", m, v[1], v[NR], NR
    }'
}

loaded=() painted=()
for i in $(seq "$runs"); do
  read -r l p < <(run_once "$homes/$i")
  loaded+=("$l")
  painted+=("$p")
done
echo "runs, page loaded ms: ${loaded[*]}"
echo "runs, first paint ms: ${painted[*]}"
echo "process start to page loaded: $(summary "${loaded[@]}")"
echo "process start to first paint: $(summary "${painted[@]}")"
