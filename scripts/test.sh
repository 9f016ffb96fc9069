#!/usr/bin/env bash
# Builds and tests everything, from any directory:
#   native       the core on the simulated platform, and the synthetic fingers
#                judged by libfprint on a few fingers
#   native-asan  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   native-tsan  the same under ThreadSanitizer
#   linux        liblivescan.so.1 on the Linux backend under umockdev, the
#                survey, the Python module, the packages
#   fuzz         each libFuzzer target briefly, from its committed corpus
#   win32        livescan.dll (MinGW-w64, i686) and the test programs under Wine
# Run as root on Debian, it installs what is missing first; as another user it
# names the install command and stops.
#
# LIVESCAN_BUILD_ROOT=<dir> builds in <dir>/<preset> instead of the presets'
# own build/<preset>.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
started=$SECONDS
jobs="$(nproc 2>/dev/null || echo 2)"
build_root="${LIVESCAN_BUILD_ROOT:-}"

# --- prerequisites -----------------------------------------------------------
packages=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev
          g++-mingw-w64-i686-posix wine wine32:i386 python3 python3-pil
          clang libclang-rt-14-dev clang-format
          libfprint-2-2 gir1.2-fprint-2.0 python3-gi
          # the linux pass
          pkg-config libudev-dev umockdev libumockdev-dev python3-numpy dpkg-dev)
install_line="dpkg --add-architecture i386 && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${packages[*]}"

missing=()
if command -v dpkg >/dev/null 2>&1; then
    for package in "${packages[@]}"; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
fi
for tool in cmake ninja g++ clang++ clang-format i686-w64-mingw32-g++-posix wine wineserver python3 \
    umockdev-wrapper setpriv dpkg-deb; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done

if ((${#missing[@]} > 0)); then
    if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
        echo "== installing: ${missing[*]}"
        dpkg --add-architecture i386
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"
    else
        echo "missing: ${missing[*]}" >&2
        echo "install them as root with:" >&2
        echo "  $install_line" >&2
        exit 1
    fi
fi

# --- passes ------------------------------------------------------------------
summaries=()

# Every C and C++ source as .clang-format lays it out.
format_check() {
    local files=()
    if git -C "$repo" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        mapfile -t files < <(git -C "$repo" ls-files '*.c' '*.cpp' '*.h')
    else
        mapfile -t files < <(cd "$repo" && find src include tools tests fuzz bench examples \
                                 \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -not -path '*/corpus/*')
    fi
    echo "== format: ${#files[@]} files"
    if (cd "$repo" && clang-format --dry-run --Werror "${files[@]}"); then
        summaries+=("$(printf '%-12s %s' format "${#files[@]} files as .clang-format lays them out")")
    else
        summaries+=("$(printf '%-12s %s' format "FAILED: run clang-format -i on the files named above")")
        return 1
    fi
}
format_check

build_dir() { echo "${build_root:+$build_root/$1}"; }

build_preset() {
    local preset=$1 dir
    dir="$(build_dir "$preset")"
    echo "== $preset: configure and build"
    # Warnings are errors in every build of this script.
    if [[ -n $dir ]]; then
        cmake --preset "$preset" -B "$dir" -DLIVESCAN_WERROR=ON
        cmake --build "$dir"
    else
        cmake --preset "$preset" -DLIVESCAN_WERROR=ON
        cmake --build --preset "$preset"
    fi
}

# Runs one preset's tests and keeps ctest's summary line.
test_preset() {
    local preset=$1 dir log
    dir="$(build_dir "$preset")"
    echo "== $preset: test"
    log="$(mktemp)"
    local run=(ctest --preset "$preset")
    [[ -n $dir ]] && run=(ctest --test-dir "$dir")
    "${run[@]}" -j"$jobs" --output-on-failure 2>&1 | tee "$log"
    summaries+=("$(printf '%-12s %s' "$preset" "$(grep -E 'tests passed|No tests were found' "$log" | tail -n 1)")")
    rm -f "$log"
}

for preset in native native-asan native-tsan; do
    build_preset "$preset"
    test_preset "$preset"
done

# --- the Linux build -----------------------------------------------------------
build_preset linux
test_preset linux
# --- end of the Linux build ----------------------------------------------------

# Each fuzz target over its corpus and then a short run of new inputs, all
# targets at once; the long runs are fuzz/run_long.sh.
fuzz_short() {
    local dir runs=${LIVESCAN_FUZZ_RUNS:-20000} failed=0 target work
    local targets=(storage_answers proxy_replies hid_reports device_params serial_desc hid_descriptor)
    dir="$(build_dir fuzz)"
    dir="${dir:-$repo/build/fuzz}"
    build_preset fuzz
    echo "== fuzz: $runs runs of each target"
    work="$(mktemp -d)"
    for target in "${targets[@]}"; do
        mkdir -p "$work/$target"
        cp "$repo/fuzz/corpus/$target"/* "$work/$target/" 2>/dev/null || true
        ASAN_OPTIONS=quarantine_size_mb=32:malloc_context_size=8 \
            "$dir/fuzz/${target}_fuzzer" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$work/$target-" "$work/$target" >"$work/$target.log" 2>&1 &
    done
    for target in "${targets[@]}"; do
        if ! wait -n; then failed=1; fi
    done
    for target in "${targets[@]}"; do
        if compgen -G "$work/$target-*" >/dev/null || ! grep -q "^Done" "$work/$target.log"; then
            echo "== fuzz: $target failed" >&2
            tail -n 40 "$work/$target.log" >&2
            failed=1
        fi
    done
    rm -rf "$work"
    if ((failed)); then
        summaries+=("$(printf '%-12s %s' fuzz "FAILED")")
        return 1
    fi
    summaries+=("$(printf '%-12s %s' fuzz "${#targets[@]} targets x $runs runs, no finding")")
}
fuzz_short

build_preset win32

# Wine: a prefix of this run's own, started headless after the build and
# before any test. Wine's background processes keep the standard streams of
# whoever started them, so they are started here on /dev/null, not by the
# first test (ctest would wait for them).
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/livescan-wine.XXXXXX")"
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
stop_wine() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
echo "== win32: starting Wine in $WINEPREFIX"
wineserver -p60 </dev/null >/dev/null 2>&1
wine wineboot.exe </dev/null >/dev/null 2>&1
test_preset win32

echo
echo "== summary ($((SECONDS - started)) s)"
printf '%s\n' "${summaries[@]}"
