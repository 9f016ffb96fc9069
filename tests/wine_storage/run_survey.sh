#!/usr/bin/env bash
# The capture tool's --list under Wine, on the interfaces the storage prefix
# registers (storage_prefix.sh): the maker's device and another vendor's disk,
# which refuse direct opening, and a path that leads nowhere.
#
#   run_survey.sh TOOL DLL SERVICE
#
# With the proxy service running, the maker's device is taken through it and
# the service refuses the other disk, which is no reason to start it;
# without it, both refuse this user and the hint names the proxy service. Either way the path that leads nowhere
# cannot be opened.
set -euo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 TOOL DLL SERVICE" >&2
    exit 2
fi
tool=$1 dll=$2 service=$3
source "$(dirname "${BASH_SOURCE[0]}")/storage_prefix.sh"
cp "$tool" "$run/livescan_capture.exe"

# Runs --list as case $1; its output goes to the case's folder, its exit
# status must be $2.
list_case() {
    local case=$1 expected=$2 status=0
    mkdir -p "$work/$case"
    (cd "$run" && timeout 60 wine livescan_capture.exe --list >"$work/$case/list.txt" 2>&1 </dev/null) || status=$?
    tr -d '\r' <"$work/$case/list.txt" >"$work/$case/lines.txt"
    ((status == expected)) || fail "$case: exit status $status, expected $expected: $(cat "$work/$case/lines.txt")"
}
has_line() {
    grep -qxF -- "$2" "$work/$1/lines.txt" || fail "$1: no line '$2' in: $(cat "$work/$1/lines.txt")"
}
has_text() {
    grep -qF -- "$2" "$work/$1/lines.txt" || fail "$1: no '$2' in: $(cat "$work/$1/lines.txt")"
}

start_service served "${simulated[@]}"
list_case served 0
stop_services
has_line served "  disk $missing_path: cannot be opened"
has_line served "  disk $foreign_path: permission denied: not the maker's by its USB vendor; the proxy service refuses to open it"
has_line served "  disk $maker_path: taken: the maker's by its INQUIRY answer; sensor kind 2, 256 x 360 at 500 dpi; through the proxy service"
has_line served "The library would open the device marked taken."
if grep -q 'this user' "$work/served/lines.txt"; then fail "served: the hint is given with the service running"; fi
echo "ok: served"

list_case alone 1
has_line alone "  disk $missing_path: cannot be opened"
has_line alone "  disk $foreign_path: permission denied: not the maker's by its USB vendor"
has_line alone "  disk $maker_path: permission denied: not the maker's by its USB vendor"
has_text alone "2 nodes that may be the maker's refuse this user: the library then asks the proxy service"
has_line alone "The library would find no device (LIVESCAN_Init would answer -4)."
echo "ok: no service"
echo "survey under Wine: all cases passed"
