#!/usr/bin/env bash
# The real livescan.dll under Wine when the proxy service's pipe is served by
# a process that is not the service: a copy of proxy_service.exe started in
# a console from another folder, which speaks the protocol in full and would
# serve the maker's device (the only road to it: opening it directly is
# refused). The library must send it nothing: Init finds no device, no
# identity and no image come from it, and --list says why. The service
# itself does not start beside it. The controls: the same program named by
# the administrator's setting TrustedPipeServer, and the installed service
# under the service control manager, serve as before.
#
#   run_impostor.sh HOST DLL SERVICE TOOL
#
# HOST is storage_host.exe, DLL livescan.dll, SERVICE proxy_service.exe,
# TOOL livescan_capture.exe.
set -euo pipefail

if (($# != 4)); then
    echo "usage: $0 HOST DLL SERVICE TOOL" >&2
    exit 2
fi
host=$1 dll=$2 service=$3 tool=$4
source "$(dirname "${BASH_SOURCE[0]}")/storage_prefix.sh"
cp "$host" "$run/storage_host.exe"
cp "$tool" "$run/livescan_capture.exe"
elsewhere="$work/elsewhere"
mkdir -p "$elsewhere"
cp "$service" "$elsewhere/proxy_service.exe"

# Runs the host's scenario $2 as case $1; its time in ms is left in host_ms.
run_host() {
    local case=$1 scenario=$2 from
    mkdir -p "$work/$case"
    from=$(milliseconds)
    (cd "$work/$case" && timeout 60 wine "$run/storage_host.exe" "$scenario" >transcript.txt </dev/null) ||
        fail "$case: the host program failed or timed out (status $?)"
    host_ms=$(($(milliseconds) - from))
    tr -d '\r' <"$work/$case/transcript.txt" >"$work/$case/lines.txt"
}
# The transcript of case $1, line by line, against the patterns given.
expect_lines() {
    local case=$1 n=0 pattern line
    shift
    (($(wc -l <"$work/$case/lines.txt") == $#)) || fail "$case: transcript: $(cat "$work/$case/lines.txt")"
    for pattern in "$@"; do
        n=$((n + 1))
        line=$(sed -n "${n}p" "$work/$case/lines.txt")
        [[ $line =~ ^$pattern$ ]] || fail "$case: line $n is '$line', not /$pattern/"
    done
}
list_case() {
    local case=$1 status=0
    (cd "$run" && timeout 60 wine livescan_capture.exe --list >"$work/$case/list.txt" 2>&1 </dev/null) || status=$?
    tr -d '\r' <"$work/$case/list.txt" >"$work/$case/list-lines.txt"
    echo "$status"
}
zeros=$(printf '%0128d' 0)

# --- the impostor, the service's own program from another folder --------------
trust_program  # no program named: only the installed service would be trusted
SERVICE_DIR=$elsewhere start_service impostor "${simulated[@]}"
run_host impostor identity
impostor_ms=$host_ms
expect_lines impostor "init -4" "serial 1 $zeros" "desc 1 [0-9a-f]+" "bmp -4" "close 1"
grep -q '^opened \|^refused open\|forwarded' "$work/impostor/service.log" &&
    fail "impostor: the library sent the impostor a request: $(cat "$work/impostor/service.log")"
status=$(list_case impostor)
((status == 1)) || fail "impostor: --list exit status $status: $(cat "$work/impostor/list-lines.txt")"
grep -qxF "  disk $maker_path: permission denied: not the maker's by its USB vendor; a process that is not the proxy service serves its pipe" \
    "$work/impostor/list-lines.txt" || fail "impostor: --list: $(cat "$work/impostor/list-lines.txt")"
grep -qF "  note: the library does not use the proxy service's pipe: process " "$work/impostor/list-lines.txt" ||
    fail "impostor: --list gives no reason: $(cat "$work/impostor/list-lines.txt")"
reason=$(grep -F "  note: the library does not use" "$work/impostor/list-lines.txt")
[[ $reason == *"$(winpath "$elsewhere/proxy_service.exe")"* && $reason == *"is not installed"* ]] ||
    fail "impostor: the reason does not name the impostor's program: $reason"

# The service does not start beside it, and says who holds its pipe.
status=0
(cd "$run" && timeout 60 wine proxy_service.exe "${simulated[@]}" </dev/null >"$work/impostor/second.txt" 2>&1) ||
    status=$?
((status == 1)) || fail "impostor: the service started beside it (status $status)"
grep -qF "serves a pipe of that name already; the service does not start beside it" "$work/impostor/second.txt" ||
    fail "impostor: the service does not say why: $(cat "$work/impostor/second.txt")"
holder=$(tr -d '\r' <"$work/impostor/second.txt")
echo "ok: impostor refused (Init -4 after ${impostor_ms} ms, nothing sent to it); --list: ${reason#  note: }"
echo "ok: the service does not start beside it: ${holder#proxy_service: }"

# --- control: the same program, named by the setting ---------------------------
trust_program "$(winpath "$elsewhere/proxy_service.exe")"
run_host named identity
expect_lines named "init 1" "serial 1 [0-9a-f]+" "desc 1 [0-9a-f]+" "bmp 1" "close 1"
grep -q "^serial 1 $zeros\$" "$work/named/lines.txt" && fail "named: no identity"
log_has impostor "opened $maker_path"
stop_services
echo "ok: the program the setting names serves (Init, identity and a BMP in ${host_ms} ms)"

# --- control: the installed service --------------------------------------------
install_service installed "${simulated[@]}"
run_host installed identity
expect_lines installed "init 1" "serial 1 [0-9a-f]+" "desc 1 [0-9a-f]+" "bmp 1" "close 1"
diff <(sed -n 2,3p "$work/named/lines.txt") <(sed -n 2,3p "$work/installed/lines.txt") ||
    fail "installed: another identity"
cmp "$work/named/bmp.bin" "$work/installed/bmp.bin" || fail "installed: another image"
installed_ms=$host_ms
status=$(list_case installed)
((status == 0)) || fail "installed: --list exit status $status: $(cat "$work/installed/list-lines.txt")"
grep -qF "  disk $maker_path: taken: " "$work/installed/list-lines.txt" ||
    fail "installed: --list: $(cat "$work/installed/list-lines.txt")"
remove_service installed
echo "ok: the installed service serves with no program named (Init, identity and a BMP in ${installed_ms} ms)"
echo "impostor: all cases passed"
