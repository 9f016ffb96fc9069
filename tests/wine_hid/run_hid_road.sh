#!/usr/bin/env bash
# The HID road of the real livescan.dll under Wine.
#
#   run_hid_road.sh DEVICE HOST DLL SHIM
#
# DEVICE is the native hid_pty_device, HOST the Windows host program, DLL
# livescan.dll, SHIM the test's hid.dll. In a Wine prefix of its own, the test
# registers one HID interface of the maker's identifiers whose path leads to
# the slave of a pseudo-terminal; hid_pty_device serves the simulated device
# on the master. For each case the host scenario runs once natively on the
# simulated platform (the expected results) and once under Wine on the DLL;
# the transcripts, the images and the device's record of requests must agree
# byte for byte, and the native results must be the ones the case expects.
set -euo pipefail

if (($# != 4)); then
    echo "usage: $0 DEVICE HOST DLL SHIM" >&2
    exit 2
fi
device=$1 host=$2 dll=$3 shim=$4

work="$(mktemp -d "${TMPDIR:-/tmp}/livescan-hid-road.XXXXXX")"
# The prefix's architecture comes from the build (LIVESCAN_WINEARCH): win32
# for the 32-bit programs, win64 for the 64-bit ones (which runs both).
export WINEPREFIX="$work/prefix" WINEARCH="${LIVESCAN_WINEARCH:-win32}" WINEDEBUG=-all
base_overrides="mscoree,mshtml=,winemenubuilder.exe=d"
export WINEDLLOVERRIDES="$base_overrides"
unset DISPLAY WAYLAND_DISPLAY

server=""
cleanup() {
    if [[ -n $server ]]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# --- the prefix and the registered interface ---------------------------------
mkdir -p "$WINEPREFIX"
wineserver -p60 </dev/null >/dev/null 2>&1
timeout 120 wine wineboot.exe </dev/null >/dev/null 2>&1 || fail "the prefix did not boot"

iface='{4D1E55B2-F16F-11CF-88CB-001111000030}'
name='hid#vid_5a3c&pid_1302#7&sim&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}'
key="HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses\\$iface\\##?#$name"
cat >"$work/hid.reg" <<EOF
REGEDIT4

[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\HID\\VID_5A3C&PID_1302\\7&SIM&0&0000]
"ClassGUID"="{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}"

[$key]
"DeviceInstance"="HID\\\\VID_5A3C&PID_1302\\\\7&SIM&0&0000"

[$key\\#]
"SymbolicLink"="\\\\\\\\?\\\\$name"

[$key\\#\\Control]
"Linked"=dword:00000001
EOF
timeout 60 wine regedit /S "$work/hid.reg" </dev/null >/dev/null 2>&1 || fail "regedit"
link="$WINEPREFIX/dosdevices/$name"

# The host program with the DLL and the shim beside it: the shim is taken only
# from the program's directory.
run="$work/run"
mkdir -p "$run"
cp "$host" "$run/hid_host.exe"
cp "$dll" "$run/livescan.dll"
cp "$shim" "$run/hid.dll"

# --- the cases ---------------------------------------------------------------
# name, sensor, input and output report lengths, product identifier, finger
# script, and the results the scenario must give (transcript without the
# information block).
ok_codes() {
    local f1=$1 f2=$2 f3=$3
    printf '%s\n' "init 1" "finger 1 $f1" "finger 1 $f2" "finger 1 $f3" "beep 0 1" "beep 1 1" "beep 2 1" \
        "raw 1" "bmp 1" "curve 1" "close 1" "after-close -4"
}
# The requests the device must receive for the scenario when it is in use:
# identification, three finger checks, the three beeps, three frames.
ok_requests() {
    local capacity=$1 seq=0 line
    for line in "5 0 000000" "0 0 000000" "2 128 000000" "2 128 000000" "2 128 000000" "3 128 000000" \
        "3 128 010000" "3 128 020000" "1 $capacity 000000" "1 $capacity 000000" "1 $capacity 000000"; do
        set -- $line
        echo "request seq $seq command $1 capacity $2 data $3"
        seq=$((seq + 1))
    done
}
absent_codes() {
    printf '%s\n' "init -4" "finger -9 -7" "finger -9 -7" "finger -9 -7" "beep 0 -4" "beep 1 -4" "beep 2 -4" \
        "raw -4" "bmp -4" "curve -4" "close 1" "after-close -4"
}

run_case() {
    local case=$1 sensor=$2 in=$3 out=$4 product=$5 finger=$6 codes=$7 requests=$8
    local expected="$work/$case/expected" got="$work/$case/wine"
    mkdir -p "$expected" "$got"
    local options=(--sensor "$sensor" --in "$in" --out "$out" --product "$product" --finger "$finger")

    "$device" "${options[@]}" --log "$expected/requests.txt" --expect "$expected" ||
        fail "$case: the native scenario did not run"
    diff <(grep -v '^serial' "$expected/transcript.txt") <(echo "$codes") ||
        fail "$case: the native results are not the expected ones"
    diff "$expected/requests.txt" <(echo -n "$requests${requests:+$'\n'}") ||
        fail "$case: the native device did not receive the expected requests"

    rm -f "$link"
    "$device" "${options[@]}" --log "$got/requests.txt" --link "$link" &
    server=$!
    for _ in $(seq 100); do
        [[ -L $link ]] && break
        sleep 0.05
    done
    [[ -L $link ]] || fail "$case: the device did not come up"

    (cd "$got" && LIVESCAN_TEST_HID="5a3c $product $in $out" WINEDLLOVERRIDES="$base_overrides;hid=n,b" \
        timeout 60 wine "$run/hid_host.exe" >transcript.txt </dev/null) ||
        fail "$case: the host program failed or timed out (status $?)"
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
    rm -f "$link"

    diff "$expected/transcript.txt" "$got/transcript.txt" || fail "$case: transcripts differ"
    diff "$expected/requests.txt" "$got/requests.txt" || fail "$case: the device received other requests"
    for image in raw.bin bmp.bin curve.bin; do
        cmp "$expected/$image" "$got/$image" || fail "$case: $image differs"
    done
    echo "ok: $case ($(wc -l <"$got/requests.txt") requests, reports $in/$out)"
}

run_case sensor256-reports65 std 65 65 1302 010 "$(ok_codes 0 1 0)" "$(ok_requests 92160)"
run_case fpc1011c-reports17-9 fpc 17 9 1302 101 "$(ok_codes 1 0 1)" "$(ok_requests 30400)"
run_case another-product std 65 65 1303 010 "$(absent_codes)" ""
echo "HID road: all cases passed"
