#!/usr/bin/env bash
# Instructions per frame of every pipeline case at each kernel level: the
# stable figure beside the times, which shift with whatever else the machine
# runs, and the only one where no honest time can be had (another
# architecture under qemu-user).
#
#   bench/count_instructions.sh [frame_timer] [frames]
#
# frame_timer defaults to the bench preset's (build/bench/bench/frame_timer),
# frames to 200. LEVELS names the levels (default: avx2 sse41 sse2 portable,
# those the processor has). By default callgrind counts inside frame_timer's
# RunFrames only (needs valgrind). With QEMU set (a qemu-user binary with
# plugins, such as Debian's qemu-aarch64) and PLUGIN (QEMU's instruction
# counting plugin, libinsn.so, built from its tests/plugin/insn.c), the
# frame_timer given is run under it, and a frame's count is the difference
# between runs of 2 x frames and of frames; QEMU_ARGS are passed before the
# program (for the aarch64 build: -L /usr/aarch64-linux-gnu
# -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib, and LEVELS="neon portable").
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
timer="${1:-$repo/build/bench/bench/frame_timer}"
frames="${2:-200}"
read -r -a levels <<<"${LEVELS:-avx2 sse41 sse2 portable}"
[[ -x $timer ]] || { echo "no $timer: cmake --preset bench && cmake --build --preset bench" >&2; exit 1; }
if [[ -n ${QEMU:-} ]]; then
    [[ -n ${PLUGIN:-} && -f $PLUGIN ]] || { echo "PLUGIN must name QEMU's libinsn.so" >&2; exit 1; }
    read -r -a qemuArgs <<<"${QEMU_ARGS:-}"
else
    command -v valgrind >/dev/null || { echo "valgrind is missing: apt-get install valgrind" >&2; exit 1; }
fi

cases=(memcpy/memcpy-92160)
for sensor in fpc1011c fpc1011c-flipped 256x360 keystone-400x302 300x400@450; do
    for form in raw bmp; do
        for curve in plain curve; do
            cases+=("library/$sensor/$form/$curve")
        done
    done
done

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

# The instructions one run of n frames of case $1 at level $2 executes.
qemu_total() {
    "$QEMU" "${qemuArgs[@]}" -plugin "$PLUGIN,inline=on" -d plugin "$timer" --count "$3" "$1" "$2" 2>&1 |
        sed -n 's/^insns: //p'
}

# Instructions per frame of case $1 at level $2, or nothing where the build
# or the processor has no such level.
per_frame() {
    if [[ -n ${QEMU:-} ]]; then
        local once twice
        once="$(qemu_total "$1" "$2" "$frames")"
        twice="$(qemu_total "$1" "$2" $((2 * frames)))"
        [[ -n $once && -n $twice ]] && echo $(((twice - once) / frames))
        return 0
    fi
    local file="$out/callgrind.out"
    if ! valgrind --tool=callgrind --toggle-collect='*RunFrames*' --callgrind-out-file="$file" \
            "$timer" --count "$frames" "$1" "$2" >/dev/null 2>"$out/log"; then
        grep -q "^no kernel level" "$out/log" && return 0
        cat "$out/log" >&2
        exit 1
    fi
    echo $(($(grep -E '^summary:' "$file" | awk '{print $2}') / frames))
}

printf '%-32s' "instructions per frame"
for level in "${levels[@]}"; do printf ' %12s' "$level"; done
printf '\n'
for c in "${cases[@]}"; do
    printf '%-32s' "${c#*/}"
    for level in "${levels[@]}"; do
        # memcpy is the same at every level: counted once.
        if [[ $c == memcpy/* && $level != "${levels[0]}" ]]; then
            printf ' %12s' ""
            continue
        fi
        n="$(per_frame "$c" "$level")"
        printf ' %12s' "${n:--}"
    done
    printf '\n'
done
