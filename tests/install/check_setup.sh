#!/usr/bin/env bash
# scripts/setup.sh's decisions, with dpkg-query, apt-get, systemctl and cmake
# replaced by stubs that record their calls: as a user without root it names
# what is missing and installs nothing; with nothing missing it builds
# without root; as root it installs what is missing; only a system service
# that systemd runs is named.
#   tests/install/check_setup.sh SOURCE_DIR
set -euo pipefail
source=${1:?source directory}
scratch=$(mktemp -d /tmp/sockskit-setup-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
fail=0
bad() { echo "setup: $*"; fail=1; }

stub() {  # name body
    printf '#!/bin/sh\n%s\n' "$2" >"$scratch/bin/$1"
    chmod 755 "$scratch/bin/$1"
}
mkdir "$scratch/bin"
# Installed unless named in MISSING; systemd runs the services named in ACTIVE.
stub dpkg-query 'for p in $MISSING; do [ "$p" = "$3" ] && exit 1; done; printf "install ok installed"'
stub apt-get 'echo "apt-get $*" >>"$CALLS"'
stub cmake 'echo "cmake $*" >>"$CALLS"'
stub systemctl 'case "$1" in
is-active) for s in $ACTIVE; do [ "$s.service" = "$3" ] && exit 0; done; exit 3 ;;
show) echo 4242 ;;
esac'

# as: root or nobody; then MISSING, ACTIVE, the arguments.
run() {
    local as=$1 missing=$2 active=$3
    shift 3
    : >"$scratch/calls"
    chmod 666 "$scratch/calls"
    local env=(env PATH="$scratch/bin:$PATH" MISSING="$missing" ACTIVE="$active" CALLS="$scratch/calls")
    if [ "$as" = nobody ]; then
        env=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${env[@]}")
    fi
    err=$("${env[@]}" "$source/scripts/setup.sh" "$@" 2>&1 >/dev/null) && status=0 || status=$?
    calls=$(cat "$scratch/calls")
}

run nobody "libedit-dev vsftpd" "" "$scratch/build"
[ "$status" -eq 1 ] || bad "without root, packages missing: status $status"
grep -qF "These packages are missing: libedit-dev vsftpd" <<<"$err" || bad "without root, the missing packages not named: $err"
[ -z "$calls" ] || bad "without root, packages missing: $calls"

run nobody "vsftpd" "" --build-only "$scratch/build" -DCMAKE_BUILD_TYPE=Release
[ "$status" -eq 0 ] || bad "without root, --build-only with a test package missing: status $status: $err"
expected="cmake -S $source -B $scratch/build -DCMAKE_BUILD_TYPE=Release
cmake --build $scratch/build -j${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
[ "$calls" = "$expected" ] || bad "without root, --build-only: calls
$calls"

run root "vsftpd clang-format" "" "$scratch/build"
[ "$status" -eq 0 ] || bad "as root, packages missing: status $status: $err"
grep -qx "apt-get install -y -qq --no-install-recommends clang-format vsftpd" <<<"$calls" ||
    bad "as root, the missing packages not installed: $calls"

run root "" "danted" "$scratch/build"
[ "$err" = "note: the system service danted is running (PID 4242); it may hold the ports the tests use" ] ||
    bad "a danted service: '$err'"
run root "" "" "$scratch/build"
[ -z "$err" ] || bad "no service, yet: '$err'"

[ $fail -eq 0 ] && echo "setup ok"
exit $fail
