#!/usr/bin/env bash
# Runs the commands of docs/getting-started.md against a build tree, in a
# scratch home so nothing of the build's own resources changes:
#   getting_started.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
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

# 7. Your own brand
(cd "$source_dir" && cp -r brand/atelier ~/photobooks)
rm ~/photobooks/screenshots/*
sed -n '/^    cat > ~\/photobooks\/Info.json/,/^    JSON$/p;/^    cat > ~\/photobooks\/desktop.json/,/^    JSON$/p' \
  "$source_dir/docs/getting-started.md" | sed 's/^    //' > "$work/brand-files.sh"
bash "$work/brand-files.sh"
cp -r ~/my-editor ~/photobooks/webapp
if [ -s "$work/editor.png" ]; then
  cp "$work/editor.png" ~/photobooks/screenshots/editor.png
else
  cp "$source_dir/brand/atelier/screenshots/editor-book.png" ~/photobooks/screenshots/editor.png
fi
# Configured as written, but only the brand's part is built: the application
# binary is the same for every brand, so the one already built stands in
# under the brand's name.
brand_build="$work/build-photobooks"
cmake -S "$source_dir" -B "$brand_build" -G Ninja -DATELIER_BRAND=$HOME/photobooks \
  -DATELIER_BUILD_TESTS=OFF -DATELIER_BUILD_BENCH=OFF > "$work/brand-configure.log" || { cat "$work/brand-configure.log"; exit 1; }
cmake --build "$brand_build" --target atelier_resources > /dev/null
prefix="$work/prefix"
for component in resources desktop; do
  cmake --install "$brand_build" --prefix "$prefix" --component $component > /dev/null
done
install -D "$build/atelier" "$prefix/bin/photobooks"
"$source_dir/tests/package/brand_check.sh" "$prefix" com.example.PhotoBooks photobooks PhotoBooks
# The binary finds the brand's resources by its own name and reads them.
version="$(env -u ATELIER_RESOURCES "$prefix/bin/photobooks" --version)"
[ "$version" = "PhotoBooks 2.3.0 (build 7)" ] || { echo "photobooks --version: $version"; exit 1; }
grep -qF '"TzAppcastURL": "https://photobooks.example.com/appcast.xml"' "$prefix/share/photobooks/Info.json"
grep -q 'Hello from my editor' "$prefix/share/photobooks/sync/webapp/index.html"
# The package: the brand's name, version and build number (its data only here).
(cd "$brand_build" && cpack -G DEB -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF \
  -D "CPACK_INSTALL_CMAKE_PROJECTS=$brand_build;atelier;resources;/;$brand_build;atelier;desktop;/" > "$work/cpack.log") ||
  { cat "$work/cpack.log"; exit 1; }
deb="$brand_build/photobooks_2.3.0-7_amd64.deb"
[ -f "$deb" ] || { echo "no $(basename "$deb"): $(ls "$brand_build"/*.deb 2>/dev/null)"; exit 1; }
for field in "Package=photobooks" "Version=2.3.0-7" "Maintainer=Example Prints Ltd <desktop@example.com>" \
    "Homepage=https://photobooks.example.com/"; do
  [ "$(dpkg-deb -f "$deb" "${field%%=*}")" = "${field#*=}" ] || { echo "the package's ${field%%=*}: $(dpkg-deb -f "$deb" "${field%%=*}")"; exit 1; }
done
dpkg-deb -c "$deb" | grep '\./usr/share/applications/com\.example\.PhotoBooks\.desktop$' >/dev/null
echo "getting started: every step ran"
