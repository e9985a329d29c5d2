#!/usr/bin/env bash
# Throughput of get: a 1 GiB file in /dev/shm, fetched into /dev/shm from a
# vsftpd on loopback, round by round, by
#   tovarek directly, through Dante's BIND and through the lab server's BIND,
#   curl in active mode (-P, direct) and curl in passive mode through Dante,
#   a 16 KiB reader of our own (one read and one write per block: the
#   ceiling for that block size), and a reader that splices socket -> pipe ->
#   file (the machine's limit for get).
# It prints the medians, the ratios with their targets, and the peak memory
# of tovarek for a 1 MiB and for the large file.
# Usage: sudo bench/get_throughput.sh [ROUNDS] [SIZE_MIB]
set -euo pipefail

rounds=${1:-5}
size_mib=${2:-1024}
here=$(cd "$(dirname "$0")/.." && pwd)
for tool in /usr/sbin/vsftpd /usr/sbin/danted /usr/bin/curl /usr/bin/time; do
    [ -x "$tool" ] || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

# Addresses that the test suite never takes (it uses 127.20-219.x.y).
ftp_addr=127.250.0.1
dante_addr=127.250.0.2
lab_addr=127.250.0.3

source "$here/bench/servers.sh"
build_tool ceiling_reader
build_tool splice_reader

echo "making a ${size_mib} MiB file in $work ..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/root/pub/big"
head -c "$((1024 * 1024))" /dev/urandom > "$work/root/pub/small"
chmod 644 "$work/root/pub/big" "$work/root/pub/small"
bytes=$(stat -c %s "$work/root/pub/big")

start_servers

out="$work/out"
get_lines() { printf '%sanonymous\nbin\nget pub/%s %s\nbye\n' "$1" "$2" "$out"; }

# One fetch of pub/$2 by contender $1; sets us (microseconds) and kib (peak
# resident set).
fetch() {
    local who=$1 name=$2 start end
    rm -f "$out"
    start=$(date +%s%N)
    case $who in
    tovarek) get_lines "" "$name" | /usr/bin/time -f %M -o "$work/mem" "$tovarek" "$ftp_addr" >"$work/log" ;;
    tovarek-dante) get_lines $'n\n' "$name" | /usr/bin/time -f %M -o "$work/mem" "$tovarek" "$ftp_addr" "$dante_addr" >"$work/log" ;;
    tovarek-lab) get_lines $'n\n' "$name" | /usr/bin/time -f %M -o "$work/mem" "$tovarek" "$ftp_addr" "$lab_addr" >"$work/log" ;;
    curl-active) /usr/bin/time -f %M -o "$work/mem" curl -s -S -P - -o "$out" "ftp://$ftp_addr/pub/$name" ;;
    curl-dante) /usr/bin/time -f %M -o "$work/mem" curl -s -S --socks5 "$dante_addr:1080" -o "$out" "ftp://$ftp_addr/pub/$name" ;;
    ceiling) /usr/bin/time -f %M -o "$work/mem" "$build/ceiling_reader" "$ftp_addr" "pub/$name" "$out" ;;
    splice) /usr/bin/time -f %M -o "$work/mem" "$build/splice_reader" "$ftp_addr" "pub/$name" "$out" ;;
    esac
    end=$(date +%s%N)
    if [ "$(stat -c %s "$out" 2>/dev/null || echo 0)" != "$(stat -c %s "$work/root/pub/$name")" ]; then
        echo "$who: the file did not arrive whole" >&2
        cat "$work/log" >&2 2>/dev/null || true
        exit 1
    fi
    us=$(( (end - start) / 1000 ))
    kib=$(tail -n 1 "$work/mem")
}

contenders=(tovarek tovarek-dante tovarek-lab curl-active curl-dante ceiling splice)
declare -A times
big_kib=0
echo "$rounds rounds of $bytes bytes, interleaved, on $(nproc) cores:"
for round in $(seq 1 "$rounds"); do
    line="round $round:"
    for who in $(turn_order "$round" "${contenders[@]}"); do
        fetch "$who" big
        if [ "$round" = 1 ] && ! cmp -s "$out" "$work/root/pub/big"; then
            echo "$who: the file differs" >&2
            exit 1
        fi
        times[$who]+="$us "
        case $who in tovarek*) [ "$kib" -gt "$big_kib" ] && big_kib=$kib ;; esac
        line+=" $who $(( bytes / us )) MB/s;"
    done
    echo "$line"
done
fetch tovarek small
small_kib=$kib

declare -A rate
echo
echo "medians (MB/s, 10^6 bytes per second; $size_mib MiB = $bytes bytes into /dev/shm):"
for who in "${contenders[@]}"; do
    us=$(echo "${times[$who]}" | median)
    rate[$who]=$(awk -v b="$bytes" -v us="$us" 'BEGIN { printf "%.0f", b / us }')
    printf '  %-14s %6s\n' "$who" "${rate[$who]}"
done
echo
kib_limit=4096
echo "ratios and targets:"
echo "  tovarek direct / splice reader          $(verdict "$(ratio "${rate[tovarek]}" "${rate[splice]}")" ">=" 0.85)"
echo "  tovarek direct / curl active            $(verdict "$(ratio "${rate[tovarek]}" "${rate[curl-active]}")" ">=" 1.3)"
echo "  tovarek via lab BIND / curl active      $(verdict "$(ratio "${rate[tovarek-lab]}" "${rate[curl-active]}")" ">=" 1.2)"
echo "  tovarek via Dante BIND / curl via Dante $(verdict "$(ratio "${rate[tovarek-dante]}" "${rate[curl-dante]}")" ">=" 1.0)"
echo "  tovarek direct / 16 KiB ceiling         $(ratio "${rate[tovarek]}" "${rate[ceiling]}")"
echo
echo "peak memory of tovarek (maximum resident set, KiB; the largest of every round and path for the big file):"
printf '  %-39s %s\n' "1 MiB file" "$(verdict "$small_kib" "<" "$kib_limit")" \
    "$size_mib MiB file" "$(verdict "$big_kib" "<" "$kib_limit")"
