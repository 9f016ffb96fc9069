#!/usr/bin/env bash
# The real livescan.dll under Wine against a HID device that stops answering:
# a capture on a device that falls silent in the middle of a frame ends
# within its bounds; Close from another thread ends a stalled read at once;
# FreeLibrary under a stalled read or during a capture's retries leaves the
# host running, and loading the library again finds the same session; a soak
# of captures closed at random moments; and captures whose thread the host
# kills with TerminateThread at random moments, after which Close, Init and a
# capture answer.
#
#   run_hid_stalls.sh DEVICE HOST DLL SHIM [CYCLES [KILLS]]
#
# DEVICE is the native hid_pty_device, HOST nohang_host.exe, DLL
# livescan.dll, SHIM the test's hid.dll; CYCLES the soak's cycles (20), KILLS
# the captures killed (6).
set -euo pipefail

if (($# < 4 || $# > 6)); then
    echo "usage: $0 DEVICE HOST DLL SHIM [CYCLES [KILLS]]" >&2
    exit 2
fi
device=$1 host=$2 dll=$3 shim=$4 cycles=${5:-20} kills=${6:-6}

source "$(dirname "${BASH_SOURCE[0]}")/hid_prefix.sh"
cp "$host" "$run/nohang_host.exe"
cd "$work"

# case NAME SECONDS "DEVICE OPTIONS" HOST ARGS...: the host must exit 0.
case_() {
    local name=$1 seconds=$2 options=$3
    shift 3
    # shellcheck disable=SC2086
    start_device $options
    if ! run_host 1302 65 65 "$seconds" nohang_host.exe "$@" >"$work/$name.txt" 2>&1; then
        cat "$work/$name.txt" >&2
        fail "$name"
    fi
    stop_device
    echo "ok: $name: $(tr '\n' ';' <"$work/$name.txt")"
}

# Identification takes 4 input reports of 65 bytes; a frame is 1 + 1440.
mid_frame=$((4 + 1 + 700))
case_ silent-capture 60 "--silent-after $mid_frame" silent-capture
case_ close-during-stall 60 "--silent-after $mid_frame" close-during-stall
case_ free-during-stall 60 "--silent-after $mid_frame" free-during-stall
case_ free-during-retry 60 "--frame-status -1" free-during-retry
case_ soak $((30 + cycles * 5)) "--stall-frames 3" soak "$cycles" "$RANDOM"
case_ terminate $((30 + kills * 5)) "" terminate "$kills" "$RANDOM"
echo "HID stalls: all cases passed"
