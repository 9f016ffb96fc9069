#!/usr/bin/env bash
# Builds and tests everything, from any directory, in passes:
#
#   scripts/test.sh              every pass
#   scripts/test.sh PASS...      only the passes named, in the order below
#   scripts/test.sh --help       the passes and the options; installs nothing
#
# Every pass chosen runs, also when one before it failed. The summary at the
# end names each pass with its result and time, and the exit status is 1
# when any pass failed (2 for a wrong command line).
#
# Run as root on Debian 12, it first installs the Debian packages that the
# chosen passes need and are missing; as another user it prints the install
# command and stops.
#
# Environment:
#   LIVESCAN_BUILD_ROOT=<dir>  build in <dir>/<preset> instead of the presets'
#                              own build/<preset>
#   LIVESCAN_FUZZ_RUNS=<n>     executions of each fuzz target (default 20000)
#
# Adding a pass: one `add_pass NAME "PACKAGES" "WHAT IT CHECKS"` line in the
# list below (its place there is its place in the run) and a function
# pass_NAME (dashes become underscores) beside the others. The function runs
# in a subshell of its own under `set -euo pipefail`, from the repository's
# root; it fails by returning or exiting non-zero, and may call `summary
# TEXT` to put its result in the summary (a failing one too, to say why;
# without it the summary names the command that stopped the pass).
# build_preset PRESET [CMAKE-ARGUMENT...] configures and builds a preset once
# a run (warnings are errors); test_preset PRESET runs its ctest and sums it
# up.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

# --- the passes ----------------------------------------------------------------
pass_names=()
declare -A pass_packages=() pass_about=()
# add_pass NAME "DEBIAN PACKAGES" "WHAT IT CHECKS"
add_pass() {
    pass_names+=("$1")
    pass_packages[$1]=$2
    pass_about[$1]=$3
}
# Every pass builds with these: the native tools and the image library's
# codecs, libpng and OpenJPEG.
common_packages="cmake ninja-build g++ libpng-dev libopenjp2-7-dev"
# The unit suite's: GoogleTest, Python with Pillow for the BMP checks,
# libfprint for the matcher's judgement, opj_decompress for the JPEG 2000
# checks.
unit_packages="googletest libgtest-dev python3 python3-pil libfprint-2-2 gir1.2-fprint-2.0 python3-gi
               libopenjp2-tools"
# The Windows builds' and their tests': the MinGW-w64 compilers, Wine, the
# import library tools, and for the codecs' MinGW builds from Debian's
# source packages (cmake/third_party/build_mingw.sh) zlib's MinGW build and
# dpkg-source.
windows_packages="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64 llvm clang lld
                  googletest python3 python3-pil libopenjp2-tools libz-mingw-w64-dev dpkg-dev"

add_pass format "clang-format git" \
    "every C and C++ source as .clang-format lays it out"
add_pass native "$unit_packages" \
    "the core on the simulated platform; the synthetic fingers judged by libfprint on a few fingers"
add_pass native-asan "$unit_packages" \
    "the same under AddressSanitizer and UndefinedBehaviorSanitizer"
add_pass native-tsan "$unit_packages" \
    "the same under ThreadSanitizer"
add_pass linux "$unit_packages pkg-config libudev-dev umockdev libumockdev-dev python3-numpy dpkg-dev file" \
    "liblivescan.so.1 on the Linux backend under umockdev, the survey, the Python module, the packages"
