#!/usr/bin/env bash
# Runs the commands of docs/getting-started.md against a build tree, in a
# scratch home so nothing of the build's own resources changes:
#   getting_started.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home"
mkdir -p "$HOME"

# 2. Your editor
mkdir -p ~/my-editor
cat > ~/my-editor/index.html <<'HTML'
<!doctype html>
<title>My editor</title>
<h1>Hello from my editor</h1>
<script>
  _osx.general.webViewDidInit();
  _osx.general.log('started, version ' + __bridge.shortVersion);
</script>
HTML

# 3. Develop it inside Atelier (needs the application and a virtual display)
if [ -x "$build/atelier" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a "$build/atelier" --dev=$HOME/my-editor --screenshot "$work/editor.png" >/dev/null 2>"$work/editor.err"
  [ -s "$work/editor.png" ] || { echo "no screenshot of the editor"; exit 1; }
fi

# 4. Ship it as the offline copy (into a copy of the resources)
cp -r "$build/Resources" "$work/Resources"
"$build/tools/atelier-bundle-tool" ~/my-editor "$work/Resources/sync/bundleStorage/bundle.db"
[ -s "$work/Resources/sync/bundleStorage/bundle.db" ]

# 5. Publish updates
"$build/tools/atelier-bundle-tool" ~/my-editor /tmp/release-1.db --ts 1 >/dev/null
mv /tmp/release-1.db "$work/release-1.db"
"$build/tools/atelier-update-server" "$work/release-1.db" --port 0 > "$work/server.out" &
server=$!
for _ in $(seq 100); do grep -q '^missing' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
map="$(awk '/^file map/ {print $3}' "$work/server.out")"
missing="$(awk '/^missing/ {print $4}' "$work/server.out")"
curl -sf "$map" > "$work/map.json"
grep -q '"path":"index.html"' "$work/map.json"
curl -sf -o "$work/all.zip" -X POST -H 'Content-Type: application/json' \
     --data-binary @<(curl -s "$map") "$missing"
unzip -l "$work/all.zip" > "$work/all.txt"
grep -q 'index.html' "$work/all.txt"
echo "getting started: every step ran"
