#!/usr/bin/env bash
# Instructions per frame of every pipeline case (callgrind, counting only
# inside frame_timer's RunFrames): the stable figure beside the times, which
# shift with whatever else the machine runs.
#
#   bench/count_instructions.sh [frame_timer] [frames]
#
# frame_timer defaults to the bench preset's (build/bench/bench/frame_timer),
# frames to 200. Needs valgrind.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
timer="${1:-$repo/build/bench/bench/frame_timer}"
frames="${2:-200}"
command -v valgrind >/dev/null || { echo "valgrind is missing: apt-get install valgrind" >&2; exit 1; }
[[ -x $timer ]] || { echo "no $timer: cmake --preset bench && cmake --build --preset bench" >&2; exit 1; }

cases=(memcpy/memcpy-92160)
for sensor in fpc1011c fpc1011c-flipped 256x360 keystone-400x302 300x400@450; do
    for form in raw bmp; do
        for curve in plain curve; do
            cases+=("library/$sensor/$form/$curve" "opencv/$sensor/$form/$curve")
        done
    done
done

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
printf '%-40s %14s\n' case "instr/frame"
for c in "${cases[@]}"; do
    file="$out/callgrind.out"
    if ! valgrind --tool=callgrind --toggle-collect='*RunFrames*' --callgrind-out-file="$file" \
            "$timer" --count "$frames" "$c" >/dev/null 2>"$out/log"; then
        grep -q "^no case" "$out/log" && continue  # OpenCV cases when built without it
        cat "$out/log" >&2
        exit 1
    fi
    total="$(grep -E '^summary:' "$file" | awk '{print $2}')"
    printf '%-40s %14d\n' "$c" $((total / frames))
done
