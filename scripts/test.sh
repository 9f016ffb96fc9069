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
#   win64        the same for x86_64, in a 64-bit Wine prefix, and the storage
#                road across widths (each library with the other's proxy service)
#   kit          the integrator's zip made from the win32 and win64 trees
#                (scripts/package.sh), unpacked and used as an integrator
#                would (tests/package/check_kit.sh)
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
          g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64
          python3 python3-pil
          clang libclang-rt-14-dev clang-format lld llvm
          libfprint-2-2 gir1.2-fprint-2.0 python3-gi
          # the linux pass
          pkg-config libudev-dev umockdev libumockdev-dev python3-numpy dpkg-dev
          # the image library's codecs: libpng and OpenJPEG natively, zlib for the
          # MinGW builds of both from Debian's source packages, opj_decompress
          # for the tests
          libpng-dev libopenjp2-7-dev libopenjp2-tools libz-mingw-w64-dev
          # the local capture service: its HTTP library, JPEG and JSON, and the
          # browser its page is tested in (playwright-core from npm, pinned)
          libmicrohttpd-dev libjpeg62-turbo-dev nlohmann-json3-dev nodejs chromium chromium-driver)
install_line="dpkg --add-architecture i386 && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${packages[*]}"

missing=()
if command -v dpkg >/dev/null 2>&1; then
    for package in "${packages[@]}"; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
fi
# A tool that is not on the PATH although its package is installed is named
# too; its package is named once.
declare -A package_of=([cmake]=cmake [ninja]=ninja-build [g++]=g++ [clang++]=clang [clang-format]=clang-format
    [lld-link]=lld [llvm-dlltool]=llvm [i686-w64-mingw32-g++-posix]=g++-mingw-w64-i686-posix
    [x86_64-w64-mingw32-g++-posix]=g++-mingw-w64-x86-64-posix [wine]=wine [wineserver]=wine [python3]=python3
    [umockdev-wrapper]=umockdev [dpkg-deb]=dpkg [pkg-config]=pkg-config [opj_decompress]=libopenjp2-tools
    [node]=nodejs [npm]=npm [chromium]=chromium)
for tool in "${!package_of[@]}"; do
    command -v "$tool" >/dev/null 2>&1 && continue
    [[ " ${missing[*]} " == *" ${package_of[$tool]} "* ]] || missing+=("$tool")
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

# Seconds each preset's configure and build took, for the summary.
declare -A build_seconds=() boot_seconds=()

# build_preset PRESET [CMAKE_ARGUMENT...]
build_preset() {
    local preset=$1 dir begun=$SECONDS
    shift
    dir="$(build_dir "$preset")"
    echo "== $preset: configure and build"
    # Warnings are errors in every build of this script.
    if [[ -n $dir ]]; then
        cmake --preset "$preset" -B "$dir" -DLIVESCAN_WERROR=ON "$@"
        cmake --build "$dir"
    else
        cmake --preset "$preset" -DLIVESCAN_WERROR=ON "$@"
        cmake --build --preset "$preset"
    fi
    build_seconds[$preset]=$((SECONDS - begun))
}

