#!/usr/bin/env bash
# The proxy service's shares under Wine, with the real livescan.dll as the
# host that wants the device while others hold it. Under Wine every process
# runs as one user, so the share per user is shown in two ways: with it
# raised to the pipe's 16 instances (--per-user 16), four processes try four
# connections each (and a fifth: the share per process refuses it), hold
# the device open on every one and go idle; the last free instance is never
# taken for good, and once they have been idle for 5 s the host's Init and
# capture evict the connections idle longest. With the default share of 8
# per user, the same processes get 8 between them and the host evicts one
# of its user's idle ones. Then the log: a connection forwarding thousands
# of commands, asking time limits of 4294967295 s, is one line in it, with
# the time limits the service gave the device.
#
#   run_fair_shares.sh HOST DLL SERVICE HOLDER [COMMANDS]
#
# HOST is storage_host.exe, DLL livescan.dll, SERVICE proxy_service.exe,
# HOLDER pipe_holder.exe; COMMANDS the INQUIRYs of the log case (2000).
set -euo pipefail

if (($# < 4 || $# > 5)); then
    echo "usage: $0 HOST DLL SERVICE HOLDER [COMMANDS]" >&2
    exit 2
fi
host=$1 dll=$2 service=$3 holder=$4 commands=${5:-2000}
source "$(dirname "${BASH_SOURCE[0]}")/storage_prefix.sh"
cp "$host" "$run/storage_host.exe"
cp "$holder" "$run/pipe_holder.exe"

holders=()
# Starts four holders for case $1, each trying five connections; waits until
# each has tried them all.
start_holders() {
    local case=$1 i
    holders=()
    for i in 1 2 3 4; do
        mkdir -p "$work/$case/holder$i"
        (cd "$run" && exec timeout 150 wine pipe_holder.exe hold 5 "$maker_path" "$(winpath "$work/$case/holder$i")" \
            >"$work/$case/holder$i/figures.txt" 2>&1 </dev/null) &
        holders+=($!)
    done
    for i in 1 2 3 4; do
        for _ in $(seq 600); do [[ -f $work/$case/holder$i/ready ]] && break; sleep 0.05; done
        [[ -f $work/$case/holder$i/ready ]] || fail "$case: holder $i did not get going"
    done
}
stop_holders() {
    local case=$1 i pid
    for i in 1 2 3 4; do touch "$work/$case/holder$i/stop"; done
    for pid in "${holders[@]}"; do wait "$pid" || fail "$case: a holder failed"; done
}
# The sum of figure $2 over case $1's holders.
holders_sum() {
    local i n=0 v
    for i in 1 2 3 4; do
        v=$(sed -n "s/^$2 //p" "$work/$1/holder$i/figures.txt" | tr -d '\r')
        n=$((n + ${v:-0}))
    done
    echo "$n"
}
run_host() {
    local case=$1 from
    from=$(milliseconds)
    (cd "$work/$case" && timeout 60 wine "$run/storage_host.exe" identity >transcript.txt </dev/null) ||
        fail "$case: the host program failed or timed out (status $?)"
    host_ms=$(($(milliseconds) - from))
    tr -d '\r' <"$work/$case/transcript.txt" | grep -v '^serial\|^desc' >"$work/$case/lines.txt"
    diff <(printf 'init 1\nbmp 1\nclose 1\n') "$work/$case/lines.txt" || fail "$case: the host was locked out"
}
# Lines of case $1's log beginning with text $2, counted repeats included.
logged() {
    awk -v text="$2" 'index($0, text) == 1 {
        if (match($0, / \(and [0-9]+ more like it within/)) n += substr($0, RSTART + 6) + 0; else n++
    } END { print n + 0 }' "$work/$1/service.log"
}

# --- every instance wanted: 16 held at most by the share per process ------------
start_service lockout "${simulated[@]}" --per-user 16
start_holders lockout
held=$(holders_sum lockout held) refused=$(holders_sum lockout refused)
((held == 15 && refused == 5)) || fail "lockout: $held held and $refused refused (15 and 5: 4 per process, one instance kept)"
WaitNamedPipe_free=$(
    cd "$run" && timeout 20 wine pipe_holder.exe commands 0 "$maker_path" 8 >/dev/null 2>&1 && echo yes || echo no
)
[[ $WaitNamedPipe_free == no ]] || fail "lockout: a connection was taken while none had been idle for 5 s"
sleep 5.5
run_host lockout
lockout_ms=$host_ms
stop_holders lockout
evicted=$(holders_sum lockout evicted)
((evicted >= 1)) || fail "lockout: no holder's connection was evicted"
stop_services
for i in 1 2 3 4; do
    pid=$(sed -n 's/^process //p' "$work/lockout/holder$i/figures.txt" | tr -d '\r')
    (($(logged lockout "refused a connection of process $pid (") >= 1)) ||
        fail "lockout: holder $i's fifth connection was not refused in the log"
done
grep -q "the most one process may" "$work/lockout/service.log" || fail "lockout: the share per process is not given"
(($(logged lockout "dropped a connection of process ") >= evicted)) || fail "lockout: evictions not in the log"
grep -q ": evicted, idle for [0-9]* s or more: a new connection took the last free instance" \
    "$work/lockout/service.log" || fail "lockout: no eviction for the last free instance in the log"
echo "ok: lockout: 4 processes tried 20 connections: $held held (the 16th instance kept free), $refused refused;" \
    "after 5.5 s idle the host's Init, identity and BMP took ${lockout_ms} ms, evicting $evicted"

# --- the default share of 8 per user --------------------------------------------
start_service user "${simulated[@]}"
start_holders user
held=$(holders_sum user held) refused=$(holders_sum user refused)
((held == 8 && refused == 12)) || fail "user: $held held and $refused refused (8 and 12)"
grep -q "its user holds 8 connections, the most one user may, and none of them has been idle" \
    "$work/user/service.log" || fail "user: the share per user is not given"
sleep 5.5
run_host user
user_ms=$host_ms
stop_holders user
evicted=$(holders_sum user evicted)
((evicted >= 1)) || fail "user: no holder's connection was evicted"
stop_services
grep -q ": evicted, idle for [0-9]* s or more: its user holds 8 connections" "$work/user/service.log" ||
    fail "user: no eviction for the user's share in the log"
echo "ok: user: the same user's processes held $held (the default share), $refused refused; the host took" \
    "${user_ms} ms, evicting $evicted of its user's idle connections"

# --- the log: commands counted, time limits capped --------------------------------
start_service log "${simulated[@]}"
before=$(wc -l <"$work/log/service.log")
out=$(cd "$run" && timeout 120 wine pipe_holder.exe commands "$commands" "$maker_path" 4294967295 </dev/null) ||
    fail "log: the commands were not answered: $out"
took=$(sed -n 's/^ms //p' <<<"$out" | tr -d '\r')
sleep 0.5
stop_services
lines=$(($(wc -l <"$work/log/service.log") - before))
summary=$(grep -F "ended: $((commands + 1)) commands forwarded in " "$work/log/service.log" | tr -d '\r') ||
    fail "log: no summary of the connection: $(cat "$work/log/service.log")"
[[ $summary == *"($commands INQUIRY, 1 vendor 0x0008), longest time limit 3600 s" ]] ||
    fail "log: the summary is '$summary'"
((lines <= 3)) || fail "log: $lines lines for one connection: $(tail -n +$((before + 1)) "$work/log/service.log")"
echo "ok: log: $((commands + 1)) commands in ${took} ms, each asking 4294967295 s: $lines log lines" \
    "(opened, the summary, closed): ${summary#connection }"
echo "fair shares: all cases passed"
