#!/usr/bin/env bash
# The storage road of the real livescan.dll under Wine, through our own proxy
# service on the real named pipe.
#
#   run_storage_road.sh EXPECT HOST DLL SERVICE FLOOD
#   run_storage_road.sh EXPECT HOST DLL SERVICE FLOOD --across PEER_HOST PEER_DLL PEER_SERVICE
#
# EXPECT is the native storage_expect, HOST the Windows host program, DLL
# livescan.dll, SERVICE proxy_service.exe, FLOOD the program that floods the
# service with connections it never uses. The prefix (storage_prefix.sh)
# registers the maker's device, another vendor's disk and a path that leads
# nowhere; the service serves the simulated devices under those paths
# (--simulate). Images, transcripts and the commands the device received must
# equal the native run's byte for byte.
#
# With --across, the PEER_ programs are the same three built for the other
# width (a 64-bit build's peer is 32-bit), and only the whole session is run:
# this build's library through the peer's service, then the peer's library
# through this build's service, in a win64 prefix. The pipe's messages have
# no pointer-sized field, so either library speaks to either service.
set -euo pipefail

if ! [[ $# -eq 5 || ($# -eq 9 && $6 == --across) ]]; then
    echo "usage: $0 EXPECT HOST DLL SERVICE FLOOD [--across PEER_HOST PEER_DLL PEER_SERVICE]" >&2
    exit 2
fi
expect=$1 host=$2 dll=$3 service=$4 flood=$5
across=0
if [[ $# -eq 9 ]]; then
    across=1
    export LIVESCAN_WINEARCH=win64
fi

source "$(dirname "${BASH_SOURCE[0]}")/storage_prefix.sh"
cp "$host" "$run/storage_host.exe"
cp "$flood" "$run/pipe_flood.exe"
if ((across)); then
    peer="$work/peer"
    mkdir -p "$peer"
    cp "$7" "$peer/storage_host.exe"
    cp "$8" "$peer/livescan.dll"
    cp "$9" "$peer/proxy_service.exe"
fi

# --- the expected results ------------------------------------------------------
mkdir -p "$work/expected"
(cd "$work/expected" && "$expect" sensor256) || fail "the native session did not run"
grep -q '^raw 1$' "$work/expected/transcript.txt" || fail "the native session captured nothing"

# --- helpers -------------------------------------------------------------------
# Runs the host scenario $2 for case $1 with the host program and library in
# HOST_DIR (`run` unless set); its transcript goes to the case's folder.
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

# The whole session of case $1, as natively: transcript, images, the commands
# the device received, the other vendor's disk refused at each Init.
expect_whole_session() {
    local case=$1
    diff "$work/expected/transcript.txt" "$work/$case/transcript.txt" || fail "$case: transcripts differ"
    for image in raw1.bin bmp1.bin raw2.bin bmp2.bin; do same_image "$case" "$image" "$image"; done
    diff <(LC_ALL=C sort "$work/expected/commands.txt") <(forwarded_commands "$case") ||
        fail "$case: the device received other commands"
    if grep -q '^command ' "$work/$case/service.log"; then fail "$case: the log lists commands one by one"; fi
    (($(grep -cF "refused open $foreign_path: not the maker's device" "$work/$case/service.log") == 2)) ||
        fail "$case: the other vendor's disk was not refused at each Init"
    if grep -qiF "$missing_name" "$work/$case/service.log"; then
        fail "$case: a path that failed otherwise reached the service"
    fi
}


# The whole session, twice, over the proxy as case $1: every byte as natively.
# Its time is left in session_ms.
session_case() {
    local case=$1 from
    start_service "$case" "${simulated[@]}"
    from=$(milliseconds)
    run_host "$case" session
    session_ms=$(($(milliseconds) - from))
    stop_services
    expect_whole_session "$case"
    echo "ok: $case ($(forwarded_commands "$case" | awk '{ n += $NF } END { print n }') commands through the proxy," \
        "${session_ms} ms)"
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
    trust_program "$(winpath "$peer/proxy_service.exe")"
    SERVICE_DIR=$peer session_case "library$here-service$there"
    trust_program "$(winpath "$run/proxy_service.exe")"
    HOST_DIR=$peer session_case "library$there-service$here"
    echo "storage road across widths: all cases passed"
    exit 0
fi

# --- the cases -----------------------------------------------------------------
session_case session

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
    >"$work/flood/figures.txt" 2>"$work/flood/errors.txt" </dev/null) &
flooder=$!
for _ in $(seq 600); do [[ -f $work/flood/ready ]] && break; sleep 0.05; done
[[ -f $work/flood/ready ]] || fail "flood: the flood did not get going"
flood_from=$(milliseconds)
run_host flood session
flood_ms=$(($(milliseconds) - flood_from))
touch "$work/flood/stop"
status=0
wait "$flooder" || status=$?
((status == 0)) || fail "flood: the flooding program failed (status $status): $(tail -c 2000 "$work/flood/errors.txt")"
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
refusal="refused a connection of process $pid ("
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

# As a Windows service under the service control manager, trusted as the
# installed service's process with no program named in the setting.
install_service installed "${simulated[@]}"
run_host installed drop
remove_service installed
expect_transcript installed $'init 1\nraw 1\nbmp 1\nclose 1'
same_image installed raw1.bin raw.bin
if timeout 10 wine net start LivescanProxy </dev/null >/dev/null 2>&1; then fail "the service was not removed"; fi
echo "ok: installed service"

echo "storage road: all cases passed"
