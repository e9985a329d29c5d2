#!/usr/bin/env bash
# What socksload costs beside the least a load client can do, and whether it
# shows what it exists to show. In interleaved rounds against the lab
# server, microsocks and Dante on loopback:
# - connect mode, 128 sessions in flight: socksload's sessions/s beside the
#   minimal epoll client's (bench/socksload_minimal.cpp) on every server and
#   straight to the echo peer (--direct): target >= 0.9;
# - hold mode: 10,000 sessions held through Dante, socksload's peak resident
#   set: target < 64 MiB;
# - the open model at 0.5, 0.9 and 1.2 times the capacity that --ramp finds
#   on the lab server (STEP_SECONDS a step, then held again for ROW_SECONDS
#   and stepped down until it holds): the p99 past the knee grows beyond the
#   p99 below it, target >= 2.
# Usage: sudo bench/socksload.sh [ROUNDS] [SECONDS] [STEP_SECONDS] [ROW_SECONDS]
set -euo pipefail

rounds=${1:-3}
seconds=${2:-3}
# The knee: seconds a ramp step, seconds an open-model row.
step_seconds=${3:-5}
row_seconds=${4:-10}
here=$(cd "$(dirname "$0")/.." && pwd)
for tool in /usr/sbin/vsftpd /usr/sbin/danted /usr/bin/microsocks /usr/bin/time; do
    [ -x "$tool" ] || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

# Addresses that neither the test suite (127.20-219.x.y) nor the other
# benchmarks (127.250-252.0.x) take.
ftp_addr=127.253.0.1
dante_addr=127.253.0.2
lab_addr=127.253.0.3
micro_addr=127.253.0.4

source "$here/bench/servers.sh"
cmake -S "$here" -B "$build" -DKIT_ROOMS="lab;load" >/dev/null
if ! cmake --build "$build" -j"$(nproc)" --target socksload >"$build/bench-build.log" 2>&1; then
    cat "$build/bench-build.log" >&2
    exit 1
fi
socksload="$build/load/socksload"
build_tool socksload_minimal
minimal="$build/socksload_minimal"
# Both generators get the same threads (socksload's default: the cores, at most 16).
threads=$(nproc)
[ "$threads" -gt 16 ] && threads=16

ulimit -n 1048576 2>/dev/null || ulimit -n "$(ulimit -Hn)"
start_servers
/usr/bin/microsocks -i "$micro_addr" -p 1080 >"$work/microsocks.out" 2>&1 & pids+=($!)
wait_port "$micro_addr" 1080

# A number of socksload's JSON document, outside its "parameters".
json_field() { sed 's/"parameters":{[^}]*}//' | grep -o "\"$1\":[0-9.]*" | head -1 | cut -d: -f2; }
# Every run starts with few connections to its server in TIME_WAIT, and few
# on the machine (Dante binds each outgoing connection to its external
# address, and such a port in TIME_WAIT is taken from every connect for 60 s):
# at most 65 s of waiting, their time, so that no contender meets the local
# ports that an earlier one used up.
settle() {
    for _ in $(seq 1 65); do
        if [ "$(ss -Htan state time-wait | wc -l)" -lt 10000 ] &&
           { [ "$1" = --direct ] || [ "$(ss -Htan state time-wait dst "$1" | wc -l)" -lt 1000 ]; }; then
            return 0
        fi
        sleep 1
    done
}
# Sets rate (sessions/s) for contender $1 against target $2.
measure() {
    local who=$1 target=$2 where
    case $target in
    lab) where=$lab_addr ;;
    microsocks) where=$micro_addr ;;
    dante) where=$dante_addr ;;
    direct) where=--direct ;;
    esac
    settle "$where"
    if [ "$who" = socksload ]; then
        rate=$("$socksload" --json -c 128 --threads "$threads" --duration "$seconds" "$where" 2>/dev/null | json_field rate)
    else
        rate=$("$minimal" "$where" 128 "$threads" "$seconds")
    fi
}

targets=(lab microsocks dante direct)
declare -A rates
echo "$rounds rounds of $seconds s, 128 sessions in flight, $threads threads each, on $(nproc) cores:"
for round in $(seq 1 "$rounds"); do
    line="round $round:"
    for contender in $(turn_order "$round" $(for t in "${targets[@]}"; do echo "socksload/$t minimal/$t"; done)); do
        measure "${contender%/*}" "${contender#*/}"
        rates[$contender]+="$rate "
        line+=" $contender ${rate%.*}/s;"
    done
    echo "$line"
done

echo
echo "connect mode, medians (sessions/s):"
for t in "${targets[@]}"; do
    s=$(echo "${rates[socksload/$t]}" | median)
    m=$(echo "${rates[minimal/$t]}" | median)
    printf '  %-11s socksload %8.0f  minimal %8.0f  ratio %s\n' "$t" "$s" "$m" "$(verdict "$(ratio "$s" "$m")" ">=" 0.9)"
done

