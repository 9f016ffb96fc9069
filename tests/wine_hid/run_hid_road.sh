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

source "$(dirname "${BASH_SOURCE[0]}")/hid_prefix.sh"
cp "$host" "$run/hid_host.exe"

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

    start_device "${options[@]}" --log "$got/requests.txt"
    (cd "$got" && run_host "$product" "$in" "$out" 60 hid_host.exe >transcript.txt) ||
        fail "$case: the host program failed or timed out (status $?)"
    stop_device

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
