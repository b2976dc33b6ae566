#!/usr/bin/env bash
# An update of 5,000 changed files (~40 MB) from the development update
# server, from "updateMissingFiles" to its success (without the fixed delay
# before the answer), against the plain baseline: the same POST with curl,
# then a one-transaction import in Python. Alternating rounds; medians.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
rounds="${ROUNDS:-5}"
source "$root/bench/lib.sh"

"$build/bench/bench_update" make-folders "$work/v1" "$work/v2"
"$build/bench/bench_update" shipped-db "$work/v1" "$work/shipped"
"$build/tools/atelier-update-server" "$work/v2" --port 0 --ts 2 > "$work/server.out" &
for _ in $(seq 100); do grep -q '^missing' "$work/server.out" 2>/dev/null && break; sleep 0.05; done
filemap="$(awk '/^file map/ {print $3}' "$work/server.out")"
missing="$(awk '/^missing/ {print $4}' "$work/server.out")"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: > "$work/atelier.times"
: > "$work/baseline.times"
for round in $(seq "$rounds"); do
  dir="$work/round$round"
  mkdir -p "$dir/atelier" "$dir/base"
  cp "$work/shipped/bundle.db" "$dir/atelier/"
  "$build/bench/bench_update" run "$dir/atelier" "$filemap" "$missing" 2> "$dir/atelier.err" >> "$work/atelier.times"

  list="$dir/atelier/update/missingFilesList.json"
  start=$(date +%s.%N)
  curl -sf -X POST -H 'Content-Type: application/json' --data-binary "@$list" -o "$dir/base/update.zip" "$missing"
  python3 "$root/bench/update_import.py" "$dir/base/update.zip" "$dir/base/update.db" \
    "$root/resources/version1.sql" "$dir/atelier/update/ovl-filemap.json"
  echo "$(date +%s.%N) - $start" | bc >> "$work/baseline.times"
  [ "$round" = 1 ] && echo "archive: $(stat -c %s "$dir/base/update.zip") bytes, $(unzip -l "$dir/base/update.zip" | tail -n 1 | awk '{print $2}') files"
  rm -rf "$dir"
done
atelier="$(median < "$work/atelier.times")"
baseline="$(median < "$work/baseline.times")"
echo "atelier rounds: $(tr '\n' ' ' < "$work/atelier.times")"
echo "baseline rounds: $(tr '\n' ' ' < "$work/baseline.times")"
printf 'update (median of %d): atelier %.3f s, curl + python import %.3f s, ratio atelier/baseline %s\n' "$rounds" \
  "$atelier" "$baseline" "$(ratio "$atelier" "$baseline")"
