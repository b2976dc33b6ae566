#!/usr/bin/env bash
# Builds and runs the benchmarks: scripts/bench.sh [bridge|bridge-webkit|png|text|storage|proxy|serving|transfer|renditions|update|retained|photo-library|projects|editor|start|update-server]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
which="${1:-all}"
# Tools the benchmarks compare against.
for tool in wrk nginx unzip zip bc curl sqlite3; do
  command -v "$tool" >/dev/null || { apt-get update -qq && apt-get install -y -qq "$tool" >/dev/null; }
done
# Name → command; "all" runs them in this order.
benchmarks=(
  "bridge:$root/build/bench/bench_bridge"
  "bridge-webkit:$root/bench/bridge_webkit.sh"
  "png:$root/bench/png.sh"
  "text:$root/bench/text.sh"
  "storage:$root/bench/storage.sh"
  "update:$root/bench/update.sh"
  "proxy:$root/bench/proxy.sh"
  "serving:$root/bench/serving.sh"
  "transfer:$root/bench/transfer.sh"
  "renditions:$root/bench/renditions.sh"
  "retained:$root/build/bench/bench_retained"
  "photo-library:$root/build/bench/bench_photo_library"
  "projects:$root/build/bench/bench_projects"
  "editor:$root/bench/editor.sh"
  "start:$root/bench/start.sh"
  "update-server:$root/bench/update_server.sh"
)
for entry in "${benchmarks[@]}"; do
  name="${entry%%:*}"
  if [ "$which" = "all" ] || [ "$which" = "$name" ]; then
    "${entry#*:}"
  fi
done