echo
echo "hold mode: 10000 sessions held through Dante"
settle "$dante_addr"
"/usr/bin/time" -f %M -o "$work/rss" "$socksload" --json --mode hold -r 5000 --sessions 10000 --duration 3 \
    --timeout 10 "$dante_addr" >"$work/hold.json" 2>"$work/hold.err" || true
held=$(json_field held <"$work/hold.json")
rss_mib=$(awk '{ printf "%.1f", $1 / 1024 }' "$work/rss")
printf '  held at once: %s of 10000  %s\n' "${held:-0}" "$(verdict "${held:-0}" ">=" 10000)"
printf '  peak resident set: %s MiB  %s\n' "$rss_mib" "$(verdict "$rss_mib" "<" 64)"
if [ "${held:-0}" != 10000 ]; then
    failed=$(grep -o '"failed":{[^}]*}*' "$work/hold.json" || true)
    # socksload holds each session's echo peer in its own process: two
    # handles a session, so a hard limit on open files below about 20,100,
    # without the privilege to pass it, is this machine's bound, not Dante's.
    if grep -q '"local_descriptors"' "$work/hold.json"; then
        echo "  (the rest met this machine's limit on open files, not Dante's: a hard limit of $(ulimit -Hn)," \
             "two handles a session in one process; $failed)"
    else
        echo "  (not every session was held: $failed)"
    fi
fi
echo
# The ramp's steps and the rows last long enough that the local ports and
# TIME_WAIT of a steady load weigh in them, so that the knee is the steady
# one and not a transient; the capacity the ramp found is held again, as the
# rows run, and stepped down until it holds. The client's connections are
# spread over four sources, so that its own ports are not the knee.
echo "open model on the lab server, around the capacity that --ramp finds ($step_seconds s a step, $row_seconds s a row):"
sources=127.253.1.1,127.253.1.2,127.253.1.3,127.253.1.4
ramp_step=500
settle "$lab_addr"
"$socksload" --json --ramp "1000:30000:$ramp_step:$step_seconds" --threads "$threads" --source "$sources" \
    "$lab_addr" >"$work/ramp.json" 2>/dev/null || true
capacity=$(json_field capacity <"$work/ramp.json")
capacity=${capacity%.*}
if [ -z "$capacity" ] || [ "$capacity" = 0 ]; then
    echo "  the ramp found no capacity (not one step held)"
    exit 0
fi
echo "  the ramp's capacity: $capacity sessions/s"
# One open-model row at $1 sessions/s; sets p99_us, achieved, completed,
# failed and row_held (at most 1 % failed and the p99 within 100 ms, the
# ramp's own rule).
open_row() {
    settle "$lab_addr"
    "$socksload" --json -r "$1" --threads "$threads" --duration "$row_seconds" --source "$sources" \
        "$lab_addr" >"$work/open.json" 2>/dev/null || true
    p99_us=$(grep -o '"session":{"count":[0-9]*,"p50":[0-9]*,"p90":[0-9]*,"p99":[0-9]*' "$work/open.json" | head -1 |
             sed 's/.*"p99"://')
    p99_us=${p99_us:-0}
    achieved=$(json_field rate <"$work/open.json")
    completed=$(json_field completed <"$work/open.json")
    failed=$(grep -o '"failed":{"total":[0-9]*' "$work/open.json" | sed 's/.*://')
    row_held=$(awk -v c="${completed:-0}" -v f="${failed:-0}" -v p="$p99_us" \
               'BEGIN { print (c > 0 && f * 100 <= c + f && p <= 100000) ? "held" : "did not hold" }')
}
for _ in 1 2 3 4; do
    open_row "$capacity"
    printf '  held again for %s s at %s/s: %s (p99 %.3f ms, %s failed)\n' "$row_seconds" "$capacity" "$row_held" \
        "$(awk -v us="$p99_us" 'BEGIN { printf "%.3f", us / 1000 }')" "${failed:-0}"
    [ "$row_held" = held ] && break
    capacity=$((capacity - ramp_step))
    if [ "$capacity" -le 0 ]; then
        echo "  no rate held again"
        exit 0
    fi
done
[ "$row_held" = held ] || { echo "  no rate held again"; exit 0; }
echo "  capacity: $capacity sessions/s"
declare -A p99
for factor in 0.5 0.9 1.2; do
    rate=$(awk -v c="$capacity" -v f="$factor" 'BEGIN { printf "%.0f", c * f }')
    open_row "$rate"
    p99[$factor]=$p99_us
    printf '  %4s x capacity: %7s/s asked, %9s/s achieved, p99 %8.3f ms, %s failed\n' "$factor" "$rate" \
        "${achieved%.*}" "$(awk -v us="$p99_us" 'BEGIN { printf "%.3f", us / 1000 }')" "${failed:-0}"
done
printf '  p99 at 1.2 x over p99 at 0.5 x: %s\n' "$(verdict "$(ratio "${p99[1.2]:-0}" "${p99[0.5]:-1}")" ">=" 2)"
