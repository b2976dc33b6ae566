#!/usr/bin/env bash
# Builds the Debian package (the application with the bundle tool and the
# update server): build/atelier_<version>-<build>_amd64.deb, with
# its library dependencies computed by dpkg-shlibdeps. Install it with
#   sudo apt-get install ./build/atelier_*_amd64.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && cpack -G DEB)
ls "$root"/build/atelier_*_amd64.deb
