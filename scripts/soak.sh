#!/usr/bin/env bash
# The long fault soak, beyond what scripts/test.sh runs every time, from any
# directory:
#
#   scripts/soak.sh              every step below
#   scripts/soak.sh --help       this text; installs and builds nothing
#
# Steps:
#   races-tsan      10,000 races of Close, unload and reload against a
#                   capture, a beep and a finger check, under ThreadSanitizer
#   races-asan      the same races, the unplug sweeps with 65-byte HID reports
#                   as well, and the hostile peers, under AddressSanitizer
#   leaks-lsan      1,000 Init/capture/Close cycles under LeakSanitizer (the
#                   ASan build)
#   leaks-valgrind  the same 1,000 cycles under valgrind (the native build)
#   wine-hid        200 captures of the real DLL under Wine closed at random
#                   moments, the HID device stalling in some frames, with the
#                   other HID stall cases
#   wine-proxy      the same on the storage road, the proxy service freezing
#                   in every third frame, with the other storage stall cases
#                   (on each road also 100 captures whose thread the host
#                   kills with TerminateThread)
#
# Every step runs, also when one before it failed; the summary names each
# with its result and time, and the exit status is 1 when any failed. In a
# fresh Debian 12 root on 4 cores it took 20 minutes, the installs and
# builds included (README.md, Build and test).
#
# Run as root on Debian 12, it first installs the Debian packages it needs
# and are missing; as another user it prints the install command and stops.
# It builds the presets it needs (native, native-asan, native-tsan, win32) in
# build/<preset>, or in <dir>/<preset> with LIVESCAN_BUILD_ROOT=<dir>.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

case ${1:-} in
    -h|--help)
        sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed -e '$d' -e 's/^# \{0,1\}//'
        exit 0 ;;
    "") ;;
    *)
        echo "soak.sh: unexpected argument '$1' (try --help)" >&2
        exit 2 ;;
esac

# --- prerequisites ---------------------------------------------------------------
packages=(cmake ninja-build g++ libpng-dev libopenjp2-7-dev googletest libgtest-dev python3 python3-pil
          libopenjp2-tools valgrind g++-mingw-w64-i686-posix llvm wine wine32:i386 libz-mingw-w64-dev dpkg-dev)
install_line="dpkg --add-architecture i386 && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${packages[*]}"
missing=()
if command -v dpkg-query >/dev/null 2>&1; then
    for package in "${packages[@]}"; do
        [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null) == ii* ]] || missing+=("$package")
    done
fi
if ((${#missing[@]} > 0)); then
    if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
        echo "== installing: ${missing[*]}"
        dpkg --add-architecture i386
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends \
            "${packages[@]}"
    else
        echo "missing: ${missing[*]}" >&2
        echo "install them as root with:" >&2
        echo "  $install_line" >&2
        exit 1
    fi
fi

# --- the builds --------------------------------------------------------------------
started=$SECONDS
tree_of() { echo "${LIVESCAN_BUILD_ROOT:-$repo/build}/$1"; }
for preset in native-tsan native-asan native win32; do
    echo "== $preset: configure and build in $(tree_of "$preset")"
    if ! { cmake --preset "$preset" -B "$(tree_of "$preset")" >/dev/null && cmake --build "$(tree_of "$preset")"; }; then
        echo "soak.sh: the $preset build failed" >&2
        exit 1
    fi
done
tsan="$(tree_of native-tsan)" asan="$(tree_of native-asan)" native="$(tree_of native)" win32="$(tree_of win32)"
echo "== builds done in $((SECONDS - started)) s"

# --- the steps -------------------------------------------------------------------------
export LIVESCAN_SOAK=full
export WINEDEBUG=-all
step_races_tsan() {
    TSAN_OPTIONS=halt_on_error=1 "$tsan/tests/livescan_tests" --gtest_filter='SoakRacesTest.*'
}
step_races_asan() {
    "$asan/tests/livescan_tests" --gtest_filter='SoakRacesTest.*:SoakUnplugTest.*:HostilePeerTest.*'
}
step_leaks_lsan() {
    ASAN_OPTIONS=detect_leaks=1 "$asan/tests/livescan_tests" --gtest_filter='ConcurrencyTest.AThousandSessionsLeakNothing'
}
step_leaks_valgrind() {
    valgrind --error-exitcode=3 --leak-check=full --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible \
        "$native/tests/livescan_tests" --gtest_filter='ConcurrencyTest.AThousandSessionsLeakNothing'
}
step_wine_hid() {
    bash tests/wine_hid/run_hid_stalls.sh "$win32/tests/wine_hid/device/hid_pty_device" \
        "$win32/tests/wine_hid/wine_nohang_host.exe" "$win32/livescan.dll" "$win32/tests/wine_hid/hid.dll" 200 100
}
step_wine_proxy() {
    bash tests/wine_storage/run_storage_stalls.sh "$win32/tests/wine_hid/wine_nohang_host.exe" "$win32/livescan.dll" \
        "$win32/proxy_service.exe" 200 100
}

lines=()
failed=()
for step in races-tsan races-asan leaks-lsan leaks-valgrind wine-hid wine-proxy; do
    echo
    echo "== $step"
    begun=$SECONDS
    set +e
    (
        set -euo pipefail
        "step_${step//-/_}"
    )
    status=$?
    set -e
    result=ok
    if ((status != 0)); then
        result=FAILED
        failed+=("$step")
    fi
    lines+=("$(printf '%-16s %-6s %5d s' "$step" "$result" $((SECONDS - begun)))")
done

echo
echo "== soak summary ($((SECONDS - started)) s, $(nproc) cores)"
printf '%s\n' "${lines[@]}"
if ((${#failed[@]} > 0)); then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "== soak passed"
