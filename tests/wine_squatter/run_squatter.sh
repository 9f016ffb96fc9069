#!/usr/bin/env bash
# The real livescan.dll under Wine against a process that squats on the
# proxy service's pipe: one maker's storage device is registered whose
# opening the system refuses (access denied), so the library turns to the
# pipe, where the squatter takes the connection and answers nothing. The
# squatter is not the proxy service, so the library sends it nothing and
# gives the device up at once; a Close from another thread comes back. (One
# that speaks the protocol in full: tests/wine_storage/run_impostor.sh.)
#
#   run_squatter.sh HOST DLL SQUATTER
set -euo pipefail

if (($# != 3)); then
    echo "usage: $0 HOST DLL SQUATTER" >&2
    exit 2
fi
host=$1 dll=$2 squatter=$3

source "$(dirname "${BASH_SOURCE[0]}")/../wine_prefix.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/livescan-squatter.XXXXXX")"
squat=""
cleanup() {
    [[ -n $squat ]] && { kill -KILL "$squat" 2>/dev/null || true; wait "$squat" 2>/dev/null || true; }
    wine_prefix_stop "$work/prefix"
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

wine_prefix_start "$work/prefix" "${LIVESCAN_WINEARCH:-win32}" || fail "the prefix did not boot"

wine_reg_begin "$work/storage.reg"
name=$(wine_register_disk "$work/storage.reg" 'USBSTOR\DISK&VEN_BRENNOVA&PROD_QMR528P&REV_1.00\7&SIM&0')
wine_reg_apply "$work/storage.reg" || fail "regedit"
# A directory: opening it as the device is refused with access denied.
mkdir -p "$work/refused"
ln -s "$work/refused" "$WINEPREFIX/dosdevices/$name"

run="$work/run"
mkdir -p "$run"
cp "$host" "$run/squat_host.exe"
cp "$dll" "$run/livescan.dll"
cp "$squatter" "$run/squatter.exe"

(cd "$run" && exec wine squatter.exe </dev/null >"$work/squatter.txt" 2>&1) &
squat=$!
for _ in $(seq 200); do
    grep -q squatting "$work/squatter.txt" 2>/dev/null && break
    sleep 0.05
done
grep -q squatting "$work/squatter.txt" || fail "the squatter did not come up: $(cat "$work/squatter.txt")"

(cd "$run" && timeout 90 wine squat_host.exe </dev/null >"$work/host.txt" 2>&1) || {
    cat "$work/host.txt" >&2
    fail "the host failed or timed out"
}
echo "ok: $(cat "$work/host.txt")"
