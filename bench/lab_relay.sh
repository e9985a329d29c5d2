#!/usr/bin/env bash
# What the lab server's relay can carry, with no slow end behind it: a 1 GiB
# file in /dev/shm fetched by curl in passive mode into /dev/null, round by
# round, directly, through the lab server's CONNECT and through Dante's.
# It prints the medians and the processor time the lab server spent per GiB
# (user and system, from /proc).
# Usage: sudo bench/lab_relay.sh [ROUNDS] [SIZE_MIB]
set -euo pipefail

rounds=${1:-5}
size_mib=${2:-1024}
here=$(cd "$(dirname "$0")/.." && pwd)
for tool in /usr/sbin/vsftpd /usr/sbin/danted /usr/bin/curl; do
    [ -x "$tool" ] || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

# Addresses that neither the test suite (127.20-219.x.y) nor the other
# benchmarks (127.250.0.x, 127.251.0.x) take.
ftp_addr=127.252.0.1
dante_addr=127.252.0.2
lab_addr=127.252.0.3

source "$here/bench/servers.sh"

echo "making a ${size_mib} MiB file in $work ..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/root/pub/big"
chmod 644 "$work/root/pub/big"
bytes=$(stat -c %s "$work/root/pub/big")

start_servers
lab_pid=${pids[2]}
ticks_per_second=$(getconf CLK_TCK)
lab_ticks() { awk '{ print $14 + $15 }' "/proc/$lab_pid/stat"; }

# One fetch by contender $1; sets us (microseconds).
fetch() {
    local who=$1 start end proxy=()
    case $who in
    curl-lab) proxy=(--socks5 "$lab_addr:1080") ;;
    curl-dante) proxy=(--socks5 "$dante_addr:1080") ;;
    esac
    start=$(date +%s%N)
    curl -s -S "${proxy[@]}" -o /dev/null -w '%{size_download}\n' "ftp://$ftp_addr/pub/big" >"$work/size"
    end=$(date +%s%N)
    if [ "$(cat "$work/size")" != "$bytes" ]; then
        echo "$who: the file did not arrive whole" >&2
        exit 1
    fi
    us=$(( (end - start) / 1000 ))
}

contenders=(curl-direct curl-lab curl-dante)
declare -A times
lab_spent=0
echo "$rounds rounds of $bytes bytes, interleaved, on $(nproc) cores:"
for round in $(seq 1 "$rounds"); do
    line="round $round:"
    for who in $(turn_order "$round" "${contenders[@]}"); do
        before=$(lab_ticks)
        fetch "$who"
        [ "$who" = curl-lab ] && lab_spent=$(( lab_spent + $(lab_ticks) - before ))
        times[$who]+="$us "
        line+=" $who $(( bytes / us )) MB/s;"
    done
    echo "$line"
done

echo
echo "medians (MB/s, 10^6 bytes per second; $size_mib MiB = $bytes bytes into /dev/null):"
for who in "${contenders[@]}"; do
    us=$(echo "${times[$who]}" | median)
    printf '  %-12s %6s\n' "$who" "$(awk -v b="$bytes" -v us="$us" 'BEGIN { printf "%.0f", b / us }')"
done
echo
awk -v t="$lab_spent" -v hz="$ticks_per_second" -v r="$rounds" -v b="$bytes" \
    'BEGIN { printf "lab server processor time: %.2f s per GiB relayed\n", t / hz / (r * b / 1073741824) }'