add_pass linux-aarch64 "g++-aarch64-linux-gnu libudev-dev:arm64 libpng-dev:arm64 libopenjp2-7-dev:arm64
                        libstdc++6:arm64 qemu-user-static googletest pkg-config dpkg-dev file" \
    "the libraries and the tool for 64-bit ARM (Debian's cross compiler), their tests under qemu-user, arm64 packages"
add_pass bench "libbenchmark-dev" \
    "every benchmark built (bench preset) and run for a few iterations, as a smoke test, not timed"
add_pass fuzz "clang libclang-rt-14-dev" \
    "each libFuzzer target of the build, from its committed corpus, then briefly on new inputs"
add_pass win32 "$windows_packages" \
    "livescan.dll (MinGW-w64, i686) and the test programs under Wine, in a 32-bit prefix"
add_pass win64 "$windows_packages" \
    "the same for x86_64 in a 64-bit prefix, and the storage road across widths"
add_pass kit "$windows_packages git" \
    "the integrator's zip made from the win32 and win64 trees, unpacked and used as an integrator would"

usage() {
    sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed -e '$d' -e 's/^# \{0,1\}//' | sed -n '1,/^Environment:/p' | sed '$d'
    echo "Passes, in the order they run:"
    local name
    for name in "${pass_names[@]}"; do
        printf '  %-14s %s\n' "$name" "${pass_about[$name]}"
    done
    echo
    sed -n '/^# Environment:/,/^# Adding a pass/p' "${BASH_SOURCE[0]}" | sed -e '$d' -e 's/^# \{0,1\}//'
}

# summary TEXT: the pass's line in the summary.
summary() { printf '%s\n' "$*" >"$state/summary.$current_pass"; }

# The build tree of a preset.
tree_of() { echo "${build_root:-$repo/build}/$1"; }

# build_preset PRESET [CMAKE-ARGUMENT...]: configures and builds the preset,
# warnings as errors, once a run; a pass that needs a preset another pass
# built takes that build (or its failure).
build_preset() {
    local preset=$1 dir begun=$SECONDS
    shift
    dir="$(tree_of "$preset")"
    if [[ -e $state/built.$preset ]]; then
        return "$(cat "$state/built.$preset")"
    fi
    echo "== $preset: configure and build in $dir"
    if cmake --preset "$preset" -B "$dir" -DLIVESCAN_WERROR=ON "$@" && cmake --build "$dir"; then
        echo 0 >"$state/built.$preset"
        echo "$((SECONDS - begun))" >"$state/build-seconds.$preset"
    else
        echo 1 >"$state/built.$preset"
        echo "== $preset: the build failed"
        return 1
    fi
}
build_seconds() { cat "$state/build-seconds.$1" 2>/dev/null || echo "?"; }

# test_preset PRESET [EXTRA]: the preset's tests (ctest, as many at once as
# there are cores); its summary is ctest's count, the build's and the tests'
# seconds and EXTRA, or the failed tests by name.
test_preset() {
    local preset=$1 extra=${2:-} dir log begun=$SECONDS
    dir="$(tree_of "$preset")"
    echo "== $preset: test"
    log="$state/ctest.$preset.log"
    local run=(ctest --preset "$preset" -j"$jobs" --output-on-failure)
    if [[ -n $build_root ]]; then
        # ctest takes a test preset's build folder from the preset alone: a
        # tree elsewhere runs by its folder, with the preset's exclusions.
        run=(ctest --test-dir "$dir" -j"$jobs" --output-on-failure)
        local exclude
        exclude="$(preset_exclusions "$preset")"
        [[ -n $exclude ]] && run+=(-E "$exclude")
    fi
    if ! "${run[@]}" 2>&1 | tee "$log"; then
        # On a loaded machine Wine now and then fails to start a program at
        # all ("Application could not be started", then "ShellExecuteEx
        # failed"), before any of its code runs. When that is the reason of
        # every failed test of a Windows pass, those tests run once more; any
        # other failure fails the pass.
        local failed unstarted
        failed="$(sed -n '/The following tests FAILED:/,$p' "$log" | grep -cE '^[[:space:]]+[0-9]+ - ' || true)"
        unstarted="$(grep -c 'ShellExecuteEx failed' "$log" || true)"
        if [[ $preset != win* || $failed -eq 0 || $failed -ne $unstarted ]]; then
            summary "$(failed_tests "$log")"
            return 1
        fi
        echo "== $preset: $failed test(s) that Wine could not start, run again"
        if ! "${run[@]}" --rerun-failed 2>&1 | tee "$log.again"; then
            summary "$(failed_tests "$log.again")"
            return 1
        fi
        extra="${extra:+$extra; }$failed that Wine could not start passed when run again"
    fi
    summary "$(grep -E 'tests passed|No tests were found' "$log" | head -n 1)  (build $(build_seconds "$preset") s, tests $((SECONDS - begun)) s${extra:+; $extra})"
}
# The name pattern a test preset of CMakePresets.json excludes, if any.
preset_exclusions() {
    python3 - "$1" <<'PYTHON'
import json, sys
presets = {p["name"]: p for p in json.load(open("CMakePresets.json")).get("testPresets", [])}
name = sys.argv[1]
while name in presets:
    pattern = presets[name].get("filter", {}).get("exclude", {}).get("name")
    if pattern:
        print(pattern)
        break
    inherits = presets[name].get("inherits", [])
    name = inherits if isinstance(inherits, str) else (inherits[0] if inherits else "")
PYTHON
}
# The names of the failed tests in a ctest log.
failed_tests() {
    local names
    names="$(sed -n '/The following tests FAILED:/,$p' "$1" | sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+).*/\1/p' | paste -sd ' ')"
    echo "$(grep -E 'tests passed' "$1" | head -n 1)${names:+: $names}"
}

# --- format ------------------------------------------------------------------------
pass_format() {
    local files=()
    if command -v git >/dev/null 2>&1 && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
    else
        mapfile -t files < <(find src include tools tests fuzz bench examples \
                                 \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -not -path '*/corpus/*')
    fi
    echo "== format: ${#files[@]} files"
    if ! clang-format --dry-run --Werror "${files[@]}"; then
        summary "run clang-format -i on the files named above"
        return 1
    fi
    summary "${#files[@]} files as .clang-format lays them out"
}

# --- the native builds on the simulated platform, and the Linux library -----------------
pass_native() { build_preset native && test_preset native; }
pass_native_asan() { build_preset native-asan && test_preset native-asan; }
pass_native_tsan() { build_preset native-tsan && test_preset native-tsan; }
pass_linux() { build_preset linux && test_preset linux; }
pass_linux_aarch64() { build_preset linux-aarch64 && test_preset linux-aarch64; }

# --- benchmarks: each one's smoke test (bench/CMakeLists.txt) -----------------------------
pass_bench() { build_preset bench && test_preset bench; }

# --- fuzz: each target the fuzz build made, all at once; the long runs are fuzz/run_long.sh
pass_fuzz() {
    local dir runs=${LIVESCAN_FUZZ_RUNS:-20000} failed=0 target work begun targets=()
    dir="$(tree_of fuzz)"
    build_preset fuzz
    mapfile -t targets < <(find "$dir/fuzz" -maxdepth 1 -type f -executable -name '*_fuzzer' -printf '%f\n' |
                               sed 's/_fuzzer$//' | sort)
    if ((${#targets[@]} == 0)); then
        summary "the fuzz build made no *_fuzzer program"
        return 1
    fi
    begun=$SECONDS
    echo "== fuzz: $runs runs of each of ${#targets[@]} targets: ${targets[*]}"
    work="$state/fuzz"
    for target in "${targets[@]}"; do
        mkdir -p "$work/$target"
        # A target without a committed corpus starts from nothing.
        cp "fuzz/corpus/$target"/* "$work/$target/" 2>/dev/null || true
        ASAN_OPTIONS=quarantine_size_mb=32:malloc_context_size=8 \
            "$dir/fuzz/${target}_fuzzer" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$work/$target-" "$work/$target" >"$work/$target.log" 2>&1 &
    done
    for target in "${targets[@]}"; do
        wait -n || failed=1
    done
    local findings=()
    for target in "${targets[@]}"; do
        if compgen -G "$work/$target-*" >/dev/null || ! grep -q "^Done" "$work/$target.log"; then
            echo "== fuzz: $target failed" >&2
            tail -n 40 "$work/$target.log" >&2
            findings+=("$target")
            failed=1
        fi
    done
    if ((failed)); then
        summary "${findings[*]:-a target} failed (its log above)"
        return 1
    fi
    summary "${#targets[@]} targets x $runs runs, no finding  (build $(build_seconds fuzz) s, runs $((SECONDS - begun)) s)"
}

# --- Windows: the DLLs and their tests under Wine -----------------------------------------
# Both builds also make the benchmarks' plain timer (frame_timer.exe), which
# their ctest runs once as a smoke test. The 64-bit build knows the 32-bit
# tree, for the storage road across widths.
build_windows() {
    case $1 in
        win32) build_preset win32 -DLIVESCAN_BUILD_BENCH=ON ;;
        win64) build_windows win32 && build_preset win64 -DLIVESCAN_BUILD_BENCH=ON \
                   -DLIVESCAN_PEER_BUILD="$(tree_of win32)" ;;
    esac
}

# wine_pass PRESET: the preset's tests in a Wine prefix of its own width,
# made for the pass and removed after it, so that two passes never share a
# prefix's server, registry or pipe names. Wine's background processes keep
# the standard streams of whoever started them, so they are started here on
# /dev/null, not by the first test (ctest would wait for them). The
# end-to-end road tests boot prefixes of their own. Wine keeps a server
# folder per prefix in TMPDIR, which outlives the prefix: the pass's
# temporary files go to a folder of its own, removed with it.
wine_pass() {
    local preset=$1 prefix begun
    build_windows "$preset"
    begun=$SECONDS
    export TMPDIR="$state/tmp-$preset"
    mkdir -p "$TMPDIR"
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
    unset DISPLAY WAYLAND_DISPLAY
    prefix="$TMPDIR/prefix"
    export WINEPREFIX="$prefix" WINEARCH="$preset"
    trap 'wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; rm -rf "$TMPDIR"' EXIT
    echo "== $preset: starting Wine ($WINEARCH) in $prefix"
    # Their status says nothing useful; a prefix that did not come up fails
    # the tests.
    wineserver -p60 </dev/null >/dev/null 2>&1 || true
    wine wineboot.exe </dev/null >/dev/null 2>&1 || true
    # The prefix's desktop, held open for the pass (tests/wine/desktop_keeper.cpp);
    # its server ends it with the pass.
    local keeper_log="$TMPDIR/keeper.log" tries
    wine "$(tree_of "$preset")/tests/wine/desktop_keeper.exe" </dev/null >"$keeper_log" 2>&1 &
    for ((tries = 0; tries < 240; tries++)); do
        grep -q "desktop is there" "$keeper_log" 2>/dev/null && break
        sleep 0.5
    done
    grep -q "desktop is there" "$keeper_log" 2>/dev/null ||
        echo "== $preset: the desktop keeper did not start ($(tr -d '\r' <"$keeper_log" | tail -n 1)); the tests start the desktop themselves"
    test_preset "$preset" "Wine prefix $((SECONDS - begun)) s"
}
# The two Windows passes run one after the other, never at once: each
# loads the machine alone, as its tests' time bounds were measured.
pass_win32() { wine_pass win32; }
pass_win64() { wine_pass win64; }

# --- the kit: from the two Windows trees, its binaries without their debug information --
pass_kit() {
    local begun dist zip
    build_windows win64
    begun=$SECONDS
    dist="$state/kit"
    echo "== kit: package and check"
    scripts/package.sh --from-builds "$(tree_of win32)" "$(tree_of win64)" --dist "$dist"
    zip="$(echo "$dist"/livescan-*-windows.zip)"
    tests/package/check_kit.sh "$zip"
    summary "$(basename "$zip"), $(stat -c %s "$zip") bytes, sha256 $(cut -c1-16 <"$zip.sha256")..., checked  ($((SECONDS - begun)) s)"
}

# --- the run ---------------------------------------------------------------------------
# The whole run is one function, read before it starts: an edit of this file
# meanwhile does not change a run under way.
main() {
    # --- the command line ----------------------------------------------------------
    chosen=()
    for argument in "$@"; do
        case $argument in
            -h|--help)
                usage
                exit 0 ;;
            -*)
                echo "test.sh: unknown option '$argument' (try --help)" >&2
                exit 2 ;;
            *)
                if [[ -z ${pass_about[$argument]+set} ]]; then
                    echo "test.sh: no pass named '$argument'; the passes: ${pass_names[*]}" >&2
                    exit 2
                fi
                chosen+=("$argument") ;;
        esac
    done
    run_list=()
    for name in "${pass_names[@]}"; do
        if ((${#chosen[@]} == 0)) || [[ " ${chosen[*]} " == *" $name "* ]]; then
            run_list+=("$name")
        fi
    done

    # --- prerequisites ---------------------------------------------------------------
    started=$SECONDS
    read -r -a packages <<<"$common_packages"
    for name in "${run_list[@]}"; do
        for package in ${pass_packages[$name]}; do
            [[ " ${packages[*]} " == *" $package "* ]] || packages+=("$package")
        done
    done
    # The foreign architectures the packages name (wine32:i386, libudev-dev:arm64).
    foreign=()
    for package in "${packages[@]}"; do
        [[ $package == *:* && " ${foreign[*]} " != *" ${package##*:} "* ]] && foreign+=("${package##*:}")
    done
    install_prefix=""
    for arch in "${foreign[@]}"; do install_prefix+="dpkg --add-architecture $arch && "; done
    install_line="${install_prefix}apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${packages[*]}"
    missing=()
    installed=""
    if command -v dpkg-query >/dev/null 2>&1; then
        for package in "${packages[@]}"; do
            [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null) == ii* ]] || missing+=("$package")
        done
    else
        echo "== no dpkg here: the packages the passes need are not checked (on Debian: ${packages[*]})"
    fi
    if ((${#missing[@]} > 0)); then
        if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
            begun=$SECONDS
            echo "== installing: ${missing[*]}"
            for arch in "${foreign[@]}"; do dpkg --add-architecture "$arch"; done
            apt-get update
            DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends \
                "${packages[@]}"
            installed="installed ${#missing[@]} packages and what they need in $((SECONDS - begun)) s"
            echo "== $installed"
        else
            echo "missing: ${missing[*]}" >&2
            echo "install them as root with:" >&2
            echo "  $install_line" >&2
            exit 1
        fi
    fi

    # --- what every pass has -----------------------------------------------------------
    jobs="$(nproc 2>/dev/null || echo 2)"
    build_root="${LIVESCAN_BUILD_ROOT:-}"
    # This run's notes (summaries, builds done), removed at the end.
    state="$(mktemp -d "${TMPDIR:-/tmp}/livescan-test.XXXXXX")"
    trap 'rm -rf "$state"' EXIT

    failed_passes=()
    lines=()
    for current_pass in "${run_list[@]}"; do
        echo
        echo "== pass $current_pass: ${pass_about[$current_pass]}"
        begun=$SECONDS
        set +e
        (
            set -eEuo pipefail
            # The command that stopped the pass, for the summary.
            trap '[[ -e $state/stopped.$current_pass ]] ||
                  echo "$BASH_COMMAND (line $LINENO, status $?)" >"$state/stopped.$current_pass"' ERR
            "pass_${current_pass//-/_}"
        )
        status=$?
        set -e
        result=ok
        text="$(cat "$state/summary.$current_pass" 2>/dev/null || true)"
        if ((status != 0)); then
            result=FAILED
            failed_passes+=("$current_pass")
            if [[ -z $text && -e $state/stopped.$current_pass ]]; then
                text="stopped at: $(cat "$state/stopped.$current_pass")"
            fi
            echo "== pass $current_pass FAILED${text:+: $text}"
        fi
        lines+=("$(printf '%-14s %-6s %5d s   %s' "$current_pass" "$result" $((SECONDS - begun)) "$text")")
    done

    echo
    echo "== summary ($((SECONDS - started)) s, $jobs cores)"
    [[ -z $installed ]] || echo "$installed"
    printf '%s\n' "${lines[@]}"
    echo "passes: $((${#run_list[@]} - ${#failed_passes[@]})) passed, ${#failed_passes[@]} failed"
    if ((${#failed_passes[@]} > 0)); then
        echo "FAILED: ${failed_passes[*]}"
        exit 1
    fi
}

main "$@"; exit
