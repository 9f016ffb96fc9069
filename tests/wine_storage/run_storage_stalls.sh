#!/usr/bin/env bash
# The real livescan.dll under Wine on the storage road, through our own proxy
# service, while the service freezes in the middle of a frame (it leaves the
# request for a frame's second chunk unanswered for as long as the client
# keeps the connection): Close from another thread ends the stalled capture
# at once; FreeLibrary under it leaves the host running, and loading the
# library again finds the same session; and a soak of captures closed at
# random moments, every third frame frozen, and captures whose thread the
# host kills with TerminateThread inside a frozen frame, after which Close,
# Init and a capture answer; after each, every device the service opened for the
# library has been closed again.
#
#   run_storage_stalls.sh HOST DLL SERVICE [CYCLES [KILLS]]
#
# HOST is nohang_host.exe, DLL livescan.dll, SERVICE proxy_service.exe;
# CYCLES the soak's cycles (20), KILLS the captures killed (6).
set -euo pipefail

if (($# < 3 || $# > 5)); then
    echo "usage: $0 HOST DLL SERVICE [CYCLES [KILLS]]" >&2
    exit 2
fi
host=$1 dll=$2 service=$3 cycles=${4:-20} kills=${5:-6}

source "$(dirname "${BASH_SOURCE[0]}")/storage_prefix.sh"
cp "$host" "$run/nohang_host.exe"

# Every device the service opened has been closed again (the library's Close
# ends the connection; the service notices within moments).
all_closed() {
    local log="$work/$1/service.log" opened closed
    for _ in $(seq 100); do
        opened=$(grep -c '^opened ' "$log") || opened=0
        closed=$(grep -c '^closed ' "$log") || closed=0
        ((opened == closed)) && return 0
        sleep 0.05
    done
    fail "$1: the service opened the device $opened times and closed it $closed times"
}

# case NAME SECONDS "SERVICE OPTIONS" HOST ARGS...: the host must exit 0.
case_() {
    local name=$1 seconds=$2 options=$3
    shift 3
    # shellcheck disable=SC2086
    start_service "$name" "${simulated[@]}" $options
    if ! (cd "$run" && timeout "$seconds" wine nohang_host.exe "$@" >"$work/$name/host.txt" 2>&1 </dev/null); then
        cat "$work/$name/host.txt" >&2
        fail "$name"
    fi
    if [[ $options == *--stall-frames* ]]; then log_has "$name" "holding a request mid-frame unanswered"; fi
    all_closed "$name"
    stop_services
    echo "ok: $name: $(tr -d '\r' <"$work/$name/host.txt" | tr '\n' ';')" \
        "($(grep -c '^opened ' "$work/$name/service.log") device openings, each closed again)"
}

case_ close-during-stall 60 "--stall-frames 1" close-during-stall
case_ free-during-stall 60 "--stall-frames 1" free-during-stall
case_ soak $((30 + cycles * 5)) "--stall-frames 3" soak "$cycles" "$RANDOM"
# Every second frame frozen: each capture killed is inside the read of its
# frame, and the capture after the kill gets an image. Killed at random
# moments instead, on this road's quick exchanges, a thread is now and then
# ended by Wine while it holds a lock of Wine's own (outside the program, in
# its Unix side; on Windows such locks are the kernel's and never left held),
# and the process hangs on it wherever it next asks the system for anything.
case_ terminate $((30 + kills * 5)) "--stall-frames 2" terminate "$kills" "$RANDOM"
echo "storage stalls: all cases passed"
