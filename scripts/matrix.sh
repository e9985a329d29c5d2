#!/usr/bin/env bash
# The interop matrix: sockscheck against every real server the tests start,
# inside a network namespace of its own, printed as Markdown on standard
# output (rows: checks; columns: servers; a footnote with the detail of every
# verdict that is not a pass).
#
# Usage: scripts/matrix.sh [--build DIR] [--servers KIND,...] [-- SOCKSCHECK_OPTIONS...]
#   --build DIR    the test build that holds sockscheck, tovarek, pelmint and
#                  kit_servers (default: build-test, as scripts/test.sh makes it)
#   --servers      a subset of the columns, by kind (default: all of them)
#   after --       options for every sockscheck run, e.g. -- --lookups
#
# Exits 0 when every column is complete, whatever the verdicts; 1 when a
# server did not start or a run gave no table; 2 for a usage error.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-test"
# The columns in order: kind (as kit_servers names it) and header.
all_kinds=(dante dante-user microsocks microsocks-user ssh-d ss-local lab-user)
declare -A header=(
    [dante]="Dante"
    [dante-user]="Dante, username"
    [microsocks]="microsocks"
    [microsocks-user]="microsocks, username"
    [ssh-d]="ssh -D"
    [ss-local]="ss-local -u"
    [lab-user]="lab server, username"
)
kinds=("${all_kinds[@]}")
pass_through=()

usage() {
    echo "usage: scripts/matrix.sh [--build DIR] [--servers KIND,...] [-- SOCKSCHECK_OPTIONS...]" >&2
    echo "KIND: ${all_kinds[*]}" >&2
    exit 2
}

args=("$@")
while [ $# -gt 0 ]; do
    case "$1" in
    --build) [ $# -ge 2 ] || usage; build=$(cd "$2" && pwd); shift 2 ;;
    --servers)
        [ $# -ge 2 ] || usage
        IFS=, read -r -a kinds <<<"$2"
        for k in "${kinds[@]}"; do [ -n "${header[$k]+set}" ] || usage; done
        shift 2
        ;;
    --) shift; pass_through=("$@"); break ;;
    *) usage ;;
    esac
done

sockscheck="$build/check/sockscheck"
kit_servers="$build/tests/kit_servers"
for program in "$sockscheck" "$kit_servers" "$build/ftp/tovarek"; do
    if [ ! -x "$program" ]; then
        echo "matrix.sh: $program is not built; run scripts/test.sh (or build that target) first" >&2
        exit 1
    fi
done

