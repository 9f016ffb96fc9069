#!/usr/bin/env bash
# The storage road of the real livescan.dll under Wine, through our own proxy
# service on the real named pipe.
#
#   run_storage_road.sh EXPECT HOST DLL SERVICE
#   run_storage_road.sh EXPECT HOST DLL SERVICE --across PEER_HOST PEER_DLL PEER_SERVICE
#
# EXPECT is the native storage_expect, HOST the Windows host program, DLL
# livescan.dll, SERVICE proxy_service.exe. Three disk interfaces are
# registered: the maker's device and another vendor's disk, whose paths lead
# to directories (opening them directly is refused with access denied, so the
# library turns to the proxy service), and one whose path leads nowhere
# (passed over without the service). The service serves the simulated devices
# under those paths (--simulate). Images, transcripts and the commands the
# device received must equal the native run's byte for byte.
#
# With --across, the PEER_ programs are the same three built for the other
# width (a 64-bit build's peer is 32-bit), and only the whole session is run:
# this build's library through the peer's service, then the peer's library
# through this build's service, in a win64 prefix. The pipe's messages have
# no pointer-sized field, so either library speaks to either service.
#
# The prefix is the test's own even when WINEPREFIX is set: the interfaces it
# registers and the service it runs would otherwise be seen by the other Wine
# tests of the same run, which expect no storage device at all.
set -euo pipefail

