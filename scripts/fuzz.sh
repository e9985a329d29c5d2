#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each on its corpus.
#   scripts/fuzz.sh [--seconds N | --runs N] [target...]
# Prints, per target: executions, coverage, and whether it found a crash.
# New inputs go to a scratch corpus; the seed corpora in tests/fuzz/corpus
# stay as they are. A crash leaves its input in build-fuzz/crashes/.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-fuzz"
limit=(-max_total_time=60)
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) limit=(-max_total_time="$2"); shift 2 ;;
        --runs) limit=(-runs="$2"); shift 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DKIT_FUZZ=ON -DKIT_ROOMS="ping;control;lab" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j"$(nproc)" >/dev/null || { cmake --build "$build" 2>&1 | tail -30; exit 1; }
# Nothing runs unless every target is cut off from the disk and the network.
"$here/tests/fuzz/check_isolation.sh" "$build" || exit 1
if [ ${#targets[@]} -eq 0 ]; then
    for f in "$build"/tests/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi

mkdir -p "$build/crashes"
failed=0
printf '%-22s %12s %8s %8s  %s\n' target executions cov features result
for t in "${targets[@]}"; do
    seeds="$here/tests/fuzz/corpus/$t"
    scratch="$build/corpus/$t"
    mkdir -p "$scratch" "$seeds"
    log="$build/$t.log"
    # Each run starts in a scratch directory of its own: the targets may
    # change and list the current directory.
    work=$(mktemp -d /tmp/sockskit-fuzz-XXXXXX)
    (cd "$work" && "$build/tests/fuzz/$t" "${limit[@]}" -close_fd_mask=3 -detect_leaks=1 \
        -artifact_prefix="$build/crashes/$t-" "$scratch" "$seeds") >"$log" 2>&1
    status=$?
    rm -rf "$work"
    last=$(grep -E '^#[0-9]+' "$log" | tail -1)
    execs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
    cov=$(grep -oE 'cov: [0-9]+' <<<"$last" | cut -d' ' -f2)
    ft=$(grep -oE 'ft: [0-9]+' <<<"$last" | cut -d' ' -f2)
    if [ $status -eq 0 ]; then result=ok; else result="CRASH (see $log)"; failed=1; fi
    printf '%-22s %12s %8s %8s  %s\n' "$t" "${execs:-0}" "${cov:-0}" "${ft:-0}" "$result"
done
exit $failed
