#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh (a Release build of its
# own: as root, by the user nobody in a scratch directory, since nothing of
# it needs root; else in BUILD_DIR) and checks it without touching the
# machine's /usr: the
# contents and their modes, the control fields and maintainer scripts, the
# files against md5sums, the pages, the programs' versions, and the postinst
# run on an extracted tree (DPKG_ROOT), where pelmint must get cap_net_raw and
# then ping as nobody; a setcap that fails is only a warning.
#   tests/install/check_package.sh SOURCE_DIR BUILD_DIR VERSION PROGRAM...
set -euo pipefail
source=${1:?source directory}
build=${2:?package build directory}
version=${3:?version}
shift 3
programs=("$@")
scratch=$(mktemp -d /tmp/sockskit-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
fail=0
bad() { echo "package: $*"; fail=1; }

maintainer="Sockskit Tests <tests@sockskit.invalid>"
as_user=()
nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && "${nobody[@]}" test -r "$source/CMakeLists.txt"; then
    mkdir "$scratch/build" "$scratch/out" "$scratch/home"
    chown nobody:nogroup "$scratch/build" "$scratch/out" "$scratch/home"
    as_user=("${nobody[@]}" env HOME="$scratch/home")
    build="$scratch/build"
fi
"${as_user[@]}" "$source/scripts/package.sh" --build "$build" --out "$scratch/out" --maintainer "$maintainer" >/dev/null ||
    { echo "package: scripts/package.sh failed${as_user:+ as nobody}"; exit 1; }
deb="$scratch/out/sockskit_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "package: no $deb"; ls "$scratch/out"; exit 1; }

# Contents: exactly these entries, with these modes and owners.
{
    for d in usr usr/bin usr/lib usr/lib/systemd usr/lib/systemd/system usr/share usr/share/doc \
        usr/share/doc/sockskit usr/share/doc/sockskit/examples usr/share/man usr/share/man/man1; do
        echo "drwxr-xr-x root/root ./$d/"
    done
    for p in "${programs[@]}"; do
        echo "-rwxr-xr-x root/root ./usr/bin/$p"
        echo "-rw-r--r-- root/root ./usr/share/man/man1/$p.1.gz"
    done
    echo "-rw-r--r-- root/root ./usr/share/doc/sockskit/README.md"
    echo "-rw-r--r-- root/root ./usr/share/doc/sockskit/copyright"
    echo "-rw-r--r-- root/root ./usr/share/doc/sockskit/examples/exporter.yml"
    echo "-rw-r--r-- root/root ./usr/lib/systemd/system/sockscheck-exporter.service"
} | sort >"$scratch/expected"
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sort >"$scratch/contents"
diff "$scratch/expected" "$scratch/contents" >"$scratch/diff" || bad "contents differ (- expected, + found):
$(cat "$scratch/diff")"

# Control fields and maintainer scripts.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = sockskit ] || bad "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || bad "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || bad "Architecture: $(field Architecture)"
[ "$(field Section)" = net ] || bad "Section: $(field Section)"
[ "$(field Maintainer)" = "$maintainer" ] || bad "Maintainer: $(field Maintainer)"
depends=$(field Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for dependency in libcap2-bin libedit2 libc6 libstdc++6; do
    grep -qxF "$dependency" <<<"$names" || bad "Depends lacks $dependency: $depends"
done
dpkg-deb -e "$deb" "$scratch/control"
scripts=$(cd "$scratch/control" && ls | sort | tr '\n' ' ')
[ "$scripts" = "control md5sums postinst " ] || bad "control archive holds: $scripts"
[ "$(stat -c %a "$scratch/control/postinst")" = 755 ] || bad "postinst not mode 755"
head -1 "$scratch/control/postinst" | grep -qx '#!/bin/sh' || bad "postinst is no sh script"

# The files against their checksums; the pages compressed without a name or
# a time, rendering without warnings, each with its examples.
dpkg-deb -x "$deb" "$scratch/root"
(cd "$scratch/root" && md5sum --quiet -c "$scratch/control/md5sums") || bad "md5sums do not match"
grep -qx 'License: MIT' "$scratch/root/usr/share/doc/sockskit/copyright" || bad "the copyright file grants no MIT licence"
for p in "${programs[@]}"; do
    page="$scratch/root/usr/share/man/man1/$p.1.gz"
    [ "$(od -An -tx1 -j3 -N5 "$page" | tr -d ' ')" = 0000000000 ] || bad "$p.1.gz keeps a name or a time"
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || bad "$p.1.gz: $warnings"
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
    for section in EXAMPLES "SEE ALSO"; do
        grep -qx "$section" <<<"$text" || bad "$p.1.gz has no $section"
    done
    out=$("$scratch/root/usr/bin/$p" --version) || bad "$p --version failed"
    [ "$out" = "$p (sockskit) $version" ] || bad "$p --version: $out"
done

# The postinst as dpkg runs it on a tree that is not /.
err=$(DPKG_ROOT="$scratch/root" sh "$scratch/control/postinst" configure 2>&1 >/dev/null) || bad "postinst failed"
[ -z "$err" ] || bad "postinst said: $err"
caps=$(getcap "$scratch/root/usr/bin/pelmint")
[ "$caps" = "$scratch/root/usr/bin/pelmint cap_net_raw=ep" ] || bad "pelmint's capability: '$caps'"
for p in "${programs[@]}"; do
    [ "$p" = pelmint ] || [ -z "$(getcap "$scratch/root/usr/bin/$p")" ] || bad "$p got a capability"
done
# With it, direct mode works for a user without privileges.
if [ -z "$caps" ]; then
    :
elif command -v setpriv >/dev/null; then
    out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
        "$scratch/root/usr/bin/pelmint" 127.0.0.1 56 1 2>&1) || bad "pelmint as nobody: $out"
    grep -q '^64 bytes from 127.0.0.1: icmp_seq=0' <<<"$out" || bad "pelmint as nobody got no reply: $out"
fi

# A setcap that fails (a file system without extended attributes): a warning, status 0.
mkdir "$scratch/stub"
printf '#!/bin/sh\necho "Failed to set capabilities on file $2 (Operation not supported)" >&2\nexit 1\n' \
    >"$scratch/stub/setcap"
chmod 755 "$scratch/stub/setcap"
err=$(PATH="$scratch/stub:$PATH" DPKG_ROOT="$scratch/root" sh "$scratch/control/postinst" configure 2>&1 >/dev/null) ||
    bad "postinst failed when setcap did"
expected="Failed to set capabilities on file $scratch/root/usr/bin/pelmint (Operation not supported)
sockskit: warning: setcap cap_net_raw+ep $scratch/root/usr/bin/pelmint failed;
sockskit: warning: pelmint pings directly only as root, through a SOCKS relay as any user"
[ "$err" = "$expected" ] || bad "postinst with a failing setcap said: $err"

[ $fail -eq 0 ] && echo "package ok: $(basename "$deb"): ${programs[*]}"
exit $fail
