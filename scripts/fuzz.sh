#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each on its corpus.
#   scripts/fuzz.sh [--seconds N | --runs N] [--parallel N] [target...]
# Prints, per target: executions, coverage, and whether it found a crash.
# --parallel runs up to N targets at a time (default 1). New inputs go to a
# scratch corpus; the seed corpora in tests/fuzz/corpus stay as they are. A
# crash leaves its input in build-fuzz/crashes/.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-fuzz"
limit=(-max_total_time=60)
parallel=1
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) limit=(-max_total_time="$2"); shift 2 ;;
        --runs) limit=(-runs="$2"); shift 2 ;;
        --parallel) parallel="$2"; shift 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DKIT_FUZZ=ON -DKIT_ROOMS="ping;control;lab;check" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j"$(nproc)" >/dev/null || { cmake --build "$build" 2>&1 | tail -30; exit 1; }
# Nothing runs unless every target is cut off from the disk and the network.
"$here/tests/fuzz/check_isolation.sh" "$build" || exit 1
(cd /tmp && "$build/tests/fuzz/disk_canary" "$here/tests/fuzz/corpus/fuzz_ftp_session/vsftpd_get_to_tmp" >/dev/null) || exit 1
if [ ${#targets[@]} -eq 0 ]; then
    for f in "$build"/tests/fuzz/fuzz_*; do [ -x "$f" ] && [[ "$f" != *.map ]] && targets+=("$(basename "$f")"); done
fi

mkdir -p "$build/crashes"
# One target: its log, then a line "executions cov features status" in $build/$t.result.
run_one() {
    local t=$1
    local seeds="$here/tests/fuzz/corpus/$t" scratch="$build/corpus/$t" log="$build/$t.log"
    mkdir -p "$scratch" "$seeds"
    # Each run starts in a scratch directory of its own.
    local work
    work=$(mktemp -d /tmp/sockskit-fuzz-XXXXXX)
    (cd "$work" && "$build/tests/fuzz/$t" "${limit[@]}" -close_fd_mask=3 -detect_leaks=1 \
        -artifact_prefix="$build/crashes/$t-" "$scratch" "$seeds") >"$log" 2>&1
    local status=$?
    rm -rf "$work"
    local last execs cov ft
    last=$(grep -E '^#[0-9]+' "$log" | tail -1)
    execs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
    cov=$(grep -oE 'cov: [0-9]+' <<<"$last" | cut -d' ' -f2)
    ft=$(grep -oE 'ft: [0-9]+' <<<"$last" | cut -d' ' -f2)
    echo "${execs:-0} ${cov:-0} ${ft:-0} $status" >"$build/$t.result"
}

running=0
for t in "${targets[@]}"; do
    if [ ! -x "$build/tests/fuzz/$t" ]; then
        echo "no fuzz target $t" >&2
        exit 1
    fi
    rm -f "$build/$t.result"
    run_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

failed=0
printf '%-26s %12s %8s %8s  %s\n' target executions cov features result
for t in "${targets[@]}"; do
    read -r execs cov ft status <"$build/$t.result" || { execs=0 cov=0 ft=0 status=1; }
    if [ "$status" -eq 0 ]; then result=ok; else result="CRASH (see $build/$t.log)"; failed=1; fi
    printf '%-26s %12s %8s %8s  %s\n' "$t" "$execs" "$cov" "$ft" "$result"
done
exit $failed
