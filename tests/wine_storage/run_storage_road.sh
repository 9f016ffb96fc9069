#!/usr/bin/env bash
# The storage road of the real livescan.dll under Wine, through our own proxy
# service on the real named pipe.
#
#   run_storage_road.sh EXPECT HOST DLL SERVICE FLOOD
#
# EXPECT is the native storage_expect, HOST the Windows host program, DLL
# livescan.dll, SERVICE proxy_service.exe, FLOOD the program that floods the
# service with connections it never uses. Three disk interfaces are
# registered: the maker's device and another vendor's disk, whose paths lead
# to directories (opening them directly is refused with access denied, so the
# library turns to the proxy service), and one whose path leads nowhere
# (passed over without the service). The service serves the simulated devices
# under those paths (--simulate). Images, transcripts and the commands the
# device received must equal the native run's byte for byte.
#
# The prefix is the test's own even when WINEPREFIX is set: the interfaces it
# registers and the service it runs would otherwise be seen by the other Wine
# tests of the same run, which expect no storage device at all.
set -euo pipefail

if (($# != 5)); then
    echo "usage: $0 EXPECT HOST DLL SERVICE FLOOD" >&2
    exit 2
fi
expect=$1 host=$2 dll=$3 service=$4 flood=$5

work="$(mktemp -d "${TMPDIR:-/tmp}/livescan-storage-road.XXXXXX")"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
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
cp "$flood" "$run/pipe_flood.exe"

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

# Starts the proxy service for case $1 in the console, in the background.
start_service() {
    local case=$1
    shift
    mkdir -p "$work/$case"
    (cd "$run" && exec wine proxy_service.exe "$@" --log "$(winpath "$work/$case/service.log")" \
        </dev/null >/dev/null 2>&1) &
    services+=($!)
    await_listening "$case"
}

# Runs the host scenario $2 for case $1; its transcript goes to the case's folder.
run_host() {
    local case=$1 scenario=$2
    mkdir -p "$work/$case"
    (cd "$work/$case" && timeout 60 wine "$run/storage_host.exe" "$scenario" >transcript.txt </dev/null) ||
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

milliseconds() { echo $(($(date +%s%N) / 1000000)); }

# The whole session of case $1, as natively: transcript, images, the commands
# the device received, the other vendor's disk refused at each Init.
expect_whole_session() {
    local case=$1
    diff "$work/expected/transcript.txt" "$work/$case/transcript.txt" || fail "$case: transcripts differ"
    for image in raw1.bin bmp1.bin raw2.bin bmp2.bin; do same_image "$case" "$image" "$image"; done
    diff "$work/expected/commands.txt" <(grep '^command ' "$work/$case/service.log") ||
        fail "$case: the device received other commands"
    (($(grep -cF "refused open $foreign_path: not the maker's device" "$work/$case/service.log") == 2)) ||
        fail "$case: the other vendor's disk was not refused at each Init"
    if grep -qiF "$missing_name" "$work/$case/service.log"; then
        fail "$case: a path that failed otherwise reached the service"
    fi
}

# --- the cases -----------------------------------------------------------------
# The whole session, twice, over the proxy: every byte as natively.
start_service session "${simulated[@]}"
session_from=$(milliseconds)
run_host session session
session_ms=$(($(milliseconds) - session_from))
stop_services
expect_whole_session session
echo "ok: session ($(grep -c '^command ' "$work/session/service.log") commands through the proxy, ${session_ms} ms)"

# The same session beside a flood: another process opens far more
# connections than one process may hold, never opens a device and keeps
# opening more, as fast as it can, until the session has been served. It is held to its share, its connections are
# dropped once the time to open a device has passed, every refusal is in the
# log once (written or counted), and the session is served as alone.
start_service flood "${simulated[@]}"
flood_log="$work/flood/service.log"
bound() { sed -n "s/^listening on .*$1.*/\\1/p" "$flood_log"; }
cap=$(bound 'at most \([0-9]*\) connections per process')
open_within=$(bound 'a device opened within \([0-9]*\) ms')
[[ -n $cap && -n $open_within ]] || fail "flood: the service did not give its bounds"
(cd "$run" && exec timeout 90 wine pipe_flood.exe 200 0 "$(winpath "$work/flood")" \
    >"$work/flood/figures.txt" 2>/dev/null </dev/null) &
flooder=$!
for _ in $(seq 600); do [[ -f $work/flood/ready ]] && break; sleep 0.05; done
[[ -f $work/flood/ready ]] || fail "flood: the flood did not get going"
flood_from=$(milliseconds)
run_host flood session
flood_ms=$(($(milliseconds) - flood_from))
touch "$work/flood/stop"
wait "$flooder" || fail "flood: the flooding program failed"
expect_whole_session flood
figure() { sed -n "s/^$1 //p" "$work/flood/figures.txt" | tr -d '\r'; }
pid=$(figure process) attempts=$(figure attempts) busy=$(figure busy) accepted=$(figure accepted)
refused=$(figure refused) most_held=$(figure most_held) dropped=$(figure dropped)
first_drop=$(figure first_drop_ms) last_drop=$(figure last_drop_ms)
stop_seen=$(figure stop_seen_ms) last_attempt=$(figure last_attempt_ms)
[[ -n $pid && -n $refused && -n $dropped ]] || fail "flood: no figures from the flooding program"
((accepted + refused + busy == attempts)) || fail "flood: connections unaccounted for"
((most_held <= cap)) || fail "flood: one process held $most_held connections (at most $cap)"
((accepted >= cap && refused >= 20 * cap)) || fail "flood: not a flood ($accepted taken, $refused refused)"
((stop_seen > 0 && last_attempt >= stop_seen)) || fail "flood: the flood ended before the session did"
((dropped >= cap)) || fail "flood: the idle connections were not dropped ($dropped)"
((first_drop >= open_within - 50)) || fail "flood: a connection was dropped after $first_drop ms"
((last_drop < open_within + 5000)) || fail "flood: a connection was dropped only after $last_drop ms"
# Lines and counted repeats that begin with text $1.
logged() {
    awk -v text="$1" 'index($0, text) == 1 {
        if (match($0, / \(and [0-9]+ more like it within/)) n += substr($0, RSTART + 6) + 0; else n++
    } END { print n + 0 }' "$flood_log"
}
refusal="refused a connection of process $pid:"
drop="dropped a connection of process $pid: no device opened"
# Counts are written when their window ends.
for _ in $(seq 300); do
    (($(logged "$refusal") == refused && $(logged "$drop") >= dropped)) && break
    sleep 0.1
done
(($(logged "$refusal") == refused)) || fail "flood: $refused refusals, $(logged "$refusal") in the log"
(($(logged "$drop") >= dropped && $(logged "$drop") <= accepted)) ||
    fail "flood: $dropped drops seen, $(logged "$drop") in the log"
lines=$(grep -c "^$refusal\|^$drop" "$flood_log")
((lines <= 16)) || fail "flood: $lines log lines for one process's flood"
stop_services
echo "ok: flood ($attempts connections: $accepted taken (at most $most_held at once), $refused refused," \
    "$busy without an instance; $dropped dropped after $first_drop to $last_drop ms; $lines log lines;" \
    "the session served in ${flood_ms} ms beside it, ${session_ms} ms alone)"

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