# Runs one preset's tests and keeps ctest's summary line.
test_preset() {
    local preset=$1 dir log begun=$SECONDS
    dir="$(build_dir "$preset")"
    echo "== $preset: test"
    log="$(mktemp)"
    local run=(ctest --preset "$preset")
    [[ -n $dir ]] && run=(ctest --test-dir "$dir")
    local again=""
    if ! "${run[@]}" -j"$jobs" --output-on-failure 2>&1 | tee "$log"; then
        # On a loaded machine Wine now and then fails to start a program at
        # all ("Application could not be started", then "ShellExecuteEx
        # failed"), before any of its code runs. When that is the only
        # reason of every failed test, those tests run once more; any other
        # failure fails the pass.
        local failed unstarted
        failed="$(sed -n '/The following tests FAILED:/,$p' "$log" | grep -cE '^[[:space:]]+[0-9]+ - ' || true)"
        unstarted="$(grep -c 'ShellExecuteEx failed' "$log" || true)"
        if [[ -z ${boot_seconds[$preset]:-} || $failed -eq 0 || $failed -ne $unstarted ]]; then
            rm -f "$log"
            return 1
        fi
        echo "== $preset: $failed test(s) that Wine could not start, run again"
        "${run[@]}" --rerun-failed --output-on-failure 2>&1 | tee -a "$log" || { rm -f "$log"; return 1; }
        again=" $failed that Wine could not start passed when run again;"
    fi
    summaries+=("$(printf '%-12s %s  (%sbuild %s s,%s tests %s s)' "$preset" \
        "$(grep -E 'tests passed|No tests were found' "$log" | head -n 1)" "${again:+${again# } }" \
        "${build_seconds[$preset]:-?}" "${boot_seconds[$preset]:+ Wine prefix ${boot_seconds[$preset]} s,}" \
        "$((SECONDS - begun))")")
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
    local dir runs=${LIVESCAN_FUZZ_RUNS:-20000} failed=0 target work begun
    local targets=(storage_answers proxy_replies hid_reports device_params serial_desc proxy_service hid_descriptor
                   wsq_decoder iso_record nist_transaction service_requests)
    dir="$(build_dir fuzz)"
    dir="${dir:-$repo/build/fuzz}"
    build_preset fuzz
    begun=$SECONDS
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
    summaries+=("$(printf '%-12s %s  (build %s s, runs %s s)' fuzz "${#targets[@]} targets x $runs runs, no finding" \
        "${build_seconds[fuzz]}" "$((SECONDS - begun))")")
}
fuzz_short

build_preset win32
# The 64-bit build knows the 32-bit tree, for the storage road across widths.
win32_dir="$(build_dir win32)"
build_preset win64 -DLIVESCAN_PEER_BUILD="${win32_dir:-$repo/build/win32}"

# Wine: each Windows pass in a prefix of its own, of its width, started
# headless after the builds and before any test, so that two passes never
# share a prefix's server, registry or pipe names, even when run at once.
# Wine's background processes keep the standard streams of whoever started
# them, so they are started here on /dev/null, not by the first test (ctest
# would wait for them). The end-to-end road tests boot prefixes of their own.
# Wine keeps a server folder per prefix in TMPDIR, which outlives the prefix:
# the Wine tests' temporary files go to a folder of this run's own, removed
# at the end.
wine_tmp="$(mktemp -d "${TMPDIR:-/tmp}/livescan-run.XXXXXX")"
export TMPDIR="$wine_tmp"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY WINEPREFIX WINEARCH
prefixes=()
stop_wine() {
    local prefix
    for prefix in "${prefixes[@]}"; do
        WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
        WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
        rm -rf "$prefix"
    done
    rm -rf "$wine_tmp"
}
trap stop_wine EXIT

# wine_pass PRESET WINEARCH: the preset's tests in a fresh prefix.
wine_pass() {
    local preset=$1 arch=$2 prefix begun=$SECONDS
    prefix="$(mktemp -d "${TMPDIR:-/tmp}/livescan-wine-$preset.XXXXXX")"
    prefixes+=("$prefix")
    echo "== $preset: starting Wine ($arch) in $prefix"
    (
        export WINEPREFIX="$prefix" WINEARCH="$arch"
        wineserver -p60 </dev/null >/dev/null 2>&1
        wine wineboot.exe </dev/null >/dev/null 2>&1
    )
    # The prefix's desktop, held open for the pass (tests/wine/desktop_keeper.cpp);
    # its server ends it with the pass.
    local tree keeper_log
    tree="$(build_dir "$preset")"
    keeper_log="$prefix.keeper"
    (
        export WINEPREFIX="$prefix" WINEARCH="$arch"
        wine "${tree:-$repo/build/$preset}/tests/wine/desktop_keeper.exe" </dev/null >"$keeper_log" 2>&1 &
    )
    for ((tries = 0; tries < 240; tries++)); do
        grep -q "desktop is there" "$keeper_log" 2>/dev/null && break
        sleep 0.5
    done
    grep -q "desktop is there" "$keeper_log" 2>/dev/null ||
        echo "== $preset: the desktop keeper did not start ($(tr -d '\r' <"$keeper_log" | tail -n 1)); the tests start the desktop themselves"
    rm -f "$keeper_log"
    boot_seconds[$preset]=$((SECONDS - begun))
    WINEPREFIX="$prefix" WINEARCH="$arch" test_preset "$preset"
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
    rm -rf "$prefix"
}
# One pass after the other. Side by side they took about half the time on two
# cores, but with the proxy service's earlier accept loop the storage roads of
# both passes, run at once, failed under that load (a connection right after
# a refusal found no listening instance); kept apart, each pass runs as it
# was measured.
wine_pass win32 win32
wine_pass win64 win64

# The kit from the two Windows trees just tested: its binaries are those
# trees', without their debug information.
kit_pass() {
    local begun=$SECONDS dist win64_dir zip
    win64_dir="$(build_dir win64)"
    dist="$(mktemp -d "${TMPDIR:-/tmp}/livescan-kit.XXXXXX")"
    echo "== kit: package and check"
    if scripts/package.sh --from-builds "${win32_dir:-$repo/build/win32}" "${win64_dir:-$repo/build/win64}" \
        --dist "$dist" && zip="$(echo "$dist"/livescan-*-windows.zip)" && tests/package/check_kit.sh "$zip"; then
        summaries+=("$(printf '%-12s %s  (%s s)' kit "$(basename "$zip"), $(stat -c %s "$zip") bytes, checked" \
            "$((SECONDS - begun))")")
        rm -rf "$dist"
    else
        summaries+=("$(printf '%-12s %s' kit "FAILED")")
        rm -rf "$dist"
        return 1
    fi
}
kit_pass

echo
echo "== summary ($((SECONDS - started)) s)"
printf '%s\n' "${summaries[@]}"
