#!/usr/bin/env bash
# One interop run of each program under valgrind's memcheck, on a plain
# (unsanitised) build: the lab's check (tovarek's get through the lab server's
# BIND, pelmint through its relay, sockscheck, quorlin -l), a direct pelmint
# and a short direct socksload run (its workers and echo peers in threads).
# Any memcheck error or definite leak fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-valgrind"
command -v valgrind >/dev/null || { echo "valgrind is missing (scripts/setup.sh installs it)" >&2; exit 1; }
cmake -S "$here" -B "$build" -DKIT_SANITIZE=OFF -DKIT_TESTS=OFF -DKIT_ROOMS="ping;control;lab;check;load" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
memcheck="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite"
# The test suite's lab addresses, so that it runs beside a lab.
LAB_WRAP="$memcheck" "$here/scripts/lab.sh" --check --build "$build" \
    --ftp-address 127.231.0.21 --socks-address 127.231.0.80
echo "+ $memcheck $build/ping/pelmint 127.0.0.1 56 2"
$memcheck "$build/ping/pelmint" 127.0.0.1 56 2
echo "+ $memcheck $build/load/socksload --direct -c 2 --sessions 50 --threads 2"
$memcheck "$build/load/socksload" --direct -c 2 --sessions 50 --threads 2 >/dev/null
echo "memcheck: no errors in tovarek, pelmint (relayed and direct), sockscheck, quorlin and socksload"
