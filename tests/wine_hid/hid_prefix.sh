# Sourced by the HID tests under Wine: a prefix of the test's own with one
# HID interface of the maker's identifiers registered, whose path leads to the
# slave of a pseudo-terminal that hid_pty_device serves.
#
# Before sourcing: `device` (hid_pty_device), `dll` (livescan.dll), `shim`
# (the test's hid.dll). After: `work`, `run` (a folder for host programs with
# the DLL and the shim beside them), and the functions below.

source "$(dirname "${BASH_SOURCE[0]}")/../wine_prefix.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/livescan-hid.XXXXXX")"

server=""
cleanup() {
    stop_device
    wine_prefix_stop "$work/prefix"
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The prefix's architecture comes from the build (LIVESCAN_WINEARCH): win32
# for the 32-bit programs, win64 for the 64-bit ones (which runs both).
wine_prefix_start "$work/prefix" "${LIVESCAN_WINEARCH:-win32}" || fail "the prefix did not boot"

# The HID interface class on a device of the HID setup class.
wine_reg_begin "$work/hid.reg"
name=$(wine_register_interface "$work/hid.reg" '{4D1E55B2-F16F-11CF-88CB-001111000030}' \
    '{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}' 'HID\VID_5A3C&PID_1302\7&SIM&0&0000')
wine_reg_apply "$work/hid.reg" || fail "regedit"
link="$WINEPREFIX/dosdevices/$name"

# Host programs run from here, with the DLL and the shim beside them: the
# shim is taken only from the program's directory.
run="$work/run"
mkdir -p "$run"
cp "$dll" "$run/livescan.dll"
cp "$shim" "$run/hid.dll"

# start_device OPTION...: serves the device on the terminal behind the link.
start_device() {
    rm -f "$link"
    "$device" "$@" --link "$link" &
    server=$!
    for _ in $(seq 100); do
        [[ -L $link ]] && return 0
        sleep 0.05
    done
    fail "the device did not come up"
}

stop_device() {
    if [[ -n $server ]]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    server=""
    rm -f "$link"
}

# run_host PRODUCT IN OUT SECONDS PROGRAM ARG...: runs a host program on the
# DLL under its own time limit, in the current directory.
run_host() {
    local product=$1 in=$2 out=$3 seconds=$4 program=$5
    shift 5
    LIVESCAN_TEST_HID="5a3c $product $in $out" WINEDLLOVERRIDES="$wine_base_overrides;hid=n,b" \
        timeout "$seconds" wine "$run/$program" "$@" </dev/null
}
