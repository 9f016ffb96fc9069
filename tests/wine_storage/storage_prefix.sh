# Sourced by the storage tests under Wine: a prefix of the test's own with
# three disk interfaces registered: the maker's device and another vendor's
# disk, whose paths lead to directories (opening them directly is refused with
# access denied, so the library turns to the proxy service), and one whose
# path leads nowhere (passed over without the service). The proxy service
# serves the simulated devices under those paths (--simulate).
#
# Before sourcing: `dll` (livescan.dll) and `service` (proxy_service.exe).
# After: `work`, `run` (a folder with the DLL and the service, for the host
# programs), the three interfaces' `maker_path`, `foreign_path`,
# `missing_path` (and `*_name`), `simulated` (the service's options for them)
# and the functions below.
#
# The library trusts only the installed proxy service, or the one program
# the administrator's setting HKLM\SOFTWARE\livescan\TrustedPipeServer
# names: the prefix names the run folder's proxy_service.exe, so that the
# service started in a console from there serves (`trust_program` names
# another).
#
# The prefix is the test's own even when WINEPREFIX is set: the interfaces it
# registers and the service it runs would otherwise be seen by the other Wine
# tests of the same run, which expect no storage device at all. Its
# architecture comes from the build (LIVESCAN_WINEARCH): win32 for the 32-bit
# programs, win64 for the 64-bit ones (which runs both).

source "$(dirname "${BASH_SOURCE[0]}")/../wine_prefix.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/livescan-storage.XXXXXX")"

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
    wine_prefix_stop "$work/prefix"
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

wine_prefix_start "$work/prefix" "${LIVESCAN_WINEARCH:-win32}" || fail "the prefix did not boot"

reg="$work/storage.reg"
wine_reg_begin "$reg"
missing_name=$(wine_register_disk "$reg" 'USBSTOR\DISK&VEN_AAAA&PROD_MISSING&REV_1.00\7&SIM&1')
foreign_name=$(wine_register_disk "$reg" 'USBSTOR\DISK&VEN_AAAB&PROD_OTHERDISK&REV_1.00\7&SIM&2')
maker_name=$(wine_register_disk "$reg" 'USBSTOR\DISK&VEN_BRENNOVA&PROD_QMR528P&REV_1.00\7&SIM&0')
wine_reg_apply "$reg" || fail "regedit"
run="$work/run"
winpath() { echo "Z:${1//\//\\}"; }
# Names program $1 (a Windows path) in the setting, as an administrator
# makes it, in the registry's 64-bit view, which libraries of both widths
# read (regedit under a win64 prefix writes the 32-bit view); with no
# argument, removes the setting.
trust_program() {
    local key='HKEY_LOCAL_MACHINE\SOFTWARE\livescan'
    if (($# == 0)); then
        timeout 60 wine reg delete "$key" /f /reg:64 </dev/null >/dev/null 2>&1 || true
    else
        timeout 60 wine reg add "$key" /v TrustedPipeServer /t REG_SZ /d "$1" /f /reg:64 </dev/null >/dev/null 2>&1 ||
            fail "the trusted program could not be named"
    fi
}
trust_program "$(winpath "$run/proxy_service.exe")"

mkdir -p "$work/refused"
ln -s "$work/refused" "$WINEPREFIX/dosdevices/$maker_name"
ln -s "$work/refused" "$WINEPREFIX/dosdevices/$foreign_name"
ln -s "$work/nothing-here" "$WINEPREFIX/dosdevices/$missing_name"
maker_path="\\\\?\\$maker_name"
foreign_path="\\\\?\\$foreign_name"
missing_path="\\\\?\\$missing_name"

mkdir -p "$run"
cp "$dll" "$run/livescan.dll"
cp "$service" "$run/proxy_service.exe"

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
# from the folder in SERVICE_DIR (`run` unless set).
start_service() {
    local case=$1 from=${SERVICE_DIR:-$run}
    shift
    mkdir -p "$work/$case"
    (cd "$from" && exec wine proxy_service.exe "$@" --log "$(winpath "$work/$case/service.log")" \
        </dev/null >/dev/null 2>&1) &
    services+=($!)
    await_listening "$case"
}

# Installs the proxy service, with options "$@", as the Windows service of
# case $1 and starts it, with no program named in the setting: the library
# trusts it as the installed service's process.
install_service() {
    local case=$1
    shift
    trust_program
    mkdir -p "$work/$case"
    (cd "$run" && timeout 60 wine proxy_service.exe install "$@" --log "$(winpath "$work/$case/service.log")" \
        </dev/null >"$work/$case/install.txt" 2>&1) || fail "install: $(cat "$work/$case/install.txt")"
    timeout 60 wine net start LivescanProxy </dev/null >/dev/null 2>&1 || fail "the installed service did not start"
    await_listening "$case"
}
# Stops and removes the service installed for case $1.
remove_service() {
    (cd "$run" && timeout 60 wine proxy_service.exe remove </dev/null >"$work/$1/remove.txt" 2>&1) ||
        fail "remove: $(cat "$work/$1/remove.txt")"
}

# The commands the service forwarded in case $1, summed over its summary
# lines by kind: one "KIND COUNT" line each, sorted by kind.
forwarded_commands() {
    sed -n 's/.* commands\{0,1\} forwarded in [0-9.]* s (\(.*\)), longest time limit [0-9]* s$/\1/p' \
        "$work/$1/service.log" | tr -d '\r' | awk -F', ' '{
            for (i = 1; i <= NF; i++) { n = $i; sub(/ .*/, "", n); kind = $i; sub(/^[0-9]+ /, "", kind); sum[kind] += n }
        } END { for (kind in sum) print kind, sum[kind] }' | LC_ALL=C sort
}

log_has() {
    grep -qF -- "$2" "$work/$1/service.log" || fail "$1: the service log lacks: $2"
}

milliseconds() { echo $(($(date +%s%N) / 1000000)); }
