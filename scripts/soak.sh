#!/usr/bin/env bash
# The long fault soak, beyond what scripts/test.sh runs every time:
#   - 10,000 races of Close, unload and reload against a capture, a beep and
#     a finger check, under ThreadSanitizer and then AddressSanitizer;
#   - the unplug sweeps with 65-byte HID reports as well, under
#     AddressSanitizer;
#   - 1,000 Init/capture/Close cycles under LeakSanitizer (the ASan build)
#     and valgrind (the native build);
#   - 200 captures of the real DLL under Wine closed at random moments on each
#     road: the HID device stalling in some frames, with the other HID stall
#     cases; the proxy service freezing in every third frame, with the other
#     storage stall cases; and on each road 100 captures whose thread the host
#     kills with TerminateThread.
# Builds the presets it needs first. LIVESCAN_BUILD_ROOT=<dir> as for
# scripts/test.sh.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
build_root="${LIVESCAN_BUILD_ROOT:-}"
started=$SECONDS

dir_of() { echo "${build_root:+$build_root/$1}"; }
build() {
    local dir
    dir="$(dir_of "$1")"
    if [[ -n $dir ]]; then
        cmake --preset "$1" -B "$dir" >/dev/null
        cmake --build "$dir"
        echo "$dir"
    else
        cmake --preset "$1" >/dev/null
        cmake --build --preset "$1"
        echo "$repo/build/$1"
    fi
}

if ! command -v valgrind >/dev/null; then
    if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
        apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends valgrind
    else
        echo "valgrind is missing: as root, apt-get install valgrind" >&2
        exit 1
    fi
fi

tsan="$(build native-tsan | tail -n 1)"
asan="$(build native-asan | tail -n 1)"
native="$(build native | tail -n 1)"
win32="$(build win32 | tail -n 1)"

export LIVESCAN_SOAK=full
echo "== races under ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1 "$tsan/tests/livescan_tests" --gtest_filter='SoakRacesTest.*'
echo "== races and unplug sweeps under AddressSanitizer"
"$asan/tests/livescan_tests" --gtest_filter='SoakRacesTest.*:SoakUnplugTest.*:HostilePeerTest.*'
echo "== 1000 sessions under LeakSanitizer"
ASAN_OPTIONS=detect_leaks=1 "$asan/tests/livescan_tests" --gtest_filter='ConcurrencyTest.AThousandSessionsLeakNothing'
echo "== 1000 sessions under valgrind"
valgrind --error-exitcode=3 --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible \
    "$native/tests/livescan_tests" --gtest_filter='ConcurrencyTest.AThousandSessionsLeakNothing'
echo "== 200 captures closed and 100 killed at random moments under Wine, HID road"
bash tests/wine_hid/run_hid_stalls.sh "$win32/tests/wine_hid/device/hid_pty_device" \
    "$win32/tests/wine_hid/wine_nohang_host.exe" "$win32/livescan.dll" "$win32/tests/wine_hid/hid.dll" 200 100
echo "== 200 captures closed and 100 killed at random moments under Wine, proxy road"
bash tests/wine_storage/run_storage_stalls.sh "$win32/tests/wine_hid/wine_nohang_host.exe" "$win32/livescan.dll" \
    "$win32/proxy_service.exe" 200 100
echo "== soak passed ($((SECONDS - started)) s)"
