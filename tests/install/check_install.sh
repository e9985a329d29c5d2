#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the tree: the programs
# in bin/ (executable), a compressed manual page for each in share/man/man1/
# (readable, rendering without warnings), the README and the copyright in
# share/doc/sockskit/, and nothing else of ours.
set -euo pipefail
build=${1:?build directory}
shift
prefix=$(mktemp -d /tmp/sockskit-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for program in "$@"; do
    bin="$prefix/bin/$program"
    page="$prefix/share/man/man1/$program.1.gz"
    [ -f "$bin" ] && [ "$(stat -c %a "$bin")" = 755 ] || { echo "$bin missing or not mode 755"; fail=1; }
    [ -f "$page" ] && [ "$(stat -c %a "$page")" = 644 ] || { echo "$page missing or not mode 644"; fail=1; }
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || { echo "$page: $warnings"; fail=1; }
    # Each page gives the command line exactly as the usage text does.
    case "$program" in
        tovarek) usage="tovarek Destination [IP_adress]" ;;
        pelmint) usage="pelmint [-?drv] <host> [zelkd_addr] [size [packets]]" ;;
        quorlin) usage="-c [zelkd.cfg] to change the socks server configuration" ;;
        sockscheck) usage="sockscheck [-u USER] [--kit-auth] [--json | --tap] [--junit FILE]" ;;
        *) usage="$program" ;;
    esac
    MANWIDTH=200 man -l "$page" 2>/dev/null | grep -qF -- "$usage" || { echo "$page lacks \"$usage\""; fail=1; }
done
for doc in README.md copyright; do
    [ "$(stat -c %a "$prefix/share/doc/sockskit/$doc" 2>/dev/null)" = 644 ] || { echo "share/doc/sockskit/$doc missing or not mode 644"; fail=1; }
done
extra=$(cd "$prefix" && find . -type f | sort |
        grep -v -E '^\./(bin/[a-z]+|share/man/man1/[a-z]+\.1\.gz|share/doc/sockskit/(README\.md|copyright))$' || true)
[ -z "$extra" ] || { echo "unexpected files installed: $extra"; fail=1; }
[ ! -e "$prefix/bin/labsocks" ] || { echo "the lab server must not be installed"; fail=1; }
[ $fail -eq 0 ] && echo "install tree ok: $*"
exit $fail
