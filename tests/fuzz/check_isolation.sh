#!/usr/bin/env bash
# The fuzz targets type whatever the fuzzer makes up (lcd /, get x /etc/passwd)
# and talk to whatever peer it plays, as root. So no object that a target
# links, of the kit or of the target itself, may call the system's file,
# socket or resolver functions: the fakes of tests/fakes stand in for them.
#   tests/fuzz/check_isolation.sh BUILD_DIR     (the fuzz build, after building)
set -uo pipefail
build=${1:?fuzz build directory}
dir="$build/tests/fuzz"
forbidden='^(open|open64|openat|openat64|creat|creat64|fopen|fopen64|freopen|freopen64|chdir|fchdir|opendir|fdopendir|unlink|unlinkat|rename|renameat|renameat2|mkdir|mkdirat|rmdir|truncate|truncate64|ftruncate|ftruncate64|remove|link|linkat|symlink|symlinkat|chmod|fchmod|chown|fchown|lchown|write|pwrite|pwrite64|writev|mq_open|shm_open|socket|socketpair|connect|sendto|sendmsg|sendmmsg|send|bind|listen|accept|accept4|gethostbyname|gethostbyname2|gethostbyname_r|getaddrinfo|res_query|system|popen|fork|vfork|execve|execv|execvp|execl|execlp)$'
failed=0
checked=0
for map in "$dir"/fuzz_*.map; do
    [ -e "$map" ] || continue
    target=$(basename "$map" .map)
    objects=("$dir/CMakeFiles/$target.dir/$target.cpp.o")
    # Archive members of the kit's libraries that the link took in.
    while read -r member; do
        archive=${member%%(*}
        object=${member#*(}
        object=${object%)}
        objects+=("$(cd "$dir" && realpath "$archive"):$object")
    done < <(grep -oE '^\.\./[^ (]+\.a\([^)]+\)' "$map" | sort -u)
    found=""
    for o in "${objects[@]}"; do
        if [[ "$o" == *.a:* ]]; then
            symbols=$(nm -A -u "${o%%:*}" 2>/dev/null | grep -F "${o%%:*}:${o#*:}:" | awk '{print $NF}')
        else
            symbols=$(nm -u "$o" | awk '{print $NF}')
        fi
        bad=$(grep -E "$forbidden" <<<"$symbols" | tr '\n' ' ')
        [[ "$o" == *_posix.cpp.o && ( "$o" == *files_* || "$o" == *net_* ) ]] && bad+="(a real file or socket layer) "
        [ -n "$bad" ] && found+="  $(basename "${o/:/ }"): $bad"$'\n'
    done
    if ! grep -qE 'libplatform\.a\(files_fake\.cpp\.o\)' "$map" && grep -qE 'files_posix' "$map"; then
        found+="  the real file layer is linked"$'\n'
    fi
    if [ -n "$found" ]; then
        echo "isolation: $target reaches the disk or the network:" >&2
        printf '%s' "$found" >&2
        failed=1
    fi
    checked=$((checked + 1))
done
if [ $checked -eq 0 ]; then
    echo "isolation: no link maps in $dir" >&2
    exit 1
fi
[ $failed -eq 0 ] && echo "isolation: $checked fuzz targets, none links a call to the disk or the network"
exit $failed
