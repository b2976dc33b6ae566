#!/usr/bin/env bash
# Import of 5,000 small files into update.db against the plain baseline
# (unzip to a folder, then one SQLite transaction inserting the same rows,
# the JSON files compressed the same way: zlib, level 5), then reads of a
# compressed JSON through the layered storage.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
source "$root/bench/lib.sh"

"$build/bench/bench_storage" make-archive "$work/files.zip"
echo "archive: $(unzip -l "$work/files.zip" | tail -n 1 | awk '{print $2}') files, $(stat -c %s "$work/files.zip") bytes"

mkdir -p "$work/atelier"
atelier="$("$build/bench/bench_storage" import "$work/files.zip" "$work/atelier")"

baseline_start=$(date +%s.%N)
unzip -q "$work/files.zip" -d "$work/unpacked"
python3 - "$work/unpacked" "$work/baseline.db" "$root/resources/version1.sql" <<'PY'
import os, sqlite3, sys, zlib
folder, database, schema = sys.argv[1:]
db = sqlite3.connect(database, isolation_level=None)
db.executescript(open(schema).read())
db.execute("BEGIN")
for parent, _, names in os.walk(folder):
    for name in names:
        path = os.path.relpath(os.path.join(parent, name), folder)
        with open(os.path.join(folder, path), "rb") as f:
            data = f.read()
        compressed = path.endswith(".json")
        if compressed:
            data = zlib.compress(data, 5)
        db.execute("INSERT INTO tbl_file VALUES (?, ?, ?, ?, ?)",
                   (path, os.path.dirname(path), int(compressed), len(data), data))
db.execute("COMMIT")
PY
baseline="$(echo "$(date +%s.%N) - $baseline_start" | bc)"

printf 'import: atelier %.3f s, unzip + one compressing transaction %.3f s, ratio atelier/baseline %s\n' "$atelier" "$baseline" \
  "$(ratio "$atelier" "$baseline")"
"$build/bench/bench_storage" reads "$work"
