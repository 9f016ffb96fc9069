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

work="$(mktemp -d "${TMPDIR:-/tmp}/livescan-squatter.XXXXXX")"
export WINEPREFIX="$work/prefix" WINEARCH="${LIVESCAN_WINEARCH:-win32}" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
squat=""
cleanup() {
    [[ -n $squat ]] && { kill -KILL "$squat" 2>/dev/null || true; wait "$squat" 2>/dev/null || true; }
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mkdir -p "$WINEPREFIX"
wineserver -p60 </dev/null >/dev/null 2>&1
timeout 120 wine wineboot.exe </dev/null >/dev/null 2>&1 || fail "the prefix did not boot"

disk='{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}'
id='USBSTOR\DISK&VEN_BRENNOVA&PROD_QMR528P&REV_1.00\7&SIM&0'
h=${id//\\/#}
name="${h,,}#${disk,,}"
key="HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses\\$disk\\##?#$h#$disk"
regstr() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
{
    printf 'REGEDIT4\n\n'
    printf '[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\%s]\n' "$id"
    printf '"ClassGUID"="{4D36E967-E325-11CE-BFC1-08002BE10318}"\n\n'
    printf '[%s]\n"DeviceInstance"="%s"\n\n' "$key" "$(regstr "$id")"
    printf '[%s\\#]\n"SymbolicLink"="%s"\n\n' "$key" "$(regstr "\\\\?\\$name")"
    printf '[%s\\#\\Control]\n"Linked"=dword:00000001\n\n' "$key"
} >"$work/storage.reg"
timeout 60 wine regedit /S "$work/storage.reg" </dev/null >/dev/null 2>&1 || fail "regedit"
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