# Everything runs in a network namespace of its own: nothing the servers or
# the checker do (a --lookups run looks names up) leaves the machine.
if [ "${SOCKSKIT_MATRIX_NAMESPACE:-}" != "$$" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "matrix.sh: this needs root (a network namespace, Dante's system account, the lab's raw socket)" >&2
        exit 1
    fi
    exec unshare -n -- bash -c 'export SOCKSKIT_MATRIX_NAMESPACE=$$; exec "$0" "$@"' "$0" "${args[@]}"
fi
ip link set lo up

work=$(mktemp -d /tmp/sockskit-matrix-XXXXXX)
chmod 700 "$work"
servers_pid=""
run_pids=()

cleanup() {
    for pid in "${run_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    if [ -n "$servers_pid" ]; then
        # Its standard input closes: it stops every server (and removes
        # Dante's account); by PID, after a bounded wait.
        if [ -n "${to_servers:-}" ]; then exec {to_servers}>&-; fi
        for _ in $(seq 1 300); do kill -0 "$servers_pid" 2>/dev/null || break; sleep 0.1; done
        kill -TERM "$servers_pid" 2>/dev/null || true
        for _ in $(seq 1 100); do kill -0 "$servers_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$servers_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkfifo "$work/to_servers" "$work/from_servers"
# An address for --foreign, and one per run for its --listen: the checker's
# peers (kit.ping's on port 1 among them) then never meet another run's.
spare=()
for _ in $(seq 0 "${#kinds[@]}"); do spare+=(address); done
"$kit_servers" --secrets "$work" --lifetime 900 "${spare[@]}" vsftpd "${kinds[@]}" \
    <"$work/to_servers" >"$work/from_servers" 2>"$work/servers.err" &
servers_pid=$!
exec {to_servers}>"$work/to_servers"
exec {from_servers}<"$work/from_servers"

declare -A address user
addresses=()
ready=0
for _ in $(seq 1 40); do
    # A server that does not come up within its starter's bound ends the list.
    if ! IFS=' ' read -r -t 120 kind addr _port who <&"$from_servers"; then break; fi
    if [ "$kind" = ready ]; then ready=1; break; fi
    if [ "$kind" = address ]; then addresses+=("$addr"); continue; fi
    address[$kind]=$addr
    user[$kind]=$who
done
if [ "$ready" != 1 ]; then
    echo "matrix.sh: the servers did not start:" >&2
    cat "$work/servers.err" >&2
    exit 1
fi

export PATH="$build/ftp:$build/ping:$PATH"
for i in "${!kinds[@]}"; do
    k=${kinds[$i]}
    opts=(--timeout 2 --foreign "${addresses[0]}" --listen "${addresses[$((i + 1))]}" --ftp "${address[vsftpd]}")
    password=""
    if [ "${user[$k]}" != "-" ]; then
        opts+=(-u "${user[$k]}" --kit-auth)
        password=$(cat "$work/$k.password")
    fi
    echo "matrix.sh: sockscheck ${opts[*]} ${pass_through[*]} ${address[$k]} (${header[$k]})" >&2
    # The matrix, not each run, goes to a CI job's summary.
    SOCKSCHECK_PASSWORD="$password" timeout 150 env -u GITHUB_STEP_SUMMARY \
        "$sockscheck" "${opts[@]}" "${pass_through[@]}" "${address[$k]}" >"$work/$k.out" 2>"$work/$k.err" </dev/null &
    run_pids+=($!)
done
status=0
for i in "${!kinds[@]}"; do
    k=${kinds[$i]}
    rc=0
    wait "${run_pids[$i]}" || rc=$?
    # 0, 1 and 4 (inconclusive) come with a whole table; anything else (a
    # usage error, no server, a time-out) leaves the column empty.
    if { [ "$rc" -gt 1 ] && [ "$rc" -ne 4 ]; } || ! grep -q '^summary: ' "$work/$k.out"; then
        echo "matrix.sh: no table from ${header[$k]} (status $rc): $(head -c 300 "$work/$k.err" "$work/$k.out")" >&2
        status=1
    fi
done
run_pids=()

# The table of one run as "check<TAB>verdict<TAB>detail" lines, then the summary.
rows() {
    awk 'NR > 1 && /^summary: / { sub(/^summary: /, ""); print "summary\tsummary\t" $0; exit }
         NR > 1 { at = index($0, " ms  "); d = at ? substr($0, at + 5) : ""; print $1 "\t" $2 "\t" d }' "$1"
}

for k in "${kinds[@]}"; do rows "$work/$k.out" >"$work/$k.rows"; done
# The checks in the order of the first complete table.
order=()
for k in "${kinds[@]}"; do
    if [ -s "$work/$k.rows" ]; then
        mapfile -t order < <(cut -f1 "$work/$k.rows")
        break
    fi
done

matrix() {
    line="| check |"
    rule="|---|"
    for k in "${kinds[@]}"; do line+=" ${header[$k]} |"; rule+="---|"; done
    echo "$line"
    echo "$rule"
    # One footnote per distinct detail of a check, shared by the servers that gave it.
    notes=()
    declare -A note_of
    for check in "${order[@]}"; do
        line="| $check |"
        for k in "${kinds[@]}"; do
            cell=$(awk -F'\t' -v c="$check" '$1 == c { print $2 "\t" $3; exit }' "$work/$k.rows")
            verdict=${cell%%$'\t'*}
            detail=${cell#*$'\t'}
            if [ -z "$cell" ]; then
                line+=" — |"
            elif [ "$check" = summary ]; then
                line+=" $detail |"
            elif [ "$verdict" = pass ]; then
                line+=" pass |"
            else
                text="$check: ${detail//|/\\|}"
                if [ -z "${note_of[$text]+set}" ]; then
                    notes+=("$text")
                    note_of[$text]=${#notes[@]}
                fi
                line+=" $verdict [^${note_of[$text]}] |"
            fi
        done
        echo "$line"
    done
    echo
    for i in "${!notes[@]}"; do echo "[^$((i + 1))]: ${notes[$i]}"; done
}

matrix >"$work/matrix.md"
cat "$work/matrix.md"
if [ -n "${GITHUB_STEP_SUMMARY:-}" ]; then cat "$work/matrix.md" >>"$GITHUB_STEP_SUMMARY"; fi
exit "$status"
