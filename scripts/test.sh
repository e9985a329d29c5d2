#!/usr/bin/env bash
# Installs what is missing, builds the test build (ASan and UBSan) and runs
# every test. Exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-test"
"$here/scripts/setup.sh" "$build" -DKIT_SANITIZE=ON -DKIT_TESTS=ON -DKIT_ROOMS="ping;control;lab;check;load" -DCMAKE_BUILD_TYPE=Debug
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300
# Then each fuzz target for a few seconds on its corpus, so that a parser
# change that crashes is caught here; the long runs are scripts/fuzz.sh's.
"$here/scripts/fuzz.sh" --seconds 3 --parallel 4
# And one interop run of each program under valgrind's memcheck.
"$here/scripts/valgrind.sh"
