#!/usr/bin/env bash
# Start-up under Xvfb, each run on a fresh home: from process start to the
# start page's load-finished event ("page loaded") and to the first frame
# painted with the page's content ("first paint", what --screenshot waits
# for). RUNS (10) runs; median and range of each, then the same for each
# moment the application reports on the way. Times are taken outside the
# process: from just before exec to when each line is read.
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
    awk -v phases="$home/phases" '
         $2 == "exec" { start = $3 }
         $2 == "start:" { moment = $0; sub(/^[^ ]+ start: /, "", moment); sub(/ after .*$/, "", moment)
                          printf "%s\t%.0f\n", moment, ($1 - start) * 1000 > phases }
         /load finished after/ { loaded = ($1 - start) * 1000 }
         /first paint after/ { painted = ($1 - start) * 1000 }
         END { printf "%s %s\n", loaded == "" ? "-" : sprintf("%.0f", loaded),
                                  painted == "" ? "-" : sprintf("%.0f", painted) }'
}

# One line per moment of the start-up (the application's "start:" lines), in
# the order of the first run: median and range over the runs.
phase_table() {
  cat "$homes"/*/phases 2>/dev/null | awk -F '\t' '
    !($1 in count) { order[++n] = $1 }
    { count[$1]++; v[$1, count[$1]] = $2 }
    END {
      for (i = 1; i <= n; i++) {
        m = order[i]; k = count[m]
        for (a = 1; a <= k; a++) s[a] = v[m, a]
        for (a = 1; a <= k; a++) for (b = a + 1; b <= k; b++) if (s[b] < s[a]) { t = s[a]; s[a] = s[b]; s[b] = t }
        med = (k % 2) ? s[(k + 1) / 2] : (s[k / 2] + s[k / 2 + 1]) / 2
        printf "  %-24s median %5.0f ms, range %.0f-%.0f ms\n", m, med, s[1], s[k]
      }
    }'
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
echo "moments of the start-up, from process start:"
phase_table
