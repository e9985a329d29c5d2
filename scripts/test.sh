#!/usr/bin/env bash
# Installs what is missing, builds the test build (ASan and UBSan) and runs
# every test. Exits non-zero on any failure.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    echo "The tests need root: the FTP port (21) is privileged, and they start" >&2
    echo "servers, make network namespaces and open raw ICMP sockets." >&2
    echo "Run it again with sudo." >&2
    exit 1
fi
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-test"
"$here/scripts/setup.sh" "$build" -DKIT_SANITIZE=ON -DKIT_TESTS=ON -DKIT_ROOMS="ping;control;lab;check;load" -DCMAKE_BUILD_TYPE=Debug
# The tree as .clang-format has it.
"$here/scripts/check_format.sh"
# Every target in the Release configuration too: -O3 brings warnings of its
# own, and warnings are errors there as well.
echo "+ Release build of every target in build-release"
"$here/scripts/setup.sh" "$here/build-release" -DKIT_SANITIZE=OFF -DKIT_TESTS=ON -DKIT_ROOMS="ping;control;lab;check;load" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300
# Then each fuzz target for a few seconds on its corpus, so that a parser
# change that crashes is caught here; the long runs are scripts/fuzz.sh's.
"$here/scripts/fuzz.sh" --seconds 3 --parallel 4
# And one interop run of each program under valgrind's memcheck.
"$here/scripts/valgrind.sh"