if ! [[ $# -eq 4 || ($# -eq 8 && $5 == --across) ]]; then
    echo "usage: $0 EXPECT HOST DLL SERVICE [--across PEER_HOST PEER_DLL PEER_SERVICE]" >&2
    exit 2
fi
expect=$1 host=$2 dll=$3 service=$4
across=0
if [[ $# -eq 8 ]]; then across=1; fi

work="$(mktemp -d "${TMPDIR:-/tmp}/livescan-storage-road.XXXXXX")"
# The prefix's architecture comes from the build (LIVESCAN_WINEARCH): win32
# for the 32-bit programs, win64 for the 64-bit ones (which runs both).
# Across widths it is always win64.
export WINEPREFIX="$work/prefix" WINEARCH="${LIVESCAN_WINEARCH:-win32}" WINEDEBUG=-all
if ((across)); then WINEARCH=win64; fi
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

services=()
stop_services() {
    local pid
    for pid in "${services[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    services=()
}
cleanup() {
    stop_services
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*/service.log; do
        [[ -f $log ]] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}

# --- the prefix and the registered interfaces ---------------------------------
mkdir -p "$WINEPREFIX"
wineserver -p60 </dev/null >/dev/null 2>&1
timeout 120 wine wineboot.exe </dev/null >/dev/null 2>&1 || fail "the prefix did not boot"

disk='{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}'
reg="$work/storage.reg"
printf 'REGEDIT4\n\n' >"$reg"
regstr() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
# Registers instance id $1 on the disk interface class; prints the interface
# path as the system lists it (Wine rewrites it to lower case).
register() {
    local id=$1 h name key
    h=${id//\\/#}
    name="${h,,}#${disk,,}"
    key="HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses\\$disk\\##?#$h#$disk"
    {
        printf '[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\%s]\n' "$id"
        printf '"ClassGUID"="{4D36E967-E325-11CE-BFC1-08002BE10318}"\n\n'
        printf '[%s]\n"DeviceInstance"="%s"\n\n' "$key" "$(regstr "$id")"
        printf '[%s\\#]\n"SymbolicLink"="%s"\n\n' "$key" "$(regstr "\\\\?\\$name")"
        printf '[%s\\#\\Control]\n"Linked"=dword:00000001\n\n' "$key"
    } >>"$reg"
    echo "$name"
}
missing_name=$(register 'USBSTOR\DISK&VEN_AAAA&PROD_MISSING&REV_1.00\7&SIM&1')
foreign_name=$(register 'USBSTOR\DISK&VEN_AAAB&PROD_OTHERDISK&REV_1.00\7&SIM&2')
maker_name=$(register 'USBSTOR\DISK&VEN_BRENNOVA&PROD_QMR528P&REV_1.00\7&SIM&0')
timeout 60 wine regedit /S "$reg" </dev/null >/dev/null 2>&1 || fail "regedit"

mkdir -p "$work/refused"
ln -s "$work/refused" "$WINEPREFIX/dosdevices/$maker_name"
ln -s "$work/refused" "$WINEPREFIX/dosdevices/$foreign_name"
ln -s "$work/nothing-here" "$WINEPREFIX/dosdevices/$missing_name"
maker_path="\\\\?\\$maker_name"
foreign_path="\\\\?\\$foreign_name"
missing_path="\\\\?\\$missing_name"

run="$work/run"
mkdir -p "$run"
cp "$host" "$run/storage_host.exe"
cp "$dll" "$run/livescan.dll"
cp "$service" "$run/proxy_service.exe"
if ((across)); then
    peer="$work/peer"
    mkdir -p "$peer"
    cp "$6" "$peer/storage_host.exe"
    cp "$7" "$peer/livescan.dll"
    cp "$8" "$peer/proxy_service.exe"
fi

# --- the expected results ------------------------------------------------------
mkdir -p "$work/expected"
(cd "$work/expected" && "$expect" sensor256) || fail "the native session did not run"
grep -q '^raw 1$' "$work/expected/transcript.txt" || fail "the native session captured nothing"

# --- helpers -------------------------------------------------------------------
winpath() { echo "Z:${1//\//\\}"; }
simulated=(--simulate --device "$maker_path=sensor256" --device "$foreign_path=foreign")

# Waits until the log of case $1 shows the service listening (the $2nd time).
await_listening() {
    local log="$work/$1/service.log" times=${2:-1}
    for _ in $(seq 200); do
        local count
        count=$(grep -c '^listening on' "$log" 2>/dev/null) || count=0
        ((count >= times)) && return 0
        sleep 0.05
    done
    fail "$1: the proxy service did not come up"
}

# Starts the proxy service for case $1 in the console, in the background,
# from the folder in SERVICE_DIR (this build's programs unless set).
start_service() {
    local case=$1 from=${SERVICE_DIR:-$run}
    shift
    mkdir -p "$work/$case"
    (cd "$from" && exec wine proxy_service.exe "$@" --log "$(winpath "$work/$case/service.log")" \
        </dev/null >/dev/null 2>&1) &
    services+=($!)
    await_listening "$case"
}

# Runs the host scenario $2 for case $1 with the host program and library in
# HOST_DIR (this build's unless set); its transcript goes to the case's folder.
run_host() {
    local case=$1 scenario=$2 from=${HOST_DIR:-$run}
    mkdir -p "$work/$case"
    (cd "$work/$case" && timeout 60 wine "$from/storage_host.exe" "$scenario" >transcript.txt </dev/null) ||
        fail "$case: the host program failed or timed out (status $?)"
}

expect_transcript() {
    diff <(echo "$2") "$work/$1/transcript.txt" || fail "$1: transcript differs"
}
same_image() {
    cmp "$work/expected/$2" "$work/$1/$3" || fail "$1: $3 differs from the native $2"
}
log_has() {
    grep -qF -- "$2" "$work/$1/service.log" || fail "$1: the service log lacks: $2"
}

# The whole session, twice, over the proxy as case $1: every byte as natively.
session_case() {
    local case=$1
    start_service "$case" "${simulated[@]}"
    run_host "$case" session
    stop_services
    diff "$work/expected/transcript.txt" "$work/$case/transcript.txt" || fail "$case: transcripts differ"
    for image in raw1.bin bmp1.bin raw2.bin bmp2.bin; do same_image "$case" "$image" "$image"; done
    diff "$work/expected/commands.txt" <(grep '^command ' "$work/$case/service.log") ||
        fail "$case: the device received other commands"
    (($(grep -cF "refused open $foreign_path: not the maker's device" "$work/$case/service.log") == 2)) ||
        fail "$case: the other vendor's disk was not refused at each Init"
    if grep -qiF "$missing_name" "$work/$case/service.log"; then
        fail "$case: a path that failed otherwise reached the service"
    fi
    echo "ok: $case ($(grep -c '^command ' "$work/$case/service.log") commands through the proxy)"
}

# --- across widths ---------------------------------------------------------------
# The width of a Windows program, from its PE header's machine field.
bits() {
    local at machine
    at=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
    machine=$(od -An -t x2 -j $((at + 4)) -N 2 "$1" | tr -d ' ')
    case $machine in
    8664) echo 64 ;;
    014c) echo 32 ;;
    *) echo "machine-$machine" ;;
    esac
}
if ((across)); then
    here=$(bits "$run/livescan.dll") there=$(bits "$peer/livescan.dll")
    [[ $here != "$there" && $(bits "$run/proxy_service.exe") == "$here" && $(bits "$peer/proxy_service.exe") == "$there" &&
        $(bits "$run/storage_host.exe") == "$here" && $(bits "$peer/storage_host.exe") == "$there" ]] ||
        fail "--across needs this build's programs and the peer's of the other width"
    SERVICE_DIR=$peer session_case "library$here-service$there"
    HOST_DIR=$peer session_case "library$there-service$here"
    echo "storage road across widths: all cases passed"
    exit 0
fi

# --- the cases -----------------------------------------------------------------
session_case session

# The service drops the connection mid-frame: the capture recovers.
start_service drop "${simulated[@]}" --drop-at-frame 1
run_host drop drop
stop_services
expect_transcript drop $'init 1\nraw 1\nbmp 1\nclose 1'
same_image drop raw1.bin raw.bin
same_image drop bmp1.bin bmp.bin
log_has drop "dropping the connection mid-frame"
(($(grep -c '^opened ' "$work/drop/service.log") == 2)) || fail "drop: the device was not opened anew"
echo "ok: drop"

# The service ends mid-frame: -4; once it is back, Init finds the device again.
mkdir -p "$work/exit"
log="$(winpath "$work/exit/service.log")"
(
    cd "$run"
    wine proxy_service.exe "${simulated[@]}" --exit-at-frame 1 --log "$log" </dev/null >/dev/null 2>&1 || true
    sleep 1  # long after the library's one reopening has found nothing
    exec wine proxy_service.exe "${simulated[@]}" --log "$log" </dev/null >/dev/null 2>&1
) &
services+=($!)
await_listening exit
run_host exit exit
stop_services
expect_transcript exit $'init 1\nraw -4\nraw -4\nservice back\ninit 1\nraw 1\nclose 1'
same_image exit raw1.bin raw.bin
log_has exit "exiting mid-frame"
echo "ok: exit"

# Without --simulate the service serves the system's devices: it finds both
# registered interfaces in the system's list but cannot open them either.
start_service system
run_host system absent
stop_services
expect_transcript system $'init -4\nclose 1'
log_has system "refused open $maker_path: cannot be opened"
log_has system "refused open $foreign_path: cannot be opened"
echo "ok: system devices"

# No service at all: both refused devices are passed over.
run_host none absent
expect_transcript none $'init -4\nclose 1'
echo "ok: no service"

# As a Windows service under the service control manager.
mkdir -p "$work/installed"
(cd "$run" && timeout 60 wine proxy_service.exe install "${simulated[@]}" \
    --log "$(winpath "$work/installed/service.log")" </dev/null >"$work/installed/install.txt" 2>&1) ||
    fail "install: $(cat "$work/installed/install.txt")"
timeout 60 wine net start LivescanProxy </dev/null >/dev/null 2>&1 || fail "the installed service did not start"
await_listening installed
run_host installed drop
(cd "$run" && timeout 60 wine proxy_service.exe remove </dev/null >"$work/installed/remove.txt" 2>&1) ||
    fail "remove: $(cat "$work/installed/remove.txt")"
expect_transcript installed $'init 1\nraw 1\nbmp 1\nclose 1'
same_image installed raw1.bin raw.bin
if timeout 10 wine net start LivescanProxy </dev/null >/dev/null 2>&1; then fail "the service was not removed"; fi
echo "ok: installed service"

echo "storage road: all cases passed"
