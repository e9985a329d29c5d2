#!/usr/bin/env bash
# The Debian package of the kit, from a Release build of its own (never the
# sanitizer test build):
#   scripts/package.sh [--build DIR] [--out DIR] [--maintainer "Name <address>"]
# Installs what the build lacks (scripts/setup.sh --build-only: as root; any
# other user is told what is missing), builds in DIR (default build-package),
# runs cpack -G DEB and prints the package's path. Nothing else needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-package"
out=""
maintainer=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        # The Maintainer field; without it the package says it is a local build.
        --maintainer) maintainer=(-DKIT_MAINTAINER="$2"); shift 2 ;;
        *) echo "usage: scripts/package.sh [--build DIR] [--out DIR] [--maintainer \"Name <address>\"]" >&2; exit 2 ;;
    esac
done
out=${out:-$build}

"$here/scripts/setup.sh" --build-only "$build" -DCMAKE_BUILD_TYPE=Release -DKIT_SANITIZE=OFF -DKIT_TESTS=OFF \
    -DKIT_ROOMS="ping;control;check;load" "${maintainer[@]}" >/dev/null
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/sockskit_*.deb
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/sockskit_*.deb
