#!/usr/bin/env bash
# For a person at a desktop, not for CI: installs the package that
# scripts/package.sh built, as a user would, and starts it from its launcher
# entry. Remove it again with: sudo apt-get remove atelier
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deb="$(ls "$root"/build/atelier_*_amd64.deb | tail -n 1)"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get install -y "$deb"
command -v gtk-launch >/dev/null || $SUDO apt-get install -y libgtk-3-bin
gtk-launch org.atelier.Atelier
