#!/usr/bin/env bash
# Fails on any C++ file of the tree that differs from what the root
# .clang-format makes of it, and shows how. Fix with clang-format -i FILE.
#   scripts/check_format.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
command -v clang-format >/dev/null || { echo "clang-format is missing (scripts/setup.sh installs it)" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked files and new ones not yet added; the build trees are ignored.
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u)
else
    mapfile -t files < <(find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
differ=0
for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    if ! change=$(clang-format --style=file "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" -); then
        echo "$file differs from .clang-format:"
        head -40 <<<"$change"
        differ=$((differ + 1))
    fi
done
if [ $differ -gt 0 ]; then
    echo "format check failed: $differ file(s) differ from .clang-format (clang-format -i FILE)" >&2
    exit 1
fi
echo "format check passed: ${#files[@]} files"
